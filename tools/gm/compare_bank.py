#!/usr/bin/env python3
"""Measures how recognisable the General MIDI bank is, against a reference player.

Renders every program on the same notes (and every drum key 35..81) once with
minnow-tool on our bank and once with FluidSynth on its General MIDI SoundFont,
describes each note by what a listener hears (spectral envelope of the attack and
of the held part, brightness, noisiness, attack, decay, release, level) and
matches each of our programs to the nearest of the reference's 128. It prints:

- the share of our programs whose nearest reference program is in the right
  family of eight, the share on the very program, the median rank of the true
  program among the 128, and the same per family;
- the share of our drum keys whose nearest reference key is in the right class;
- the scatter (SD) of our programs' levels around the reference's, the kit's
  level against the melodic programs', and the default reverb tail against the
  reference player's default.

`--self-test` checks the matcher itself instead: the reference at another
velocity against the reference (should score high), and our bank with its
program labels shuffled (should land near chance, 1 in 16 for families).

Needs Python 3 with numpy, and the Debian packages fluidsynth and
fluid-soundfont-gm (a development tool only: nothing in the build or the tests
uses it):
    apt-get install fluidsynth fluid-soundfont-gm python3-numpy

Run from the repository root after building minnow-tool:
    python3 tools/gm/compare_bank.py                  # tables
    python3 tools/gm/compare_bank.py --detail 24      # one program side by side
    python3 tools/gm/compare_bank.py --list           # every program's nearest
Renders are cached (--cache, default build/gm-compare). Our bank is measured as
built into build/tools/minnow-tool, which the script rebuilds (ninja) first, so
that MIDI files meet it as a user's would: run make_bank.py, then this script.
"""

import argparse
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from make_bank import NAMES  # noqa: E402

RATE = 44100
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
FAMILIES = ["piano", "chromatic percussion", "organ", "guitar", "bass", "strings",
            "ensemble", "brass", "reed", "pipe", "synth lead", "synth pad",
            "synth effects", "ethnic", "percussive", "sound effects"]

# The notes every program plays: held HOLD seconds, one every STEP seconds.
KEYS = (48, 60, 72)
HOLD = 1.0
STEP = 2.2
VELOCITY = 100

DRUM_KEYS = range(35, 82)
DRUM_STEP = 1.5
DRUM_HOLD = 0.1

# Classes of the percussion map a listener tells apart.
DRUM_CLASS = {}
for cls, keys in {
    "kick": (35, 36),
    "snare": (37, 38, 39, 40),
    "tom": (41, 43, 45, 47, 48, 50),
    "hi-hat": (42, 44, 46),
    "cymbal": (49, 51, 52, 55, 57, 59),
    "metal": (53, 56, 67, 68, 80, 81),
    "shaker": (54, 69, 70, 73, 74),
    "hand drum": (60, 61, 62, 63, 64, 65, 66),
    "wood": (75, 76, 77),
    "whistle and cuica": (58, 71, 72, 78, 79),
}.items():
    for k in keys:
        DRUM_CLASS[k] = cls


# --- MIDI files ----------------------------------------------------------------

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi_file(events):
    """A format-0 file at 500 ticks a quarter and the default tempo: a tick is a
    millisecond. `events` holds (ms, bytes)."""
    events = sorted(events, key=lambda e: e[0])
    body, now = bytearray(), 0
    for t, data in events:
        body += vlq(t - now) + bytes(data)
        now = t
    body += vlq(0) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" +
            struct.pack(">I", len(body)) + bytes(body))


def ms(seconds):
    return int(round(seconds * 1000))


def melodic_midi(velocity, keys=KEYS, programs=range(128), controls=()):
    ev, t = [], 0.0
    for p in programs:
        ev.append((ms(t), (0xC0, p)))
        for c, v in controls:
            ev.append((ms(t), (0xB0, c, v)))
        for k in keys:
            ev.append((ms(t) + 1, (0x90, k, velocity)))
            ev.append((ms(t + HOLD) + 1, (0x80, k, 0)))
            t += STEP
    return midi_file(ev), t


def drum_midi(velocity):
    ev, t = [], 0.0
    for k in DRUM_KEYS:
        ev.append((ms(t) + 1, (0x99, k, velocity)))
        ev.append((ms(t + DRUM_HOLD) + 1, (0x89, k, 0)))
        t += DRUM_STEP
    return midi_file(ev), t


# --- Rendering -------------------------------------------------------------------

