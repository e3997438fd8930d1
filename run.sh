#!/usr/bin/env bash
# Set up, build and run the runner: `./run.sh help` lists the commands.
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")"
ROOT=$PWD

# The libFuzzer targets (fuzz/<target>.cmake), a few to a line.
fuzz_targets() {
  (cd "$ROOT/fuzz" && for f in *.cmake; do printf '%s ' "${f%.cmake}"; done) | fold -s -w 96 | sed 's/^/  /; s/ *$//'
  echo
}

usage() {
  cat <<'TEXT'
usage: ./run.sh [command] [arguments]     (no command, or runner options or "--" first: play)

Each command installs the missing Debian packages it needs (apt-get, as root or through sudo;
deps/ lists them), then builds what it runs.

  play [data file] [runner options]    build the runner (build/rel/src/app/runner) and run a game
                                       in the folder you are in (paths are taken from there);
                                       with no data file, build the demo game and play it
  play [runner options] -- [demo options]
                                       build the demo with these options and play it
  test [ctest arguments]               the sanitizer build (build/test), then the tests but the
                                       slow ones; the tests get a temporary folder of their own
                                       (their HOME inside it), which must be empty afterwards
  test-slow [ctest arguments]          the same with the slow tests (Xvfb, xdotool, node)
  bench [filter]                       the optimised build (build/rel), then every benchmark
                                       (a Google Benchmark filter picks some), each with a
                                       temporary folder of its own that must be empty afterwards
  suite [-c CORE] [-r REPS] [NAME...]  the general benchmark suite (bench/awfy/run.sh): script
                                       programs through the runner beside their Lua twins under
                                       lua5.4 and luajit -joff, on one pinned core, with the ratios
                                       (--callgrind: instructions per iteration instead of time)
  fuzz [target [libFuzzer arguments]]  the clang build (build/fuzz) of one libFuzzer target, run
                                       on its corpus and seeds; with no target, lists them
  help                                 this text (also -h, --help, play --help)

Demo options (after --; the demo builder is build/rel/tools/demo_builder):
  --frames N       end after exactly N frames, changing rooms every 600 (default 1200)
  --instances N    balls at each room's start (default 8)
  --speed N        frames per second, 0 unthrottled (default 60)
  --shot N         save the screen as "frame_N.png" in the save area at frame N
  --bench          the scene bench/demo_vs_love compares: edge bounces only, no tiles, no tour
  --manifest FILE  another game description than examples/demo/manifest.json
  e.g. ./run.sh play -- --instances 200 --speed 0

Runner options (docs/running.md lists them all), e.g. -noaudio (no sound), -output FILE (the
runner's messages to a file), -record FILE and -playback FILE (input), -debug (the overlay).
TEXT
  echo
  echo "Fuzz targets (./run.sh fuzz <target>):"
  fuzz_targets
}

installed=0  # set once install_deps installed something: the build trees configure again

install_deps() { # package list file (deps/)
  local list=$1
  local missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=$(echo "$pkg" | xargs)
    [ -z "$pkg" ] && continue
    # A program of the package's name on PATH counts too: a node installed from elsewhere brings
    # its own npm, which Debian's npm package conflicts with.
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' &&
      ! command -v "$pkg" >/dev/null 2>&1; then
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
  installed=1
}

jobs() { nproc 2>/dev/null || echo 2; }

configure() { # dir, build type, extra args...
  local dir=$1 type=$2; shift 2
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Again after packages came (by this command or since the last configure): a dependency the
  # cache holds as not found may be there now.
  if [ ! -f "$dir/build.ninja" ] || [ "$installed" = 1 ] ||
    { [ -f /var/lib/dpkg/status ] && [ /var/lib/dpkg/status -nt "$dir/.configured" ]; }; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@"
    # A stamp of our own: touching CMakeCache.txt would make it newer than build.ninja, and the
    # build would run CMake a second time.
    touch "$dir/.configured"
  fi
}

if [ $# -eq 0 ]; then
  echo "(./run.sh help lists the other commands)" >&2
  set -- play
elif [[ "$1" == -* ]] && [[ ! "$1" =~ ^(-h|--help)$ ]]; then
  set -- play "$@"  # runner options or "--" first: play's
fi
cmd=$1; shift
if [ "$cmd" = play ] && [ $# -gt 0 ] && [[ "$1" =~ ^(help|-h|--help)$ ]]; then cmd=help; fi
case "$cmd" in
  help | -h | --help)
    usage
    ;;
  test)
    install_deps "$ROOT/deps/debian-packages.txt"
    install_deps "$ROOT/deps/debian-test-packages.txt"
    configure "$ROOT/build/test" Debug -DRUNNER_SANITIZE=ON
    cmake --build "$ROOT/build/test" -j "$(jobs)"
    cd "$ROOT/build/test"
    "$ROOT/tools/own_tmpdir.sh" tests ctest --output-on-failure -j "$(jobs)" -LE slow "$@"
    ;;
  test-slow)
    install_deps "$ROOT/deps/debian-packages.txt"
    install_deps "$ROOT/deps/debian-test-packages.txt"
    install_deps "$ROOT/deps/debian-slow-packages.txt"
    configure "$ROOT/build/test" Debug -DRUNNER_SANITIZE=ON
    cmake --build "$ROOT/build/test" -j "$(jobs)" --target all slow_tests
    cd "$ROOT/build/test"
    "$ROOT/tools/own_tmpdir.sh" tests ctest --output-on-failure -j "$(jobs)" "$@"
    ;;
  play)
    # A data file first; else runner options, then after "--" the demo builder's options.
    game=
    if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
      game=$1; shift
      [[ "$game" == /* ]] || game=$CALLER/$game
    fi
    runner_args=() demo_args=()
    if [ -z "$game" ]; then
      while [ $# -gt 0 ] && [ "$1" != -- ]; do runner_args+=("$1"); shift; done
      [ $# -gt 0 ] && shift
      while [ $# -gt 0 ]; do
        # The manifest's path is taken from the folder you are in, as the data file's is.
        if [ "$1" = --manifest ] && [ $# -gt 1 ] && [[ "$2" != /* ]]; then
          demo_args+=("$1" "$CALLER/$2"); shift 2
        else
          demo_args+=("$1"); shift
        fi
      done
    else
      runner_args=("$@")
    fi
    # What the runner and the demo need; without GoogleTest the tree has no tests.
    install_deps "$ROOT/deps/debian-packages.txt"
    configure "$ROOT/build/rel" RelWithDebInfo
    # Only what a game needs: the runner and the demo builder.
    cmake --build "$ROOT/build/rel" -j "$(jobs)" --target runner_app demo_builder
    bin="$ROOT/build/rel/src/app/runner"
    if [ -z "$game" ]; then
      "$ROOT/build/rel/tools/demo_builder" "${demo_args[@]}" "$(dirname "$bin")/data.win"
    fi
    # Run from the folder you are in, so that every path option (-output, -record, -exit ...)
    # is taken from there, as the data file's is.
    cd "$CALLER"
    if [ -z "$game" ]; then exec "$bin" "${runner_args[@]}"; fi
    exec "$bin" -game "$game" "${runner_args[@]}"
    ;;
  bench)
    install_deps "$ROOT/deps/debian-packages.txt"
    install_deps "$ROOT/deps/debian-test-packages.txt"  # a benchmark uses the tests' support library
    install_deps "$ROOT/deps/debian-bench-packages.txt"
    configure "$ROOT/build/rel" RelWithDebInfo
    cmake --build "$ROOT/build/rel" -j "$(jobs)"
    # Each in a temporary folder of its own, which must be empty afterwards, as the tests'; it is
    # the working folder too, so a file written to a bare name is caught the same way.
    failed=()
    for b in "$ROOT"/build/rel/bench/*_bench; do
      [ -x "$b" ] || continue
      name=$(basename "$b")
      echo "== $name"
      args=()
      [ $# -gt 0 ] && args=(--benchmark_filter="$1")
      "$ROOT/tools/own_tmpdir.sh" "$name" bash -c 'cd "$TMPDIR" && exec "$@"' "$name" "$b" "${args[@]}" ||
        failed+=("$name")
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "run.sh: these benchmarks failed or left files: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  suite)
    # Only the runner, scriptc and the Lua twins: a tree without GoogleTest has no tests, and bench
    # configures it again once the test packages came.
    install_deps "$ROOT/deps/debian-packages.txt"
    install_deps "$ROOT/deps/debian-suite-packages.txt"
    configure "$ROOT/build/rel" RelWithDebInfo
    exec "$ROOT/bench/awfy/run.sh" "$@"
    ;;
  fuzz)
    if [ $# -eq 0 ]; then
      echo "usage: ./run.sh fuzz <target> [libFuzzer arguments]; the targets:"
      fuzz_targets
      exit 0
    fi
    target=$1; shift
    if [ ! -f "$ROOT/fuzz/$target.cmake" ]; then
      echo "run.sh: no fuzz target \"$target\"; ./run.sh fuzz lists them" >&2
      exit 2
    fi
    install_deps "$ROOT/deps/debian-packages.txt"
    install_deps "$ROOT/deps/debian-test-packages.txt"
    configure "$ROOT/build/fuzz" Debug -DRUNNER_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$ROOT/build/fuzz" -j "$(jobs)" --target "fuzz_$target"
    mkdir -p "$ROOT/build/fuzz/corpus/$target"
    exec "$ROOT/build/fuzz/fuzz/fuzz_$target" "$ROOT/build/fuzz/corpus/$target" "$ROOT/fuzz/seeds/$target" "$@"
    ;;
  *)
    echo "run.sh: unknown command \"$cmd\"; ./run.sh help lists the commands" >&2
    exit 2
    ;;
esac
