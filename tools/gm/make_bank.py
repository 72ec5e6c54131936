#!/usr/bin/env python3
"""Writes gm_bank.toml, the General MIDI bank that minnow-tool builds in.

Every patch here is designed for this synthesizer from its own oscillators,
filters, envelopes and modulation matrix. The bank's conventions:

- voiceTranspose 76 (+12): the synthesizer sounds note 60 at 130.81 Hz, General
  MIDI files expect 261.63 Hz.
- Every patch reads the channel's controllers as the General MIDI builder leaves
  them: cc7 (volume and expression, on the General MIDI curve) drives
  channelVolume, cc3 carries MIDI pan (controller 10) to the voice pan (1 + cc3,
  so 64 is the centre), cc1 (the modulation wheel) deepens a vibrato.
- Velocity scales envelope 1's gain (and opens filters where it suits the sound).
- levels.json holds each patch's trim in dB and tuning.json its factors on
  envelope times and brightness. Both come from measuring rendered audio against
  a reference General MIDI player (compare_bank.py --fit): levels follow the
  reference's relative levels, so a flute sits below a trumpet and the kit sits
  with the melodic programs as it does there.
- Every channel sends General MIDI's default reverb depth into a small room.

Run from the repository root: python3 tools/gm/make_bank.py
"""

import json
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = os.path.join(HERE, "levels.json")
TUNING = os.path.join(HERE, "tuning.json")

def load_levels():
    """Per-patch level trims in dB (bank patch number -> dB)."""
    if not os.path.exists(LEVELS):
        return {}
    with open(LEVELS) as f:
        return {int(k): v for k, v in json.load(f).items()}


def load_tuning():
    """Per-patch factors on the designed sound, found by ear-like measurement
    (compare_bank.py --fit): "attack", "decay" and "release" scale envelope 1's
    times, "bright" the filters' cutoffs (or a frequency-modulated patch's index)."""
    if not os.path.exists(TUNING):
        return {}
    with open(TUNING) as f:
        return {int(k): v for k, v in json.load(f).items()}


NAMES = [
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone",
    "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ",
    "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)",
    "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings",
    "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section",
    "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn",
    "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle",
    "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom",
    "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring",
    "Helicopter", "Applause", "Gunshot",
]

DRUM_NAMES = ["whole kit", "kicks", "snares and claps", "hi-hats",
              "toms and hand drums", "cymbals and shakers", "wood, metal and bells"]

GM_REVERB_SEND = 40

# Seconds to envelope bytes (a block is 128 samples, 344.53 blocks a second).
BLOCKS = 44100 / 128


def attack(seconds):
    """Attack byte for a rise to full level in about `seconds`."""
    steps = max(1.0, seconds * BLOCKS)
    return max(0, min(127, round(math.log2(steps) / 0.09375)))


def fall(seconds):
    """Decay or release byte whose level falls by 60 dB in about `seconds`."""
    tau = max(1.0, seconds / 6.9 * BLOCKS)
    return max(0, min(127, round(math.log2(tau) * 128 / 11)))


def slope(db_per_second):
    """sustainSlope byte for a held level that changes by this many dB a second."""
    return max(0, min(127, round(64 + db_per_second / 4.02)))


def amount(k):
    """Matrix amount byte for the factor k (-1 .. 0.984)."""
    return max(0, min(127, 64 + round(64 * k)))


def cutoff(hz):
    """Filter cutoff byte for about `hz` (the filter runs two passes a sample)."""
    f = hz / 14037.0
    return max(0, min(127, round(128 * (1 + math.log2(f) / 10))))


def lfo_rate(hz):
    return max(0, min(127, round(64 + 12.8 * math.log2(hz / 2.6917))))


class Patch:
    def __init__(self, name, polyphony=8):
        self.name = name
        self.keys = {"polyphony": polyphony, "pan": 1, "voiceTranspose": 76,
                     "channelVolume": 0}
        self.mods = []
        self.level_k = 0.5
        self.trim_db = 0.0
        self.tuning = {}

    def set(self, **kw):
        for k, v in kw.items():
            self.keys[k.replace("__", ".")] = v
        return self

    def group(self, name, **kw):
        g = self.keys.setdefault(name, {})
        g.update(kw)
        return self

    def mod(self, source, k, destination):
        self.mods.append((source, amount(k), destination))
        return self

    def tune(self):
        """Applies the measured factors of `tuning` to the designed values. Envelope
        times and cutoffs are logarithmic bytes, so a factor is a byte offset."""
        t = self.tuning
        env = self.keys.get("env1")
        if env:
            if t.get("attack", 1) != 1:
                seconds = 2 ** (env.get("attack", 0) * 0.09375) / BLOCKS
                env["attack"] = attack(seconds * t["attack"]) if seconds * t["attack"] > 1.5 / BLOCKS else 0
            k = t.get("decay", 1)
            if k != 1:
                if env.get("decay", 0):
                    env["decay"] = max(1, min(127, env["decay"] + round(math.log2(k) * 128 / 11)))
                sl = env.get("sustainSlope", 64)
                if sl != 64:
                    env["sustainSlope"] = max(0, min(127, round(64 + (sl - 64) / k)))
            if t.get("release", 1) != 1 and env.get("release", 0):
                env["release"] = max(1, min(127, env["release"] +
                                            round(math.log2(t["release"]) * 128 / 11)))
        k = t.get("bright", 1)
        if k != 1:
            shifted = False
            for f in ("filter1", "filter2"):
                g = self.keys.get(f)
                if g and g.get("mode") in ("LowPass", "BandPass", "Peak"):
                    g["cutoff"] = max(0, min(127, g["cutoff"] + round(12.8 * math.log2(k))))
                    shifted = True
            o1, o2 = self.keys.get("osc1"), self.keys.get("osc2")
            if not shifted and o1 and o2 and o2.get("mode") == "FmSine":
                o1["volume"] = max(1, min(127, round(o1["volume"] * k)))

    def controller_mods(self, program, reverb, level):
        """The General MIDI controllers beyond volume and pan, in the slots the
        builder gives them."""
        mods = []
        if program < 128:
            # The pitch source carries the bend with its range and the tuning, two
            # steps a semitone.
            mods.append(("pitch", amount(0.5), "voiceTranspose"))
            # Channel pressure (cc2): louder for organs, brass, reeds and pipes (up
            # to about 3 dB over the volume at its General MIDI default), deeper
            # vibrato for the rest, as the modulation wheel gives it.
            vibrato = [(a, d) for s, a, d in self.mods if s == "cc1"]
            if program // 8 in (2, 7, 8, 9) or not vibrato:
                mods.append(("cc2", amount(0.3 * level), "channelVolume"))
            else:
                mods.append(("cc2",) + vibrato[0])
        # At General MIDI's default depth of 40 the send is the patch's own; a send
        # above what one entry reaches (40 x 0.98) takes further entries.
        k = reverb / 40
        while amount(k) != 64 and k > 0:
            part = min(k, 0.984375)
            mods.append(("cc4", amount(part), "reverbSend"))
            k -= part
        mods.append(("cc5", amount(0.25), "modDelay.amount"))
        # All sound off (cc6 at 127): the fastest release.
        mods.append(("cc6", amount(-1), "env1.release"))
        return mods

    def text(self, program):
        self.tune()
        # Every channel sends what General MIDI's default reverb depth (controller
        # 91 at 40) sends; the room itself is sized in the globals.
        self.keys["reverbSend"] = GM_REVERB_SEND
        # A pitch sweep from envelope 2 leaves the envelope's resting level on the
        # oscillator's pitch; the oscillator's detune takes it back off.
        for source, amt, dest in self.mods:
            if source == "env2" and dest.endswith(".transpose"):
                o = self.keys[dest.split(".")[0]]
                rest = self.keys["env2"]["sustain"] * self.keys["env2"]["gain"] / 128
                o["detune"] = o.get("detune", 64) - round((amt - 64) / 64 * rest * 128)
        keys = dict(self.keys)
        # The reverb send is the file's (controller 91, slot cc4; General MIDI's
        # default 40 gives the patch's own send), and the channel's modulated
        # delay waits, bypassed, for a chorus depth (controller 93, slot cc5).
        reverb = keys.pop("reverbSend", 0)
        keys.setdefault("modDelay", IDLE_CHORUS)
        lines = [f"# {program}: {self.name}", "[[patch]]", f"program = {program}"]
        for key, value in keys.items():
            if isinstance(value, dict):
                inner = ", ".join(f"{k} = {fmt(v)}" for k, v in value.items())
                lines.append(f"{key} = {{ {inner} }}")
            else:
                lines.append(f"{key} = {fmt(value)}")
        level = self.level_k * 10 ** (self.trim_db / 20)
        # Beyond what the matrix reaches, the channel's compressor, never reaching
        # its threshold, serves as a make-up gain in steps of 1/16 octave.
        makeup = 0
        while level > 0.95 and makeup < 63:
            makeup += 1
            level /= 2 ** (1 / 16)
        if makeup:
            lines.append(f'compressor = {{ mode = "Peak", stereo = "Independent", '
                         f'threshold = 127, ratio = 0, outputGain = {64 + makeup} }}')
        mods = list(self.mods)
        mods.append(("cc3", amount(0.984375), "pan"))
        mods.append(("cc7", amount(level), "channelVolume"))
        mods += self.controller_mods(program, reverb, level)
        lines.append("modulation = [")
        for s, a, d in mods:
            lines.append(f'  {{ source = "{s}", amount = {a}, destination = "{d}" }},')
        lines.append("]")
        return "\n".join(lines) + "\n"


