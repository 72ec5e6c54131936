#!/usr/bin/env bash
# Renders freely licensed General MIDI files from Debian packages on the built-in
# bank, with no patch file, and prints each file's length, peak, clamped samples and
# integrated loudness, plus the warnings the builder gave.
#
#   tools/gm/check_midi_files.sh [build/tools/minnow-tool] [out-dir]
#
# The packages (fetched with apt-get download, unpacked into a temporary folder,
# never installed):
#   openttd-openmsx         GPL-2.0  (OpenMSX, the music set of an open-source game)
#   planetblupi-music-midi  GPL-3+   (the music of Planet Blupi)
# With an out-dir, the WAV files and spectrogram pictures are kept there.
set -euo pipefail
tool=$(realpath "${1:-build/tools/minnow-tool}")
keep=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
packages=(openttd-openmsx planetblupi-music-midi)

(cd "$work" && apt-get download "${packages[@]}" >/dev/null 2>&1) || {
    echo "cannot download ${packages[*]} (apt-get update first?)" >&2
    exit 1
}
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done
[[ -n $keep ]] && mkdir -p "$keep"

printf '%-34s %-24s %8s %9s %7s %8s %s\n' file package seconds peak clamps LUFS warnings
failures=0
while IFS= read -r midi; do
    case $midi in
    */openttd/*) package=openttd-openmsx ;;
    *) package=planetblupi-music-midi ;;
    esac
    name=$(basename "$midi" .mid)
    out=${keep:-$work}/$name.wav
    picture=()
    [[ -n $keep ]] && picture=(--spectrogram "$keep/$name.png")
    if ! report=$("$tool" render "$midi" -o "$out" --seed 1 "${picture[@]}" 2>"$work/warnings"); then
        printf '%-34s %-24s FAILED: %s\n' "$name" "$package" "$(tr '\n' ' ' <"$work/warnings")"
        failures=$((failures + 1))
        continue
    fi
    seconds=$(sed -n 's/^.*: \([0-9.]*\) s of .*/\1/p' <<<"$report")
    peak=$(sed -n 's/^peak: \([0-9.]*\) .*/\1/p' <<<"$report")
    clamps=$(sed -n 's/^clamped samples: \([0-9]*\) .*/\1/p' <<<"$report")
    lufs=$(sed -n 's/^integrated loudness: \(.*\) LUFS/\1/p' <<<"$report")
    warned=$(grep -c warning "$work/warnings" || true)
    printf '%-34s %-24s %8s %9s %7s %8s %s\n' "$name" "$package" "$seconds" "$peak" "$clamps" \
        "$lufs" "$warned"
    [[ -z $keep ]] && rm -f "$out"
done < <(find "$work/root" -name '*.mid' | sort)
exit $((failures > 0))
