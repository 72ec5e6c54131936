// The play command's feeder allocates nothing: once the session is made and a song
// loaded, Supply (the device's callback) renders, loops, replays a pause and goes
// on after seeks, rebuilds and the render ahead's turns without one allocation.
// This program replaces the global allocation functions with counting ones, which
// count only while the feeder's calls run.
#include "format/song_writer.h"
#include "tests/allocation_counter.h"
#include "tests/tools/tool_fixture.h"
#include "tools/play/play_session.h"

#include <gtest/gtest.h>

namespace minnow {
namespace {

size_t queued = 0;

tool::OutputPort port() {
    tool::OutputPort p;
    p.discard = [](uint32_t keep) -> uint32_t {
        const size_t taken = queued > keep ? queued - keep : 0;
        queued -= taken;
        return static_cast<uint32_t>(taken);
    };
    p.wake = [] {};
    p.playedBytes = [] { return int32_t{0}; };
    p.connected = [] { return true; };
    return p;
}

TEST(SessionAllocation, TheFeederAllocatesNothing) {
    if (!test::AllocationCountingAvailable()) {
        GTEST_SKIP() << "no counting here: the sanitizers' allocators replace these, and other C libraries lack the entry points";
    }
    const std::vector<uint8_t> image = WriteSongImage(testing::testSong());
    SongData louder = testing::testSong();
    louder.channels[3].notes[2].velocity = 127;
    const std::vector<uint8_t> rebuilt = WriteSongImage(louder);
    tool::PlaySession session(port(), 3, 2048);
    session.setLoop(30000, 61111);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    std::vector<float> buffer(2 * 4096);
    long counted = 0;
    // The feeder's requests, counted; the control thread's work between them is not.
    auto feed = [&](size_t frames) {
        for (size_t done = 0; done < frames;) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(1536, frames - done));
            test::StartCountingAllocations();
            session.Supply(buffer.data(), n);
            counted += test::StopCountingAllocations();
            queued = std::min<size_t>(queued + n, 30000);
            done += n;
        }
    };
    feed(100000); // into the loop and round it
    for (int turn = 0; turn < 20; ++turn) {
        session.scoutAhead(std::chrono::milliseconds(2));
        feed(3000);
    }
    session.togglePause();
    feed(5000);
    session.togglePause();
    feed(20000); // the replay of what the pause took back, then new audio
    ASSERT_TRUE(session.seek(5000, nullptr));
    feed(40000);
    ASSERT_TRUE(session.load(rebuilt, std::nullopt, nullptr));
    feed(40000);
    EXPECT_EQ(counted, 0);
}

} // namespace
} // namespace minnow
