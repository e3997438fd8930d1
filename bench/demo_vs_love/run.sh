#!/usr/bin/env bash
# The demo's scene (demo_builder --bench: edge bounces, one sprite per ball, one text line, no
# collisions between balls, no tiled background, no room tour) in the runner and in LÖVE
# 11.4, N = 1,000, 5,000 and 20,000 balls, 2,000 unthrottled frames each, both under one xvfb-run
# on llvmpipe. Prints frames per second (wall clock, start-up included, for both), peak resident
# size and the ratio runner / LÖVE (target: 1.0 or more at every N); the runner's offscreen run is
# reported beside its windowed one. Not part of the default runs; installs `love`, `xvfb` (and `bc`).
#
# Usage: bench/demo_vs_love/run.sh [N ...]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
FRAMES=2000
COUNTS=("$@")
[ ${#COUNTS[@]} -eq 0 ] && COUNTS=(1000 5000 20000)

if [ -z "${DEMO_VS_LOVE_INNER:-}" ]; then
  missing=()
  for pkg in love xvfb xauth bc; do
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

# Runs a command; prints "<seconds> <peak KiB>" (VmHWM polled every 50 ms).
measure() {
  local start end peak=0 hwm
  start=$(date +%s.%N)
  "$@" >"$WORK/out.txt" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    sleep 0.05
  done
  wait "$pid" || { echo "failed: $*" >&2; tail -20 "$WORK/out.txt" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $peak"
}

printf "%8s %14s %14s %14s %10s %12s %12s\n" N runner_fps offscreen_fps love_fps ratio runner_KiB love_KiB
for n in "${COUNTS[@]}"; do
  "$ROOT/build/rel/tools/demo_builder" --bench --instances "$n" --speed 0 --frames "$FRAMES" "$WORK/demo.win"
  read -r t_win m_win < <(measure "$RUNNER" -game "$WORK/demo.win" -noaudio)
  read -r t_off _ < <(measure env -u DISPLAY -u WAYLAND_DISPLAY "$RUNNER" -game "$WORK/demo.win" -noaudio)
  read -r t_love m_love < <(measure env DEMO_BALLS="$n" DEMO_FRAMES="$FRAMES" love "$WORK")
  fps_win=$(echo "$FRAMES / $t_win" | bc -l)
  fps_off=$(echo "$FRAMES / $t_off" | bc -l)
  fps_love=$(echo "$FRAMES / $t_love" | bc -l)
  printf "%8d %14.1f %14.1f %14.1f %10.2f %12d %12d\n" "$n" "$fps_win" "$fps_off" "$fps_love" \
    "$(echo "$fps_win / $fps_love" | bc -l)" "$m_win" "$m_love"
done
