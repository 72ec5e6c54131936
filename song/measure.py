#!/usr/bin/env python3
"""Measures a render of "Nightglass" against its score, section by section and bar
by bar: loudness (the same EBU R128 meter the tools use, libebur128), spectral
centroid, chroma and the voices in use. Nobody hears the song while it is being
arranged, so this is how an arrangement is judged: the form should show in the
numbers (quiet break, rising builds, loud drops) and the harmony in the chroma.

    minnow-tool render [SONG | --midi ...] --seed 1 --format f32 -o song.wav --voices v.csv
    python3 song/measure.py song.wav v.csv [--bars] [--chroma]

Needs numpy (Debian: python3-numpy).
"""
import argparse
import ctypes
import math
import os
import runpy
import struct
import sys
import tomllib
import types

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compose  # noqa: E402  the score: bars, tempo and sections

RATE = 44100
BAR_SECONDS = 4 * compose.TEMPO * 1e-6
SECTIONS = [("Intro", compose.INTRO, compose.BUILD), ("Build", compose.BUILD, compose.MAIN_A),
            ("Main A", compose.MAIN_A, compose.BREAK), ("Break", compose.BREAK, compose.LIFT),
            ("Lift", compose.LIFT, compose.MAIN_B),
            ("Main B", compose.MAIN_B, compose.OUTRO), ("Outro", compose.OUTRO, compose.END)]
NOTE_NAMES = ["A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"]


def read_wav(path):
    """A 44,100 Hz stereo WAV, 16-bit PCM or 32-bit float, as float frames."""
    with open(path, "rb") as f:
        data = f.read()
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    assert channels == 2 and rate == RATE, (channels, rate)
    if bits == 32:
        x = np.frombuffer(samples, dtype="<f4")
    else:
        x = np.frombuffer(samples, dtype="<i2").astype(np.float32) / 32768.0
    return x.reshape(-1, 2)


class Meter:
    """libebur128 through ctypes: the meter behind `render`'s integrated loudness."""
    lib = ctypes.CDLL("libebur128.so.1")
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    for name in ("ebur128_loudness_global", "ebur128_loudness_shortterm",
                 "ebur128_loudness_momentary"):
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def __init__(self):
        self.state = ctypes.c_void_p(self.lib.ebur128_init(2, RATE, (1 << 2) | (1 << 1) | 1))

    def __del__(self):
        self.lib.ebur128_destroy(ctypes.byref(self.state))

    def add(self, frames):
        frames = np.ascontiguousarray(frames, dtype=np.float32)
        self.lib.ebur128_add_frames_float(self.state, frames.ctypes.data, len(frames))

    def value(self, name):
        out = ctypes.c_double()
        getattr(self.lib, "ebur128_loudness_" + name)(self.state, ctypes.byref(out))
        return out.value


def integrated(frames):
    meter = Meter()
    meter.add(frames)
    return meter.value("global")


def short_term(frames, hop=0.1):
    """Short-term (3 s) loudness every `hop` seconds: (times, LUFS)."""
    meter, step = Meter(), int(hop * RATE)
    times, values = [], []
    for at in range(0, len(frames) - step + 1, step):
        meter.add(frames[at:at + step])
        times.append((at + step) / RATE)
        values.append(meter.value("shortterm"))
    return np.array(times), np.array(values)


