#!/usr/bin/env bash
# ./run.sh play from another folder, on a copy of run.sh whose build is stubbed: the runner runs in
# the caller's folder (so -output and the other path options land there, as the data file is
# found there), and playing installs only the packages the runner and the demo need; the general
# suite only those and its own.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/run_sh_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

root=$work/repo caller=$work/caller log=$work/log
mkdir -p "$root/deps" "$root/build/rel/src/app" "$root/build/rel/tools" "$root/bin" "$root/bench/awfy" "$caller/games"
cp "$here/run.sh" "$root/"
echo play-package >"$root/deps/debian-packages.txt"
for list in test slow bench suite; do echo "$list-package" >"$root/deps/debian-$list-packages.txt"; done
# A configured tree (its stamp newer than dpkg's status), and a build that builds nothing.
touch "$root/build/rel/build.ninja" "$root/build/rel/.configured"
stub() { # path, body
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stub "$root/bin/cmake" 'exit 0'
stub "$root/bin/dpkg-query" 'echo "query ${@: -1}" >>"'"$log"'"; echo "install ok installed"'
stub "$root/bin/apt-get" 'echo "apt-get $*" >>"'"$log"'"'
# The runner writes its -output file where it runs, as the real one does.
stub "$root/build/rel/src/app/runner" 'echo "runner in $PWD: $*" >>"'"$log"'"
while [ $# -gt 0 ]; do [ "$1" = -output ] && echo out >"$2"; shift; done'
stub "$root/build/rel/tools/demo_builder" 'echo "demo_builder $*" >>"'"$log"'"'
stub "$root/bench/awfy/run.sh" 'echo "suite $*" >>"'"$log"'"'
export PATH=$root/bin:$PATH

play() { # what the caller types after ./run.sh
  : >"$log"
  (cd "$caller" && "$root/run.sh" "$@") >/dev/null 2>&1 || fail "run.sh $*: exit code $?"
}

play play games/g.win -output log.txt -record rec.raw
grep -qxF "runner in $caller: -game $caller/games/g.win -output log.txt -record rec.raw" "$log" ||
  fail "a game: $(cat "$log")"
[ -f "$caller/log.txt" ] || fail "-output log.txt is not in the caller's folder"
[ ! -e "$root/log.txt" ] || fail "-output log.txt went into the repository"
grep -q '^query ' "$log" || fail "no package was looked for"
grep -v '^query play-package$' "$log" | grep -q '^query ' && fail "playing looks for other packages: $(cat "$log")"

# The demo: built beside the runner, then played in the caller's folder; the manifest's path is
# the caller's too.
play play -noaudio -output demo.txt -- --frames 3 --manifest m.json
grep -qxF "demo_builder --frames 3 --manifest $caller/m.json $root/build/rel/src/app/data.win" "$log" ||
  fail "the demo's build: $(cat "$log")"
grep -qxF "runner in $caller: -noaudio -output demo.txt" "$log" || fail "the demo: $(cat "$log")"
[ -f "$caller/demo.txt" ] || fail "the demo's -output file is not in the caller's folder"

# The general suite: the runner's packages and the suite's own, nothing of the tests or benchmarks.
play suite -c 3 fib
grep -qxF "suite -c 3 fib" "$log" || fail "the suite: $(cat "$log")"
grep -q '^query suite-package$' "$log" || fail "the suite's packages were not looked for: $(cat "$log")"
grep -v '^query \(play\|suite\)-package$' "$log" | grep -q '^query ' && fail "the suite looks for other packages: $(cat "$log")"

[ "$fails" -eq 0 ] && echo "run.sh: all cases passed"
exit $((fails > 0))
