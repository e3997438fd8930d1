#!/usr/bin/env bash
# The general benchmark suite: the "Are We Fast Yet" benchmarks that fit the script compiler's
# subset and three game-shaped ones, each written as script source (NAME.src, compiled by
# build/rel/tools/scriptc and played by the runner offscreen) and as a Lua twin (NAME.lua, run by
# lua5.4 and by luajit -joff), on one pinned core. Each program checks its own result and times
# itself inside (start-up taken off): the best of REPS rounds of a fixed number of iterations.
# Prints each benchmark's time per iteration, the ratios VM / Lua 5.4 and VM / LuaJIT -joff, and
# their geometric means (the published benchmarks', the game-shaped ones', all); fails when a
# program's result line differs from its twin's.
#
#   bench/awfy/run.sh [-c CORE] [-r REPS] [-b BUILD] [NAME...]
#
# BUILD defaults to build/rel (its targets scriptc and runner_app are built first); the packages it
# needs are in deps/debian-bench-packages.txt (lua5.4, luajit).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
core=2
reps=3
build="$root/build/rel"
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -c) core="$2"; shift 2 ;;
    -r) reps="$2"; shift 2 ;;
    -b) build="$(cd "$2" && pwd)"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  for f in "$here"/*.src; do
    n="$(basename "$f" .src)"
    [ "$n" = harness ] || names+=("$n")
  done
fi
for tool in lua5.4 luajit taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (deps/debian-bench-packages.txt)" >&2; exit 1; }
done
[ -f "$build/build.ninja" ] || { echo "no build in $build: configure it as ./run.sh bench does" >&2; exit 1; }
cmake --build "$build" --target scriptc runner_app >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work" MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$HOME"

# Lines "<name>: result ..." and "<name>: N iterations, best of R: T us" from a program's output.
results() { grep -E '^[A-Za-z]+: (result |wrong result|[0-9]+ iterations)' || true; }

status=0
for n in "${names[@]}"; do
  [ -f "$here/$n.src" ] && [ -f "$here/$n.lua" ] || { echo "no $n.src and $n.lua in $here" >&2; exit 1; }
  # The harness after the benchmark, so that the compiler's line numbers are the file's own.
  { cat "$here/$n.src" "$here/harness.src"; echo "function bench_reps() { return $reps; }"; } >"$work/$n.src"
  "$build/tools/scriptc" "$work/$n.src" -o "$work/$n.win"
  (cd "$work" && taskset -c "$core" "$build/src/app/runner" -game "$n.win" -noaudio >"$n.vm.log" 2>&1) || true
  (cd "$here" && taskset -c "$core" lua5.4 -e "REPS=$reps" "$n.lua" >"$work/$n.lua54.log" 2>&1) || true
  (cd "$here" && taskset -c "$core" luajit -joff -e "REPS=$reps" "$n.lua" >"$work/$n.luajit.log" 2>&1) || true
  for k in vm lua54 luajit; do
    results <"$work/$n.$k.log" >"$work/$n.$k"
    if ! grep -q ': result .* ok$' "$work/$n.$k" || [ "$(grep ': result' "$work/$n.$k")" != "$(grep ': result' "$work/$n.vm")" ]; then
      echo "$n ($k) printed:" >&2
      sed -n '/About to startroom/,$p' "$work/$n.$k.log" | grep -v '^$' | head -20 >&2 || true
      [ "$k" = vm ] || head -20 "$work/$n.$k.log" >&2
      status=1
    fi
  done
done

python3 - "$work" "${names[@]}" <<'PY'
import math, re, sys
work, names = sys.argv[1], sys.argv[2:]
GAME = {"grid_search", "hud_text", "particles"}  # the suite's own, game-shaped
def per_iteration(path):
    for line in open(path):
        m = re.search(r": (\d+) iterations, best of \d+: (\d+) us", line)
        if m:
            return int(m.group(2)) / int(m.group(1)) / 1000.0  # ms
    return None
print(f"{'benchmark':<14}{'result':>14}{'VM ms':>10}{'Lua ms':>10}{'JIT-off ms':>12}{'VM/Lua':>9}{'VM/JIT-off':>12}")
ratios = {"lua54": [], "luajit": []}
for n in names:
    vm, lua, jit = (per_iteration(f"{work}/{n}.{k}") for k in ("vm", "lua54", "luajit"))
    res = ""
    for line in open(f"{work}/{n}.vm"):
        m = re.search(r": result (.*) ok", line)
        if m:
            res = m.group(1)
    def cell(v, w=10):
        return f"{v:>{w}.3f}" if v is not None else f"{'-':>{w}}"
    row = f"{n:<14}{res:>14}{cell(vm)}{cell(lua)}{cell(jit, 12)}"
    for key, other, w in (("lua54", lua, 9), ("luajit", jit, 12)):
        if vm and other:
            ratios[key].append((n, vm / other))
            row += f"{vm / other:>{w}.2f}"
        else:
            row += f"{'-':>{w}}"
    print(row)
def geo(v):
    return math.exp(sum(map(math.log, v)) / len(v)) if v else float("nan")
for label, keep in (("geometric mean, Are We Fast Yet", lambda n: n not in GAME),
                    ("geometric mean, game-shaped", lambda n: n in GAME), ("geometric mean, all", lambda n: True)):
    picked = {k: [r for n, r in v if keep(n)] for k, v in ratios.items()}
    if picked["lua54"] or picked["luajit"]:
        print(f"{label:<60}{geo(picked['lua54']):>9.2f}{geo(picked['luajit']):>12.2f}")
PY
exit $status
