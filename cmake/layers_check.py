#!/usr/bin/env python3
"""Holds the code to the layer table (cmake/Layers.cmake), which the build writes to layers.txt.

  layers_check.py includes LAYERS_TXT [--stamp FILE]
      every include of every file of the table's targets, and each target's links, against what
      its layer may use; with --stamp (the build's own check) it writes FILE and FILE.d, the
      files and folders it read, when all is well
  layers_check.py binaries LAYERS_TXT
      the libraries that each built test program loads

A file belongs to the targets whose sources list it; an unlisted header goes with the source of
its name beside it. An include is judged however it is spelled: it is resolved as the compiler
would (the including file's folder for "...", then the target's include folders), and what is not
found there is looked for in every project folder and in Qt's module folders, so that an include
that would compile today through a shared folder and one that would not are judged alike.
Preprocessor branches count unless they depend on the project's own QUORLEN_* definitions of the
target, which are known.
"""

import concurrent.futures
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.inc')
# Outside libraries found by the first part of the included path.
EXTERNAL_PREFIXES = {
    'libssh': 'ssh',
    'nlohmann': 'nlohmann_json::nlohmann_json',
    'qt6keychain': 'qt6keychain',
    'libsecret': 'PkgConfig::LIBSECRET',
    'glib': 'PkgConfig::LIBSECRET',
    'glib.h': 'PkgConfig::LIBSECRET',
    'glib-object.h': 'PkgConfig::LIBSECRET',
    'gio': 'PkgConfig::LIBSECRET',
    'gtest': 'GTest::gtest',
    'gmock': 'GTest::gmock',
    'benchmark': 'benchmark::benchmark',
}
# QCoro's class headers share one folder; the module is in the name.
QCORO_MODULES = (('network', 'Network'), ('abstractsocket', 'Network'), ('localsocket', 'Network'),
                 ('tcpserver', 'Network'), ('dbus', 'DBus'), ('qml', 'Qml'), ('imageprovider', 'Quick'),
                 ('websocket', 'WebSockets'))
# The Qt modules that set a layer's level: a test program loads them only when its layer may.
LEVEL_MODULES = ('Qt6::Core', 'Qt6::Gui', 'Qt6::Widgets')


def plural(count, word):
    return f'{count} {word}' + ('' if count == 1 else 's')


def read_table(path):
    table = {'targets': {}, 'programs': {}}
    record = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            key, _, value = line.rstrip('\n').partition('\t')
            items = [v for v in value.split(';') if v]
            if key == 'target':
                record = table['targets'][value] = {'name': value}
            elif key == 'program':
                record = table['programs'][value] = {'name': value}
            elif key in ('source_root', 'binary_root'):
                table[key] = os.path.realpath(value)
            elif key == 'qt_include_dirs':
                table[key] = items
            elif key in ('type', 'file', 'source_dir', 'path', 'layer', 'ceiling'):
                record[key] = value
            else:
                record[key] = items
    roots = [d for d in table['qt_include_dirs'] if os.path.isdir(os.path.join(d, 'QtCore'))]
    if not roots:
        sys.exit(f'layers_check: no Qt include root (a folder holding QtCore) in {table["qt_include_dirs"]}')
    table['qt_root'] = os.path.realpath(roots[0])
    table['qt_modules'] = sorted(m for m in os.listdir(table['qt_root'])
                                 if m.startswith('Qt') and os.path.isdir(os.path.join(table['qt_root'], m)))
    return table


def inside(path, root):
    return path == root or path.startswith(root + os.sep)


