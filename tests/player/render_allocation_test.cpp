// Once PlayerInit has run, playing allocates nothing: the render pump, the sequencer
// and the engine work in static memory. This program replaces the global allocation
// functions with counting ones and renders the embedded song through the player, as
// the feeder thread would, on every render path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "player/player.h"
#include "tests/allocation_counter.h"
#include "song/embedded_song.h"
#include "synth/units/seed.h"
#include "synth/voice_lanes.h"
#include "tools/render/offline_output.h"

namespace minnow {
namespace {

TEST(RenderAllocation, CountingWorks) {
    if (!test::AllocationCountingAvailable()) {
        GTEST_SKIP() << "no counting here: the sanitizers' allocators replace these, and other C libraries lack the entry points";
    }
    // Stored where the compiler must keep them: it may otherwise leave out an
    // allocation whose memory nothing uses.
    static void* volatile kept[2];
    test::StartCountingAllocations();
    auto* p = new std::vector<int>(100);
    void* q = std::malloc(10);
    kept[0] = p;
    kept[1] = q;
    const long counted = test::StopCountingAllocations();
    delete static_cast<std::vector<int>*>(kept[0]);
    std::free(kept[1]);
    EXPECT_GE(counted, 3);
}

TEST(RenderAllocation, PlayingAllocatesNothingAfterPlayerInit) {
    if (!test::AllocationCountingAvailable()) {
        GTEST_SKIP() << "no counting here: the sanitizers' allocators replace these, and other C libraries lack the entry points";
    }
    const RenderPath saved = renderPath();
    std::vector<float> buffer(2 * 4096);
    for (int p = 0; p < kRenderPathCount; ++p) {
        if (!renderPathSet(static_cast<RenderPath>(p))) {
            continue;
        }
        useFixedSeeds(1);
        PlayerInit(kEmbeddedSong, nullptr);
        const tool::OfflineOutput& output = tool::GetOfflineOutput();
        ASSERT_TRUE(output.open);
        PlayerPlay();
        test::StartCountingAllocations();
        // Forty seconds of the song in requests of every size the device may ask.
        uint32_t request = 8;
        for (uint64_t done = 0; done < 40ull * 44100;) {
            output.callback(output.context, buffer.data(), request);
            done += request;
            request = (request * 5 % 4000 / 8 + 1) * 8; // multiples of 8, as the device asks
        }
        const long counted = test::StopCountingAllocations();
        PlayerStop();
        PlayerClose();
        EXPECT_EQ(counted, 0) << "render path " << p;
    }
    renderPathSet(saved);
}

} // namespace
} // namespace minnow
