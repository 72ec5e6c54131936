#!/usr/bin/env bash
# Renders the same Standard MIDI Files with minnow-tool (its built-in General MIDI
# bank) and, as speed yardsticks, with two general-purpose software synthesizers:
# FluidSynth with Debian's default SoundFont and TiMidity++ with its default
# configuration. Runs alternate between the programs; each program's start-up (a
# render of an empty MIDI file) is measured apart and taken out. Prints, per file,
# the median real-time factor of each program in CPU time (user + system, one core)
# and minnow's ratio to each.
#
#   bench/peers.sh [build/tools/minnow-tool] [runs per program and file, default 5]
#
# The MIDI files come from two Debian packages, fetched with apt-get download and
# unpacked into a temporary folder, never installed:
#   openttd-openmsx         GPL-2.0  (OpenMSX, the music set of an open-source game)
#   planetblupi-music-midi  GPL-3+   (the music of Planet Blupi)
# The yardsticks are Debian's fluidsynth, fluid-soundfont-gm and timidity packages;
# as root the script installs whichever is missing.
set -euo pipefail
tool=$(realpath "${1:-build/tools/minnow-tool}")
runs=${2:-5}
soundfont=/usr/share/sounds/sf2/default-GM.sf2

missing=()
command -v fluidsynth >/dev/null || missing+=(fluidsynth)
[[ -e $soundfont ]] || missing+=(fluid-soundfont-gm)
command -v timidity >/dev/null || missing+=(timidity)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "peers.sh needs ${missing[*]}: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download openttd-openmsx planetblupi-music-midi >/dev/null 2>&1) || {
    echo "cannot download the MIDI packages (apt-get update first?)" >&2
    exit 1
}
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done
files=(
    "$work/root/usr/share/games/openttd/baseset/openmsx/tttheme2.mid"
    "$work/root/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid"
    "$work/root/usr/share/planetblupi/music/music005.mid"
    "$work/root/usr/share/planetblupi/music/music009.mid"
)
# An empty format-0 file (one track holding only its end) measures start-up.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\4\0\377\57\0' >"$work/empty.mid"

# CPU seconds (user + system) of one render; the WAV lands in $work/out.wav.
cpu_of() { # program, midi file
    local program=$1 midi=$2
    local cmd
    case $program in
    minnow) cmd=("$tool" render "$midi" -o "$work/out.wav") ;;
    fluidsynth) cmd=(fluidsynth -ni -F "$work/out.wav" -r 44100 "$soundfont" "$midi") ;;
    timidity) cmd=(timidity -Ow -o "$work/out.wav" "$midi") ;;
    esac
    /usr/bin/time -f '%U %S' -o "$work/time" "${cmd[@]}" >/dev/null 2>&1
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

seconds_of_wav() {
    python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes() / w.getframerate())' "$1"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

programs=(minnow fluidsynth timidity)
declare -A startup
for p in "${programs[@]}"; do
    for ((r = 0; r < runs; ++r)); do cpu_of "$p" "$work/empty.mid"; done >"$work/startup.$p"
    startup[$p]=$(median <"$work/startup.$p")
done

printf '%-22s %8s | %12s %12s %12s | %10s %10s\n' file seconds "minnow x" "fluidsynth x" "timidity x" "vs fluid" "vs timidity"
for midi in "${files[@]}"; do
    declare -A factor=()
    for p in "${programs[@]}"; do : >"$work/rt.$p"; done
    for ((r = 0; r < runs; ++r)); do
        for p in "${programs[@]}"; do # alternating, so drifts in the machine's load hit all alike
            cpu=$(cpu_of "$p" "$midi")
            length=$(seconds_of_wav "$work/out.wav")
            [[ $p == minnow ]] && minnowLength=$length
            awk -v l="$length" -v c="$cpu" -v s="${startup[$p]}" \
                'BEGIN { net = c - s; if (net < 0.001) net = 0.001; printf "%.2f\n", l / net }' >>"$work/rt.$p"
        done
    done
    for p in "${programs[@]}"; do factor[$p]=$(median <"$work/rt.$p"); done
    awk -v f="$(basename "$midi")" -v len="$minnowLength" -v m="${factor[minnow]}" \
        -v fs="${factor[fluidsynth]}" -v t="${factor[timidity]}" \
        'BEGIN { printf "%-22s %8.1f | %12.1f %12.1f %12.1f | %9.2fx %9.2fx\n", f, len, m, fs, t, m / fs, m / t }'
done
printf 'start-up (CPU s, median, taken out above): minnow %s, fluidsynth %s, timidity %s\n' \
    "${startup[minnow]}" "${startup[fluidsynth]}" "${startup[timidity]}"
