#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a scratch copy of its seed corpus
# and prints the executions; any finding fails the run and leaves its input in
# BUILD/fuzz-findings/.
#   tools/fuzz/smoke.sh BUILD [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
mkdir -p "$findings"
for name in song midi patch; do
    work=$(mktemp -d)
    cp "$here/corpus/$name"/* "$work/"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$findings/$name-")
    [[ -f "$here/$name.dict" ]] && options+=(-dict="$here/$name.dict")
    if ! "$build/tools/fuzz/${name}_fuzz" "${options[@]}" "$work" >"$work.log" 2>&1; then
        tail -n 60 "$work.log"
        echo "${name}_fuzz: FINDING (input kept in $findings)" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")
    corpus=$(find "$work" -type f | wc -l)
    echo "${name}_fuzz: ${runs} executions in ${seconds} s, corpus ${corpus} inputs, no findings"
    rm -rf "$work" "$work.log"
done
