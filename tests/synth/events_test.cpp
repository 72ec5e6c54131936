// Event decoding and voice allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "synth/engine.h"
#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::EngineSetup;
using testing::ownedBy;
using testing::renderFrames;
using testing::send;
using testing::sinePatch;

TEST(ProcessEvents, EndByteAloneChangesNothing) {
    EngineSetup setup({sinePatch()});
    send({});
    EXPECT_EQ(ownedBy(0), 0);
    EXPECT_EQ(engine.runningStatus, 0u);
}

TEST(ProcessEvents, ChordTakesTheLowestFreeVoices) {
    EngineSetup setup({sinePatch(4)});
    engine.voiceMap[0] = 5; // voice 0 busy on another channel
    send({0x90, 60, 100, 64, 100, 67, 100, 71, 100});
    for (int v = 1; v <= 4; ++v) {
        EXPECT_EQ(engine.voiceMap[v], 0) << v;
        EXPECT_EQ(engine.voices[v].gate, 1);
    }
    EXPECT_EQ(engine.voices[1].note, 60);
    EXPECT_EQ(engine.voices[4].note, 71);
    EXPECT_EQ(engine.voiceStamp[4], 3u);
    EXPECT_EQ(engine.noteSerial, 4u);
}

TEST(ProcessEvents, ChannelAtItsLimitReusesItsOwnVoices) {
    EngineSetup setup({sinePatch(4)});
    send({0x90, 60, 100, 64, 100, 67, 100, 71, 100});
    // All four gated: the oldest is restarted with the new note.
    send({0x90, 74, 100});
    EXPECT_EQ(engine.voices[0].note, 74);
    EXPECT_EQ(engine.voiceStamp[0], 4u);
    EXPECT_EQ(ownedBy(0), 4);
    // A released voice is taken first, even though it is younger than the others.
    send({0x80, 71, 0});
    send({0x90, 76, 100});
    EXPECT_EQ(engine.voices[3].note, 76);
    EXPECT_EQ(engine.voices[3].gate, 1);
    EXPECT_EQ(ownedBy(0), 4);
}

TEST(ProcessEvents, FullEngineStealsAcrossChannels) {
    std::vector<PatchData> patches(2, sinePatch(32));
    EngineSetup setup(patches);
    for (int v = 0; v < kVoices; ++v) {
        const uint8_t channel = static_cast<uint8_t>(v % 2);
        send({static_cast<uint8_t>(0x90 + channel), static_cast<uint8_t>(30 + v), 100});
    }
    EXPECT_EQ(ownedBy(0) + ownedBy(1), kVoices);
    // Nothing released: the oldest voice of any channel goes to channel 2.
    send({0x92, 100, 100});
    EXPECT_EQ(engine.voiceMap[0], 2);
    EXPECT_EQ(engine.voices[0].note, 100);
    // With releases, the released voice with the smallest stamp, whatever its channel.
    send({0x91, 30 + 7, 0, 30 + 3, 0}); // voices 7 then 3 of channel 1
    send({0x92, 101, 100});
    EXPECT_EQ(engine.voiceMap[3], 2);
    EXPECT_EQ(engine.voices[3].note, 101);
}

TEST(ProcessEvents, VelocityZeroUnderRunningStatusIsANoteOff) {
    EngineSetup setup({sinePatch()});
    send({0x90, 60, 100, 62, 100, 60, 0});
    EXPECT_EQ(engine.voices[0].gate, 0);
    EXPECT_EQ(engine.voices[1].gate, 1);
    // Running status carries into the next buffer.
    send({62, 0});
    EXPECT_EQ(engine.voices[1].gate, 0);
    EXPECT_EQ(engine.voiceMap[1], 0); // released voices stay owned
}

TEST(ProcessEvents, NoteOffReleasesOneMatchingGatedVoiceInIndexOrder) {
    EngineSetup setup({sinePatch()});
    send({0x90, 60, 100, 60, 100});
    send({0x80, 61, 0}); // no voice plays 61
    EXPECT_EQ(engine.voices[0].gate + engine.voices[1].gate, 2);
    send({0x81, 60, 0}); // wrong channel
    EXPECT_EQ(engine.voices[0].gate + engine.voices[1].gate, 2);
    send({0x80, 60, 0});
    EXPECT_EQ(engine.voices[0].gate, 0);
    EXPECT_EQ(engine.voices[1].gate, 1);
    send({0x80, 60, 0});
    EXPECT_EQ(engine.voices[1].gate, 0);
    send({0x80, 60, 0}); // both already released
    EXPECT_EQ(engine.voiceMap[0], 0);
}

