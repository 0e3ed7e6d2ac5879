#!/usr/bin/env bash
# Speed of h264dec against FFmpeg's decoder on a 1280x720 Baseline stream (300 frames of
# testsrc2, x264 --preset medium), both on one CPU. Prints frames per second and the ratios.
# Usage: tools/h264dec/bench.sh [BUILD_DIR] [CPU]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
cpu=${2:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 300 -pix_fmt yuv420p "$work/src.yuv"
x264 --quiet --profile baseline --preset medium --threads 1 --input-res 1280x720 --fps 30 -o "$work/s.264" "$work/src.yuv" 2>/dev/null
rm "$work/src.yuv"

ours=$(taskset -c "$cpu" "$build/bin/h264dec" "$work/s.264" --bench 5 | sed -E 's/.*best ([0-9.]+) fps.*/\1/')

# Best of three FFmpeg runs; rtime covers decoding the whole stream.
ffmpeg_fps() {
  local best=0
  for _ in 1 2 3; do
    local rtime
    rtime=$(taskset -c "$cpu" ffmpeg -nostdin -benchmark -threads 1 "$@" -i "$work/s.264" -f null - 2>&1 |
            sed -nE 's/.*rtime=([0-9.]+)s.*/\1/p')
    best=$(awk -v b="$best" -v t="$rtime" 'BEGIN { f = 300 / t; print (f > b) ? f : b }')
  done
  echo "$best"
}
c_only=$(ffmpeg_fps -cpuflags 0)
simd=$(ffmpeg_fps)

awk -v o="$ours" -v c="$c_only" -v s="$simd" 'BEGIN {
  printf "h264dec:                 %7.1f fps\n", o
  printf "ffmpeg -cpuflags 0:      %7.1f fps   ratio %.2f\n", c, o / c
  printf "ffmpeg (with assembly):  %7.1f fps   ratio %.2f\n", s, o / s
}'