def read_wav(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getframerate() == RATE, path
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        return data.reshape(-1, w.getnchannels()).sum(axis=1) / 32768.0


def dry_bank(text):
    """Our bank with the reverb's input and the echo switched off."""
    text = re.sub(r"^reverb = \{([^}]*)inputGain = \d+", r"reverb = {\1inputGain = 0", text,
                  flags=re.M)
    return re.sub(r"^modDelay = \{ amount = \d+", "modDelay = { amount = 64", text, flags=re.M)


def built_tool():
    """minnow-tool with tools/gm/gm_bank.toml built in, rebuilt if the bank changed:
    the General MIDI path (drum channel, default volume and pan, the kit's patches)
    is what a MIDI file meets, so the bank is measured through it."""
    subprocess.run(["ninja", "-C", os.path.join(ROOT, "build"), "-j2", "minnow-tool"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "tools", "minnow-tool")


def render(kind, midi, seconds, cache, bank_text="", dry=False, as_programs=False):
    """Mono render of `midi`, cached by content: by "ref" (FluidSynth at its
    defaults, or without reverb and chorus when `dry`), or by "ours" on the built-in
    bank (whose text is `bank_text`). With `as_programs`, ours plays `bank_text` as a
    plain patch file instead, patch n for program n (the reverb measurement uses this
    to switch the reverb off when `dry`)."""
    key = hashlib.sha1(midi + bank_text.encode() + kind.encode() +
                       bytes([dry, as_programs])).hexdigest()[:16]
    out = os.path.join(cache, f"{kind}-{key}.wav")
    if not os.path.exists(out):
        with tempfile.TemporaryDirectory() as tmp:
            mid = os.path.join(tmp, "in.mid")
            with open(mid, "wb") as f:
                f.write(midi)
            part = out + ".part.wav"
            if kind == "ours":
                cmd = [built_tool(), "render", mid, "-o", part, "--seconds",
                       f"{seconds + 1:.1f}", "--seed", "1"]
                if as_programs:
                    bank = os.path.join(tmp, "bank.toml")
                    with open(bank, "w") as f:
                        f.write(dry_bank(bank_text) if dry else bank_text)
                    cmd += ["--patches", bank]
            else:
                cmd = ["fluidsynth", "-ni", "-q", "-r", str(RATE), "-F", part, "-T", "wav",
                       "-O", "s16"]
                if dry:
                    cmd += ["-R", "0", "-C", "0"]
                cmd += [SOUNDFONT, mid]
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            os.replace(part, out)
    x = read_wav(out)
    n = int((seconds + 1) * RATE)
    return np.pad(x, (0, max(0, n - len(x))))[:n]


# --- Features --------------------------------------------------------------------

FFT = 2048
HOP = 441  # 10 ms
FREQS = np.fft.rfftfreq(FFT, 1 / RATE)
BAND_EDGES = np.geomspace(60, 16000, 22)
BANDS = [(FREQS >= lo) & (FREQS < hi) for lo, hi in zip(BAND_EDGES[:-1], BAND_EDGES[1:])]


def a_weight(f):
    f2 = np.maximum(f, 1.0) ** 2
    ra = (12194 ** 2 * f2 ** 2) / ((f2 + 20.6 ** 2) *
                                   np.sqrt((f2 + 107.7 ** 2) * (f2 + 737.9 ** 2)) *
                                   (f2 + 12194 ** 2))
    return (ra / 0.7943) ** 2  # +2 dB at 1 kHz normalised away, as power


A_WEIGHT = a_weight(FREQS)
WINDOW = np.hanning(FFT)


def frames(x):
    n = 1 + max(0, (len(x) - FFT) // HOP)
    idx = np.arange(FFT)[None, :] + HOP * np.arange(n)[:, None]
    return np.abs(np.fft.rfft(x[idx] * WINDOW, axis=1)) ** 2


def db(p):
    return 10 * np.log10(np.maximum(p, 1e-12))


def note_features(x, hold):
    """What a listener hears of one note whose note-off comes after `hold` s."""
    spec = frames(x)
    level = db((spec * A_WEIGHT).sum(axis=1))
    t = np.arange(len(level)) * HOP / RATE
    peak = level.max()
    ipeak = int(level.argmax())
    above = np.nonzero(level > peak - 40)[0]
    onset = above[0] if len(above) else 0
    reach = np.nonzero(level[onset:] > peak - 3)[0]
    attack_s = (reach[0] if len(reach) else 0) * HOP / RATE
    # Level against the peak at the end of the held part (or, for a short note,
    # at 0.5 s), and how far it falls in the 0.3 s after the note-off.
    at = min(int((max(hold, 0.5) - 0.02) * RATE / HOP), len(level) - 1)
    held = level[at] - peak
    off = int((hold + 0.02) * RATE / HOP)
    after = level[min(off + 30, len(level) - 1)]
    release = after - level[min(off, len(level) - 1)]
    # Decay in the first 0.3 s after the peak.
    early = level[min(ipeak + 30, len(level) - 1)] - peak

    def shape(sl):
        p = spec[sl].sum(axis=0)
        bands = np.array([p[b].sum() for b in BANDS])
        total = bands.sum() + 1e-20
        env = np.maximum(db(bands / total), -50.0)
        cen = np.log2(max((p * FREQS).sum() / (p.sum() + 1e-20), 20.0))
        sel = (FREQS > 80) & (FREQS < 8000)
        q = p[sel] + 1e-20
        flat = np.log10(np.exp(np.mean(np.log(q))) / np.mean(q))
        return env, cen, flat

    a_sl = slice(onset, onset + 8)
    h0 = onset + (25 if hold > 0.5 else 5)
    h_sl = slice(h0, max(h0 + 5, int(hold * RATE / HOP) - 5))
    env_a, cen_a, flat_a = shape(a_sl)
    env_h, cen_h, flat_h = shape(h_sl)
    energy = db((spec[:int((hold + 0.5) * RATE / HOP)] * A_WEIGHT).sum(axis=1).mean())
    return {
        "env_attack": env_a, "env_held": env_h,
        "centroid": np.array([cen_a, cen_h]),
        "noise": np.array([flat_a, flat_h]),
        "attack": np.array([np.log2(attack_s + 0.005)]),
        "decay": np.array([max(early, -60.0), max(held, -60.0)]) / 10,
        "release": np.array([max(release, -60.0)]) / 10,
        "level": energy,
        "peak": peak,
    }


GROUPS = ["env_attack", "env_held", "centroid", "noise", "attack", "decay", "release"]
# How much each group weighs in the distance, after scaling.
WEIGHTS = {"env_attack": 1.0, "env_held": 1.5, "centroid": 1.0, "noise": 0.7,
           "attack": 1.0, "decay": 1.0, "release": 0.6, "level": 0.5}


def segments(x, step, count):
    n = int(step * RATE)
    return [x[i * n:(i + 1) * n] for i in range(count)]


def program_table(x, keys=KEYS, programs=128):
    """Feature rows per program: the notes' features side by side."""
    notes = segments(x, STEP, programs * len(keys))
    rows = []
    for p in range(programs):
        fs = [note_features(n, HOLD) for n in notes[p * len(keys):(p + 1) * len(keys)]]
        rows.append(fs)
    return rows


def drum_table(x):
    return [[note_features(n, DRUM_HOLD)] for n in segments(x, DRUM_STEP, len(DRUM_KEYS))]


def vectors(rows, levels):
    """Weighted feature matrix; `levels` are per-row levels relative to the bank."""
    out = []
    for r, lev in zip(rows, levels):
        parts = []
        for g in GROUPS:
            v = np.concatenate([f[g] for f in r])
            parts.append((g, v))
        parts.append(("level", np.array([lev / 6.0])))
        out.append(parts)
    return out


def row_level(r):
    """A program's level: the mean power of its notes, in dB."""
    return float(db(np.mean([10 ** (f["level"] / 10) for f in r])))


def relative_levels(rows):
    lev = np.array([row_level(r) for r in rows])
    return lev - np.median(lev)


def distances(ours, ref):
    """Distance matrix (ours x ref), each group scaled by the reference's spread and
    weighted so that no group wins by its number of dimensions."""
    d = np.zeros((len(ours), len(ref)))
    for gi, (g, _) in enumerate(ref[0]):
        A = np.array([o[gi][1] for o in ours])
        B = np.array([r[gi][1] for r in ref])
        scale = np.sqrt(np.mean(B.var(axis=0))) + 1e-9
        diff = (A[:, None, :] - B[None, :, :]) / scale
        d += WEIGHTS[g] * (diff ** 2).mean(axis=2)
    return np.sqrt(d)


def match(ours_rows, ref_rows):
    lo, lr = relative_levels(ours_rows), relative_levels(ref_rows)
    return distances(vectors(ours_rows, lo), vectors(ref_rows, lr))


def scores(d, group=8):
    n = d.shape[0]
    nearest = d.argmin(axis=1)
    ranks = np.array([1 + int((d[i] < d[i, i]).sum()) for i in range(n)])
    fam = nearest // group == np.arange(n) // group
    exact = nearest == np.arange(n)
    return nearest, ranks, fam, exact


def drum_scores(d):
    nearest = d.argmin(axis=1)
    keys = list(DRUM_KEYS)
    ok = np.array([DRUM_CLASS[keys[i]] == DRUM_CLASS[keys[j]] for i, j in enumerate(nearest)])
    return nearest, ok


# --- Reverb ----------------------------------------------------------------------

REVERB_PROGRAMS = (0, 24, 56, 73)


def reverb_tail(kind, cache, bank_text):
    """Reverb tail in dB against the note: energy of the wet render minus the dry one
    from 0.3 s to 1.5 s after the note-off of a 0.3 s note, against the note's
    energy, for a few programs; the median of them."""
    hold, step = 0.3, 3.0
    ev, t = [], 0.0
    for p in REVERB_PROGRAMS:
        ev.append((ms(t), (0xC0, p)))
        ev.append((ms(t) + 1, (0x90, 60, 100)))
        ev.append((ms(t + hold) + 1, (0x80, 60, 0)))
        t += step
    midi = midi_file(ev)
    wet = render(kind, midi, t, cache, bank_text or "", dry=False, as_programs=True)
    dry = render(kind, midi, t, cache, bank_text or "", dry=True, as_programs=True)
    n = int(step * RATE)
    out = []
    for i in range(len(REVERB_PROGRAMS)):
        w, d = wet[i * n:(i + 1) * n], dry[i * n:(i + 1) * n]
        note = np.mean(d[:int(hold * RATE)] ** 2)
        a, b = int((hold + 0.3) * RATE), int((hold + 1.5) * RATE)
        tail = max(np.mean(w[a:b] ** 2) - np.mean(d[a:b] ** 2), 1e-14)
        out.append(10 * np.log10(tail / note))
    return float(np.median(out))


# --- Reports -----------------------------------------------------------------------

def summary_line(label, fam, exact, ranks):
    return (f"{label:<28} family {100 * fam.mean():5.1f} %   program {100 * exact.mean():5.1f} %"
            f"   median rank {np.median(ranks):5.1f}")


def load(args):
    os.makedirs(args.cache, exist_ok=True)
    with open(os.path.join(HERE, "gm_bank.toml")) as f:
        bank = f.read()
    mm, secs = melodic_midi(VELOCITY)
    dm, dsecs = drum_midi(VELOCITY)
    data = {
        "bank": bank,
        "ours": program_table(render("ours", mm, secs, args.cache, bank)),
        "ref": program_table(render("ref", mm, secs, args.cache)),
        "ours_drums": drum_table(render("ours", dm, dsecs, args.cache, bank)),
        "ref_drums": drum_table(render("ref", dm, dsecs, args.cache)),
    }
    return data


def level_report(data):
    lo = np.array([row_level(r) for r in data["ours"]])
    lr = np.array([row_level(r) for r in data["ref"]])
    diff = lo - lr
    offset = np.median(diff)
    dev = diff - offset
    do = np.array([r[0]["level"] for r in data["ours_drums"]])
    dr = np.array([r[0]["level"] for r in data["ref_drums"]])
    kit = np.median(do - dr) - offset
    return dev, kit, (do - dr) - offset


# The drum family patch (after the 128 programs and the whole kit) of each key.
DRUM_FAMILY = {}
for fam, keys in enumerate([(35, 36), (37, 38, 39, 40), (42, 44, 46),
                            (41, 43, 45, 47, 48, 50, 60, 61, 62, 63, 64, 65, 66),
                            (49, 51, 52, 54, 55, 57, 59, 69, 70, 73, 74)]):
    for k in keys:
        DRUM_FAMILY[k] = 129 + fam
for k in DRUM_KEYS:
    DRUM_FAMILY.setdefault(k, 134)


def mean_log(rows, i, g, j):
    return float(np.mean([f[g][j] for f in rows[i]]))


def step_level(trim, change):
    """A level trim moved by `change` dB, at most 6 dB a step and 24 dB in all: a
    sound that a trim cannot bring near the reference needs a redesign instead."""
    return round(min(24.0, max(-24.0, trim + min(6.0, max(-6.0, change)))), 2)


def fit_step(data, tuning, levels):
    """One step of the fit: each program's envelope times, brightness and level
    move towards the reference's as measured on the renders."""
    ours, ref = data["ours"], data["ref"]
    clamp = lambda k, lo=0.5, hi=2.0: float(min(hi, max(lo, k)))
    dev, _, drum_dev = level_report(data)
    for i in range(128):
        t = tuning.setdefault(str(i), {})
        # Attack: time to within 3 dB of the peak.
        a_o, a_r = 2 ** mean_log(ours, i, "attack", 0), 2 ** mean_log(ref, i, "attack", 0)
        if max(a_o, a_r) > 0.03:
            t["attack"] = clamp(t.get("attack", 1) * clamp(a_r / a_o), 1 / 4, 4)
        # Decay: what the level has lost by the end of the held note.
        d_o = -10 * mean_log(ours, i, "decay", 1)
        d_r = -10 * mean_log(ref, i, "decay", 1)
        if max(d_o, d_r) > 4:
            k = clamp(max(d_o, 1.5) / max(d_r, 1.5))
            t["decay"] = clamp(t.get("decay", 1) * k, 1 / 4, 4)
        # Release: what it loses in 0.3 s after the note-off.
        r_o = -10 * mean_log(ours, i, "release", 0)
        r_r = -10 * mean_log(ref, i, "release", 0)
        if max(r_o, r_r) > 3:
            k = clamp(max(r_o, 1.0) / max(r_r, 1.0))
            t["release"] = clamp(t.get("release", 1) * k, 1 / 4, 4)
        c = 2 ** (mean_log(ref, i, "centroid", 1) - mean_log(ours, i, "centroid", 1))
        t["bright"] = clamp(t.get("bright", 1) * clamp(c), 1 / 4, 4)
        for key in list(t):
            t[key] = round(t[key], 3)
            if t[key] == 1:
                del t[key]
        levels[str(i)] = step_level(levels.get(str(i), 0.0), -float(dev[i]))
    keys = list(DRUM_KEYS)
    for patch in range(129, 135):
        diffs = [drum_dev[j] for j, k in enumerate(keys) if DRUM_FAMILY[k] == patch]
        levels[str(patch)] = step_level(levels.get(str(patch), 0.0), -float(np.median(diffs)))
    levels["128"] = step_level(levels.get("128", 0.0), -float(np.median(drum_dev)))
    return {k: v for k, v in tuning.items() if v}


def fit(args, steps):
    import json
    tuning_path, levels_path = os.path.join(HERE, "tuning.json"), os.path.join(HERE, "levels.json")
    for step in range(steps):
        subprocess.run([sys.executable, os.path.join(HERE, "make_bank.py")], check=True)
        data = load(args)
        tuning = json.load(open(tuning_path)) if os.path.exists(tuning_path) else {}
        levels = json.load(open(levels_path))
        tuning = fit_step(data, tuning, levels)
        with open(tuning_path, "w") as f:
            json.dump(dict(sorted(tuning.items(), key=lambda kv: int(kv[0]))), f, indent=0)
            f.write("\n")
        with open(levels_path, "w") as f:
            json.dump(dict(sorted(levels.items(), key=lambda kv: int(kv[0]))), f, indent=0)
            f.write("\n")
        print(f"fit step {step + 1} of {steps} done", file=sys.stderr)
    subprocess.run([sys.executable, os.path.join(HERE, "make_bank.py")], check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", default=os.path.join(ROOT, "build", "gm-compare"))
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--list", action="store_true", help="every program's nearest reference")
    ap.add_argument("--detail", type=int, action="append", default=[],
                    help="program (or 1000 + drum key) to show side by side")
    ap.add_argument("--fit", type=int, default=0, metavar="STEPS",
                    help="move envelope times, brightness and levels (tuning.json, "
                         "levels.json) towards the reference's in STEPS steps, then report")
    args = ap.parse_args()
    if args.fit:
        fit(args, args.fit)

    if args.self_test:
        os.makedirs(args.cache, exist_ok=True)
        mm, secs = melodic_midi(VELOCITY)
        ref = program_table(render("ref", mm, secs, args.cache))
        for vel in (80, 120):
            m2, _ = melodic_midi(vel)
            other = program_table(render("ref", m2, secs, args.cache))
            _, ranks, fam, exact = scores(match(other, ref))
            print(summary_line(f"reference at velocity {vel}", fam, exact, ranks))
        dry = program_table(render("ref", mm, secs, args.cache, dry=True))
        _, ranks, fam, exact = scores(match(dry, ref))
        print(summary_line("reference without effects", fam, exact, ranks))
        with open(os.path.join(HERE, "gm_bank.toml")) as f:
            bank = f.read()
        ours = program_table(render("ours", mm, secs, args.cache, bank))
        d = match(ours, ref)
        rng = np.random.default_rng(1)
        fams, exacts, medians = [], [], []
        for _ in range(50):
            perm = rng.permutation(128)
            _, ranks, fam, exact = scores(d[perm])
            fams.append(fam.mean()), exacts.append(exact.mean()), medians.append(np.median(ranks))
        print(f"{'our bank, labels shuffled':<28} family {100 * np.mean(fams):5.1f} %   program "
              f"{100 * np.mean(exacts):5.1f} %   median rank {np.mean(medians):5.1f}")
        dm, dsecs = drum_midi(VELOCITY)
        rd = drum_table(render("ref", dm, dsecs, args.cache))
        dm2, _ = drum_midi(80)
        rd2 = drum_table(render("ref", dm2, dsecs, args.cache))
        _, ok = drum_scores(match(rd2, rd))
        print(f"{'reference kit at velocity 80':<28} drum keys in class {100 * ok.mean():5.1f} %")
        return

    data = load(args)
    d = match(data["ours"], data["ref"])
    nearest, ranks, fam, exact = scores(d)
    dd = match(data["ours_drums"], data["ref_drums"])
    dnear, dok = drum_scores(dd)
    dev, kit, drum_dev = level_report(data)

    if args.list:
        for i in range(128):
            print(f"{i:3} {NAMES[i]:<26} -> {nearest[i]:3} {NAMES[nearest[i]]:<26} rank {ranks[i]:3}"
                  f"  level {dev[i]:+5.1f} dB")
        keys = list(DRUM_KEYS)
        for i, k in enumerate(keys):
            j = keys[dnear[i]]
            print(f"key {k} {DRUM_CLASS[k]:<18} -> {j} {DRUM_CLASS[j]:<18} "
                  f"{'ok' if dok[i] else '--'}  level {drum_dev[i]:+5.1f} dB")
    for p in args.detail:
        show_detail(data, p)

    print(summary_line("programs", fam, exact, ranks))
    for f in range(16):
        s = slice(8 * f, 8 * f + 8)
        print("  " + summary_line(FAMILIES[f], fam[s], exact[s], ranks[s]))
    print(f"drum keys in their class     {100 * dok.mean():5.1f} %")
    print(f"program levels against the reference: SD {dev.std():4.1f} dB")
    print(f"kit against the melodic programs:     {kit:+5.1f} dB (reference 0)")
    ours_tail = reverb_tail("ours", args.cache, data["bank"])
    ref_tail = reverb_tail("ref", args.cache, None)
    print(f"default reverb tail:                  {ours_tail - ref_tail:+5.1f} dB "
          f"(ours {ours_tail:.1f}, reference {ref_tail:.1f} dB against the note)")


def show_detail(data, p):
    if p >= 1000:
        keys = list(DRUM_KEYS)
        i = keys.index(p - 1000)
        rows = [(f"key {p - 1000} ours", data["ours_drums"][i][0]),
                ("reference", data["ref_drums"][i][0])]
    else:
        rows = []
        for k, key in enumerate(KEYS):
            rows.append((f"{p} key {key} ours", data["ours"][p][k]))
            rows.append(("reference", data["ref"][p][k]))
    print(f"{'':<18} {'cent a/h Hz':>12} {'noise a/h':>10} {'attack':>7} {'dec .3/end':>10} "
          f"{'rel .3':>6} {'level':>6}  held spectrum 60 Hz..16 kHz (dB)")
    for label, f in rows:
        c = 2 ** f["centroid"]
        print(f"{label:<18} {c[0]:5.0f}/{c[1]:5.0f} {f['noise'][0]:4.1f}/{f['noise'][1]:4.1f} "
              f"{(2 ** f['attack'][0] - 0.005) * 1000:5.0f}ms {f['decay'][0] * 10:4.0f}/{f['decay'][1] * 10:4.0f}"
              f" {f['release'][0] * 10:6.0f} {f['level']:6.1f}  " +
              " ".join(f"{v:3.0f}" for v in f["env_held"]))


if __name__ == "__main__":
    main()
