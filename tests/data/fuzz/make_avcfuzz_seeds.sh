#!/usr/bin/env bash
# Regenerates the seeds of tools/avcfuzz in avcfuzz/: tiny Baseline streams made with x264
# from FFmpeg's test pattern, cut into access units and written in the fuzz target's input form
# (control byte; 16-bit configuration length and configuration; 16-bit length and bytes per
# packet). Usage: tests/data/fuzz/make_avcfuzz_seeds.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/avcfuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream() {  # name size frames x264-arguments...
  local name=$1 size=$2 frames=$3
  shift 3
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p "$work/$name.yuv"
  x264 --quiet --profile baseline --threads 1 "$@" --input-res "$size" --fps 25 -o "$work/$name.264" "$work/$name.yuv" 2>/dev/null
}
# seed NAME STREAM FORM CONTROL: FORM is avcc4, avcc2 (2-byte lengths), avcc1 or annexb.
seed() {
  python3 - "$work/$2.264" "$here/$1.bin" "$3" "$4" <<'PY'
import struct, sys
source, target, form, control = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(source, 'rb').read()
# Annex B units, start codes removed.
units, i = [], 0
starts = []
while i + 3 <= len(data):
    if data[i:i + 3] == b'\x00\x00\x01':
        starts.append(i + 3)
        i += 3
    else:
        i += 1
for n, s in enumerate(starts):
    end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
    unit = data[s:end].rstrip(b'\x00')
    if unit:
        units.append(unit)
sps = [u for u in units if u[0] & 0x1f == 7]
pps = [u for u in units if u[0] & 0x1f == 8]
# Access units: a new one at each slice whose first_mb_in_slice is 0.
packets, current = [], []
for u in units:
    kind = u[0] & 0x1f
    if kind in (7, 8):
        continue
    if kind in (1, 5) and (u[1] & 0x80) and any(x[0] & 0x1f in (1, 5) for x in current):
        packets.append(current)
        current = []
    current.append(u)
if current:
    packets.append(current)
if form == 'annexb':
    config = b''.join(b'\x00\x00\x00\x01' + u for u in sps + pps)
    frame = lambda u: b'\x00\x00\x00\x01' + u
else:
    size = int(form[4:])
    config = bytes([1, sps[0][1], sps[0][2], sps[0][3], 0xFC | (size - 1), 0xE0 | len(sps)])
    config += b''.join(struct.pack('>H', len(u)) + u for u in sps)
    config += bytes([len(pps)]) + b''.join(struct.pack('>H', len(u)) + u for u in pps)
    frame = lambda u: len(u).to_bytes(size, 'big') + u
out = bytes([control]) + struct.pack('>H', len(config)) + config
limit = 1 << 16 if form == 'annexb' else 1 << (8 * size)
for p in packets:
    # Units a 1-byte length cannot frame (x264's text SEI) are left out.
    body = b''.join(frame(u) for u in p if len(u) < limit)
    out += struct.pack('>H', len(body)) + body
open(target, 'wb').write(out)
PY
}
stream tiny 16x16 3 --qp 20
stream coarse 16x16 3 --qp 44
stream slices 48x32 4 --slices 3 --ref 2 --qp 30
stream refs 32x32 6 --ref 4 --keyint 3 --qp 36 --partitions all
stream cropped 40x24 3 --deblock -2:3 --constrained-intra --qp 28
seed seed_avcc_tiny tiny avcc4 0
seed seed_avcc_slices slices avcc4 0
seed seed_avcc2_refs refs avcc2 0
seed seed_avcc1_coarse coarse avcc1 0
seed seed_annexb_cropped cropped annexb 0
seed seed_flush_reopen refs avcc4 $((2 | 8))
seed seed_no_times_no_drain slices avcc4 $((0x10 | 0x20))
seed seed_extreme_times slices avcc4 $((0x40))
