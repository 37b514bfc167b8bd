#!/usr/bin/env python3
"""Builds a program's manual page or its bash completion from its --help text, so that both
follow the options as they change.

  from_help.py man PROGRAM NAME_LINE DATE VERSION OUT
  from_help.py bash PROGRAM TEMPLATE OUT

The help text is read in this shape: "usage:" lines first; paragraphs at the left margin; a line
"Title:" alone starts a section; in the "Options:" section an entry is a line indented by two
spaces that begins with "-", its tag and its text two or more spaces apart, continued on lines
indented further. A line inside an entry's text column that reads "word  text" starts a
sub-entry (the values of an option). A paragraph that begins "Exit status:" is that section.
"""
import os
import re
import shlex
import subprocess
import sys


def read_help(program):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run([program, "--help"], check=True, capture_output=True, text=True, env=env).stdout


class Entry:
    def __init__(self, tag, column):
        self.tag = tag
        self.column = column  # where the entry's text begins
        self.text = []
        self.values = []  # (name, [text lines])


def parse(help_text):
    lines = help_text.rstrip("\n").split("\n")
    usage = []
    while lines and (lines[0].startswith("usage:") or (usage and lines[0].startswith(" ") and lines[0].strip())):
        usage.append(re.sub(r"^(usage:)?\s*", "", lines.pop(0)))
    sections = [["DESCRIPTION", []]]  # (title, blocks); a block is ("para", lines), ("pre", lines) or ("entry", Entry)
    entry = None
    for line in lines:
        if not line.strip():
            entry = None
            sections[-1][1].append(("gap", None))
            continue
        heading = re.fullmatch(r"([A-Z][A-Za-z ]*):", line)
        if heading:
            sections.append([heading.group(1).upper(), []])
            entry = None
            continue
        if not line.startswith(" "):
            blocks = sections[-1][1]
            if line.startswith("Exit status: ") and (not blocks or blocks[-1][0] == "gap"):
                sections.append(["EXIT STATUS", []])
                line = line[len("Exit status: "):]
                line = line[0].upper() + line[1:]
                blocks = sections[-1][1]
            if blocks and blocks[-1][0] == "para":
                blocks[-1][1].append(line)
            else:
                blocks.append(("para", [line]))
            continue
        indent = len(line) - len(line.lstrip())
        text = line.strip()
        if sections[-1][0] == "OPTIONS":
            start = re.fullmatch(r"(-\S.*?)(?:\s{2,}(\S.*))?", text) if indent == 2 else None
            if start:
                rest = start.group(2) or ""
                entry = Entry(start.group(1), line.index(rest, 2 + len(start.group(1))) if rest else None)
                sections[-1][1].append(("entry", entry))
                if rest:
                    add_entry_text(entry, rest, at_column=True)
                continue
            if entry is not None:
                if entry.column is None:
                    entry.column = indent
                add_entry_text(entry, text, at_column=(indent == entry.column))
                continue
        blocks = sections[-1][1]
        if blocks and blocks[-1][0] == "pre":
            blocks[-1][1].append(line[2:] if line.startswith("  ") else text)
        else:
            blocks.append(("pre", [line[2:] if line.startswith("  ") else text]))
    return usage, sections


def add_entry_text(entry, text, at_column):
    value = re.fullmatch(r"(\S+)\s{2,}(\S.*)", text) if at_column else None
    if value:
        entry.values.append((value.group(1), [value.group(2)]))
    elif entry.values and not at_column:
        entry.values[-1][1].append(text)
    else:
        entry.text.append(text)


