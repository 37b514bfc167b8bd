#!/usr/bin/env python3
"""quorlen(1) against the program: the options its OPTIONS section lists are the ones that
`quorlen --help` prints, and its synopsis is the usage line. Both manual pages render without a
warning from man (the check lintian makes).

usage: manual_test.py QUORLEN_BINARY QUORLEN_PAGE QUORLEN_TABLE_PAGE
"""
import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def help_options(help_text):
    """The option names of the help's "Options:" section: "  -h, --help     text"."""
    options, inside = set(), False
    for line in help_text.splitlines():
        if re.fullmatch(r"[A-Z][A-Za-z ]*:", line):
            inside = line == "Options:"
            continue
        tag = re.match(r"  (-\S.*?)(?:\s{2,}|$)", line) if inside else None
        if tag:
            options.update(OPTION.findall(tag.group(1)))
    return options


def plain(roff_line):
    """A roff line's text as it reads: a font macro's arguments joined as roff joins them (with
    spaces for .B and .I, run together for the alternating ones such as .BR), font escapes taken
    out, \\- read as -."""
    macro = re.match(r"\.([BIR]{1,2})(?:\s+|$)", roff_line)
    if macro:
        words = [quoted + bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', roff_line[macro.end():])]
        text = (" " if len(macro.group(1)) == 1 else "").join(words)
    else:
        text = roff_line
    return re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")


def page_sections(page):
    sections, name = {}, None
    for line in page.splitlines():
        heading = re.match(r'\.SH\s+"?([^"]+)"?', line)
        if heading:
            name = heading.group(1).strip()
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def page_options(lines):
    """The tags of the OPTIONS section: the line after each .TP."""
    options = set()
    for previous, line in zip(lines, lines[1:]):
        if previous.strip() == ".TP":
            options.update(OPTION.findall(plain(line)))
    return options


def main():
    binary, page_file, table_page_file = sys.argv[1:4]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    help_text = subprocess.run([binary, "--help"], check=True, capture_output=True, text=True, env=env).stdout
    with open(page_file, encoding="utf-8") as f:
        page = f.read()
    failures = []

    sections = page_sections(page)
    from_help, from_page = help_options(help_text), page_options(sections.get("OPTIONS", []))
    if not from_help:
        failures.append("no options found in quorlen --help:\n" + help_text)
    if from_page != from_help:
        failures.append("OPTIONS lists %s, quorlen --help prints %s" % (sorted(from_page), sorted(from_help)))

    usage = re.match(r"usage: (.*)", help_text)
    synopsis = " ".join(plain(line) for line in sections.get("SYNOPSIS", []) if not line.startswith(".br"))
    synopsis = re.sub(r"\s+", " ", synopsis).strip()
    if not usage or synopsis != usage.group(1).strip():
        failures.append("SYNOPSIS reads %r, the usage line %r" % (synopsis, usage.group(1) if usage else None))

    if shutil.which("man"):
        for name in (page_file, table_page_file):
            rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", name],
                                      capture_output=True, text=True,
                                      env=dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80"))
            if rendered.returncode != 0 or rendered.stderr.strip():
                failures.append("man warns about %s:\n%s" % (name, rendered.stderr))

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        sys.exit(1)
    print("quorlen(1) lists the options of quorlen --help: " + " ".join(sorted(from_help)))


if __name__ == "__main__":
    main()
