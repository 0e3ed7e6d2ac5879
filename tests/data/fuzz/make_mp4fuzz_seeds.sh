#!/bin/sh
# Makes the seeds of the mp4fuzz target in mp4fuzz/. The fuzz target reads one control byte
# (bit 0: progressive mode, bits 1-2: the table-end answer) before the file, so each seed is a
# control byte followed by a small file made with the ffmpeg command-line tool.
set -e
cd "$(dirname "$0")/mp4fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
q="-hide_banner -loglevel error -nostdin -y"
pic="-f lavfi -i testsrc=size=128x96:rate=10:duration=0.4"
snd="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.4"
ffmpeg $q $pic $snd -c:v libx264 -profile:v baseline -pix_fmt yuv420p -preset ultrafast -c:a aac -b:a 16k -ac 1 -movflags +faststart "$tmp/first.mp4"
ffmpeg $q $pic $snd -c:v libx264 -profile:v baseline -pix_fmt yuv420p -preset ultrafast -c:a aac -b:a 16k -ac 1 "$tmp/last.mp4"
ffmpeg $q $pic $snd -c:v h263 -c:a aac -b:a 16k -ac 1 "$tmp/h263.3gp"
ffmpeg $q $pic $snd -c:v mpeg4 -c:a aac -b:a 16k -ac 1 "$tmp/mpeg4.mp4"
seed() { { printf "$1"; cat "$2"; } > "$3"; }
seed '\001' "$tmp/first.mp4" seed_moov_first_progressive.bin
seed '\000' "$tmp/last.mp4" seed_moov_last.bin
seed '\003' "$tmp/h263.3gp" seed_h263_3gp_progressive.bin
seed '\101' "$tmp/mpeg4.mp4" seed_mpeg4_progressive.bin
