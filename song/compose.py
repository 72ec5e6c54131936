#!/usr/bin/env python3
"""Writes the arrangement of "Nightglass" as a Standard MIDI File (format 1).

The score below is the song's source: sections, chords, grooves and melodies in
plain Python. Running this script regenerates song/nightglass.mid, which a
musician can open in any sequencer; `minnow-tool build` turns that file and
song/nightglass.toml into the song image the player carries.

    python3 song/compose.py [OUT.mid]
"""
import struct
import sys

TICKS_PER_QUARTER = 128
TEMPO = 371519  # microseconds per quarter note, about 161.5 beats per minute
BAR = 4 * TICKS_PER_QUARTER
SIXTEENTH = TICKS_PER_QUARTER // 4

# Channels; each plays the program with its own number.
KICK, SNARE, HAT, CRASH, BASS, PAD, ARP, LEAD, BELL, PLUCK, GLASS, REESE, RISER, TOM = range(14)
NAMES = ["Kick", "Snare", "Hat", "Open hat", "Bass", "Pad", "Arp", "Lead", "Bell",
         "Pluck", "Glass", "Reese", "Riser", "Tom"]

# Sections, in bars.
INTRO, BUILD, MAIN_A, BREAK, MAIN_B, OUTRO, END = 0, 12, 20, 44, 60, 92, 104
# The break's last four bars build again into the second main part.
LIFT = MAIN_B - 4

# Two chord cycles of eight bars, a chord every two bars: (bass root, pad voicing).
CYCLE_1 = [(33, [57, 60, 64, 71]),   # A minor 9
           (29, [53, 57, 60, 64]),   # F major 7
           (36, [55, 60, 64, 71]),   # C major 7
           (31, [55, 59, 62, 64])]   # G 6
CYCLE_2 = [(38, [53, 57, 62, 64]),   # D minor 9
           (33, [57, 60, 64, 71]),   # A minor 9
           (29, [53, 57, 60, 64]),   # F major 7
           (28, [52, 56, 59, 62])]   # E 7

# Melodies: per bar, (start in 16ths, length in 16ths, note).
LEAD_1 = [
    [(0, 6, 76), (6, 2, 74), (8, 4, 72), (12, 2, 71), (14, 2, 72)],
    [(0, 8, 69), (10, 2, 76), (12, 4, 79)],
    [(0, 6, 81), (6, 2, 79), (8, 4, 76), (12, 4, 72)],
    [(0, 4, 74), (4, 4, 76), (8, 8, 72)],
    [(0, 6, 79), (6, 2, 76), (8, 2, 74), (10, 2, 76), (12, 4, 79)],
    [(0, 8, 83), (8, 4, 81), (12, 4, 79)],
    [(0, 6, 76), (6, 2, 74), (8, 4, 71), (12, 4, 74)],
    [(0, 12, 76)],
]
LEAD_1_ANSWER = LEAD_1[:7] + [[(0, 4, 76), (4, 4, 79), (8, 8, 81)]]
LEAD_2 = [
    [(0, 6, 77), (6, 2, 76), (8, 4, 74), (12, 4, 69)],
    [(0, 4, 72), (4, 4, 74), (8, 8, 76)],
    [(0, 6, 76), (6, 2, 79), (8, 4, 81), (12, 4, 79)],
    [(0, 12, 76), (12, 4, 74)],
    [(0, 6, 72), (6, 2, 74), (8, 4, 76), (12, 4, 77)],
    [(0, 4, 79), (4, 4, 81), (8, 8, 84)],
    [(0, 6, 83), (6, 2, 81), (8, 8, 80)],
    [(0, 4, 83), (4, 4, 80), (8, 8, 76)],
]


