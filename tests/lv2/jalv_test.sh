#!/usr/bin/env bash
# minnow.lv2 in a host process that is not ours: jalv on a private JACK server with
# a dummy device (no sound card needed), a note played into it every half second by
# jack_midiseq and its outputs recorded by jack_rec. The recording must hold the
# notes: sound in every half second, silence nowhere near full length.
set -euo pipefail
bundles=$1
work=$(mktemp -d)
export JACK_DEFAULT_SERVER="minnow-lv2-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
pids=()
finish() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

wait_for() { # a command, tried for up to ten seconds
    for _ in $(seq 50); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "timed out waiting for: $*"
    return 1
}

jackd --no-realtime -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for jack_lsp || { cat "$work/jackd.log"; exit 1; }

# jalv reads commands from its standard input and quits at its end: a FIFO that this
# script holds open until it finishes.
mkfifo "$work/commands"
LV2_PATH="$bundles" jalv -x -n minnow urn:minnow:instrument <"$work/commands" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/commands"
wait_for sh -c 'jack_lsp | grep -q "^minnow:out_left$"' || { cat "$work/jalv.log"; exit 1; }

# Note 60 at the start of every 22,050 frames, held for 11,025.
jack_midiseq notes 22050 0 60 11025 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for sh -c 'jack_lsp | grep -q "^notes:out$"'
jack_connect notes:out minnow:control

jack_rec -f "$work/out.wav" -d 3 -b 16 minnow:out_left minnow:out_right >"$work/rec.log" 2>&1 ||
    { cat "$work/rec.log"; exit 1; }

python3 - "$work/out.wav" <<'PY'
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    rate, channels = w.getframerate(), w.getnchannels()
    samples = array.array("h", w.readframes(w.getnframes()))
frames = len(samples) // channels
peak = max((abs(s) for s in samples), default=0) / 32768
# Every half second of the recording holds some sound.
halves = [max(abs(s) for s in samples[i * channels:(i + rate // 2) * channels] or [0]) / 32768
          for i in range(0, frames - rate // 2, rate // 2)]
print(f"jalv: {frames / rate:.2f} s recorded at {rate} Hz, peak {peak:.3f}, "
      f"half-second peaks {', '.join(f'{h:.3f}' for h in halves)}")
sys.exit(0 if rate == 44100 and frames >= 2 * rate and halves and min(halves) > 0.01 else 1)
PY
