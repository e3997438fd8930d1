#!/usr/bin/env python3
"""Runs check_statics.py over small planted trees: a clean one passes, each planted static that is
neither reset nor explained fails with its own line. Writes only into a temporary folder it
removes."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_statics.py')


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
        return done.returncode, done.stdout + done.stderr


SHUTDOWN = '''#include "low/low.h"
namespace {
struct ShutdownStep { const char* name; void (*run)(); };
const ShutdownStep kShutdownSteps[] = {
    {"low", Low_Reset},
    {"settings", [] { Low_Settings(); }},
};
}  // namespace
'''

LOW = '''#include "low/low.h"
#include <vector>

namespace {
std::vector<int> g_Table;  // emptied by Low_Reset
int g_Count = 0;
const char* const kName = "low";
constexpr int kSize = 4;
const int kLimit = 9;
// Set at start-up by the runner: a function, the same for every game.
void (*g_Hook)(int) = nullptr;

// The seams of the tests, process-wide.
int g_SeamA = 0;
int g_SeamB = 0;

void Clear() { g_Count = 0; }
}  // namespace

struct Low {
  static const int kWidth = 3;
  static int Make(void (*callback)(int), int (*other)());
  int field = 0;
};

void Low_Reset() {
  g_Table.clear();
  Clear();
}

int Low_Next() {
  static int calls = 0;  // an accessor's own static: not checked
  return ++calls;
}
'''

BASE = {
    'src/runner/shutdown.cpp': SHUTDOWN,
    'src/low/low.h': 'void Low_Reset();\nvoid Low_Settings();\n',
    'src/low/low.cpp': LOW,
    'src/low/settings.cpp': 'namespace low {\nint g_Speed = 1;\n}\nvoid Low_Settings() { low::g_Speed = 1; }\n',
}

CASES = [
    ('clean', {}, 0, 'each reset by the shutdown or explained'),
    ('a new namespace static', {'src/low/extra.cpp': 'namespace {\nint g_Frames = 0;\n}\nint Frames() { return g_Frames; }\n'},
     1, 'src/low/extra.cpp:2: g_Frames: a mutable static'),
    ('a new global with an initialiser list', {'src/low/extra.cpp': '#include <vector>\nstd::vector<int> g_List{1, 2};\n'},
     1, 'src/low/extra.cpp:2: g_List: a mutable static'),
    ('a new class static', {'src/low/extra.h': 'struct Extra {\n  static int s_Count;\n  int n = 0;\n};\n'},
     1, 'src/low/extra.h:2: s_Count: a mutable static'),
    ('a pointer to constant data', {'src/low/extra.cpp': 'const char* g_Last = nullptr;\n'},
     1, 'src/low/extra.cpp:1: g_Last: a mutable static'),
    ('a function pointer', {'src/low/extra.cpp': 'void (*g_Sink)(const char*) = nullptr;\n'},
     1, 'src/low/extra.cpp:1: g_Sink: a mutable static'),
    ('a reset outside the shutdown', {'src/low/extra.cpp': 'int g_Frames = 0;\nvoid Extra_Reset() { g_Frames = 0; }\n'},
     1, 'src/low/extra.cpp:1: g_Frames: a mutable static'),
    ('a comment that says no why', {'src/low/extra.cpp': '// The frame count.\nint g_Frames = 0;\n'},
     1, 'src/low/extra.cpp:2: g_Frames: a mutable static'),
    ('explained over it', {'src/low/extra.cpp': '// Counts on for the process: it outlives every game.\nint g_Frames = 0;\n'},
     0, 'each reset by the shutdown or explained'),
    ('explained on its line', {'src/low/extra.cpp': 'int g_Frames = 0;  // set again by every start-up\n'},
     0, 'each reset by the shutdown or explained'),
    ('reset through a step the shutdown reaches',
     {'src/low/extra.cpp': 'int g_Frames = 0;\nvoid Extra_Reset() { g_Frames = 0; }\n',
      'src/low/settings.cpp': 'void Extra_Reset();\nvoid Low_Settings() { Extra_Reset(); }\n'},
     0, 'each reset by the shutdown or explained'),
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
