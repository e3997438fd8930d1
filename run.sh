#!/usr/bin/env bash
# Set up, build and run the runner.
#   ./run.sh play [data file] [runner options]   build and run a game (no file: the demo game)
#   ./run.sh test [ctest args]                   build with sanitizers and run the tests
#   ./run.sh bench [filter]                      build optimised and run the benchmarks
#   ./run.sh fuzz <target> [libFuzzer args]      build the libFuzzer targets with clang and run one
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

install_deps() { # [package list file]
  local list=${1:-$ROOT/deps/debian-packages.txt}
  local missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=$(echo "$pkg" | xargs)
    [ -z "$pkg" ] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$list"
  [ ${#missing[@]} -eq 0 ] && return 0
  local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "Missing packages; run as root:" >&2
      echo "  apt-get update && ${cmd[*]}" >&2
      exit 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

configure() { # dir, build type, extra args...
  local dir=$1 type=$2; shift 2
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@"
  fi
}

cmd=${1:-play}; shift || true
case "$cmd" in
  test)
    install_deps
    configure "$ROOT/build/test" Debug -DRUNNER_SANITIZE=ON
    cmake --build "$ROOT/build/test" -j "$(jobs)"
    cd "$ROOT/build/test"
    exec ctest --output-on-failure -j "$(jobs)" -LE slow "$@"
    ;;
  test-slow)
    install_deps
    install_deps "$ROOT/deps/debian-slow-packages.txt"
    configure "$ROOT/build/test" Debug -DRUNNER_SANITIZE=ON
    cmake --build "$ROOT/build/test" -j "$(jobs)" --target all slow_tests
    cd "$ROOT/build/test"
    exec ctest --output-on-failure -j "$(jobs)" "$@"
    ;;
  play)
    install_deps
    configure "$ROOT/build/rel" RelWithDebInfo
    # Only what a game needs: the runner and the demo builder.
    cmake --build "$ROOT/build/rel" -j "$(jobs)" --target runner_app demo_builder
    bin="$ROOT/build/rel/src/app/runner"
    if [ $# -eq 0 ] || [[ "$1" == -* ]]; then
      "$ROOT/build/rel/tools/demo_builder" "$(dirname "$bin")/data.win"
      exec "$bin" "$@"
    fi
    game=$1; shift
    exec "$bin" -game "$game" "$@"
    ;;
  bench)
    install_deps
    install_deps "$ROOT/deps/debian-bench-packages.txt"
    configure "$ROOT/build/rel" RelWithDebInfo
    cmake --build "$ROOT/build/rel" -j "$(jobs)"
    status=0
    for b in "$ROOT"/build/rel/bench/*_bench; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      if [ $# -gt 0 ]; then "$b" --benchmark_filter="$1" || status=1; else "$b" || status=1; fi
    done
    exit $status
    ;;
  fuzz)
    install_deps
    target=${1:?usage: ./run.sh fuzz <target> [libFuzzer args]}; shift
    configure "$ROOT/build/fuzz" Debug -DRUNNER_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$ROOT/build/fuzz" -j "$(jobs)" --target "fuzz_$target"
    mkdir -p "$ROOT/build/fuzz/corpus/$target"
    exec "$ROOT/build/fuzz/fuzz/fuzz_$target" "$ROOT/build/fuzz/corpus/$target" "$ROOT/fuzz/seeds/$target" "$@"
    ;;
  *)
    echo "usage: $0 {play [data file] [options] | test | test-slow | bench [filter] | fuzz <target>}" >&2
    exit 2
    ;;
esac
