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
#   bench/awfy/run.sh --callgrind [-b BUILD] [NAME...]   instructions instead of time (valgrind):
#       each program run with no timed round and with one, the difference per iteration; the same
#       on a loaded machine, and slow (minutes for the whole suite)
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
callgrind=0
while [ $# -gt 0 ]; do
  case "$1" in
    --callgrind) callgrind=1; shift ;;
    -c) core="$2"; shift 2 ;;
    -r) reps="$2"; shift 2 ;;
    -b) build="$(cd "$2" && pwd)"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  for f in "$here"/*.src; do
    n="$(basename "$f" .src)"
    [ "$n" = harness ] || names+=("$n")
  done
fi
tools=(lua5.4 luajit taskset)
[ "$callgrind" = 0 ] || tools+=(valgrind)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (deps/debian-bench-packages.txt)" >&2; exit 1; }
done
[ -f "$build/build.ninja" ] || { echo "no build in $build: configure it as ./run.sh bench does" >&2; exit 1; }
cmake --build "$build" --target scriptc runner_app >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work" MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$HOME"

# Lines "<name>: result ...", "<name>: N iterations, best of R: T us" and (--callgrind)
# "<name>: I instructions a round" from a program's output.
results() { grep -E '^[A-Za-z_]+: (result |wrong result|[0-9]+ (iterations|instructions))' || true; }

# Runs one program (kind vm, lua54 or luajit) with that many timed rounds, its output in
# $work/NAME.KIND.log; with --callgrind under valgrind, its instruction count in $work/NAME.KIND.count.
play() { # name, kind, rounds
  local n=$1 k=$2 r=$3 out="$work/$1.$2.log" run=(taskset -c "$core")
  [ "$callgrind" = 0 ] || run=(valgrind --tool=callgrind --callgrind-out-file="$work/cg.out")
  case "$k" in
    vm)
      { cat "$here/$n.src" "$here/harness.src"; echo "function bench_reps() { return $r; }"; } >"$work/$n.src"
      "$build/tools/scriptc" "$work/$n.src" -o "$work/$n.win"
      (cd "$work" && "${run[@]}" "$build/src/app/runner" -game "$n.win" -noaudio >"$out" 2>"$work/err") || true ;;
    lua54) (cd "$here" && "${run[@]}" lua5.4 -e "REPS=$r" "$n.lua" >"$out" 2>"$work/err") || true ;;
    luajit) (cd "$here" && "${run[@]}" luajit -joff -e "REPS=$r" "$n.lua" >"$out" 2>"$work/err") || true ;;
  esac
  cat "$work/err" >>"$out"
  if [ "$callgrind" = 1 ]; then
    grep -m1 '^summary:' "$work/cg.out" | awk '{print $2}' >"$work/$n.$k.count" || true
    rm -f "$work/cg.out"
  fi
}

status=0
for n in "${names[@]}"; do
  [ -f "$here/$n.src" ] && [ -f "$here/$n.lua" ] || { echo "no $n.src and $n.lua in $here" >&2; exit 1; }
  for k in vm lua54 luajit; do
    if [ "$callgrind" = 1 ]; then
      # The checked run and start-up alone, then with one timed round: the difference is the round.
      play "$n" "$k" 0
      mv "$work/$n.$k.count" "$work/$n.$k.base"
      play "$n" "$k" 1
      if [ -s "$work/$n.$k.base" ] && [ -s "$work/$n.$k.count" ]; then
        echo "$n: $(( $(cat "$work/$n.$k.count") - $(cat "$work/$n.$k.base") )) instructions a round" >>"$work/$n.$k.log"
      fi
    else
      play "$n" "$k" "$reps"
    fi
  done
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

python3 - "$work" "$callgrind" "${names[@]}" <<'PY'
import math, re, sys
work, callgrind, names = sys.argv[1], sys.argv[2] == "1", sys.argv[3:]
GAME = {"grid_search", "hud_text", "particles"}  # the suite's own, game-shaped
def per_iteration(path):
    iterations = instructions = None
    for line in open(path):
        m = re.search(r": (\d+) iterations, best of \d+: (-?\d+) us", line)
        if m:
            iterations = int(m.group(1))
            if not callgrind:
                return int(m.group(2)) / iterations / 1000.0  # ms
        m = re.search(r": (\d+) instructions a round", line)
        if m:
            instructions = int(m.group(1))
    if callgrind and iterations and instructions is not None:
        return instructions / iterations / 1e6  # millions of instructions
    return None
unit = "Mi" if callgrind else "ms"
print(f"{'benchmark':<14}{'result':>14}{'VM ' + unit:>10}{'Lua ' + unit:>10}{'JIT-off ' + unit:>12}{'VM/Lua':>9}{'VM/JIT-off':>12}")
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
