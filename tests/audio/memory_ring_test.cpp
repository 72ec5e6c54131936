// The memory ring: what a piece taken from it holds, the cursor, silence for the
// span the feeder holds locked, and a feeder and a device thread running against
// each other (which ThreadSanitizer watches in its build).
#include "audio/memory_ring.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace minnow {
namespace {

constexpr uint32_t kPiece = 1024; // frames, as the Linux device takes them

// Frame f of a lap holds the bytes of `lap * 40000 + f` in both samples.
void writeFrames(RingRegions& regions, uint32_t offset, uint32_t lap) {
    auto put = [&](uint8_t* to, uint32_t bytes, uint32_t from) {
        for (uint32_t i = 0; i < bytes; i += kBytesPerFrame) {
            const uint32_t value = lap * 40000 + (from + i) / kBytesPerFrame;
            std::memcpy(to + i, &value, sizeof value);
        }
    };
    put(regions.first, regions.firstBytes, offset);
    put(regions.second, regions.secondBytes, 0);
}

uint32_t frameValue(const std::vector<uint8_t>& piece, uint32_t frame) {
    uint32_t value = 0;
    std::memcpy(&value, piece.data() + frame * kBytesPerFrame, sizeof value);
    return value;
}

class MemoryRingTest : public ::testing::Test {
  protected:
    void SetUp() override { ring->reset(); }

    std::vector<uint8_t> take(uint32_t frames) {
        std::vector<uint8_t> piece(frames * kBytesPerFrame, 0xEE);
        ring->take(piece.data(), frames);
        return piece;
    }

    std::unique_ptr<MemoryRing> ring = std::make_unique<MemoryRing>();
};

TEST_F(MemoryRingTest, StartsSilentAndCountsWhatIsTakenAcrossLaps) {
    EXPECT_EQ(ring->takenFrames(), 0u);
    for (uint32_t i = 0; i < kRingFrames / kPiece + 3; ++i) {
        const auto piece = take(kPiece);
        ASSERT_EQ(piece, std::vector<uint8_t>(kPiece * kBytesPerFrame, 0)) << i;
    }
    EXPECT_EQ(ring->takenFrames(), kRingFrames + 3 * kPiece);
}

TEST_F(MemoryRingTest, PiecesHoldWhatWasWrittenAndWrapAtTheRingsEnd) {
    RingRegions whole;
    ASSERT_EQ(ring->lock(0, kRingBytes, whole), DeviceResult::ok);
    EXPECT_EQ(whole.firstBytes, kRingBytes);
    EXPECT_EQ(whole.secondBytes, 0u);
    writeFrames(whole, 0, 0);
    ring->unlock();

    take(kRingFrames - 100); // the next piece runs past the end
    const auto piece = take(300);
    for (uint32_t f = 0; f < 300; ++f) {
        ASSERT_EQ(frameValue(piece, f), (kRingFrames - 100 + f) % kRingFrames) << f;
    }
    EXPECT_EQ(ring->takenFrames(), kRingFrames + 200);
}

TEST_F(MemoryRingTest, LockedSpanGoesOutAsSilenceAndTheRestAsWritten) {
    RingRegions whole;
    ring->lock(0, kRingBytes, whole);
    writeFrames(whole, 0, 0);
    ring->unlock();

    struct Case {
        uint32_t lockOffset; // bytes
        uint32_t lockBytes;
    };
    // The piece taken covers frames 0 to 1,023 (bytes 0 to 4,095).
    const Case cases[] = {
        {1000 * 4, 100 * 4},                // inside the piece
        {0, 4096},                          // the piece exactly
        {1020 * 4, 200 * 4},                // over the piece's end
        {(kRingFrames - 10) * 4, 20 * 4},   // over the ring's end into the piece
        {4096, 4096},                       // right after the piece: no effect
        {(kRingFrames - 10) * 4, 10 * 4},   // right before it: no effect
        {2000 * 4, kRingBytes},             // the whole ring, from elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lockOffset);
        ring->reset();
        ring->lock(0, kRingBytes, whole);
        writeFrames(whole, 0, 0);
        ring->unlock();
        RingRegions held;
        ASSERT_EQ(ring->lock(c.lockOffset, c.lockBytes, held), DeviceResult::ok);
        const auto piece = take(kPiece);
        ring->unlock();
        for (uint32_t f = 0; f < kPiece; ++f) {
            const uint32_t at = f * kBytesPerFrame;
            const bool locked = (at + kRingBytes - c.lockOffset) % kRingBytes < c.lockBytes;
            ASSERT_EQ(frameValue(piece, f), locked ? 0u : f) << "frame " << f;
        }
    }
}

TEST_F(MemoryRingTest, LockBeyondTheRingFails) {
    RingRegions regions;
    EXPECT_EQ(ring->lock(kRingBytes, 32, regions), DeviceResult::failed);
    EXPECT_EQ(ring->lock(0, kRingBytes + 4, regions), DeviceResult::failed);
}

// A device thread taking pieces as fast as it can, and a feeder that refills
// behind it, sometimes a whole lap at once so that its span meets the pieces being
// taken. Every frame taken is either written in full by one refill or silent, and
// never torn; ThreadSanitizer sees any byte that both touch unordered.
TEST_F(MemoryRingTest, FeederAndDeviceThreadNeverShareAByte) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0};
    std::thread device([&] {
        std::vector<uint8_t> piece(kPiece * kBytesPerFrame);
        while (!done.load()) {
            ring->take(piece.data(), kPiece);
            for (uint32_t f = 0; f < kPiece; ++f) {
                uint32_t left = 0;
                std::memcpy(&left, piece.data() + f * kBytesPerFrame, sizeof left);
                const uint32_t frameInLap = left % 40000;
                if (left != 0 && frameInLap != (ring->takenFrames() - kPiece + f) % kRingFrames) {
                    torn.fetch_add(1);
                }
            }
        }
    });
    uint32_t writePosition = 0;
    for (uint32_t lap = 1; lap <= 3000; ++lap) {
        const auto cursor = static_cast<uint32_t>(ring->takenFrames() % kRingFrames) * kBytesPerFrame;
        uint32_t bytes = (cursor + kRingBytes - writePosition) % kRingBytes;
        if (lap % 7 == 0) {
            bytes = kRingBytes; // a whole lap: meets whatever is being taken
        }
        RingRegions regions;
        ASSERT_EQ(ring->lock(writePosition, bytes, regions), DeviceResult::ok);
        writeFrames(regions, writePosition, lap);
        ring->unlock();
        writePosition = (writePosition + bytes) % kRingBytes;
        std::this_thread::yield();
    }
    done = true;
    device.join();
    EXPECT_EQ(torn.load(), 0u);
}

} // namespace
} // namespace minnow