def roff_text(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-":
            out.append("\\-")
        elif ord(ch) > 126:
            out.append("\\[u%04X]" % ord(ch))
        else:
            out.append(ch)
    line = "".join(out)
    return "\\&" + line if line[:1] in (".", "'") else line


def roff_tag(tag):
    parts = []
    for word in re.split(r"(, | )", tag):
        if word in (", ", " "):
            parts.append(word.replace(" ", "\\ ") if word == " " else ", ")
            continue
        option = re.fullmatch(r"(-[^=\s]*=?)(.*)", word)
        if option:
            parts.append("\\fB" + roff_text(option.group(1)) + "\\fR")
            if option.group(2):
                parts.append("\\fI" + roff_text(option.group(2)) + "\\fR")
        elif word.isupper():
            parts.append("\\fI" + roff_text(word) + "\\fR")
        else:
            parts.append(roff_text(word))
    return "".join(parts)


def man_page(program_name, name_line, date, version, usage, sections):
    out = ['.TH %s 1 "%s" "%s %s" "User Commands"' % (program_name.upper().replace("-", "\\-"), date,
                                                      program_name.replace("-", "\\-"), version),
           ".nh", ".ad l", ".SH NAME", "%s \\- %s" % (roff_text(program_name), roff_text(name_line)), ".SH SYNOPSIS"]
    for i, line in enumerate(usage):
        if i:
            out.append(".br")
        words = line.split(" ", 1)
        out.append("\\fB" + roff_text(words[0]) + "\\fR" + (" " + roff_text(words[1]) if len(words) > 1 else ""))
    for title, blocks in sections:
        if not any(kind != "gap" for kind, _ in blocks):
            continue
        out.append(".SH " + title)
        for kind, block in blocks:
            if kind == "gap":
                continue
            if kind == "para":
                out.append(".PP")
                out.extend(roff_text(line) for line in block)
            elif kind == "pre":
                out += [".PP", ".RS 4", ".nf"] + [roff_text(line) for line in block] + [".fi", ".RE"]
            else:
                out += [".TP", roff_tag(block.tag)]
                out.extend(roff_text(line) for line in block.text)
                if block.values:
                    out.append(".RS")
                    for value, text in block.values:
                        out += [".TP", "\\fB" + roff_text(value) + "\\fR"]
                        out.extend(roff_text(line) for line in text)
                    out.append(".RE")
    out += [".SH SEE ALSO", ".BR quorlen (1)"]
    return "\n".join(out) + "\n"


def completion_words(usage, sections):
    """The options, those that take a value, and the values listed for each option ("--format",
    "--columns": the sub-entries of its help entry, or the "a|b|c" list the usage gives it)."""
    options, with_value, values = [], [], {}
    for title, blocks in sections:
        if title != "OPTIONS":
            continue
        for kind, entry in blocks:
            if kind != "entry":
                continue
            for alternative in entry.tag.split(", "):
                words = alternative.split()
                name = words[0].split("=")[0]
                if name not in options:
                    options.append(name)
                if (len(words) > 1 or "=" in words[0]) and name not in with_value:
                    with_value.append(name)
                    if entry.values:
                        listed = values.setdefault(name, [])
                        listed += [value for value, _ in entry.values if value not in listed]
    for line in usage:
        for name, listed in re.findall(r"(--[a-z-]+) ([a-z]+(?:\|[a-z]+)+)\b", line):
            values.setdefault(name, listed.split("|"))
    return options, with_value, values


def main():
    mode, program = sys.argv[1], sys.argv[2]
    usage, sections = parse(read_help(program))
    if mode == "man":
        name_line, date, version, out = sys.argv[3:7]
        text = man_page(os.path.basename(program), name_line, date, version, usage, sections)
    elif mode == "bash":
        template, out = sys.argv[3:5]
        options, with_value, values = completion_words(usage, sections)
        with open(template, encoding="utf-8") as f:
            text = f.read()
        for key, words in (("OPTIONS", options), ("VALUE_OPTIONS", with_value)):
            text = text.replace("@%s@" % key, " ".join(shlex.quote(w) for w in words))
        text = text.replace("@OPTION_VALUES@", " ".join(
            "[%s]=%s" % (shlex.quote(name), shlex.quote(" ".join(listed))) for name, listed in values.items()))
    else:
        sys.exit("unknown mode " + mode)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
