#!/usr/bin/env bash
# The stripped player must stay within LIMIT bytes. Prints its size and its largest
# sections, so that a regression shows at once where the bytes went.
#   player_size_test.sh PLAYER LIMIT
set -euo pipefail
player=$1
limit=$2
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$player"
bytes=$(stat -c %s "$stripped")
echo "stripped $(basename "$player"): $bytes bytes (limit $limit)"
echo "largest sections in the file:"
size -A "$stripped" | awk 'NR > 2 && $2 > 0 && $1 != "Total" && $1 != ".bss" { printf "  %-20s %8d\n", $1, $2 }' |
    sort -k2,2nr | head -n 8
# The writable segment starts where its read-only-after-relocation part ends on a page
# boundary, so the file grows in steps of a page: the code and constants can grow by
# the room shown before the next step.
mapfile -t loads < <(readelf -lW "$stripped" | awk '$1 == "LOAD" { print $2, $5 }')
if ((${#loads[@]} >= 2)); then
    read -r _ code_size <<<"${loads[0]}"
    read -r data_offset _ <<<"${loads[1]}"
    echo "room for code and constants before the file grows a page: $((data_offset - code_size)) bytes"
fi
if ((bytes > limit)); then
    echo "the stripped player is $((bytes - limit)) bytes over its limit" >&2
    exit 1
fi
