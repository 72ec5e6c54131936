#!/usr/bin/env bash
# The player as it ships (its template stripped, the song written in) must stay
# within LIMIT bytes. Prints its size and its largest sections, so that a regression
# shows at once where the bytes went.
#   player_size_test.sh PLAYER LIMIT
set -euo pipefail
player=$1
limit=$2
bytes=$(stat -c %s "$player")
echo "$(basename "$player"): $bytes bytes (limit $limit)"
if readelf -SW "$player" | grep -q -E '\] \.(symtab|debug_)'; then
    echo "$player carries symbols: the size would not be the shipped one" >&2
    exit 1
fi
echo "largest sections in the file:"
size -A "$player" | awk 'NR > 2 && $2 > 0 && $1 != "Total" && $1 != ".bss" { printf "  %-20s %8d\n", $1, $2 }' |
    sort -k2,2nr | head -n 8
# The writable segment starts where its read-only-after-relocation part ends on a page
# boundary, so the file grows in steps of a page. The code and its constants lie
# before it, and the packed song fills the room they leave up to it: they can grow
# by the room shown before the next step.
mapfile -t loads < <(readelf -lW "$player" | awk '$1 == "LOAD" { print $2, $5, $7 }')
data_offset=0
for load in "${loads[@]}"; do
    read -r offset size flags <<<"$load"
    [[ $flags == RW ]] && data_offset=$((offset))
done
if ((data_offset > 0)); then
    used=0
    for load in "${loads[@]}"; do
        read -r offset size flags <<<"$load"
        if ((offset < data_offset)); then
            used=$((used + size))
        fi
    done
    echo "room for code, constants and song before the file grows a page: $((data_offset - used)) bytes"
fi
if ((bytes > limit)); then
    echo "the player is $((bytes - limit)) bytes over its limit" >&2
    exit 1
fi
