#!/usr/bin/env bash
# Decoding speed and memory of the Release build on long, varied streams.
# Usage: bench/run_bench.sh [build-dir] [runs] [base-build-dir]
# Prints, per stream: times real time and CPU seconds (user + system, the
# median of the runs), peak RSS, and a checksum of the raw output (which
# must not change when the code is tuned). With a base build the two
# programs run alternately on the same pinned core, and the base's CPU
# median and the change against it are printed too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-9}
base=${3:-}
nadri=$build/nadri
work=$build/bench-streams
mkdir -p "$work"
for t in sox lame twolame python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }
done
[ -x "$nadri" ] || { echo "build $nadri first" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base/nadri" ] || { echo "build $base/nadri first" >&2; exit 1; }

secs=180
src=$work/source.wav
if [ ! -f "$src" ]; then
  # Three minutes: a sweep with a second voice, noise, and a transient-rich part.
  sox -n -r 44100 -c 2 -b 16 "$work/a.wav" synth 60 sine 100-8000 sine 330 vol 0.5
  sox -n -r 44100 -c 2 -b 16 "$work/b.wav" synth 60 pinknoise vol 0.4
  sox -n -r 44100 -c 2 -b 16 "$work/c.wav" synth 60 square 3 sine 880 tremolo 7 90 vol 0.4
  sox "$work/a.wav" "$work/b.wav" "$work/c.wav" "$src"
  rm -f "$work/a.wav" "$work/b.wav" "$work/c.wav"
fi
pink=$work/pink.wav
if [ ! -f "$pink" ]; then
  # Three minutes of a dense pink-noise bed (each channel its own) under
  # plucked notes, 0.3 s apart: every line busy, the hard case for Huffman.
  sox -n -r 44100 -c 2 -b 16 "$work/bed.wav" synth 180 pinknoise vol 0.35
  sox -n -r 44100 -c 2 -b 16 "$work/notes.wav" synth 0.3 pluck A3 pluck E4 vol 0.6 repeat 599
  sox -m "$work/bed.wav" "$work/notes.wav" "$pink" trim 0 180
  rm -f "$work/bed.wav" "$work/notes.wav"
fi
make_stream() {
  local name=$1; shift
  [ -f "$work/$name" ] || "$@" >/dev/null 2>&1
}
make_stream l3_128.mp3 lame --quiet -b 128 "$src" "$work/l3_128.mp3"
# Strict ISO reservoir limits, as the figures have always been taken (lame's
# default 320 kbit/s oversteps the frame limit, reported once as 0x300c).
make_stream l3_320.mp3 lame --quiet -b 320 --strictly-enforce-ISO "$src" "$work/l3_320.mp3"
make_stream l3_joint_vbr.mp3 lame --quiet -V 2 "$src" "$work/l3_joint_vbr.mp3"
make_stream l2_192.mp2 twolame --quiet -b 192 "$src" "$work/l2_192.mp2"
make_stream l1_384.mp1 twolame --quiet -b 384 "$src" "$work/l1_384.mp1" 2>/dev/null || true
make_stream pink_128.mp3 lame --quiet -b 128 "$pink" "$work/pink_128.mp3"
make_stream pink_320.mp3 lame --quiet -b 320 --strictly-enforce-ISO "$pink" "$work/pink_320.mp3"
make_stream pink_vbr.mp3 lame --quiet -V 2 "$pink" "$work/pink_vbr.mp3"

# One core, as the figures are meant: no migrations between runs
# (BENCH_CPU picks the core).
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}")
fi
measure() { "${pin[@]}" python3 "$root/bench/cpu_run.py" "$@"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ -n "$base" ]; then
  printf '%-18s %10s %10s %10s %10s %8s  %s\n' stream "x realtime" "CPU s" "base CPU s" "change" "peak KiB" "sha256 of raw output (first 16)"
else
  printf '%-18s %10s %10s %10s  %s\n' stream "x realtime" "CPU s" "peak KiB" "sha256 of raw output (first 16)"
fi
for s in l3_128.mp3 l3_320.mp3 l3_joint_vbr.mp3 pink_128.mp3 pink_320.mp3 pink_vbr.mp3 l2_192.mp2; do
  f=$work/$s
  [ -f "$f" ] || continue
  cpu=()
  bcpu=()
  rss=0
  for ((i = 0; i < runs; i++)); do
    cpu+=("$(measure "$nadri" -sh "$f" /dev/null)")
    [ -z "$base" ] || bcpu+=("$(measure "$base/nadri" -sh "$f" /dev/null)")
  done
  for ((i = 0; i < 2; i++)); do
    /usr/bin/time -f '%M' -o "$work/rss" "$nadri" -sh "$f" /dev/null >/dev/null 2>&1 || true
    r=$(tail -1 "$work/rss")
    [ "$r" -gt "$rss" ] && rss=$r
  done
  med=$(printf '%s\n' "${cpu[@]}" | median)
  sum=$("$nadri" -sh "$f" "$work/out.raw" >/dev/null 2>&1; sha256sum "$work/out.raw" | cut -c1-16)
  x=$(awk -v s=$secs -v t="$med" 'BEGIN { if (t > 0) printf "%.0f", s / t; else print "inf" }')
  if [ -n "$base" ]; then
    bmed=$(printf '%s\n' "${bcpu[@]}" | median)
    bsum=$("$base/nadri" -sh "$f" "$work/out.raw" >/dev/null 2>&1; sha256sum "$work/out.raw" | cut -c1-16)
    [ "$sum" = "$bsum" ] || sum="$sum (base $bsum: DIFFERENT)"
    change=$(awk -v a="$med" -v b="$bmed" 'BEGIN { printf "%+.1f%%", 100 * (a - b) / b }')
    printf '%-18s %10s %10s %10s %10s %8s  %s\n' "$s" "$x" "$med" "$bmed" "$change" "$rss" "$sum"
  else
    printf '%-18s %10s %10s %10s  %s\n' "$s" "$x" "$med" "$rss" "$sum"
  fi
done
rm -f "$work/out.raw" "$work/rss"
