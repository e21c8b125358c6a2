#!/bin/sh
# One line per AFL++ instance under ${1}/out.
for d in "$1"/out/*/; do
  printf '%s ' "$(basename "$d")"
  grep -E '^(run_time|execs_done|corpus_count|saved_crashes|saved_hangs) ' "$d/fuzzer_stats" 2>/dev/null |
    awk '{printf "%s=%s ", $1, $3}'
  echo
done
