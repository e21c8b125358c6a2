#!/usr/bin/env bash
# Time of `nadri -inf -jsn` (tags read, every frame header walked) on a
# two-hour 128 kbit/s Layer III file in the page cache, and of the walk
# alone (info_bench), with -ss near the end against the range decoded alone.
# Usage: bench/info_bench.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-9}
nadri=$build/nadri
work=$build/bench-streams
mkdir -p "$work"
for t in sox lame python3; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }
done
[ -x "$nadri" ] || { echo "build $nadri first" >&2; exit 1; }
cmake --build "$build" --target info_bench >/dev/null

long=$work/two_hours_128.mp3
if [ ! -f "$long" ]; then
  # Three minutes of varied sound, encoded once; its frames (the Info
  # frame left out) repeated 40 times make two hours.
  sox -n -r 44100 -c 2 -b 16 "$work/part_a.wav" synth 60 pluck C3 pluck E3 vol 0.6 tremolo 3 60
  sox -n -r 44100 -c 2 -b 16 "$work/part_b.wav" synth 60 pinknoise vol 0.3 tremolo 20 90
  sox -n -r 44100 -c 2 -b 16 "$work/part_c.wav" synth 60 sine 100-8000 vol 0.5
  sox "$work/part_a.wav" "$work/part_b.wav" "$work/part_c.wav" "$work/three_minutes.wav"
  lame --quiet -b 128 "$work/three_minutes.wav" "$work/three_minutes.mp3"
  python3 - "$work/three_minutes.mp3" "$long" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = 417 if data[417] == 0xFF else 418  # behind the Info frame
with open(sys.argv[2], "wb") as f:
    for _ in range(40):
        f.write(data[start:])
PY
  rm -f "$work"/part_?.wav
fi
cat "$long" >/dev/null  # into the page cache

median_ms() {  # command...: median wall time in ms over $runs runs
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
t = []
for _ in range(runs):
    a = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    t.append((time.perf_counter() - a) * 1000)
t.sort()
print("%.1f" % t[len(t) // 2])
PY
}
echo "file: $(du -m "$long" | cut -f1) MB, $("$nadri" -q -inf -jsn "$long" | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["frames"], "frames,", j["duration"], "s")')"
echo "nadri -inf -jsn: $(median_ms "$nadri" -q -inf -jsn "$long") ms (median of $runs)"
"$build/info_bench" "$long" "$runs"
# -ss 1:50:00 -du 10 against the same ten seconds cut out and decoded alone.
python3 - "$long" "$work/ten_seconds.mp3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# 44100 Hz, 1152 samples a frame: frame 6600 * 44100 / 1152 on.
first = int(6600 * 44100 / 1152)
pos, n = 0, 0
while n < first:  # walk the 417/418-byte frames by their padding bit
    pos += 417 + ((data[pos + 2] >> 1) & 1)
    n += 1
end = pos
for _ in range(int(10 * 44100 / 1152) + 2):
    end += 417 + ((data[end + 2] >> 1) & 1)
open(sys.argv[2], "wb").write(data[pos:end])
PY
echo "nadri -ss 1:50:00 -du 10: $(median_ms "$nadri" -q -ss 1:50:00 -du 10 "$long" /dev/null) ms"
echo "the 10 s decoded alone:   $(median_ms "$nadri" -q "$work/ten_seconds.mp3" /dev/null) ms"
