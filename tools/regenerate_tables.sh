#!/usr/bin/env bash
# Runs every table generator on the inputs in tools/tables.
# Usage: tools/regenerate_tables.sh          rewrite the generated files
#        tools/regenerate_tables.sh --check  fail (status 1) when a committed
#                                            file differs from what its
#                                            generator writes; changes nothing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
in=tools/tables
generated=(layer12/tables/l12_tables.cpp layer3/tables/huffman_tables.cpp tests/layer3/huffman_code_list.h
           layer3/tables/sfb_width_tables.cpp synthesis/tables/synthesis_tables.cpp info/tables/genres.cpp)

regenerate() {
  python3 tools/gen_layer2_tables.py "$in/layer2_allocation.txt" >/dev/null
  python3 tools/gen_layer3_huffman.py "$in" >/dev/null
  python3 tools/gen_sfb_tables.py >/dev/null
  python3 tools/gen_synthesis_tables.py "$in/synthesis_window.txt" > synthesis/tables/synthesis_tables.cpp
  tools/gen_genre_table.sh
}

if [ "${1:-}" != "--check" ]; then
  regenerate
  exit 0
fi
# The committed files aside, regenerate, compare, and put them back.
saved=$(mktemp -d)
trap 'for f in "${generated[@]}"; do cp "$saved/$(echo "$f" | tr / _)" "$f"; done; rm -rf "$saved"' EXIT
for f in "${generated[@]}"; do cp "$f" "$saved/$(echo "$f" | tr / _)"; done
regenerate
status=0
for f in "${generated[@]}"; do
  if ! cmp -s "$f" "$saved/$(echo "$f" | tr / _)"; then
    echo "$f differs from what its generator writes (tools/regenerate_tables.sh)" >&2
    status=1
  fi
done
exit $status