def spectra(frames, size=4096, hop=2048):
    """Magnitude spectra of the mono mix, Hann-windowed: (times, freqs, |X|)."""
    mono = frames.mean(axis=1)
    window = np.hanning(size).astype(np.float32)
    starts = np.arange(0, len(mono) - size, hop)
    mags = np.empty((len(starts), size // 2 + 1), dtype=np.float32)
    for i, s in enumerate(starts):
        mags[i] = np.abs(np.fft.rfft(mono[s:s + size] * window))
    return (starts + size / 2) / RATE, np.fft.rfftfreq(size, 1 / RATE), mags


def centroids(freqs, mags):
    power = mags ** 2
    total = power.sum(axis=1)
    return np.where(total > 1e-12, (power * freqs).sum(axis=1) / np.maximum(total, 1e-30), np.nan)


def chroma(freqs, mags, low=55.0):
    """Share of the spectral power from `low` to 5 kHz on each pitch class (A first)."""
    band = (freqs >= low) & (freqs <= 5000)
    classes = np.round(12 * np.log2(freqs[band] / 440.0)).astype(int) % 12
    power = (mags[:, band] ** 2).sum(axis=0)
    out = np.bincount(classes, weights=power, minlength=12)
    return out / out.sum()


def steals(score, patches, channel):
    """The notes of one channel that lose their voice to a new note, from the score and
    the patch: the level each had fallen to by then, in dB below its sustain (0 for a
    note still held). Models the engine's rule: a channel at its polyphony limit takes
    its oldest released voice, else its oldest voice; a released voice is free once its
    amplitude envelope has fallen below 2^-13. (The song stays below 32 voices, so no
    channel ever loses a voice to another.)"""
    patch = next(p for p in patches["patch"] if p["program"] == channel)
    env = patch["env1"]
    per_step = 1.0 - 2.0 ** (11.0 * ((1.0 - env.get("release", 0) / 128.0) - 1.0))
    db_per_second = 20 * math.log10(per_step) * RATE / 128 if per_step > 0 else -math.inf
    sustain_db = 20 * math.log10(max(env.get("sustain", 127), 1) / 2.0 ** -13)
    seconds_per_tick = score.TEMPO * 1e-6 / score.TICKS_PER_QUARTER
    events = sorted(score.compose()[channel].events, key=lambda e: (e[0], e[1]))
    voices = []  # [stamp, note, released at (seconds) or None]
    lost = []
    for stamp, (tick, _, message) in enumerate(events):
        now = tick * seconds_per_tick
        kind, note = message[0] & 0xF0, message[1]
        voices = [v for v in voices
                  if v[2] is None or (now - v[2]) * -db_per_second < sustain_db]
        if kind == 0x90:
            if len(voices) >= patch["polyphony"]:
                released = [v for v in voices if v[2] is not None]
                victim = min(released or voices, key=lambda v: v[0])
                lost.append(0.0 if victim[2] is None else (now - victim[2]) * db_per_second)
                voices.remove(victim)
            voices.append([stamp, note, None])
        elif kind == 0x80:
            for v in voices:
                if v[1] == note and v[2] is None:
                    v[2] = now
                    break
    return lost


def load_score(path):
    """Another version of the score (an earlier compose.py, say), run as a module."""
    return types.SimpleNamespace(**runpy.run_path(path))


def read_voices(path):
    rows = np.loadtxt(path, delimiter=",", skiprows=1)
    return rows[:, 0], rows[:, 1], rows[:, 2:]


def span(times, values, start, end):
    picked = values[(times >= start) & (times < end)]
    return picked[np.isfinite(picked)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("wav")
    parser.add_argument("voices", nargs="?", help="CSV from render --voices")
    parser.add_argument("--bars", action="store_true", help="also a line per bar")
    parser.add_argument("--chroma", action="store_true", help="also chroma per section")
    parser.add_argument("--tails", action="store_true",
                        help="also the pad's and glass's notes cut by a new note, from the score")
    parser.add_argument("--score", default=os.path.join(os.path.dirname(__file__), "compose.py"))
    parser.add_argument("--patches",
                        default=os.path.join(os.path.dirname(__file__), "nightglass.toml"))
    args = parser.parse_args()

    if args.tails:
        score = load_score(args.score)
        with open(args.patches, "rb") as f:
            patches = tomllib.load(f)
        for channel in (score.PAD, score.GLASS):
            lost = steals(score, patches, channel)
            loud = [x for x in lost if x > -40]
            print("%s: %d notes lost their voice to a new note; %d of them above -40 dB%s" % (
                score.NAMES[channel], len(lost), len(loud),
                "; levels then: median %.1f dB, loudest %.1f dB" % (
                    np.median(lost), max(lost)) if lost else ""))
        print()

    frames = read_wav(args.wav)
    st_times, st = short_term(frames)
    sp_times, freqs, mags = spectra(frames)
    # Chroma needs the finer resolution: at 4096 points the bins are 10.8 Hz apart and
    # a bass note's own energy spills over onto its neighbouring semitones.
    ch_times, ch_freqs, ch_mags = spectra(frames, size=16384, hop=8192)
    cent = centroids(freqs, mags)
    voices = read_voices(args.voices) if args.voices else None

    def seconds(bar):
        return bar * BAR_SECONDS

    def clock(t):
        return "%d:%04.1f" % (t // 60, t % 60)

    print("integrated loudness: %.2f LUFS" % integrated(frames))
    print("peak: %.2f dBFS" % (20 * np.log10(np.abs(frames).max())))
    if voices is not None:
        print("peak voices: %d of 32" % voices[1].max())
    print()
    print("| Section | Time | Integrated | Short-term range (>= 3 s in) | Median centroid "
          "| Peak voices |")
    print("|---|---|---|---|---|---|")
    for name, first, last in SECTIONS:
        a, b = seconds(first), seconds(last)
        part = frames[int(a * RATE):int(b * RATE)]
        # Short-term values need 3 s of the section behind them to be its own.
        s = span(st_times, st, a + 3.0 if last - first > 2 else a, b + 0.05)
        c = span(sp_times, cent, a, b)
        v = "%d" % span(voices[0], voices[1], a, b).max() if voices is not None else "-"
        print("| %s | %s-%s | %.1f LUFS | %.1f .. %.1f | %.0f Hz | %s |" % (
            name, clock(a), clock(b), integrated(part), s.min(), s.max(), np.median(c), v))

    # The break against the main parts, on the short-term loudness (medians).
    def median_st(first, last):
        return np.median(span(st_times, st, seconds(first) + 3.0, seconds(last) + 0.05))
    mains = np.concatenate([span(st_times, st, seconds(a) + 3.0, seconds(b) + 0.05)
                            for a, b in ((compose.MAIN_A, compose.BREAK),
                                         (compose.MAIN_B, compose.OUTRO))])
    print()
    print("short-term medians: main parts %.1f, break %.1f LUFS (%.1f dB below)" % (
        np.median(mains), median_st(compose.BREAK, compose.LIFT),
        np.median(mains) - median_st(compose.BREAK, compose.LIFT)))
    for name, first, last in (("build", compose.BUILD, compose.MAIN_A),
                              ("lift", compose.LIFT, compose.MAIN_B)):
        bars = [integrated(frames[int(seconds(n) * RATE):int(seconds(n + 1) * RATE)])
                for n in range(first, last)]
        print("%s per bar: %s LUFS (rise %.1f dB)" % (
            name, ", ".join("%.1f" % b for b in bars), bars[-1] - bars[0]))
    # The drops: the loudest short-term moments, and where they fall.
    print()
    order = np.argsort(-np.nan_to_num(st, nan=-99))
    tops, seen = [], []
    for i in order:
        if all(abs(st_times[i] - t) > 6 for t in seen):
            seen.append(st_times[i])
            tops.append(i)
        if len(tops) == 5:
            break
    print("loudest short-term moments: " + ", ".join(
        "%.1f LUFS at %s (bar %d)" % (st[i], clock(st_times[i]), st_times[i] // BAR_SECONDS)
        for i in tops))

    if args.bars:
        print()
        print("| Bar | Time | Integrated | Short-term at its end | Median centroid | Peak voices |")
        print("|---|---|---|---|---|---|")
        for n in range(compose.END + 3):
            a, b = seconds(n), seconds(n + 1)
            part = frames[int(a * RATE):int(b * RATE)]
            at_end = st[np.argmin(np.abs(st_times - b))]
            c = span(sp_times, cent, a, b)
            v = "%d" % span(voices[0], voices[1], a, b).max() if voices is not None else "-"
            print("| %d | %s | %.1f | %.1f | %.0f Hz | %s |" % (
                n, clock(a), integrated(part), at_end, np.median(c) if len(c) else 0, v))

    if args.chroma:
        # Over the whole range the bass and kick carry most of the power; from 250 Hz
        # up the chords, melodies and their partials speak.
        for low in (55.0, 250.0):
            print()
            print("| Chroma from %.0f Hz, %% | " % low + " | ".join(NOTE_NAMES) + " |")
            print("|---|" + "---|" * 12)
            for name, first, last in SECTIONS:
                pick = (ch_times >= seconds(first)) & (ch_times < seconds(last))
                share = chroma(ch_freqs, ch_mags[pick], low)
                print("| %s | " % name + " | ".join("%.1f" % (100 * x) for x in share) + " |")


if __name__ == "__main__":
    main()
