#!/usr/bin/env bash
# Regenerates the seeds of tools/h264fuzz in h264fuzz/: tiny Baseline streams made with x264 from
# FFmpeg's test pattern. Usage: tests/data/fuzz/make_h264fuzz_seeds.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/h264fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed() {  # name size frames x264-arguments...
  local name=$1 size=$2 frames=$3
  shift 3
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p "$work/$name.yuv"
  x264 --quiet --profile baseline --threads 1 "$@" --input-res "$size" --fps 25 -o "$here/$name.264" "$work/$name.yuv" 2>/dev/null
}
seed seed_16x16 16x16 3 --qp 20
seed seed_slices 48x32 3 --slices 3 --ref 2 --qp 30
seed seed_refs 32x32 6 --ref 4 --keyint 4 --qp 36 --partitions all
seed seed_qp1 16x16 2 --qp 1 --keyint 1
seed seed_cropped 40x24 2 --deblock -2:3 --constrained-intra --qp 28
# The flexible-macroblock-ordering seeds come from the slice-group tests:
#   TOVALU_H264_WRITE_SEEDS=/tmp/seeds build/bin/h264_tests --gtest_filter='MapTypes/*'
# then copy seed_fmo_box_out_two.264 and seed_fmo_explicit.264 into h264fuzz/.