def fmt(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return f'"{v}"'
    return str(int(v))


def melodic(name, poly=8, a=0.0, d=None, s=127, sl=0.0, r=0.3, vel=0.75, gain0=32,
            vib=True, reverb=40, chorus=None):
    """The frame every melodic patch shares: amplitude envelope, velocity, vibrato
    from the modulation wheel, reverb send."""
    p = Patch(name, poly)
    env = {"attack": attack(a), "decay": fall(d) if d else 0, "sustain": s,
           "sustainSlope": slope(sl), "release": fall(r), "gain": gain0}
    p.keys["env1"] = env
    p.mod("velocity", vel, "env1.gain")
    if vib:
        # The modulation wheel deepens a 5.5 Hz vibrato of up to half a semitone.
        p.keys["lfo2"] = {"waveform": "Sine", "rate": lfo_rate(5.5), "polarity": "Bipolar",
                          "amount": 0}
        p.mod("cc1", 0.5, "lfo2.amount")
        p.mod("lfo2", 1 / 64, "voiceTranspose")
    p.keys["reverbSend"] = reverb
    if chorus:
        p.keys["modDelay"] = chorus
    return p


CHORUS = {"amount": 84, "feedback": 64, "delayLeft": 10, "delayRight": 13, "lfoRate": 36,
          "lfoDepth": 10, "lfoPhase": 32}
# A chorus at rest (amount 64 bypasses the delay) for patches without one.
IDLE_CHORUS = {"amount": 64, "feedback": 64, "delayLeft": 40, "delayRight": 52, "lfoRate": 36,
               "lfoDepth": 12, "lfoPhase": 32}
WIDE_CHORUS = {"amount": 88, "feedback": 70, "delayLeft": 14, "delayRight": 18, "lfoRate": 30,
               "lfoDepth": 8, "lfoPhase": 40}


def osc(mode, volume=100, transpose=64, detune=64, color=64, ring=False):
    o = {"mode": mode, "transpose": transpose, "detune": detune, "color": color,
         "volume": volume}
    if ring:
        o["ring"] = True
    return o


def filt(mode, hz, res=0):
    return {"mode": mode, "cutoff": cutoff(hz), "resonance": res}


def env2(a=0.0, d=0.3, s=0, r=0.3):
    # An envelope that reaches level 0 while its gate is held goes Off and attacks
    # again at the next block; a sustain of at least 1 keeps a modulation envelope
    # resting at (almost) nothing instead.
    return {"attack": attack(a), "decay": fall(d) if d else 0, "sustain": max(s, 1),
            "release": fall(r), "gain": 127}


# --- Families ---------------------------------------------------------------

def piano(name, bright=0.0, detune=0, hz=600, poly=16):
    p = melodic(name, poly=poly, d=0.9, s=70, sl=-7, r=0.5, reverb=44)
    p.keys["osc1"] = osc("TriSaw", 60, color=8)
    p.keys["osc2"] = osc("Pulse", 34, color=30, detune=64 + detune)
    p.keys["osc3"] = osc("Sine", 60, transpose=64, detune=64 - detune)
    p.keys["filter1"] = filt("LowPass", hz * (1 + bright), 10)
    p.keys["env2"] = env2(d=0.8, s=0, r=0.5)
    p.mod("env2", 0.25, "filter1.cutoff")
    p.mod("velocity", 0.15, "filter1.cutoff")
    p.mod("key", 0.3, "filter1.cutoff")
    p.mod("key", -0.06, "env1.sustainSlope")
    return p


def epiano(name, index=10, ratio=64, bright=0.3):
    p = melodic(name, poly=16, d=1.5, s=50, sl=-5, r=0.4, reverb=40, chorus=CHORUS)
    p.keys["osc1"] = osc("Sine", index, transpose=ratio)
    p.keys["osc2"] = osc("FmSine", 100)
    p.keys["osc3"] = osc("Sine", 24, transpose=76)
    p.keys["env2"] = env2(d=0.5, s=0, r=0.4)
    p.mod("env2", bright, "osc1.volume")
    p.mod("velocity", bright * 0.5, "osc1.volume")
    p.mod("key", -0.1, "osc1.volume")
    return p


def pluck(name, wave="TriSaw", color=0, hz=2500, d=1.2, s=0, r=0.25, poly=8, res=10,
          sweep=0.4, osc2=None, reverb=36, sl=0):
    p = melodic(name, poly=poly, d=d, s=s, sl=sl, r=r, reverb=reverb)
    p.keys["osc1"] = osc(wave, 90, color=color)
    if osc2:
        p.keys["osc2"] = osc2
    p.keys["filter1"] = filt("LowPass", hz, res)
    p.keys["env2"] = env2(d=d * 0.4, s=0, r=r)
    p.mod("env2", sweep * 0.5, "filter1.cutoff")
    p.mod("velocity", 0.12, "filter1.cutoff")
    p.mod("key", 0.4, "filter1.cutoff")
    return p


def mallet(name, ratio=76, index=8, d=0.8, s=0, r=0.3, tone="Sine", extra=None, poly=8,
           fm_decay=0.15):
    p = melodic(name, poly=poly, d=d, s=s, r=r, vib=False, reverb=50)
    p.keys["osc1"] = osc("Sine", index, transpose=ratio)
    p.keys["osc2"] = osc("FmSine", 100)
    if extra:
        p.keys["osc3"] = extra
    p.keys["env2"] = env2(d=fm_decay, s=0, r=0.1)
    p.mod("env2", 0.3, "osc1.volume")
    p.keys["phaseReset"] = True
    return p


def organ(name, drawbars, perc=False, drive=False, hz=None, a=0.01, r=0.08, chorus=CHORUS,
          reverb=40, poly=12):
    p = melodic(name, poly=poly, a=a, r=r, reverb=reverb, chorus=chorus, vel=0.2, gain0=110)
    for i, (mode, tr, vol, color) in enumerate(drawbars, start=1):
        p.keys[f"osc{i}"] = osc(mode, vol, transpose=tr, color=color)
    if perc:
        p.keys["env2"] = env2(d=0.4, s=0, r=0.1)
        p.mod("env2", 0.5, "osc3.volume")
    if hz:
        p.keys["filter1"] = filt("LowPass", hz, 20)
    if drive:
        p.keys["distortion"] = {"mode": "Arctan", "drive": 52, "amount": 90, "bias": 64}
    return p


def reed(name, wave="Pulse", color=40, hz=1500, res=40, bp=None, a=0.04, r=0.12, poly=6,
         breath=0, octave=64, reverb=34):
    p = melodic(name, poly=poly, a=a, r=r, reverb=reverb)
    p.keys["osc1"] = osc(wave, 90, color=color, transpose=octave)
    if breath:
        p.keys["osc2"] = osc("Noise", breath, color=0)
    p.keys["filter1"] = filt("LowPass", hz, res)
    if bp:
        # A reed's spectrum falls steeply above its formant: a second low pass at
        # the formant, in series, with a little resonance for the formant's peak.
        p.keys["filter2"] = filt("LowPass", bp * 1.6, 40)
        p.keys["routing"] = "Serial"
    p.mod("velocity", 0.12, "filter1.cutoff")
    p.mod("key", 0.25, "filter1.cutoff")
    return p


def brass(name, hz=900, res=20, a=0.04, r=0.15, detune=0, octave=64, bite=0.35, poly=8,
          wave_color=0, mute=None):
    p = melodic(name, poly=poly, a=a, r=r, reverb=40)
    p.keys["osc1"] = osc("TriSaw", 70, color=wave_color, transpose=octave, detune=64 + detune)
    if detune:
        p.keys["osc2"] = osc("TriSaw", 60, color=wave_color, transpose=octave,
                             detune=64 - detune)
    p.keys["filter1"] = filt("LowPass", hz, res)
    if mute:
        p.keys["filter2"] = filt("BandPass", mute, 60)
        p.keys["routing"] = "Serial"
    p.keys["env2"] = env2(a=0.06, d=0.5, s=60, r=0.2)
    p.mod("env2", bite * 0.6, "filter1.cutoff")
    p.mod("velocity", 0.12, "filter1.cutoff")
    p.mod("key", 0.3, "filter1.cutoff")
    return p


def flute(name, wave="Sine", breath=30, hz=3000, a=0.05, r=0.12, octave=64, color=64,
          noise_color=60, second=None, reverb=44):
    p = melodic(name, poly=6, a=a, r=r, reverb=reverb)
    p.keys["osc1"] = osc(wave, 90, transpose=octave, color=color)
    p.keys["osc2"] = osc("Noise", breath, transpose=octave + 12, color=noise_color)
    if second:
        p.keys["osc3"] = second
    p.keys["filter1"] = filt("LowPass", hz, 10)
    p.keys["env2"] = env2(d=0.15, s=0, r=0.1)
    p.mod("env2", 0.3, "osc2.volume")
    return p


def string_section(name, hz=2200, a=0.25, r=0.6, detune=5, synth=False, poly=12, octave=64,
                   reverb=60):
    p = melodic(name, poly=poly, a=a, r=r, reverb=reverb,
                chorus=WIDE_CHORUS if synth else CHORUS)
    p.keys["osc1"] = osc("TriSaw", 50, color=0, detune=64 - detune, transpose=octave)
    p.keys["osc2"] = osc("TriSaw", 50, color=0, detune=64 + detune, transpose=octave)
    p.keys["osc3"] = osc("Pulse", 24, color=50, transpose=octave)
    p.keys["filter1"] = filt("LowPass", hz, 20 if synth else 10)
    p.mod("velocity", 0.2, "filter1.cutoff")
    p.mod("key", 0.3, "filter1.cutoff")
    return p


def solo_string(name, hz=2600, octave=64, a=0.08, r=0.25, formant=1200):
    p = melodic(name, poly=6, a=a, r=r, reverb=48)
    p.keys["osc1"] = osc("TriSaw", 90, color=4, transpose=octave)
    p.keys["filter1"] = filt("LowPass", hz, 20)
    p.keys["filter2"] = filt("Peak", formant, 40)
    p.keys["routing"] = "Serial"
    # A gentle vibrato that the modulation wheel deepens.
    p.keys["lfo2"]["amount"] = 8
    p.mod("velocity", 0.2, "filter1.cutoff")
    return p


def voice(name, formants=(800, 1150), a=0.2, r=0.5, wave="TriSaw", color=0, detune=2,
          reverb=64, synth=False):
    p = melodic(name, poly=10, a=a, r=r, reverb=reverb, chorus=WIDE_CHORUS if synth else CHORUS)
    p.keys["osc1"] = osc(wave, 60, color=color, detune=64 - detune)
    p.keys["osc2"] = osc(wave, 60, color=color, detune=64 + detune)
    p.keys["osc3"] = osc("Noise", 6, color=0)
    p.keys["filter1"] = filt("BandPass", formants[0], 70)
    p.keys["filter2"] = filt("BandPass", formants[1], 76)
    p.keys["routing"] = "Parallel"
    p.keys["lfo2"]["amount"] = 8
    return p


def lead(name, oscs, hz=3000, res=30, a=0.01, r=0.15, drive=None, glide=False, poly=4):
    p = melodic(name, poly=poly, a=a, r=r, reverb=30)
    for i, o in enumerate(oscs, start=1):
        p.keys[f"osc{i}"] = o
    p.keys["filter1"] = filt("LowPass", hz, res)
    p.mod("velocity", 0.1, "filter1.cutoff")
    p.mod("key", 0.25, "filter1.cutoff")
    if drive:
        p.keys["distortion"] = drive
    return p


def pad(name, oscs, hz=1500, res=30, a=0.6, r=1.5, sweep=None, reverb=80, chorus=WIDE_CHORUS,
        poly=10, filt_mode="LowPass"):
    p = melodic(name, poly=poly, a=a, r=r, reverb=reverb, chorus=chorus, vel=0.5, gain0=64)
    for i, o in enumerate(oscs, start=1):
        p.keys[f"osc{i}"] = o
    p.keys["filter1"] = filt(filt_mode, hz, res)
    p.mod("key", 0.3, "filter1.cutoff")
    if sweep:
        rate, depth = sweep
        p.keys["lfo1"] = {"waveform": "Triangle", "rate": lfo_rate(rate), "polarity": "Bipolar",
                          "amount": depth}
        p.mod("lfo1", 0.8, "filter1.cutoff")
    p.keys["delaySend"] = 20
    return p


# --- The 128 programs -------------------------------------------------------

def programs():
    P = []
    # Pianos
    P.append(piano(NAMES[0]))
    P.append(piano(NAMES[1], bright=1.2))
    P.append(piano(NAMES[2], bright=0.5, hz=900))
    P.append(piano(NAMES[3], bright=0.3, detune=4))
    P.append(epiano(NAMES[4], index=8, ratio=64, bright=0.25))
    P.append(epiano(NAMES[5], index=12, ratio=76, bright=0.45))
    harpsi = pluck(NAMES[6], wave="Pulse", color=24, hz=5000, d=1.5, r=0.3, sweep=0.2,
                   osc2=osc("TriSaw", 40, transpose=76, color=0), reverb=40)
    harpsi.keys["polyphony"] = 12
    P.append(harpsi)
    clav = pluck(NAMES[7], wave="Pulse", color=20, hz=1800, d=0.5, s=30, r=0.08, res=70,
                 sweep=0.5)
    clav.keys["filter2"] = filt("HighPass", 200, 0)
    clav.keys["routing"] = "Serial"
    P.append(clav)
    # Chromatic percussion
    P.append(mallet(NAMES[8], ratio=76, index=6, d=1.6, r=0.5,
                    extra=osc("Sine", 30, transpose=88)))
    P.append(mallet(NAMES[9], ratio=88, index=10, d=1.8, r=0.6,
                    extra=osc("Sine", 24, transpose=95)))
    P.append(mallet(NAMES[10], ratio=100, index=9, d=1.4, r=0.5,
                    extra=osc("Sine", 20, transpose=88)))
    vib = mallet(NAMES[11], ratio=64, index=3, d=2.5, r=0.6)
    vib.keys["lfo1"] = {"waveform": "Sine", "rate": lfo_rate(5.0), "polarity": "Bipolar",
                        "amount": 30}
    vib.mod("lfo1", 0.6, "osc2.volume")
    vib.keys["modDelay"] = CHORUS
    P.append(vib)
    P.append(mallet(NAMES[12], ratio=88, index=6, d=0.6, r=0.2, fm_decay=0.05,
                    extra=osc("Sine", 40)))
    P.append(mallet(NAMES[13], ratio=100, index=8, d=0.35, r=0.12, fm_decay=0.04,
                    extra=osc("Sine", 30, transpose=76)))
    P.append(mallet(NAMES[14], ratio=64, index=14, d=4.0, r=1.2, fm_decay=1.0,
                    extra=osc("Sine", 30, transpose=76)))
    dulc = pluck(NAMES[15], wave="TriSaw", color=10, hz=3500, d=2.0, r=0.6, sweep=0.2,
                 osc2=osc("TriSaw", 60, color=10, detune=64))
    P.append(dulc)
    # Organs
    P.append(organ(NAMES[16], [("Sine", 64, 70, 64), ("Sine", 76, 50, 64), ("Sine", 83, 36, 64)]))
    P.append(organ(NAMES[17], [("Sine", 64, 70, 64), ("Sine", 76, 36, 64), ("Sine", 83, 10, 64)],
                   perc=True))
    P.append(organ(NAMES[18], [("Sine", 64, 70, 64), ("Sine", 76, 50, 64), ("Pulse", 64, 20, 64)],
                   drive=True, chorus=WIDE_CHORUS))
    P.append(organ(NAMES[19], [("Pulse", 64, 40, 64), ("TriSaw", 76, 30, 0), ("Sine", 64, 50, 64)],
                   hz=2500, a=0.12, r=0.5, reverb=100))
    P.append(organ(NAMES[20], [("Pulse", 64, 50, 30), ("Pulse", 76, 24, 40)], hz=1800, a=0.06,
                   r=0.15))
    acc = organ(NAMES[21], [("Pulse", 64, 45, 36), ("Pulse", 64, 45, 36), ("TriSaw", 76, 20, 0)],
                hz=2200, a=0.04, r=0.12)
    acc.keys["osc1"]["detune"] = 60
    acc.keys["osc2"]["detune"] = 68
    P.append(acc)
    harm = reed(NAMES[22], wave="Pulse", color=30, hz=2200, res=50, bp=1400, a=0.03)
    harm.keys["lfo2"]["amount"] = 8
    P.append(harm)
    tango = organ(NAMES[23], [("Pulse", 64, 45, 44), ("Pulse", 64, 45, 44)], hz=1600, a=0.04,
                  r=0.12)
    tango.keys["osc1"]["detune"] = 61
    tango.keys["osc2"]["detune"] = 67
    P.append(tango)
    # Guitars
    # Guitars: a string's bright pluck (a near-saw) whose filter closes as it rings.
    P.append(pluck(NAMES[24], wave="TriSaw", color=10, hz=2600, d=1.6, r=0.3, sweep=0.3))
    P.append(pluck(NAMES[25], wave="TriSaw", color=2, hz=7000, d=1.8, r=0.35, sweep=0.35,
                   osc2=osc("TriSaw", 30, color=4, detune=66)))
    P.append(pluck(NAMES[26], wave="TriSaw", color=12, hz=1800, d=1.4, s=40, sl=-6, r=0.25,
                   sweep=0.2))
    P.append(pluck(NAMES[27], wave="Pulse", color=44, hz=3500, d=1.5, s=30, sl=-6, r=0.25,
                   sweep=0.25, osc2=osc("TriSaw", 40, color=4)))
    P.append(pluck(NAMES[28], wave="Pulse", color=40, hz=1200, d=0.2, r=0.06, sweep=0.3))
    od = lead(NAMES[29], [osc("TriSaw", 70, color=0), osc("Pulse", 40, color=40)],
              hz=2200, res=20, r=0.2,
              drive={"mode": "Arctan", "drive": 70, "amount": 80, "bias": 66})
    od.keys["env1"].update({"decay": fall(3.0), "sustain": 90, "sustainSlope": slope(-3)})
    od.keys["polyphony"] = 8
    P.append(od)
    dist = lead(NAMES[30], [osc("TriSaw", 70, color=0, detune=61), osc("TriSaw", 60, color=0, detune=67)],
                hz=2600, res=30, r=0.2,
                drive={"mode": "Clip", "drive": 80, "amount": 60, "bias": 64})
    dist.keys["env1"].update({"decay": fall(3.0), "sustain": 100, "sustainSlope": slope(-2)})
    dist.keys["polyphony"] = 8
    P.append(dist)
    P.append(mallet(NAMES[31], ratio=76, index=4, d=2.2, r=0.5,
                    extra=osc("Sine", 40, transpose=83)))
    # Basses
    P.append(pluck(NAMES[32], wave="TriSaw", color=54, hz=600, d=1.2, s=20, sl=-6, r=0.12,
                   sweep=0.2, poly=4))
    P.append(pluck(NAMES[33], wave="TriSaw", color=14, hz=700, d=1.5, s=40, sl=-5, r=0.12,
                   sweep=0.3, poly=4, osc2=osc("Sine", 60)))
    P.append(pluck(NAMES[34], wave="TriSaw", color=4, hz=1400, d=1.2, s=40, sl=-5, r=0.1,
                   sweep=0.4, poly=4, res=30))
    fretless = melodic(NAMES[35], poly=4, a=0.02, d=2.0, s=60, sl=-4, r=0.15, reverb=24)
    fretless.keys["osc1"] = osc("TriSaw", 60, color=40)
    fretless.keys["osc2"] = osc("Sine", 70)
    fretless.keys["filter1"] = filt("LowPass", 800, 40)
    P.append(fretless)
    P.append(pluck(NAMES[36], wave="TriSaw", color=2, hz=1800, d=0.9, s=30, sl=-6, r=0.1,
                   sweep=0.6, poly=4, res=50, osc2=osc("Sine", 50)))
    P.append(pluck(NAMES[37], wave="Pulse", color=30, hz=2000, d=0.8, s=30, sl=-6, r=0.1,
                   sweep=0.6, poly=4, res=60, osc2=osc("Sine", 50)))
    sb1 = pluck(NAMES[38], wave="Pulse", color=40, hz=400, d=0.6, s=0, r=0.1, sweep=0.7,
                poly=2, res=90, osc2=osc("Sine", 40))
    P.append(sb1)
    sb2 = pluck(NAMES[39], wave="TriSaw", color=0, hz=500, d=0.8, s=70, r=0.1, sweep=0.5,
                poly=2, res=70, osc2=osc("TriSaw", 50, color=0, detune=64))
    P.append(sb2)
    # Strings
    P.append(solo_string(NAMES[40], hz=3200, formant=1800))
    P.append(solo_string(NAMES[41], hz=2600, formant=1300))
    P.append(solo_string(NAMES[42], hz=2000, formant=900))
    P.append(solo_string(NAMES[43], hz=1400, formant=500, a=0.1))
    trem = string_section(NAMES[44], hz=2400, a=0.1, r=0.4)
    trem.keys["lfo1"] = {"waveform": "Triangle", "rate": lfo_rate(8.0), "polarity": "Negative",
                         "amount": 60}
    trem.mod("lfo1", 0.9, "env1.gain")
    P.append(trem)
    P.append(pluck(NAMES[45], wave="TriSaw", color=20, hz=1500, d=0.5, r=0.15, sweep=0.3,
                   reverb=60))
    harp = pluck(NAMES[46], wave="TriSaw", color=56, hz=2400, d=2.5, r=0.8, sweep=0.2,
                 osc2=osc("Sine", 50), reverb=70)
    harp.keys["polyphony"] = 16
    P.append(harp)
    timp = melodic(NAMES[47], poly=4, d=1.5, s=0, r=1.0, vib=False, reverb=70)
    timp.keys["osc1"] = osc("Sine", 100)
    timp.keys["osc2"] = osc("Noise", 20, color=100, transpose=64)
    timp.keys["filter1"] = filt("LowPass", 900, 20)
    timp.keys["env2"] = env2(d=0.08, s=0, r=0.08)
    timp.mod("env2", 0.3, "osc2.volume")
    P.append(timp)
    # Ensembles
    P.append(string_section(NAMES[48]))
    P.append(string_section(NAMES[49], hz=1800, a=0.5, r=0.9))
    P.append(string_section(NAMES[50], hz=2800, a=0.15, r=0.6, detune=5, synth=True))
    P.append(string_section(NAMES[51], hz=1800, a=0.4, r=1.0, detune=5, synth=True))
    P.append(voice(NAMES[52], formants=(750, 1200)))
    P.append(voice(NAMES[53], formants=(400, 800), wave="TriSaw", color=50))
    P.append(voice(NAMES[54], formants=(600, 1600), wave="Pulse", color=50, synth=True))
    hit = melodic(NAMES[55], poly=6, d=0.5, s=0, r=0.3, vib=False, reverb=70)
    hit.keys["osc1"] = osc("TriSaw", 50, color=0)
    hit.keys["osc2"] = osc("TriSaw", 40, color=0, transpose=71)
    hit.keys["osc3"] = osc("TriSaw", 40, color=0, transpose=76)
    hit.keys["filter1"] = filt("LowPass", 3000, 20)
    hit.keys["env2"] = env2(d=0.3, s=0)
    hit.mod("env2", 0.4, "filter1.cutoff")
    P.append(hit)
    # Brass
    P.append(brass(NAMES[56], hz=1300, bite=0.4))
    P.append(brass(NAMES[57], hz=800, bite=0.35))
    P.append(brass(NAMES[58], hz=450, bite=0.25, wave_color=20))
    P.append(brass(NAMES[59], hz=1600, bite=0.2, mute=1300))
    P.append(brass(NAMES[60], hz=600, bite=0.15, wave_color=40, a=0.08))
    P.append(brass(NAMES[61], hz=1200, bite=0.4, detune=5))
    P.append(brass(NAMES[62], hz=900, res=50, bite=0.5, detune=5, a=0.02))
    P.append(brass(NAMES[63], hz=700, res=40, bite=0.3, detune=5, a=0.08))
    # Reeds
    P.append(reed(NAMES[64], color=50, hz=2400, bp=1500))
    P.append(reed(NAMES[65], color=44, hz=1900, bp=1200))
    P.append(reed(NAMES[66], color=40, hz=1400, bp=900))
    P.append(reed(NAMES[67], color=36, hz=1000, bp=600))
    P.append(reed(NAMES[68], color=20, hz=2600, res=60, bp=1600))
    P.append(reed(NAMES[69], color=24, hz=2000, res=60, bp=1100))
    P.append(reed(NAMES[70], color=26, hz=1300, res=50, bp=700))
    P.append(reed(NAMES[71], wave="Pulse", color=64, hz=1800, res=20, breath=6))
    # Pipes
    P.append(flute(NAMES[72], breath=24, hz=4000, octave=64))
    P.append(flute(NAMES[73], breath=30, hz=3000))
    P.append(flute(NAMES[74], wave="TriSaw", color=64, breath=16, hz=2200))
    P.append(flute(NAMES[75], breath=50, hz=2500, noise_color=30,
                   second=osc("Sine", 16, transpose=76)))
    P.append(flute(NAMES[76], breath=30, hz=1500, noise_color=70))
    P.append(flute(NAMES[77], breath=56, hz=2000, noise_color=50, a=0.1))
    P.append(flute(NAMES[78], breath=4, hz=6000))
    P.append(flute(NAMES[79], wave="TriSaw", color=64, breath=10, hz=1600,
                   second=osc("Sine", 40)))
    # Synth leads
    P.append(lead(NAMES[80], [osc("Pulse", 70, color=64)], hz=4000))
    P.append(lead(NAMES[81], [osc("TriSaw", 50, color=0, detune=61), osc("TriSaw", 50, color=0, detune=67)],
                  hz=3500))
    P.append(lead(NAMES[82], [osc("TriSaw", 70, color=64), osc("Noise", 10, color=0)], hz=3000,
                  a=0.04))
    chiff = lead(NAMES[83], [osc("Pulse", 60, color=50), osc("Noise", 40, color=0)], hz=2500)
    chiff.keys["env2"] = env2(d=0.08, s=0, r=0.05)
    chiff.keys["osc2"]["volume"] = 0
    chiff.mod("env2", 0.4, "osc2.volume")
    P.append(chiff)
    P.append(lead(NAMES[84], [osc("TriSaw", 60, color=0), osc("Pulse", 40, color=40)], hz=3000,
                  drive={"mode": "Arctan", "drive": 64, "amount": 70, "bias": 64}))
    P.append(voice(NAMES[85], formants=(700, 1300), wave="TriSaw", color=0, a=0.03, r=0.2,
                   reverb=40))
    P.append(lead(NAMES[86], [osc("TriSaw", 50, color=0), osc("TriSaw", 40, color=0,
                                                                transpose=71)], hz=3000))
    P.append(lead(NAMES[87], [osc("TriSaw", 60, color=0), osc("Pulse", 30, color=64,
                                                                transpose=76)], hz=2000, res=40))
    # Synth pads
    P.append(pad(NAMES[88], [osc("Sine", 60), osc("Sine", 10, transpose=88),
                             osc("TriSaw", 30, color=64, transpose=76)], hz=3000, a=0.3))
    P.append(pad(NAMES[89], [osc("TriSaw", 40, color=0, detune=60),
                             osc("TriSaw", 40, color=0, detune=68)], hz=900, res=20))
    P.append(pad(NAMES[90], [osc("TriSaw", 40, color=0, detune=60),
                             osc("Pulse", 40, color=50, detune=68)], hz=2000, a=0.05, r=0.6))
    P.append(voice(NAMES[91], formants=(650, 1100), a=0.6, r=1.4, synth=True, reverb=90))
    bowed = pad(NAMES[92], [osc("TriSaw", 40, color=20, detune=61),
                            osc("TriSaw", 40, color=20, detune=67)], hz=1200, a=0.8,
                sweep=(0.3, 30))
    P.append(bowed)
    P.append(pad(NAMES[93], [osc("Pulse", 40, color=30), osc("Sine", 30, ring=True,
                                                            transpose=88)],
                 hz=2400, res=50, sweep=(0.2, 40)))
    P.append(pad(NAMES[94], [osc("TriSaw", 36, color=64, detune=62), osc("Sine", 50, detune=66)],
                 hz=2500, a=1.0, r=2.0, reverb=110))
    P.append(pad(NAMES[95], [osc("TriSaw", 40, color=0, detune=62),
                             osc("TriSaw", 40, color=0, detune=66)], hz=1200, res=50,
                 sweep=(0.12, 70)))
    # Synth effects
    rain = mallet(NAMES[96], ratio=100, index=10, d=1.2, r=0.8,
                  extra=osc("Noise", 6, color=100, transpose=100))
    rain.keys["reverbSend"] = 90
    rain.keys["delaySend"] = 60
    P.append(rain)
    P.append(pad(NAMES[97], [osc("TriSaw", 40, color=0), osc("Sine", 25, transpose=76)],
                 hz=1800, a=0.4, sweep=(0.1, 40)))
    crystal = mallet(NAMES[98], ratio=95, index=8, d=2.0, r=1.0,
                     extra=osc("Sine", 24, transpose=100))
    crystal.keys["reverbSend"] = 90
    crystal.keys["delaySend"] = 50
    P.append(crystal)
    P.append(pad(NAMES[99], [osc("TriSaw", 40, color=30),
                             osc("Noise", 5, color=100, transpose=88)], hz=2000, a=0.2))
    P.append(pad(NAMES[100], [osc("Pulse", 40, color=30), osc("TriSaw", 16, color=0,
                                                             transpose=76)],
                 hz=5000, a=0.05, sweep=(0.3, 30)))
    gob = pad(NAMES[101], [osc("TriSaw", 50, color=20), osc("Sine", 40, ring=True, transpose=76)],
              hz=900, res=80, a=0.8, sweep=(0.4, 60))
    P.append(gob)
    echo = pad(NAMES[102], [osc("Sine", 60), osc("Pulse", 30, color=40, transpose=76)], hz=2500,
               a=0.02, r=1.2)
    echo.keys["delaySend"] = 100
    P.append(echo)
    scifi = pad(NAMES[103], [osc("TriSaw", 50, color=64), osc("Sine", 40, ring=True, transpose=76)], hz=3000,
                res=60, a=0.1, sweep=(2.0, 60))
    P.append(scifi)
    # Ethnic
    P.append(pluck(NAMES[104], wave="Pulse", color=10, hz=3000, d=2.0, r=0.4, res=60, sweep=0.3,
                   osc2=osc("TriSaw", 30, color=0)))
    P.append(pluck(NAMES[105], wave="Pulse", color=20, hz=3500, d=0.8, r=0.2, sweep=0.4))
    P.append(pluck(NAMES[106], wave="TriSaw", color=4, hz=2500, d=0.9, r=0.2, res=40, sweep=0.5))
    P.append(pluck(NAMES[107], wave="TriSaw", color=20, hz=2200, d=1.6, r=0.5, sweep=0.3,
                   osc2=osc("Sine", 40)))
    P.append(mallet(NAMES[108], ratio=76, index=4, d=0.9, r=0.3, fm_decay=0.05,
                    extra=osc("Sine", 30)))
    bag = reed(NAMES[109], wave="Pulse", color=30, hz=2500, res=50, a=0.03, r=0.1)
    bag.keys["osc3"] = osc("TriSaw", 30, color=0, transpose=40)
    P.append(bag)
    P.append(solo_string(NAMES[110], hz=3500, formant=2000, a=0.03))
    P.append(reed(NAMES[111], wave="Pulse", color=16, hz=3000, res=70, bp=1800, a=0.03))
    # Percussive
    P.append(mallet(NAMES[112], ratio=100, index=14, d=1.5, r=0.6, fm_decay=0.6,
                    extra=osc("Sine", 30, transpose=88)))
    P.append(mallet(NAMES[113], ratio=83, index=10, d=0.6, r=0.3, fm_decay=0.2,
                    extra=osc("Sine", 30, transpose=76)))
    steel = mallet(NAMES[114], ratio=76, index=10, d=1.0, r=0.4, fm_decay=0.3,
                   extra=osc("Sine", 30, transpose=83))
    P.append(steel)
    P.append(mallet(NAMES[115], ratio=76, index=5, d=0.4, r=0.1, fm_decay=0.02,
                    extra=osc("Sine", 40, transpose=76)))
    taiko = melodic(NAMES[116], poly=4, d=0.8, s=0, r=0.6, vib=False, reverb=70)
    taiko.keys["osc1"] = osc("Sine", 100)
    taiko.keys["osc2"] = osc("Noise", 30, color=90, transpose=52)
    taiko.keys["env2"] = env2(d=0.1, s=0, r=0.1)
    taiko.mod("env2", 0.1, "osc1.transpose")
    taiko.keys["phaseReset"] = True
    P.append(taiko)
    mtom = melodic(NAMES[117], poly=4, d=0.6, s=0, r=0.4, vib=False, reverb=60)
    mtom.keys["osc1"] = osc("Sine", 100)
    mtom.keys["osc2"] = osc("TriSaw", 20, color=64)
    mtom.keys["env2"] = env2(d=0.15, s=0, r=0.1)
    mtom.mod("env2", 0.06, "osc1.transpose")
    mtom.keys["phaseReset"] = True
    P.append(mtom)
    sdrum = melodic(NAMES[118], poly=4, d=0.5, s=0, r=0.3, vib=False, reverb=40)
    sdrum.keys["osc1"] = osc("TriSaw", 70, color=64)
    sdrum.keys["filter1"] = filt("LowPass", 1500, 60)
    sdrum.keys["env2"] = env2(d=0.08, s=0, r=0.1)
    sdrum.mod("env2", 0.12, "osc1.transpose")
    sdrum.mod("env2", 0.3, "filter1.cutoff")
    sdrum.keys["phaseReset"] = True
    P.append(sdrum)
    rev = melodic(NAMES[119], poly=4, a=1.5, r=0.05, vib=False, reverb=80)
    rev.keys["osc1"] = osc("Noise", 90, color=0)
    rev.keys["filter1"] = filt("HighPass", 3000, 20)
    P.append(rev)
    # Sound effects
    fret = melodic(NAMES[120], poly=4, d=0.12, s=0, r=0.05, vib=False, reverb=30)
    fret.keys["osc1"] = osc("Noise", 90, color=90, transpose=90)
    fret.keys["filter1"] = filt("BandPass", 3000, 60)
    P.append(fret)
    breath = melodic(NAMES[121], poly=4, a=0.1, r=0.3, vib=False, reverb=40)
    breath.keys["osc1"] = osc("Noise", 90, color=40, transpose=80)
    breath.keys["filter1"] = filt("BandPass", 1200, 30)
    P.append(breath)
    shore = melodic(NAMES[122], poly=4, a=1.2, r=2.0, vib=False, reverb=80)
    shore.keys["osc1"] = osc("Noise", 90, color=0)
    shore.keys["filter1"] = filt("LowPass", 1500, 20)
    shore.keys["lfo1"] = {"waveform": "Sine", "rate": lfo_rate(0.12), "polarity": "Bipolar",
                          "amount": 80}
    shore.mod("lfo1", 0.5, "filter1.cutoff")
    shore.mod("lfo1", 0.6, "osc1.volume")
    P.append(shore)
    bird = melodic(NAMES[123], poly=4, a=0.02, r=0.1, vib=False, reverb=50)
    bird.keys["osc1"] = osc("Sine", 90, transpose=88)
    bird.keys["lfo1"] = {"waveform": "Saw", "rate": lfo_rate(9.0), "polarity": "Positive",
                         "amount": 90}
    bird.mod("lfo1", 0.12, "osc1.transpose")
    P.append(bird)
    phone = melodic(NAMES[124], poly=4, r=0.05, vib=False, reverb=20)
    phone.keys["osc1"] = osc("Sine", 60, transpose=88)
    phone.keys["osc2"] = osc("Sine", 60, transpose=92)
    phone.keys["lfo1"] = {"waveform": "Square", "rate": lfo_rate(16.0), "polarity": "Positive",
                          "amount": 127}
    phone.mod("lfo1", -0.9, "env1.gain")
    P.append(phone)
    heli = melodic(NAMES[125], poly=4, a=0.5, r=0.5, vib=False, reverb=30)
    heli.keys["osc1"] = osc("Noise", 100, color=80, transpose=30)
    heli.keys["filter1"] = filt("LowPass", 600, 40)
    heli.keys["lfo1"] = {"waveform": "Saw", "rate": lfo_rate(11.0), "polarity": "Negative",
                         "amount": 100}
    heli.mod("lfo1", 0.9, "osc1.volume")
    P.append(heli)
    clap = melodic(NAMES[126], poly=4, a=0.4, r=1.0, vib=False, reverb=90)
    clap.keys["osc1"] = osc("Noise", 90, color=0)
    clap.keys["filter1"] = filt("BandPass", 2000, 20)
    clap.keys["lfo1"] = {"waveform": "Random", "rate": lfo_rate(30.0), "polarity": "Positive",
                         "amount": 110}
    clap.mod("lfo1", -0.8, "osc1.volume")
    P.append(clap)
    gun = melodic(NAMES[127], poly=4, d=0.6, s=0, r=0.4, vib=False, reverb=90)
    gun.keys["osc1"] = osc("Noise", 100, color=0)
    gun.keys["filter1"] = filt("LowPass", 2500, 10)
    gun.keys["distortion"] = {"mode": "Clip", "drive": 50, "amount": 120, "bias": 64}
    gun.keys["env2"] = env2(d=0.2, s=0)
    gun.mod("env2", 0.3, "filter1.cutoff")
    P.append(gun)
    assert len(P) == 128, len(P)
    return P


# --- The drum kit -------------------------------------------------------------

def drum(name, poly, tail, reverb=30, pan=0, hold=None, sustain=40):
    """A drum voice: full level at once, a fall to the sustain level, then a falling
    sustain that ends the voice by itself (the builder sends no note-offs to drums),
    velocity on the gain, cc7 and pan as for the programs. `tail` is the time in
    which the sustained part falls by 60 dB."""
    p = Patch(name, poly)
    p.keys["pan"] = 1 + pan
    p.keys["env1"] = {"attack": 0, "decay": fall(hold or tail * 0.3), "sustain": sustain,
                      "sustainSlope": slope(-60 / tail), "release": fall(tail * 0.5),
                      "gain": 24}
    p.mod("velocity", 0.8, "env1.gain")
    p.keys["reverbSend"] = reverb
    p.keys["phaseReset"] = True
    return p


# The key source reads (note - 48) x 2, so -0.5 on an oscillator's transpose cancels
# the note's pitch: the oscillator keeps one pitch whatever drum key plays.
FIXED_PITCH = -0.5


def kit():
    K = []
    # The whole kit: a sine body swept down in pitch beside a noise layer. The
    # builder lays the keys out from kicks (lowest notes) through toms, snares, wood
    # and metal to shakers, hats and cymbals (highest), so the note moves the sound
    # from thump to hiss: the body fades and the noise grows, the filters open, and
    # the sustain falls fastest around the hats (a valley: the first entry is
    # clamped at 0 for the high notes, the second lifts the cymbals again).
    k = drum(DRUM_NAMES[0], 12, 0.4, reverb=30, hold=0.06, sustain=30)
    k.keys["voiceTranspose"] = 64
    k.keys["osc1"] = osc("Sine", 110)
    k.keys["osc2"] = osc("Noise", 0, color=0)
    k.keys["filter1"] = filt("LowPass", 300, 10)
    k.keys["filter2"] = filt("HighPass", 40, 10)
    k.keys["routing"] = "Serial"
    k.keys["env2"] = env2(d=0.05, s=0, r=0.05)
    k.mod("env2", 0.15, "osc1.transpose")
    k.mod("key", 0.9, "osc2.volume")
    k.mod("key", -1.0, "osc1.volume")
    k.mod("key", 0.9, "filter1.cutoff")
    k.mod("key", 0.6, "filter2.cutoff")
    # Fitted by least squares to about -56 dB/s for kicks and toms, -90 for snares,
    # -130 for hats and -80 for cymbals, as far as two clamped lines allow.
    k.keys["env1"]["sustainSlope"] = 46
    k.mod("key", -0.65625, "env1.sustainSlope")
    k.mod("key", 0.4375, "env1.sustainSlope")
    K.append(k)
    # Kicks: a sine swept down two octaves into a soft saturation.
    kick = drum(DRUM_NAMES[1], 2, 0.3, reverb=8, hold=0.08)
    kick.keys["voiceTranspose"] = 72
    kick.keys["osc1"] = osc("Sine", 127)
    kick.keys["osc2"] = osc("Noise", 6, color=0)
    kick.keys["filter1"] = filt("LowPass", 3000, 0)
    kick.keys["distortion"] = {"mode": "Arctan", "drive": 44, "amount": 110, "bias": 64}
    kick.keys["env2"] = env2(d=0.06, s=0, r=0.06)
    kick.mod("env2", 0.19, "osc1.transpose")
    kick.keys["bassBoost"] = {"boost": 8}
    K.append(kick)
    # Snares and claps: band-passed noise beside a pitched body; the note sets the
    # body's pitch and, through the key, the body's share.
    sn = drum(DRUM_NAMES[2], 4, 0.3, reverb=40, hold=0.08)
    sn.keys["osc1"] = osc("Noise", 90, color=0)
    sn.keys["osc2"] = osc("Sine", 60, transpose=52)
    sn.keys["filter1"] = filt("BandPass", 3500, 30)
    sn.keys["filter2"] = filt("LowPass", 900, 20)
    sn.keys["routing"] = "Parallel"
    sn.keys["env2"] = env2(d=0.04, s=0, r=0.04)
    sn.mod("env2", 0.1, "osc2.transpose")
    sn.mod("key", -0.3, "osc2.volume")
    sn.keys["distortion"] = {"mode": "Clip", "drive": 40, "amount": 110, "bias": 64}
    K.append(sn)
    # Hi-hats: one voice, so a closed hat cuts an open one. Noise ring-modulated by
    # a fixed high pulse, high-passed; the note sets the length: closed (low note)
    # falls at once, pedal a little later, open (high note) rings.
    hh = drum(DRUM_NAMES[3], 1, 0.2, reverb=20, pan=8, hold=0.03, sustain=30)
    hh.keys["osc1"] = osc("Noise", 110, color=0)
    hh.keys["osc2"] = osc("Pulse", 127, transpose=100, color=40, ring=True)
    # A hat's metal rings down to the low mids, where shakers have nothing.
    hh.keys["filter1"] = filt("HighPass", 2000, 20)
    hh.keys["env1"]["sustainSlope"] = 6
    hh.mod("key", FIXED_PITCH, "osc2.transpose")
    hh.mod("key", 0.6, "env1.sustainSlope")
    K.append(hh)
    # Toms and hand drums: a sine with a short downward sweep, pitched by the note;
    # higher drums ring shorter.
    tom = drum(DRUM_NAMES[4], 6, 0.6, reverb=40, hold=0.15)
    tom.keys["osc1"] = osc("Sine", 110)
    tom.keys["osc2"] = osc("Noise", 14, color=60, transpose=90)
    tom.keys["env2"] = env2(d=0.1, s=0, r=0.1)
    tom.mod("env2", 0.06, "osc1.transpose")
    tom.mod("key", -0.25, "env1.sustainSlope")
    K.append(tom)
    # Cymbals and shakers: noise and a metallic ring-modulated pair of fixed
    # pitches, high-passed. The note sets the length: shakers (low notes) are short,
    # splashes, Chinese cymbals, rides and crashes (high notes) ring longer.
    cy = drum(DRUM_NAMES[5], 4, 2.0, reverb=50, hold=0.1, sustain=40)
    cy.keys["osc1"] = osc("Noise", 90, color=0)
    cy.keys["osc2"] = osc("Pulse", 30, transpose=90, color=52)
    cy.keys["osc3"] = osc("Pulse", 127, transpose=97, color=36, ring=True)
    cy.keys["filter1"] = filt("HighPass", 4500, 20)
    # Shakers (low notes) keep only the hiss above a high corner; crashes and rides
    # (high notes) reach down into the mids.
    cy.mod("key", -0.3, "filter1.cutoff")
    cy.keys["env1"]["sustainSlope"] = 34
    cy.mod("key", FIXED_PITCH, "osc2.transpose")
    cy.mod("key", FIXED_PITCH, "osc3.transpose")
    cy.mod("key", 0.5, "env1.sustainSlope")
    K.append(cy)
    # Wood, metal and bells: a frequency-modulated sine pitched by the note, from
    # clicks and blocks to cowbells, triangles and bells; high notes ring longer and
    # a little softer.
    pc = drum(DRUM_NAMES[6], 6, 0.3, reverb=40, pan=6, hold=0.05)
    pc.keys["osc1"] = osc("Sine", 14, transpose=83)
    pc.keys["osc2"] = osc("FmSine", 100)
    pc.keys["filter1"] = filt("HighPass", 300, 0)
    pc.keys["env2"] = env2(d=0.05, s=0, r=0.05)
    pc.mod("env2", 0.2, "osc1.volume")
    pc.mod("key", 0.2, "env1.sustainSlope")
    pc.mod("key", 0.15, "env1.decay")
    pc.mod("key", -0.3, "env1.gain")
    K.append(pc)
    return K


GLOBALS = """[globals]
# A small room: with every channel at the General MIDI default send, a short note's
# tail sits where common General MIDI players leave it (compare_bank.py measures it).
reverb = { time = 30, highCut = 90, lowCut = 30, inputGain = 34 }
modDelay = { amount = 80, feedback = 84, delayLeft = 60, delayRight = 45, lfoRate = 10, lfoDepth = 2, lfoPhase = 64 }
lowCutMaster = 1
highCutMaster = 127
# A peak limiter with lookahead: whole arrangements at full velocity stay below the
# 16-bit clamp.
compressor = { mode = "Peak", stereo = "Independent", autoGain = false, lookahead = 3, threshold = 86, ratio = 127, attack = 60, release = 100, outputGain = 64 }
"""


def main():
    levels = load_levels()
    tuning = load_tuning()
    out = ["# The General MIDI bank built into minnow-tool. Generated by make_bank.py;",
           "# edit that script and run it again (python3 tools/gm/make_bank.py).",
           "#",
           "# Programs 0..127 are the General MIDI programs. Patches 128..134 are the drum",
           "# kit: 128 plays every drum key on the drum channel when a file leaves too few",
           "# channels free; 129..134 play one family each (kicks, snares, hi-hats, toms,",
           "# cymbals, wood and metal) on channels the file leaves free.",
           "#",
           "# Every patch: voiceTranspose 76 puts MIDI notes at their standard pitch; cc7",
           "# (volume with expression) drives channelVolume; cc3 (MIDI pan) the pan; cc1",
           "# deepens a vibrato; velocity scales envelope 1's gain; cc4 (MIDI reverb",
           "# depth) sets the reverb send, cc5 (chorus depth) the channel's modulated",
           "# delay; cc6 at 127 (all sound off) shortens the release to nothing. Programs:",
           "# the pitch source (bend, range and tuning) moves voiceTranspose; cc2 (channel",
           "# pressure) deepens the vibrato or raises the level.",
           "", GLOBALS]
    for i, p in enumerate(programs()):
        p.trim_db = levels.get(i, 0.0)
        p.tuning = tuning.get(i, {})
        out.append(p.text(i))
    for i, p in enumerate(kit()):
        p.trim_db = levels.get(128 + i, 0.0)
        p.tuning = tuning.get(128 + i, {})
        out.append(p.text(128 + i))
    with open(os.path.join(HERE, "gm_bank.toml"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