class Checker:
    def __init__(self, table):
        self.table = table
        self.root = table['source_root']
        self.build = table['binary_root']
        self.targets = table['targets']
        self.owners = {}  # file -> targets
        self.include_count = 0
        for t in self.targets.values():
            t['files'] = []
            for source in t.get('sources', []):
                path = os.path.realpath(os.path.join(t['source_dir'], source))
                if path.endswith(SOURCE_SUFFIXES) and inside(path, self.root) and not inside(path, self.build):
                    t['files'].append(path)
                    self.owners.setdefault(path, set()).add(t['name'])
        listed = set(self.owners)
        for t in self.targets.values():
            for path in list(t['files']):
                stem, suffix = os.path.splitext(path)
                if suffix not in ('.cpp', '.cc'):
                    continue
                for header in (stem + '.h', stem + '.hpp'):
                    if os.path.isfile(header) and header not in listed:
                        self.owners.setdefault(header, set()).add(t['name'])
                        t['files'].append(header)
        # Every project folder that some target includes from, and `src` itself.
        self.project_dirs = [os.path.join(self.root, 'src')]
        for t in self.targets.values():
            for d in t.get('include_dirs', []):
                d = os.path.realpath(d)
                if inside(d, self.root) and not inside(d, self.build) and d not in self.project_dirs:
                    self.project_dirs.append(d)
        # Definitions by target: NAME -> value ("1" when given without one).
        for t in self.targets.values():
            t['defs'] = {}
            for d in t.get('definitions', []):
                name, _, value = d.partition('=')
                t['defs'][name] = value if value else '1'

    def rel(self, path):
        return os.path.relpath(path, self.root) if inside(path, self.root) else path

    # -- reading includes ---------------------------------------------------------------------

    # String and character literals first, so that a "/*" in one opens no comment.
    LITERAL_OR_COMMENT = re.compile(r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
                                    r'|/\*.*?\*/|//[^\n]*', re.S)

    @classmethod
    def strip_comments(cls, text):
        """The text with its comments blanked; line breaks stay, so that line numbers do."""
        def blank(m):
            token = m.group(0)
            return re.sub(r'[^\n]', ' ', token) if token.startswith('/') else token
        return cls.LITERAL_OR_COMMENT.sub(blank, text)

    @staticmethod
    def condition(directive, expression, defs):
        """True, False, or None when it depends on something this check does not know."""
        expression = expression.strip()
        if directive in ('ifdef', 'ifndef'):
            name = expression.split()[0] if expression else ''
            if not name.startswith('QUORLEN_'):
                return None
            return (name in defs) == (directive == 'ifdef')
        negate = False
        while expression.startswith('!'):
            negate = not negate
            expression = expression[1:].strip()
        value = None
        m = re.fullmatch(r'defined\s*\(?\s*(\w+)\s*\)?', expression)
        if m:
            if m.group(1).startswith('QUORLEN_'):
                value = m.group(1) in defs
        elif re.fullmatch(r'\d+', expression):
            value = int(expression) != 0
        elif re.fullmatch(r'QUORLEN_\w+', expression):
            raw = defs.get(expression, '0')
            value = raw not in ('0', '') if not raw.isdigit() else int(raw) != 0
        if value is None:
            return None
        return value != negate

    def includes(self, text, defs):
        """(line number, spelling, quoted) of every #include that can be compiled in."""
        found = []
        active = True
        frames = []  # [parent active, taken: True / False / None (perhaps)]
        lines = self.strip_comments(text).split('\n')
        for number, line in enumerate(lines, 1):
            m = re.match(r'\s*#\s*(\w+)(.*)$', line)
            if not m:
                continue
            directive, rest = m.groups()
            if directive in ('if', 'ifdef', 'ifndef'):
                value = self.condition(directive, rest, defs)
                frames.append([active, value])
                active = active and value is not False
            elif directive == 'elif' and frames:
                parent, taken = frames[-1]
                value = self.condition('if', rest, defs)
                active = parent and taken is not True and value is not False
                if taken is not True:
                    frames[-1][1] = True if value is True else (None if None in (value, taken) else False)
            elif directive == 'else' and frames:
                parent, taken = frames[-1]
                active = parent and taken is not True
                frames[-1][1] = True
            elif directive == 'endif' and frames:
                active = frames.pop()[0]
            elif directive == 'include' and active:
                spelled = re.match(r'\s*([<"])([^>"]+)[>"]', rest)
                if spelled:
                    found.append((number, spelled.group(2).strip(), spelled.group(1) == '"'))
        return found

    # -- judging one include ------------------------------------------------------------------

    def qt_module_of(self, spelling):
        """The Qt module (Qt6::Gui) of a Qt header however spelled, or None."""
        first = spelling.split('/')[0]
        if '/' in spelling:
            return 'Qt6::' + first[2:] if first in self.table['qt_modules'] else None
        for module in self.table['qt_modules']:  # <QWidget>, <qcolor.h>, <QtWidgets>
            if os.path.isfile(os.path.join(self.table['qt_root'], module, spelling)):
                return 'Qt6::' + module[2:]
        return None

    @staticmethod
    def qcoro_module_of(spelling):
        name = spelling.split('/')[-1].lower()
        if not (name.startswith('qcoro') or spelling.lower().startswith('qcoro/')):
            return None
        for word, module in QCORO_MODULES:
            if word in name:
                return 'QCoro6::' + module
        return 'QCoro6::Core'

    def external_of(self, spelling, path=None):
        """The outside library that a header belongs to; None for the system's own headers."""
        if path and inside(path, self.table['qt_root']):
            module = os.path.relpath(path, self.table['qt_root']).split(os.sep)[0]
            if module.startswith('Qt'):
                return 'Qt6::' + module[2:]
        module = self.qcoro_module_of(spelling) or self.qt_module_of(spelling)
        if module:
            return module
        first = spelling.split('/')[0]
        return EXTERNAL_PREFIXES.get(first) or EXTERNAL_PREFIXES.get(first.split('-')[0])

    def resolve(self, spelling, quoted, where, target):
        """('project', path), ('generated', path), ('external', library), ('system', None) or
        ('missing', None)."""
        folders = ([os.path.dirname(where)] if quoted else []) + target.get('include_dirs', [])
        for folder in folders:
            path = os.path.realpath(os.path.join(folder, spelling))
            if os.path.isfile(path):
                if inside(path, self.build):
                    return 'generated', path
                if inside(path, self.root):
                    return 'project', path
                library = self.external_of(spelling, path)
                return ('external', library) if library else ('system', None)
        for folder in self.project_dirs:
            path = os.path.realpath(os.path.join(folder, spelling))
            if os.path.isfile(path) and inside(path, self.root):
                return 'project', path
        library = self.external_of(spelling)
        if library:
            return 'external', library
        name = os.path.basename(spelling)
        if quoted and (name.endswith('.moc') or name.startswith(('moc_', 'ui_', 'qrc_'))):
            return 'generated', None
        return ('missing', None) if quoted else ('system', None)

    def judge(self, spelling, quoted, where, target):
        """None when the target may include it, else the reason."""
        kind, what = self.resolve(spelling, quoted, where, target)
        mine = {target['name']} | set(target.get('layers', []))
        if kind == 'project':
            owners = self.owners.get(what)
            if not owners:
                return f'{self.rel(what)} belongs to no target'
            if not owners & mine:
                return (f'{self.rel(what)} is in {", ".join(sorted(owners))}, a layer that '
                        f'{target["name"]} may not include')
        elif kind == 'external':
            if what not in target.get('uses', []):
                return f'{target["name"]} may not use {what}'
        elif kind == 'missing':
            return f'no such file in the folders of {target["name"]}'
        return None

    def check_text(self, text, where, target):
        problems = []
        found = self.includes(text, target['defs'])
        self.include_count += len(found)
        for number, spelling, quoted in found:
            reason = self.judge(spelling, quoted, where, target)
            if reason:
                shown = f'"{spelling}"' if quoted else f'<{spelling}>'
                problems.append(f'{self.rel(where)}:{number}: #include {shown}: {reason}')
        return problems

    # -- the whole tree -----------------------------------------------------------------------

    def check_tree(self):
        problems = []
        count = 0
        self.read = set()
        for t in self.targets.values():
            for path in t['files']:
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                count += 1
                self.read.add(path)
                problems += self.check_text(text, path, t)
            allowed = {t['name']} | set(t.get('layers', [])) | set(t.get('uses', []))
            for link in t.get('links', []):
                if not link.startswith('-') and link not in allowed:
                    problems.append(f'{t["name"]} links {link}, which its layer may not use')
        # A file in no target is read by no check: each is placed in a layer on purpose.
        folders = {os.path.relpath(p, self.root).split(os.sep)[0] for p in self.owners}
        for folder in sorted(folders):
            for dirpath, _, names in os.walk(os.path.join(self.root, folder)):
                self.read.add(os.path.realpath(dirpath))
                for name in names:
                    path = os.path.realpath(os.path.join(dirpath, name))
                    if name.endswith(SOURCE_SUFFIXES) and path not in self.owners:
                        problems.append(f'{self.rel(path)} belongs to no target: list it in its layer')
        return count, problems


