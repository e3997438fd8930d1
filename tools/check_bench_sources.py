#!/usr/bin/env python3
"""Two habits of bench/ that a bench broke before, checked over its sources:
- a value cell declared without an initialiser ("RValue result;"): built-ins and the cell setters
  free a cell's old payload first, so an uninitialised one crashes them or frees garbage; write
  "RValue result{};" (a real 0) or initialise it at once;
- a path under "/tmp" written out: files go under bench::TempFolder() (bench/bench_temp.h), inside
  $TMPDIR and removed at exit, so `./run.sh bench` can check that nothing is left.
  check_bench_sources.py <repository root>
Checks its own planted cases first."""
import os
import re
import sys

# A declaration statement of one or more cells (arrays too) with no initialiser: the names run up
# to the ";" with nothing but commas and array bounds between them.
CELL = re.compile(r'(?<![\w:<>,(&*.])RValue\s+\w+(\s*\[[^\]]*\])?(\s*,\s*\w+(\s*\[[^\]]*\])?)*\s*;')
# A literal that starts a path at /tmp ("/tmp", "/tmp/x_XXXXXX"); one appended to a folder of the
# bench's (folder + "/tmp") is a subfolder.
TMP = re.compile(r'(?<!\+ )"/tmp(/[^"\n]*)?"')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
TEMP_HELPER = 'bench_temp.h'  # the one place that names /tmp, as the fallback of $TMPDIR


def findings(text, name=''):
    # Comments become blank of the same lines, so line numbers hold.
    text = COMMENT.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
    found = [(m.start(), '"' + ' '.join(m.group(0).split()) + '"', 'declares a cell without an initialiser (write "{}" after the name)')
             for m in CELL.finditer(text)]
    if name != TEMP_HELPER:
        found += [(m.start(), m.group(0), 'names /tmp (use bench::TempFolder() of bench/bench_temp.h)')
                  for m in TMP.finditer(text)]
    return [(text.count('\n', 0, at) + 1, what, why) for at, what, why in sorted(found)]


CASES = [
    ('RValue result;', 1),
    ('  RValue args[2];', 1),
    ('RValue a, b;', 1),
    ('struct S { RValue cell; };', 1),
    ('static RValue v;', 1),
    ('RValue result{};', 0),
    ('RValue args[2]{};', 0),
    ('RValue v = Make();', 0),
    ('void F(RValue v, int n);', 0),
    ('RValue* p; RValue& r = x; const RValue& c = y;', 0),
    ('std::vector<RValue> cells; vm::RValue ok{};', 0),
    ('// RValue result; in a comment\n/* RValue x; */', 0),
    ('char pattern[] = "/tmp/x_bench_XXXXXX";', 1),
    ('std::string p = "/tmp/video_" + id;', 1),
    ('std::string p = bench::TempPath("video.mkv"); // not "/tmp/video"', 0),
    ('const char* s = "a/tmp/b";', 0),
    ('env.push_back("TMPDIR=" + folder + "/tmp");', 0),
    ('const char* root = "/tmp";', 1),
]


def main():
    bad = [(src, want) for src, want in CASES if len(findings(src)) != want]
    for src, want in bad:
        print(f'planted case "{src}": expected {want} finding(s)')
    if bad:
        return 1
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    count = 0
    for dirpath, _, names in os.walk(os.path.join(root, 'bench')):
        for name in sorted(names):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding='utf-8') as f:
                for line, what, why in findings(f.read(), name):
                    print(f'{os.path.relpath(path, root)}:{line}: {what} {why}')
                    count += 1
    if count:
        return 1
    print(f'bench sources: cells initialised, no /tmp paths ({len(CASES)} planted cases checked)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
