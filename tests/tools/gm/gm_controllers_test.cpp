// The controllers of General MIDI files, heard through the whole path a file takes
// (builder, song image, player, synthesizer): bends at their range and tuning, the
// reverb depth, the channel mode messages, channel pressure and the system messages.
#include "tools/gm/gm_check.h"
#include "tools/gm/gm_song.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace minnow {
namespace {

using tool::MidiChannelEvent;
using tool::MidiFile;

constexpr double kPitchCents = 3.0;
constexpr int kOrgan = 16; // drawbar organ: a steady pitch and level while held
constexpr int kPad = 89;   // warm pad: a long release

MidiChannelEvent ev(double seconds, uint8_t status, uint8_t first, uint8_t second = 0) {
    MidiChannelEvent e;
    e.tick = static_cast<uint32_t>(std::lround(seconds * 1000.0)); // 1 ms a tick
    e.status = status;
    e.first = first;
    e.second = second;
    return e;
}

// `events` on channel 0 after a program change to `program`, in this order.
tool::RenderedSound play(int program, std::vector<MidiChannelEvent> events, double seconds,
                         bool dry = true) {
    MidiFile midi;
    midi.format = 0;
    midi.tracks = 1;
    midi.ticksPerQuarter = 500;
    midi.events.push_back(ev(0, 0xC0, static_cast<uint8_t>(program)));
    midi.events.insert(midi.events.end(), events.begin(), events.end());
    std::stable_sort(midi.events.begin(), midi.events.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    return tool::RenderGmMidi(midi, seconds, dry);
}

double levelDb(const tool::RenderedSound& s, double from, double to) {
    return 20.0 * std::log10(tool::Rms(tool::MonoSection(s.stereo, from, to)) + 1e-30);
}

std::vector<MidiChannelEvent> rpn(double at, uint8_t number, uint8_t coarse, int fine = -1) {
    std::vector<MidiChannelEvent> out = {ev(at, 0xB0, 101, 0), ev(at, 0xB0, 100, number),
                                         ev(at, 0xB0, 6, coarse)};
    if (fine >= 0) {
        out.push_back(ev(at, 0xB0, 38, static_cast<uint8_t>(fine)));
    }
    return out;
}

TEST(GmControllers, BentNotesSoundAtTheBendTimesItsRangePlusTheTuning) {
    struct Case {
        const char* what;
        std::vector<MidiChannelEvent> setup; // before the note, or while it is held
        double cents;
    };
    auto with = [](std::vector<MidiChannelEvent> a, std::vector<MidiChannelEvent> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"no bend", {}, 0.0},
        {"up, default range", {ev(0, 0xE0, 127, 127)}, 200.0},
        {"down, default range", {ev(0, 0xE0, 0, 0)}, -200.0},
        {"a quarter down", {ev(0, 0xE0, 0, 32)}, -100.0},
        {"up, range 12", with(rpn(0, 0, 12), {ev(0, 0xE0, 127, 127)}), 1200.0},
        {"half up, range 24", with(rpn(0, 0, 24), {ev(0, 0xE0, 0, 96)}), 1200.0},
        {"up, range 5 semitones 50 cents", with(rpn(0, 0, 5, 50), {ev(0, 0xE0, 127, 127)}), 550.0},
        {"coarse tuning -3", rpn(0, 2, 61), -300.0},
        {"fine tuning -50 cents", rpn(0, 1, 32, 0), -50.0},
        {"range 7, then entries after the null parameter",
         with(with(rpn(0, 0, 7), {ev(0, 0xB0, 101, 127), ev(0, 0xB0, 100, 127),
                                  ev(0, 0xB0, 6, 1)}),
              {ev(0, 0xE0, 127, 127)}),
         700.0},
        {"bent while held", {ev(0.15, 0xE0, 0, 96)}, 100.0},
    };
    const double hz = 440.0 * std::pow(2.0, (60 - 69) / 12.0);
    for (const Case& c : cases) {
        std::vector<MidiChannelEvent> events = c.setup;
        events.push_back(ev(0, 0x90, 60, 100));
        events.push_back(ev(1.0, 0x80, 60));
        const tool::RenderedSound s = play(kOrgan, events, 1.0);
        const double measured = tool::EstimatePitch(tool::MonoSection(s.stereo, 0.3, 0.7));
        int octaves = 0;
        const double off = tool::CentsFrom(measured, hz * std::pow(2.0, c.cents / 1200.0), &octaves);
        EXPECT_EQ(octaves, 0) << c.what << ": " << measured << " Hz";
        EXPECT_LE(std::fabs(off), kPitchCents) << c.what << ": " << measured << " Hz";
    }
}

TEST(GmControllers, ReverbDepthZeroLeavesNoTailAndFullDepthALongOne) {
    auto tail = [](int depth) {
        std::vector<MidiChannelEvent> events;
        if (depth >= 0) {
            events.push_back(ev(0, 0xB0, 91, static_cast<uint8_t>(depth)));
        }
        events.push_back(ev(0, 0x90, 60, 110));
        events.push_back(ev(0.1, 0x80, 60));
        return levelDb(play(kOrgan, events, 2.0, false), 0.8, 1.6);
    };
    const double none = tail(0), standard = tail(-1), full = tail(127);
    SCOPED_TRACE("tails: " + std::to_string(none) + ", " + std::to_string(standard) + ", " +
                 std::to_string(full) + " dB");
    EXPECT_LT(none, -100.0); // the organ's own release is long over: nothing is left
    // The default room is a small one (its tail follows common General MIDI players'),
    // so what is left of it here is faint, but far above nothing.
    EXPECT_GT(standard, none + 20.0);
    EXPECT_GT(full, standard + 6.0); // 127 against the default 40: three times the send
}

TEST(GmControllers, AllSoundOffSilencesWhatThePedalHoldsAndAllNotesOffDoesNot) {
    auto after = [](uint8_t mode) {
        const tool::RenderedSound s = play(kPad, {ev(0, 0xB0, 64, 127), ev(0, 0x90, 60, 100),
                                                  ev(0.5, 0xB0, mode, 0), ev(1.5, 0x80, 60)},
                                           1.0);
        return levelDb(s, 0.6, 0.8) - levelDb(s, 0.3, 0.5);
    };
    EXPECT_GT(after(123), -3.0); // the pedal keeps the note
    EXPECT_LT(after(120), -60.0);
}

TEST(GmControllers, ChannelPressureMakesAnOrganLouder) {
    const tool::RenderedSound s =
        play(kOrgan, {ev(0, 0x90, 60, 100), ev(0.5, 0xD0, 127), ev(1.0, 0x80, 60)}, 1.0);
    EXPECT_GT(levelDb(s, 0.6, 0.9) - levelDb(s, 0.2, 0.45), 2.0);
}

TEST(GmControllers, MasterVolumeFollowsTheVolumeCurveUntilGeneralMidiOn) {
    const tool::RenderedSound s =
        play(kOrgan, {ev(0, 0x90, 60, 100), ev(0.45, tool::kSystemMessage, tool::kMasterVolume, 64),
                      ev(1.0, tool::kSystemMessage, tool::kGeneralMidiOn, 0),
                      ev(1.05, 0xC0, kOrgan), // System On went back to program 0
                      ev(1.1, 0x90, 60, 100), ev(2.0, 0x80, 60)},
             2.0);
    const double full = levelDb(s, 0.2, 0.4);
    // The volume slot goes from 79 to 20 (half the master volume: a quarter of the gain).
    EXPECT_NEAR(levelDb(s, 0.6, 0.9) - full, 20.0 * std::log10(20.0 / 79.0), 0.5);
    EXPECT_NEAR(levelDb(s, 1.4, 1.8) - full, 0.0, 1.0); // the organ's chorus sways a little
}

} // namespace
} // namespace minnow
