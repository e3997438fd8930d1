#!/usr/bin/env bash
# The demo's scene (demo_builder --bench: edge bounces, one sprite per ball, one text line, no
# collisions between balls, no tiled background, no room tour) in the runner and in LÖVE
# 11.4 (its love.run without the 1 ms sleep per frame, main.lua), N = 1,000, 5,000 and 20,000
# balls, 2,000 unthrottled frames each, both under one xvfb-run on llvmpipe. Prints frames per second (wall clock, start-up included, for both), peak resident
# size and the ratio runner / LÖVE (target: 1.0 or more at every N); the runner's offscreen run is
# reported beside its windowed one. Not part of the default runs; installs `love`, `xvfb` (and `bc`).
#
# On a shared machine the frame rate follows the load (llvmpipe's raster threads wait for cores), so
# ROUNDS=k plays every N k times, runner and LÖVE alternated, and prints the medians; beside the
# rates, the CPU time per frame of each windowed process's main thread and of the whole process
# (raster threads included), which the load moves far less. The environment reaches both sides
# alike: LP_NUM_THREADS=n gives both the same number of raster threads.
#
# Usage: [ROUNDS=k] bench/demo_vs_love/run.sh [N ...]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
FRAMES=2000
COUNTS=("$@")
[ ${#COUNTS[@]} -eq 0 ] && COUNTS=(1000 5000 20000)

if [ -z "${DEMO_VS_LOVE_INNER:-}" ]; then
  missing=()
  for pkg in love xvfb xauth bc time; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  if [ ! -f "$ROOT/build/rel/build.ninja" ]; then
    cmake -S "$ROOT" -B "$ROOT/build/rel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$ROOT/build/rel" --target runner_app demo_builder
  export DEMO_VS_LOVE_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${COUNTS[@]}"
fi

RUNNER="$ROOT/build/rel/src/app/runner"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$ROOT/examples/demo/sprites/ball_0.png" "$WORK/ball.png"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$WORK/font.ttf"
cp "$HERE/main.lua" "$HERE/conf.lua" "$WORK/"

# Runs a command; prints "<seconds> <peak KiB> <main-thread CPU s> <process CPU s>" (VmHWM and the
# main thread's CPU time polled every 20 ms, the process's CPU time from its exit status).
measure() {
  local start end peak=0 hwm main=0 stat ticks
  ticks=$(getconf CLK_TCK)
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$WORK/cpu.txt" "$@" >"$WORK/out.txt" 2>&1 &
  local pid=$!
  local child=""
  while kill -0 "$pid" 2>/dev/null; do
    [ -z "$child" ] && child=$(pgrep -P "$pid" | head -1 || true)
    if [ -n "$child" ]; then
      hwm=$(awk '/VmHWM/ {print $2}' "/proc/$child/status" 2>/dev/null || true)
      [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
      stat=$(sed 's/.*) //' "/proc/$child/task/$child/stat" 2>/dev/null || true)
      [ -n "$stat" ] && main=$(echo "$stat" | awk '{print $12 + $13}')
    fi
    sleep 0.02
  done
  wait "$pid" || { echo "failed: $*" >&2; tail -20 "$WORK/out.txt" >&2; return 1; }
  end=$(date +%s.%N)
  read -r user sys < "$WORK/cpu.txt"
  echo "$(echo "$end - $start" | bc -l) $peak $(echo "$main / $ticks" | bc -l) $(echo "$user + $sys" | bc -l)"
}

median() { printf "%s\n" "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ROUNDS=${ROUNDS:-1}
printf "%8s %12s %14s %10s %7s %11s %11s %10s %10s %10s %10s\n" N runner_fps offscreen_fps love_fps ratio \
  runner_KiB love_KiB runner_ms love_ms runner_cpu love_cpu
for n in "${COUNTS[@]}"; do
  "$ROOT/build/rel/tools/demo_builder" --bench --instances "$n" --speed 0 --frames "$FRAMES" "$WORK/demo.win"
  fw=(); fo=(); fl=(); mw=(); ml=(); cw=(); cl=(); kw=(); kl=()
  for ((r = 0; r < ROUNDS; ++r)); do
    read -r t_win m_win c_win p_win < <(measure "$RUNNER" -game "$WORK/demo.win" -noaudio)
    read -r t_love m_love c_love p_love < <(measure env DEMO_BALLS="$n" DEMO_FRAMES="$FRAMES" love "$WORK")
    read -r t_off _ _ _ < <(measure env -u DISPLAY -u WAYLAND_DISPLAY "$RUNNER" -game "$WORK/demo.win" -noaudio)
    fw+=("$(echo "$FRAMES / $t_win" | bc -l)"); fo+=("$(echo "$FRAMES / $t_off" | bc -l)")
    fl+=("$(echo "$FRAMES / $t_love" | bc -l)")
    kw+=("$m_win"); kl+=("$m_love")
    mw+=("$(echo "1000 * $c_win / $FRAMES" | bc -l)"); ml+=("$(echo "1000 * $c_love / $FRAMES" | bc -l)")
    cw+=("$(echo "1000 * $p_win / $FRAMES" | bc -l)"); cl+=("$(echo "1000 * $p_love / $FRAMES" | bc -l)")
  done
  fps_win=$(median "${fw[@]}"); fps_off=$(median "${fo[@]}"); fps_love=$(median "${fl[@]}")
  printf "%8d %12.1f %14.1f %10.1f %7.2f %11d %11d %10.3f %10.3f %10.3f %10.3f\n" "$n" "$fps_win" "$fps_off" \
    "$fps_love" "$(echo "$fps_win / $fps_love" | bc -l)" "$(median "${kw[@]}")" "$(median "${kl[@]}")" \
    "$(median "${mw[@]}")" "$(median "${ml[@]}")" "$(median "${cw[@]}")" "$(median "${cl[@]}")"
done