TEST(ProcessEvents, ControllersAndPrograms) {
    std::vector<PatchData> patches(3, sinePatch());
    EngineSetup setup(patches);
    send({0xB3, 1, 11, 6, 66, 7, 77, 0, 5, 8, 9, 0xE3, 1, 2});
    const ChannelControls& c = engine.controls[3];
    EXPECT_EQ(c.controller(1), 11);
    EXPECT_EQ(c.controller(6), 66);
    EXPECT_EQ(c.controller(7), 77);
    EXPECT_EQ(c.controller(2), 0); // numbers 0 and 8 and pitch bend changed nothing

    send({0x93, 60, 100});
    send({0xC3, 0}); // the current program: voices stay, controllers 1-6 clear
    EXPECT_EQ(ownedBy(3), 1);
    EXPECT_EQ(c.controller(1), 0);
    EXPECT_EQ(c.controller(6), 0);
    EXPECT_EQ(c.controller(7), 77);

    send({0xC3, 0x82}); // top bit cleared: program 2, and the channel's voices go
    EXPECT_EQ(c.program(), 2);
    EXPECT_EQ(ownedBy(3), 0);

    uint32_t programs[16];
    enginePrograms(programs);
    EXPECT_EQ(programs[3], 2u);
    EXPECT_EQ(programs[0], 0u);
}

TEST(ProcessEvents, StrayDataAfterASystemByteCannotHangTheDecoder) {
    EngineSetup setup({sinePatch()});
    send({0xF8, 1, 2, 3, 0x90, 60, 100, 0xF0, 5});
    EXPECT_EQ(ownedBy(0), 1);
    EXPECT_EQ(engine.runningStatus, 0xF0u);
    send({7, 7, 7}); // data under a system running status: skipped to the end
    EXPECT_EQ(ownedBy(0), 1);
}

TEST(ProcessEvents, DataWithoutAnyStatusStops) {
    EngineSetup setup({sinePatch()});
    send({60, 100, 0x90, 60, 100});
    EXPECT_EQ(ownedBy(0), 0);
}

// The end byte ends decoding wherever it stands, also in place of a data byte: the
// cut-short message is dropped and nothing behind the end byte is read. Each buffer
// is allocated to end exactly at its end byte, so a read past it is a heap overflow
// under AddressSanitizer.
TEST(ProcessEvents, EndByteInsideAMessageEndsTheBuffer) {
    struct Case {
        std::vector<uint8_t> bytes; // without the end byte, which the case appends
        int voices;                 // owned by channel 0 afterwards
        uint8_t controller1;
    };
    const Case cases[] = {
        {{0x90}, 0, 0},                   // note on without data
        {{0x90, 60}, 0, 0},               // note on without velocity
        {{0x90, 60, 100, 62}, 1, 0},      // second note under running status cut short
        {{0xB0, 1}, 0, 0},                // controller without value
        {{0xB0, 1, 33, 1}, 0, 33},        // running-status controller cut short
        {{0xC0}, 0, 0},                   // program change without program
        {{0xE0, 5}, 0, 0},                // pitch bend cut short
        {{0x90, 60, 100, 0x80, 60}, 1, 0}, // note off cut short: the note keeps sounding
    };
    for (const Case& c : cases) {
        EngineSetup setup({sinePatch(8)});
        auto* buffer = new uint8_t[c.bytes.size() + 1];
        std::copy(c.bytes.begin(), c.bytes.end(), buffer);
        buffer[c.bytes.size()] = kEndOfEvents;
        ProcessEvents(buffer);
        delete[] buffer;
        EXPECT_EQ(ownedBy(0), c.voices) << c.bytes.size();
        EXPECT_EQ(engine.controls[0].controller(1), c.controller1) << c.bytes.size();
        for (int v = 0; v < kVoices; ++v) {
            if (engine.voiceMap[v] >= 0) {
                EXPECT_EQ(engine.voices[v].velocity, 100.0f) << "end byte read as velocity";
                EXPECT_EQ(engine.voices[v].gate, 1);
            }
        }
    }
}

TEST(ProcessEvents, PolyphonyZeroDropsTheNote) {
    EngineSetup setup({sinePatch(0)});
    send({0x90, 60, 100});
    EXPECT_EQ(ownedBy(0), 0);
    EXPECT_EQ(engine.noteSerial, 0u);
}

TEST(ProcessEvents, VoiceCountQuery) {
    std::vector<PatchData> patches(1, sinePatch(8));
    EngineSetup setup(patches);
    send({0x90, 60, 100, 62, 100, 0x95, 70, 100});
    uint32_t counts[17];
    engineVoiceCounts(counts);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[5], 1u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(counts[16], 3u);
}

} // namespace
} // namespace minnow
