#!/usr/bin/env python3
"""Checks that src/ keeps its layers.

The picture is tools/layers.txt: the folders of src/ level by level, bottom first, and the few
allowed exceptions with a reason each. Fails (exit 1) when
  - a file includes a header of a library that its own library's DEPS do not reach,
  - a folder includes a folder of a higher level,
  - two folders include each other,
  - the libraries' DEPS form a cycle,
  - a library's DEPS name a library of a higher level (its folder's level, from its sources),
  - a source shares its stem with a header of another folder while its own folder has no header of
    that name (src/, bench/, fuzz/, tools/, tests/: a reader pairing X.h with X.cpp must land in one
    module),
  - a file under src/ but outside src/platform/ makes a raw file-system, wait or mapping call
    (openat, fsync, readdir, poll, mmap, syscall, ::open ...: src/platform/os and src/platform/net
    hold them), unless RAW_CALLS_ALLOWED names it with its reason,
unless the tie is listed as allowed (at most five pairs of folders both ways). Reads only the sources and the CMake lists; builds nothing.
Usage: check_layers.py [project root]
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
SRC = os.path.join(ROOT, 'src')
MAX_TWO_WAY = 5  # pairs of folders allowed to include each other
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LIBRARY = re.compile(r'runner_library\(\s*([A-Za-z0-9_]+)(.*?)\)\s*$', re.S | re.M)

# System calls that belong behind src/platform: caught with or without "::" (their names say what
# they are), and the short common names only when written "::name(" (a member or a lambda called
# open or read is no system call).
RAW_CALLS = ('openat', 'openat2', 'renameat', 'renameat2', 'unlinkat', 'fsync', 'fdatasync', 'fdopendir',
             'opendir', 'readdir', 'closedir', 'fstatat', 'fchmod', 'fchmodat', 'mkdirat', 'mkdir', 'lstat',
             'stat', 'access', 'realpath', 'syscall', 'poll', 'ppoll', 'mmap')
RAW_QUALIFIED = ('open', 'close', 'read', 'write', 'fstat', 'dup', 'unlink', 'rename', 'rmdir')
RAW_CALL = re.compile(r'(?<![\w.>:])(?:::)?(' + '|'.join(RAW_CALLS) + r')\s*\(|(?<![\w.>:])::('
                      + '|'.join(RAW_QUALIFIED) + r')\s*\(')
# (file under src/, call): why it stays where it is.
RAW_CALLS_ALLOWED = {
    ('runner/crash_setup.cpp', 'mmap'): 'the test build\'s fault probe: a page that allows no access, '
                                        'written to on purpose; the fault is what the crash layer is tested on',
}


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def load_picture():
    levels, allowed = {}, set()
    for n, line in enumerate(read(os.path.join(ROOT, 'tools', 'layers.txt')).splitlines(), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == 'allow':
            m = re.fullmatch(r'allow\s+(\S+)\s*->\s*(\S+)\s*:\s*\S.*', line)
            if not m:
                sys.exit(f'tools/layers.txt:{n}: write "allow <folder> -> <folder>: <reason>"')
            allowed.add((m.group(1), m.group(2)))
        elif words[0].isdigit():
            for folder in words[1:]:
                levels[folder] = int(words[0])
        else:
            sys.exit(f'tools/layers.txt:{n}: a line is "<level> <folder>..." or "allow ..."')
    return levels, allowed


def load_libraries():
    """name -> (set of source paths relative to src/, list of deps)"""
    libs = {}
    for dirpath, _, files in os.walk(SRC):
        if 'CMakeLists.txt' not in files:
            continue
        text = re.sub(r'#.*', '', read(os.path.join(dirpath, 'CMakeLists.txt')))
        for m in LIBRARY.finditer(text):
            name, body = m.group(1), m.group(2)
            section, sources, deps = None, set(), []
            for word in body.split():
                if word in ('SOURCES', 'DEPS', 'SYSTEM_DEPS'):
                    section = word
                elif '$' in word:
                    continue
                elif section == 'SOURCES':
                    sources.add(os.path.relpath(os.path.normpath(os.path.join(dirpath, word)), SRC))
                elif section == 'DEPS':
                    deps.append(word)
            libs[name] = (sources, deps)
    return libs


def owners(libs, files):
    """Each file under src/ -> its library: a source by its list, a header by the source of the same
    stem beside it, else by the library of its folder (or the nearest folder above that has one)."""
    by_source = {s: name for name, (srcs, _) in libs.items() for s in srcs}
    by_dir = {}
    for s, name in by_source.items():
        by_dir.setdefault(os.path.dirname(s), set()).add(name)
    owner = {}
    for f in files:
        if f in by_source:
            owner[f] = by_source[f]
            continue
        stem = os.path.splitext(f)[0].removesuffix('_internal')
        for ext in ('.cpp', '.cc', '.c'):
            if stem + ext in by_source:
                owner[f] = by_source[stem + ext]
                break
        else:
            d = os.path.dirname(f)
            while d and d not in by_dir:
                d = os.path.dirname(d)
            names = by_dir.get(d, set())
            # Of several libraries in one folder, a shared header belongs to the lowest: the one
            # every other reaches.
            lowest = [n for n in names if all(n == o or n in closure(libs, o) for o in names)]
            if len(lowest) == 1:
                owner[f] = lowest[0]
    return owner


def closure(libs, name, seen=None):
    seen = set() if seen is None else seen
    for dep in libs.get(name, (set(), []))[1]:
        if dep in libs and dep not in seen:
            seen.add(dep)
            closure(libs, dep, seen)
    return seen


def library_cycles(libs):
    cycles, state = [], {}

    def visit(name, path):
        state[name] = 1
        for dep in libs[name][1]:
            if dep not in libs:
                continue
            if state.get(dep) == 1:
                cycles.append(path[path.index(dep):] + [dep])
            elif dep not in state:
                visit(dep, path + [dep])
        state[name] = 2

    for name in sorted(libs):
        if name not in state:
            visit(name, [name])
    return cycles


def stem_collisions():
    """Sources named like a header of another folder, with no header of their name beside them."""
    headers, sources = {}, []
    for top in ('src', 'bench', 'fuzz', 'tools', 'tests'):
        for dirpath, _, names in os.walk(os.path.join(ROOT, top)):
            rel = os.path.relpath(dirpath, ROOT)
            for n in names:
                stem, ext = os.path.splitext(n)
                if ext == '.h':
                    headers.setdefault(stem.removesuffix('_internal'), set()).add(rel)
                elif ext in ('.cpp', '.cc', '.c'):
                    sources.append((rel, stem, n))
    problems = []
    for d, stem, name in sorted(sources):
        others = sorted(h for h in headers.get(stem, ()) if h != d)
        if others and not os.path.isfile(os.path.join(ROOT, d, stem + '.h')):
            problems.append(f'{d}/{name}: named like a header of another module ({others[0]}/{stem}'
                            '*.h) with no header of its name beside it; rename one of them')
    return problems


def without_comments_and_texts(text):
    """The text with comments, string and character literals blanked, lines kept."""
    blank = lambda m: re.sub(r'[^\n]', ' ', m.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text, flags=re.S)


def raw_calls(files):
    problems, used = [], set()
    for f in sorted(files):
        if f.startswith('platform/'):
            continue
        text = without_comments_and_texts(read(os.path.join(SRC, f)))
        for m in RAW_CALL.finditer(text):
            call = m.group(1) or m.group(2)
            if (f, call) in RAW_CALLS_ALLOWED:
                used.add((f, call))
                continue
            line = text.count('\n', 0, m.start()) + 1
            problems.append(f'src/{f}:{line}: calls {call}() itself; make it through src/platform '
                            '(platform/os, platform/net), or allow it in RAW_CALLS_ALLOWED with the reason')
    for f, call in sorted(set(RAW_CALLS_ALLOWED) - used):
        if os.path.isfile(os.path.join(SRC, f)):
            problems.append(f'RAW_CALLS_ALLOWED: src/{f} no longer calls {call}(); remove the entry')
    return problems


def main():
    levels, allowed = load_picture()
    libs = load_libraries()
    files = []
    for dirpath, _, names in os.walk(SRC):
        files += [os.path.relpath(os.path.join(dirpath, n), SRC) for n in names
                  if n.endswith(('.cpp', '.h', '.inc', '.c'))]
    owner = owners(libs, files)
    reach = {name: closure(libs, name) for name in libs}
    includes = {}
    for f in files:
        found = []
        for inc in INCLUDE.findall(read(os.path.join(SRC, f))):
            for target in (os.path.normpath(inc), os.path.normpath(os.path.join(os.path.dirname(f), inc))):
                if os.path.isfile(os.path.join(SRC, target)):
                    found.append(target)
                    break
        includes[f] = found
    problems, ties = [], {}
    for f in sorted(files):
        folder = f.split('/')[0]
        for target in includes[f]:
            to = target.split('/')[0]
            if to != folder:
                ties.setdefault((folder, to), []).append(f'{f} -> {target}')
        # A unit compiles every header it reaches: each must belong to its library or one it
        # depends on.
        lib = owner.get(f)
        if not f.endswith(('.cpp', '.c')) or not lib or folder == 'app':
            continue
        seen, stack = set(), [(f, h) for h in includes[f]]
        while stack:
            via, h = stack.pop()
            if h in seen:
                continue
            seen.add(h)
            tlib = owner.get(h)
            if tlib and tlib != lib and tlib not in reach[lib]:
                problems.append(f'{f}: reaches {h} (through {via}) of library {tlib}, '
                                f'which {lib} does not depend on')
                continue
            stack += [(h, g) for g in includes[h]]
    for (a, b), where in sorted(ties.items()):
        if (a, b) in allowed:
            continue
        if a not in levels or b not in levels:
            problems.append(f'{a} -> {b}: folder missing from tools/layers.txt ({where[0]})')
        elif levels[a] < levels[b]:
            problems.append(f'{a} -> {b}: includes a higher level ({len(where)}: {", ".join(where[:3])})')
        elif (b, a) in ties and (b, a) not in allowed and a < b:
            problems.append(f'{a} <-> {b}: include each other ({where[0]}; {ties[(b, a)][0]})')
    for name, (sources, deps) in sorted(libs.items()):
        for dep in deps:
            if dep not in libs:
                continue
            for a in sorted({s.split('/')[0] for s in sources}):
                for b in sorted({s.split('/')[0] for s in libs[dep][0]}):
                    if a in levels and b in levels and levels[a] < levels[b] and (a, b) not in allowed:
                        problems.append(f'{name} -> {dep}: DEPS name a library of a higher level '
                                        f'({a} is level {levels[a]}, {b} level {levels[b]})')
    for cycle in library_cycles(libs):
        problems.append('library cycle: ' + ' -> '.join(cycle))
    both = sorted((a, b) for a, b in allowed if a < b and (b, a) in allowed)
    if len(both) > MAX_TWO_WAY:
        problems.append(f'{len(both)} pairs of folders are allowed to include each other, at most '
                        f'{MAX_TWO_WAY}: ' + ', '.join(f'{a} <-> {b}' for a, b in both))
    for a, b in sorted(allowed):
        if (a, b) not in ties:
            problems.append(f'allow {a} -> {b}: no longer needed, remove it from tools/layers.txt')
    problems += stem_collisions()
    problems += raw_calls(files)
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} layering problem(s); the picture is tools/layers.txt')
        return 1
    print(f'layers: {len(files)} files of {len(libs)} libraries keep their layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
