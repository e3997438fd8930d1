#!/usr/bin/env python3
"""Runs check_layers.py over small planted trees: a clean one passes, each planted fault fails
with its own line. Writes only into a temporary folder it removes."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_layers.py')


def tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


def run(files):
    with tempfile.TemporaryDirectory() as root:
        tree(root, files)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {
    'tools/layers.txt': '0 low\n1 high\n',
    'src/low/CMakeLists.txt': 'runner_library(low SOURCES low.cpp)\n',
    'src/low/low.h': '',
    'src/low/low.cpp': '#include "low/low.h"\n',
    'src/high/CMakeLists.txt': 'runner_library(high SOURCES high.cpp DEPS low)\n',
    'src/high/high.h': '',
    'src/high/high.cpp': '#include "high/high.h"\n#include "low/low.h"\n',
}

CASES = [
    ('clean', {}, 0, 'keep their layers'),
    ('upward DEPS', {'src/low/CMakeLists.txt': 'runner_library(low SOURCES low.cpp DEPS high)\n'},
     1, 'low -> high: DEPS name a library of a higher level'),
    ('stem shared with another module', {'bench/low.cpp': ''},
     1, 'bench/low.cpp: named like a header of another module'),
    ('upward include', {'src/low/low.cpp': '#include "high/high.h"\n'},
     1, 'low -> high: includes a higher level'),
    ('raw system call outside platform',
     {'src/low/low.cpp': '#include "low/low.h"\nint Flush(int fd) { return ::fsync(fd); }\n'},
     1, 'src/low/low.cpp:2: calls fsync() itself'),
    ('raw call without ::', {'src/high/high.cpp': '#include "high/high.h"\nvoid* p = mmap(0, 1, 0, 0, -1, 0);\n'},
     1, 'src/high/high.cpp:2: calls mmap() itself'),
    ('raw calls in platform, words that only look alike, the allowed probe',
     {'src/platform/os/os.cpp': 'int Flush(int fd) { return ::fsync(fd); }\n',
      'src/low/low.cpp': '#include "low/low.h"\n// fsync(2) and ::open( in a comment\n'
                         'const char* t = "poll(";\nvoid F(File& f) { f.open(1); f->read(2); Poll(); os::Stat(3); }\n',
      'src/runner/crash_setup.cpp': 'void Probe() { ::mmap(0, 4096, 0, 0, -1, 0); }\n'},
     0, 'keep their layers'),
]


def main():
    failed = 0
    for name, change, want_rc, want_line in CASES:
        rc, out = run({**BASE, **change})
        if rc != want_rc or want_line not in out:
            print(f'{name}: exit {rc}, wanted {want_rc} and a line with "{want_line}"; got:\n{out}')
            failed += 1
    print(f'{len(CASES) - failed} of {len(CASES)} planted trees as expected')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
