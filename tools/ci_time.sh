#!/usr/bin/env bash
# Times CI as a two-core machine would run it: a clean clone of HEAD, `.ci/run` pinned to two
# cores (build and test jobs follow nproc, so both are 2), no compiler cache.
# Prints the total time, the CPU time of the build and test run, and the ten slowest compile units.
#   tools/ci_time.sh [cores (default 0,1)] [commit (default HEAD)]
set -euo pipefail
cores=${1:-0,1}
rev=${2:-HEAD}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/ci_time.XXXXXX)
keep=${CI_TIME_KEEP:-/tmp/ci_time_last}
trap 'mkdir -p "$keep"; cp "$work/ci.log" "$keep/" 2>/dev/null; cp "$work/repo/build/test/.ninja_log" "$keep/ninja_log" 2>/dev/null; rm -rf "$work"' EXIT
git clone -q --no-local "$src" "$work/repo"
git -C "$work/repo" checkout -q "$rev"
cd "$work/repo"
log=$work/ci.log
start=$(date +%s.%N)
set +e
# bash's own time (no /usr/bin/time on a fresh Debian): user and system seconds of the run.
TIMEFORMAT='%U %S'
{ time CCACHE_DISABLE=1 CI=true taskset -c "$cores" bash .ci/run >"$log" 2>&1 </dev/null; } 2>"$work/cpu"
rc=$?
set -e
end=$(date +%s.%N)
tail -n 5 "$log"
read -r user sys <"$work/cpu"
bt=build/test
printf 'exit code:          %d\n' "$rc"
awk -v a="$start" -v b="$end" -v c="$cores" 'BEGIN { printf "total wall time:    %.0f s (cores %s)\n", b - a, c }'
awk -v u="$user" -v s="$sys" 'BEGIN { printf "CPU time (user+sys): %.0f s\n", u + s }'
if [ -f "$bt/.ninja_log" ]; then
  awk -F'\t' 'NR > 1 { s += ($2 - $1) } END { printf "build edges, summed: %.0f s\n", s / 1000 }' "$bt/.ninja_log"
  printf 'build tree size:    %s\n' "$(du -sh "$bt" | cut -f1)"
  echo "ten slowest units:"
  # sed reads its whole input: head would end sort early, and pipefail would end the script.
  awk -F'\t' 'NR > 1 { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$bt/.ninja_log" | sort -rn | sed -n 1,10p
fi
if [ -f build/fuzz-ci/.ninja_log ]; then
  awk -F'\t' 'NR > 1 { s += ($2 - $1) } END { printf "fuzz build edges:   %.0f s (clang, build/fuzz-ci)\n", s / 1000 }' \
    build/fuzz-ci/.ninja_log
fi
echo "ten slowest tests:"
grep -E 'Test +#[0-9]+:' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 s  \1/' | sort -rn | sed -n 1,10p
grep -E 'tests passed|tests failed' "$log" || true
echo "logs kept in $keep"
exit "$rc"