# Spellings and their verdicts, each as if written in a real file of the target, so that a checker
# that stops seeing a kind of include fails here first.
CASES = [
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QString>', True),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QtConcurrent>', True),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QWidget>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QtWidgets/QWidget>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QtWidgets>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QtGui/qcolor.h>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <QColor>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <qcolor.h>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include "QtWidgets/QWidget"', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '  #  include<QtWidgets/QWidget>', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '// #include <QWidget>', True),
    ('quorlen_core', 'src/utils/deadline.cpp', '/* #include <QWidget>\n#include <QColor> */', True),
    ('quorlen_core', 'src/utils/deadline.cpp', 'auto glob = "~/.ssh/*";\n#include <QWidget>\n// */', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include "ui/theme.h"', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include "../ui/theme.h"', False),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include "../viewmodels/log_text.h"', True),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include "services/command_runner.h"', True),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include <libssh/libssh.h>', True),
    ('quorlen_core', 'src/utils/deadline.cpp', '#include "main.h"', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "models/ssh_config.h"', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "../models/ssh_config.h"', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include <models/ssh_config.h>', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "ssh_service.h"', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "viewmodels/log_text.h"', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "utils/unicode.h"', True),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "run_outcome.h"', True),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include <QCoroTask>', True),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include <QCoroNetworkReply>', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include <QtConcurrent/QtConcurrentRun>', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include <libssh/libssh.h>', False),
    ('quorlen_runner', 'src/services/command_runner.cpp', '#include "models/no_such_file.h"', False),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include <QString>', False),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include <QtCore/qstring.h>', False),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include <QCoroTask>', False),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include <nlohmann/json.hpp>', False),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include <vector>', True),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include <sys/mman.h>', True),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include "text_rules.h"', True),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include "../run_outcome.h"', False),
    ('quorlen_parsing', 'src/services/parser/ls_parser.cpp', '#include "output_buffer.h"', False),
    ('App', 'src/ui/theme.cpp', '#include <QWidget>', True),
    ('App', 'src/ui/theme.cpp', '#include <QtGui/QColor>', True),
    ('App', 'src/ui/theme.cpp', '#include "output_buffer.h"', True),
    ('App', 'src/ui/theme.cpp', '#include "models/ssh_config.h"', True),
    ('App', 'src/ui/theme.cpp', '#include <libssh/libssh.h>', False),
    ('App', 'src/ui/theme.cpp', '#include "main_window.h"', False),
    ('quorlen', 'host/main.cpp', '#include "ui/theme.h"', True),
    ('quorlen-table', 'tools/quorlen_table.cpp', '#include <QCoreApplication>', False),
    ('quorlen-table', 'tools/quorlen_table.cpp', '#include "services/command_runner.h"', False),
    ('quorlen-table', 'tools/quorlen_table.cpp', '#include "table_writers.h"', True),
    ('quorlen_table_run', 'tools/run_modes_module.cpp',
     '#if QUORLEN_TABLE_REMOTE\n#include "models/ssh_config.h"\n#endif', True),
    ('quorlen_table_run', 'tools/run_modes_module.cpp',
     '#if !QUORLEN_TABLE_REMOTE\n#include "models/ssh_config.h"\n#endif', False),
    ('quorlen_table_run', 'tools/run_modes_module.cpp',
     '#if QUORLEN_TABLE_REMOTE\n#else\n#include "models/ssh_config.h"\n#endif', False),
    ('quorlen_table_run', 'tools/run_modes_module.cpp',
     '#if QUORLEN_TABLE_REMOTE\n#elif 1\n#include "models/ssh_config.h"\n#endif', False),
    ('quorlen_table_run', 'tools/run_modes_module.cpp',
     '#ifdef __linux__\n#include "models/ssh_config.h"\n#endif', False),
    ('quorlen_table_run', 'tools/run_modes_module.cpp', '#include "run_modes.h"', True),
    ('quorlen_table_server', 'tools/run_modes_module.cpp',
     '#if QUORLEN_TABLE_REMOTE\n#include "models/ssh_config.h"\n#endif', True),
]


