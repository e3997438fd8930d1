#!/usr/bin/env bash
# The interpreter's workloads beside their Lua 5.4 twins (bench/vm_bench.cpp, bench/vm_game_bench.cpp:
# the same program for both, start-up outside the timing), run one after the other on one pinned
# core, with the VM / Lua ratio of each pair.
#
#   bench/vm_vs_lua.sh [-c CORE] [-r REPS] [-b BUILD] [FILTER]     wall time, median of REPS runs
#   bench/vm_vs_lua.sh --callgrind NAME [-b BUILD]                  instructions of one benchmark's
#                                                                    run (valgrind, repeatable on a
#                                                                    loaded machine)
# BUILD defaults to build/rel (cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
core=2
reps=3
build="$root/build/rel"
filter=""
callgrind=""
while [ $# -gt 0 ]; do
  case "$1" in
    -c) core="$2"; shift 2 ;;
    -r) reps="$2"; shift 2 ;;
    -b) build="$(cd "$2" && pwd)"; shift 2 ;;
    --callgrind) callgrind="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) filter="$1"; shift ;;
  esac
done

benches=("$build/bench/vm_bench" "$build/bench/vm_game_bench")
for b in "${benches[@]}"; do
  [ -x "$b" ] || { echo "missing $b: build its target in $build first" >&2; exit 1; }
done

if [ -n "$callgrind" ]; then
  for b in "${benches[@]}"; do
    if "$b" --benchmark_list_tests | grep -qx "$callgrind"; then
      out="$(mktemp -d)"
      valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" "$b" \
        --benchmark_filter="^${callgrind}\$" --benchmark_min_time=0 >/dev/null 2>"$out/log" || {
        cat "$out/log" >&2; rm -rf "$out"; exit 1; }
      # Instructions of the whole process, start-up included (it is the same on every run).
      printf '%s\t%s instructions\n' "$callgrind" "$(grep -m1 '^summary:' "$out/cg.out" | awk '{print $2}')"
      rm -rf "$out"
      exit 0
    fi
  done
  echo "no benchmark named $callgrind" >&2
  exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for b in "${benches[@]}"; do
  args=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_format=json)
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  taskset -c "$core" "$b" "${args[@]}" >"$tmp/$(basename "$b").json" 2>/dev/null
done

python3 - "$tmp"/*.json <<'EOF'
import json, re, sys
med = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["benchmarks"]:
        if r.get("aggregate_name") != "median" or r.get("error_occurred"):
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r.get("time_unit", "ns")]
        med[r["run_name"]] = r["cpu_time"] * scale
rows = []
for name, t in sorted(med.items()):
    m = re.match(r"BM_VM_(.*)", name)
    if not m:
        continue
    lua = med.get("BM_Lua_" + m.group(1))
    rows.append((m.group(1), t, lua))
print(f"{'workload':<24}{'VM ms':>10}{'Lua ms':>10}{'VM/Lua':>8}")
for w, t, lua in rows:
    print(f"{w:<24}{t:>10.1f}" + (f"{lua:>10.1f}{t / lua:>8.2f}" if lua else f"{'-':>10}{'-':>8}"))
EOF