class Track:
    def __init__(self, name, channel=None):
        self.name = name
        self.channel = channel
        self.events = []  # (tick, order, bytes); offs sort before ons on a tick

    def note(self, tick, length, pitch, velocity):
        velocity = max(1, min(127, int(velocity)))
        self.events.append((tick, 1, bytes([0x90 | self.channel, pitch, velocity])))
        self.events.append((tick + length, 0, bytes([0x80 | self.channel, pitch, 64])))

    def control(self, tick, number, value):
        value = max(0, min(127, int(round(value))))
        self.events.append((tick, 0, bytes([0xB0 | self.channel, number, value])))

    def sweep(self, start, end, number, first, last, step=SIXTEENTH * 2):
        """A controller moving in a straight line from `first` to `last`."""
        previous = None
        for tick in range(start, end + 1, step):
            value = int(round(first + (last - first) * (tick - start) / max(1, end - start)))
            if value != previous:
                self.control(tick, number, value)
                previous = value

    def program(self, tick, number):
        self.events.append((tick, 0, bytes([0xC0 | self.channel, number])))

    def encode(self):
        data = bytearray(meta(0x03, self.name.encode()))
        status = None
        now = 0
        for tick, _, message in sorted(self.events, key=lambda e: (e[0], e[1])):
            data += varlen(tick - now)
            now = tick
            if message[0] == status:  # running status
                data += message[1:]
            else:
                data += message
                status = message[0]
        data += varlen(0) + b"\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def meta(kind, payload):
    return varlen(0) + bytes([0xFF, kind]) + varlen(len(payload)) + payload


def bar(n):
    return n * BAR


