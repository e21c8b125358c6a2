#!/bin/sh
# Runs one AFL++ instance per decoder mode, in the background.
# usage: fuzz/run.sh BUILD_DIR WORK_DIR SECONDS [MODE...]   (default: modes 1 to 7)
# Seeds: python3 fuzz/make_seeds.py WORK_DIR/seeds
set -e
B=$(cd "$1" && pwd); W=$2; T=$3
shift 3
MODES=${*:-1 2 3 4 5 6 7}
N="$B/nadri"
mkdir -p "$W/out" "$W/scratch"
S="$W/scratch"
mode() {
  case $1 in
    1) echo "-sh -ign @@ $S/o1.raw" ;;
    2) echo "-sh -wav @@ $S/o2.wav" ;;
    3) echo "-sh -ign -ff -sa -snd @@ $S/o3.snd" ;;
    4) echo "-sh -ign -a $S/a4.vek -avk @@" ;;
    5) echo "-sh -ign -h24 @@ $S/o5.txt" ;;
    6) echo "-sh -ign -ff -sa -a $S/a6.aba -aba -aif @@ $S/o6.aif" ;;
    7) echo "-sh -sa -sti -a $S/a7.bits -aic $S/o7.aic" ;;   # input on stdin
    8) echo "-sh -ign -fb 3 -fn 2 -a $S/a8.bits @@ $S/o8.raw" ;;
    9) echo "-ign -sa -sti -sto" ;;                          # banner, counter, PCM to stdout
    10) echo "-sh -ff @@ $S/o10.wav -wav" ;;
    11) echo "-sh -pt @@ $S/o11.wav -wav" ;;                 # playing through damage
    12) echo "-sh -pt -gap -ff -a $S/a12.aba -aba @@ $S/o12.raw" ;;
  esac
}
first=1
for i in $MODES; do
  if [ $first -eq 1 ]; then role="-M m$i"; first=0; else role="-S m$i"; fi
  # ASan needs no memory limit; a run over 2 s counts as a hang.
  AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
    nohup afl-fuzz -i "$W/seeds" -o "$W/out" $role -m none -t 2000 -V "$T" -- \
    "$N" $(mode "$i") > "$W/m$i.log" 2>&1 &
  echo $! > "$W/m$i.pid"
done
