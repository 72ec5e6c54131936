#!/usr/bin/env bash
# Checks the bundle's Turtle files with sord_validate against every LV2 schema
# Debian installs (lv2-dev): the plugin's classes, ports, properties and ranges.
set -euo pipefail
validate=$1
bundle=$2
schemas=(/usr/lib/lv2/*.lv2/*.ttl)
output=$("$validate" "${schemas[@]}" "$bundle"/*.ttl 2>&1) || {
    echo "$output"
    exit 1
}
echo "$output" | tail -1
# sord_validate exits 0 on some faults it reports; its closing line counts them.
echo "$output" | grep -q "^Found 0 errors"