def chord_at(cycle, n):
    """The chord of bar n within an eight-bar cycle."""
    return cycle[(n % 8) // 2]


def cycle_for(n):
    # The second half of each main part and the break move to the second cycle.
    if MAIN_A + 16 <= n < BREAK or BREAK + 8 <= n < MAIN_B or MAIN_B + 16 <= n < OUTRO:
        return CYCLE_2
    return CYCLE_1


def compose():
    tracks = [Track(NAMES[ch], ch) for ch in range(14)]
    for ch, track in enumerate(tracks):
        track.program(0, ch)
    kick, snare, hat, crash, bass, pad, arp, lead, bell, pluck, glass, reese, riser, tom = tracks

    for n in range(INTRO, END):
        t = bar(n)
        root, voicing = chord_at(cycle_for(n), n)
        in_main = MAIN_A <= n < BREAK or MAIN_B <= n < OUTRO
        phrase_end = n % 8 == 7

        # Pad: every section, a chord every two bars; the last chord rings out.
        if n % 2 == 0 and n < END - 4:
            for i, pitch in enumerate(voicing):
                pad.note(t + i * 6, 2 * BAR - 24, pitch, 70 if in_main else 82)
        # Glass: a high shimmer on the chord's top notes in the quiet sections.
        if n % 2 == 0 and (n < BUILD or BREAK <= n < LIFT - 2 or n >= OUTRO) and n < END - 4:
            glass.note(t, 2 * BAR - 16, voicing[-1] + 12, 60)
            glass.note(t + BAR, BAR - 16, voicing[1] + 24, 50)

        # Arp: sixteenths over the chord from the fifth bar on, out in the break's start.
        if (INTRO + 4 <= n < BREAK) or (BREAK + 8 <= n < OUTRO + 8):
            tones = voicing + [p + 12 for p in voicing]
            order = [0, 2, 4, 1, 3, 5, 7, 6]
            for s in range(16):
                pitch = tones[order[s % 8]]
                arp.note(t + s * SIXTEENTH, SIXTEENTH - 6, pitch, 96 if s % 4 == 0 else 72)

        # Bass: a syncopated line from the build on; long notes in the break.
        if BUILD <= n < BREAK or MAIN_B - 4 <= n < END - 4:
            # In the lift's last two bars the line climbs an octave under the riser.
            climb = 12 if LIFT + 2 <= n < MAIN_B else 0
            for start, length, octave, velocity in [(0, 5, 0, 112), (6, 2, 0, 90),
                                                    (8, 3, 12, 100), (11, 2, 0, 84),
                                                    (14, 2, 12, 92)]:
                bass.note(t + start * SIXTEENTH, length * SIXTEENTH - 8, root + octave + climb,
                          velocity)
        elif BREAK <= n < MAIN_B - 4 and n % 2 == 0:
            bass.note(t, 2 * BAR - 32, root, 96)

        # Reese: a growling octave under the second main part.
        if (MAIN_B + 8 <= n < OUTRO and n % 2 == 0) or n in (MAIN_A, MAIN_B):
            reese.note(t, 2 * BAR - 40, root + 24, 100)

        # Pluck: off-beat stabs of the chord's middle notes.
        if BUILD + 4 <= n < BREAK or MAIN_B <= n < OUTRO + 4:
            for s in (2, 6, 10, 14):
                for pitch in voicing[1:3]:
                    pluck.note(t + s * SIXTEENTH, SIXTEENTH * 2 - 10, pitch + 12, 80)

        # Lead: the melody over the main parts, the answer phrase on repeats.
        if in_main:
            offset = (n - (MAIN_A if n < BREAK else MAIN_B)) % 8
            block = (n - (MAIN_A if n < BREAK else MAIN_B)) // 8
            if cycle_for(n) is CYCLE_2:
                melody = LEAD_2
            else:
                melody = LEAD_1_ANSWER if block % 2 else LEAD_1
            lift = 12 if n >= MAIN_B + 24 else 0
            for start, length, pitch in melody[offset]:
                lead.note(t + start * SIXTEENTH, length * SIXTEENTH - 8, pitch + lift, 100)

        # Bell: a slow counter-line in the break and under the second main part.
        if BREAK <= n < MAIN_B or MAIN_B + 8 <= n < OUTRO + 8:
            for s, index in ((0, 3), (6, 2), (10, 1)):
                bell.note(t + s * SIXTEENTH, 6 * SIXTEENTH, voicing[index] + 24, 84 if s == 0 else 64)

        # Drums.
        if in_main or MAIN_B - 4 <= n < MAIN_B:
            for s in (0, 10):
                kick.note(t + s * SIXTEENTH, SIXTEENTH * 2, 36, 120)
            for s in (4, 12):
                snare.note(t + s * SIXTEENTH, SIXTEENTH * 2, 38, 110)
        elif BUILD <= n < MAIN_A or OUTRO <= n < OUTRO + 8:
            for s in (0, 8):
                kick.note(t + s * SIXTEENTH, SIXTEENTH * 2, 36, 116)
        if BUILD <= n < BREAK or BREAK + 8 <= n < OUTRO + 8:
            step = 1 if (in_main or n >= BUILD + 4 and n < MAIN_A or n >= LIFT) else 2
            for s in range(0, 16, step):
                accent = (110, 50, 75, 50)[s % 4]
                hat.note(t + s * SIXTEENTH, SIXTEENTH - 4, 42, accent)
        if in_main:
            crash.note(t + 14 * SIXTEENTH, 2 * SIXTEENTH, 46, 70)  # open hat before the bar
        if n in (MAIN_A, MAIN_B, MAIN_B + 16, OUTRO):
            crash.note(t, 3 * BAR, 49, 110)  # crash into each section

        # Fills and rolls at the ends of phrases and into each section.
        if phrase_end and (in_main or BUILD <= n < MAIN_A):
            for i, s in enumerate((12, 13, 14, 15)):
                tom.note(t + s * SIXTEENTH, SIXTEENTH, 50 - 3 * i, 90 + 8 * i)
        if n in (MAIN_A - 1, MAIN_B - 1):
            for s in range(16):
                snare.note(t + s * SIXTEENTH, SIXTEENTH - 4, 38, 50 + 4 * s)

        # Risers: two bars of noise sweeping up into each section.
        if n in (BUILD - 2, MAIN_A - 2, MAIN_B - 2):
            riser.note(t, 2 * BAR - 16, 60, 100)

    # The final chord, held and left to ring out through the reverb and the echo.
    last = bar(END - 4)
    # The pad keeps four notes, so the chord before rings into it on the other four of
    # its eight voices; the glass carries the top E beside its B.
    for i, pitch in enumerate([45, 57, 60, 64, 71]):
        (pad if i > 0 else bass).note(last + i * 10, 3 * BAR, pitch, 90)
    bell.note(last, 2 * BAR, 88, 90)
    glass.note(last, 3 * BAR, 83, 60)
    glass.note(last + 50, 3 * BAR, 76, 60)
    crash.note(last, 3 * BAR, 49, 100)
    kick.note(last, SIXTEENTH * 2, 36, 120)

    # Controllers 1 to 3: filter sweeps and sends; controller 7 shapes the form.
    arp.sweep(bar(INTRO + 4), bar(BUILD + 6), 1, 12, 100)
    arp.sweep(bar(BREAK + 8), bar(MAIN_B), 1, 20, 100)
    glass.sweep(bar(INTRO), bar(BUILD), 1, 30, 90, step=BAR // 2)
    glass.sweep(bar(BREAK), bar(MAIN_B), 1, 40, 110, step=BAR // 2)
    pad.control(0, 2, 30)
    pad.sweep(bar(BREAK), bar(BREAK + 8), 2, 30, 100, step=BAR // 4)
    pad.sweep(bar(LIFT), bar(MAIN_B) - BAR // 4, 2, 10, 100, step=BAR // 4)
    pad.control(bar(MAIN_B + 2), 2, 30)

    # Controller 7 (the volume) and the bass's controller 1 (which darkens it) tell the
    # form. The builds: the bass, kick and hats come in low and dark and rise over
    # their bars into the drop, the pad opening with them.
    for start, end in ((BUILD, MAIN_A), (LIFT, MAIN_B)):
        low = 72 if start == BUILD else 56  # the lift starts from the quiet break
        bass.sweep(bar(start), bar(end) - SIXTEENTH * 2, 7, low, 127, step=SIXTEENTH * 2)
        # The short lift opens the bass sooner, ahead of its lower second chord.
        opened = end - 1 if start == LIFT else end
        bass.sweep(bar(start), bar(opened) - SIXTEENTH * 2, 1, 110, 0, step=BAR // 4)
        kick.sweep(bar(start), bar(end) - BAR // 4, 7, low, 127, step=BAR // 4)
        hat.sweep(bar(start), bar(end) - BAR // 4, 7, 24, 127, step=BAR // 4)
    pad.sweep(bar(BUILD), bar(MAIN_A) - BAR // 4, 2, 0, 60, step=BAR // 4)
    pad.control(bar(MAIN_A + 2), 2, 30)
    arp.sweep(bar(LIFT), bar(MAIN_B) - BAR // 4, 7, 48, 127, step=BAR // 4)
    pad.sweep(bar(LIFT), bar(MAIN_B) - BAR // 4, 7, 92, 127, step=BAR // 4)
    # The drops: the first two bars of each main part play at full strength, then the
    # band settles a little below them, so the drops stay the loudest moments.
    for first in (MAIN_A, MAIN_B):
        for track, level in ((bass, 88), (reese, 76), (lead, 96), (pad, 108), (pluck, 108),
                             (arp, 108), (hat, 108)):
            if first == MAIN_B or track is not reese:
                track.control(bar(first), 7, 127)
                track.control(bar(first + 2), 7, level)
    lead.control(bar(MAIN_B + 24), 7, 88)  # the melody an octave up needs less level
    # The break: the bass drops back and darkens, the pad steps down, and the arp and
    # hats come back quietly, so the pad, bell and glass speak.
    bass.control(bar(BREAK), 7, 40)
    bass.control(bar(BREAK), 1, 110)
    pad.control(bar(BREAK), 7, 92)
    for track in (arp, hat):
        track.control(bar(BREAK), 7, 48)
    # The glass's long tails would keep the start of each build bright: they fade.
    for start, end in ((BUILD - 1, BUILD), (LIFT - 3, LIFT)):
        glass.sweep(bar(start), bar(end), 7, 127, 0, step=BAR // 4)
    glass.control(bar(BREAK), 7, 127)
    glass.control(bar(OUTRO), 7, 127)
    for track, low, high in ((bell, 40, 110), (lead, 30, 90)):
        track.control(0, 3, low)
        track.control(bar(BREAK), 3, high)
        track.control(bar(MAIN_B), 3, low)
        track.control(bar(OUTRO), 3, high)
    for track in (hat, arp, pluck):  # from the level the main part left them at
        track.sweep(bar(OUTRO + 2), bar(OUTRO + 8), 7, 108, 0, step=BAR // 4)
    return tracks


def write(path):
    tracks = compose()
    conductor = bytearray(meta(0x03, b"Nightglass"))
    conductor += meta(0x51, TEMPO.to_bytes(3, "big"))
    conductor += meta(0x58, bytes([4, 2, 24, 8]))  # 4/4
    conductor += varlen(0) + b"\xff\x2f\x00"
    chunks = [b"MTrk" + struct.pack(">I", len(conductor)) + bytes(conductor)]
    chunks += [t.encode() for t in tracks]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), TICKS_PER_QUARTER)
    with open(path, "wb") as f:
        f.write(header + b"".join(chunks))


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else "song/nightglass.mid")