def self_test(checker):
    failures = []
    for target, where, text, allowed in CASES:
        if target not in checker.targets:
            failures.append(f'case for {target}: no such target in the table')
            continue
        problems = checker.check_text(text, os.path.join(checker.root, where), checker.targets[target])
        if (not problems) != allowed:
            verdict = 'allowed' if allowed else 'refused'
            failures.append(f'checker case {target} {text!r}: should be {verdict}, got {problems or "no problem"}')
    return failures


def check_includes(table, stamp=None):
    checker = Checker(table)
    failures = self_test(checker)
    checker.include_count = 0
    count, problems = checker.check_tree()
    ok = not failures and not problems
    for line in failures + problems:
        print(line)
    if not ok or not stamp:  # the build's own check speaks only of faults
        print(f'{len(CASES) - len(failures)} of {len(CASES)} checker cases right; {count} files of '
              f'{len(checker.targets)} targets read ({checker.include_count} includes), '
              f'{plural(len(problems), "problem")}')
    if ok and stamp:
        def escaped(path):
            return path.replace('\\', '\\\\').replace(' ', '\\ ').replace('$', '$$')
        with open(stamp + '.d', 'w', encoding='utf-8') as f:
            f.write(escaped(os.path.abspath(stamp)) + ':')
            for path in sorted(checker.read | {os.path.realpath(__file__)}):
                f.write(' \\\n  ' + escaped(path))
            f.write('\n')
        with open(stamp, 'w', encoding='utf-8') as f:
            f.write('ok\n')
    return ok


# -- what the test programs load ----------------------------------------------------------------

def loaded_libraries(path):
    # What ldd does, without its script around the loader: the loader lists and exits.
    environment = dict(os.environ, LD_TRACE_LOADED_OBJECTS='1')
    out = subprocess.run([path], env=environment, capture_output=True, text=True, check=True).stdout
    names = []
    for line in out.splitlines():
        first = line.strip().split(' ')[0]
        if first:
            names.append(os.path.basename(first))
    return names


def check_binaries(table):
    """Each test program loads, of the project's shared libraries and of Qt Core, Gui and
    Widgets, only what the layer it links may use, and nothing above its folder's layer."""
    targets = table['targets']
    project_libraries = {t['file']: name for name, t in targets.items() if t['type'] == 'SHARED_LIBRARY'}

    def may_load(layer, extra=()):
        allowed = {layer} | set(extra)
        if layer in targets:
            allowed |= set(targets[layer].get('layers', [])) | set(targets[layer].get('uses', []))
        return allowed

    problems = []
    programs = list(table['programs'].values())
    built = [p for p in programs if os.path.isfile(p['path'])]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        loaded = dict(zip((p['name'] for p in built), pool.map(loaded_libraries, (p['path'] for p in built))))
    for program in programs:
        shown = os.path.relpath(program['path'], table['binary_root'])
        if program['name'] not in loaded:
            problems.append(f'{shown}: not built')
            continue
        layer, ceiling = program['layer'], program['ceiling']
        by_layer = may_load(layer, program.get('libs', []))
        by_folder = may_load(ceiling, program.get('libs', []))
        for name in loaded[program['name']]:
            if name in project_libraries:
                what = project_libraries[name]
            else:
                m = re.fullmatch(r'libQt6(\w+)\.so(\.\d+)*', name)
                what = f'Qt6::{m.group(1)}' if m else None
                if what not in LEVEL_MODULES:
                    continue
            if what not in by_layer:
                problems.append(f'{shown} loads {name} ({what}), above {layer}, the layer it links')
            elif what not in by_folder:
                problems.append(f'{shown} loads {name} ({what}), above {ceiling}, the layer of its folder\'s tests')
    for line in problems:
        print(line)
    print(f'{len(programs)} test programs read, {plural(len(problems), "problem")}')
    return not problems


def main():
    args = sys.argv[1:]
    stamp = None
    if len(args) == 4 and args[2] == '--stamp':
        stamp = args.pop()
        args.pop()
    if len(args) != 2 or args[0] not in ('includes', 'binaries') or (stamp and args[0] != 'includes'):
        sys.exit(__doc__)
    table = read_table(args[1])
    ok = check_includes(table, stamp) if args[0] == 'includes' else check_binaries(table)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
