// The fake device, standing in as the platform's device for the output's tests.
#include "tests/audio/fake_ring_device.h"

#include <algorithm>
#include <cstring>

namespace minnow {

namespace testing {

// The one fake instance, which PlatformRingDevice hands to the audio output in place of a real
// device.
FakeRingDevice fakeDevice;

void FakeRingDevice::reset(uint8_t fill) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Records the caller as the test thread; playCursor compares against this id, so reset must
    // run on the test thread before the feeder starts.
    testThread_ = std::this_thread::get_id();
    feederCursor = 0;
    queryCursor = 0;
    createSucceeds = true;
    playSucceeds = true;
    cursorAlwaysLost = false;
    cursorResults_.clear();
    lockResults_.clear();
    locks_.clear();
    events_.clear();
    feederReads_ = 0;
    released_ = false;
    readAfterRelease_ = false;
    // With the default nonzero fill, bytes the output never wrote stay distinguishable from
    // silence it wrote.
    std::memset(ring, fill, sizeof ring);
}

void FakeRingDevice::note(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
}

bool FakeRingDevice::create(void*) {
    note("create");
    // readAfterRelease_ is not cleared here, only by reset, so a read after an earlier release
    // stays recorded.
    released_ = false;
    return createSucceeds;
}

DeviceResult FakeRingDevice::lock(uint32_t offset, uint32_t bytes, RingRegions& regions) {
    DeviceResult result = DeviceResult::ok;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back("lock");
        locks_.push_back({offset, bytes});
        // Every call is logged, including failed ones, and a queued non-ok result returns before
        // regions is touched.
        if (!lockResults_.empty()) {
            result = lockResults_.front();
            lockResults_.pop_front();
        }
    }
    if (result != DeviceResult::ok) {
        return result;
    }
    regions.first = ring + offset;
    // Splits at the ring's end: offset kRingBytes - 4096 with 8192 bytes gives 4096 bytes there
    // and 4096 more from ring[0].
    regions.firstBytes = std::min(bytes, kRingBytes - offset);
    regions.second = bytes > regions.firstBytes ? ring : nullptr;
    regions.secondBytes = bytes - regions.firstBytes;
    return DeviceResult::ok;
}

bool FakeRingDevice::unlock(const RingRegions&) {
    note("unlock");
    return true;
}

bool FakeRingDevice::play() {
    note("play");
    return playSucceeds;
}

DeviceResult FakeRingDevice::playCursor(uint32_t& offset) {
    if (released_) {
        readAfterRelease_ = true;
    }
    // Reads from the test thread never consume queued results or count as feeder reads, so queued
    // failures reach only the feeder.
    const bool fromTest = std::this_thread::get_id() == testThread_;
    if (!fromTest) {
        ++feederReads_;
    }
    // Checked before the queue, so queued results wait while this is set.
    if (cursorAlwaysLost) {
        return DeviceResult::lost;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!fromTest && !cursorResults_.empty()) {
            const DeviceResult result = cursorResults_.front();
            cursorResults_.pop_front();
            if (result != DeviceResult::ok) {
                return result;
            }
        }
    }
    offset = fromTest ? queryCursor.load() : feederCursor.load();
    return DeviceResult::ok;
}

bool FakeRingDevice::restore() {
    note("restore");
    return true;
}

void FakeRingDevice::release() {
    note("release");
    released_ = true;
}

void FakeRingDevice::queueCursorResults(std::vector<DeviceResult> results) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces anything still queued rather than appending.
    cursorResults_.assign(results.begin(), results.end());
}

void FakeRingDevice::queueLockResults(std::vector<DeviceResult> results) {
    std::lock_guard<std::mutex> guard(mutex_);
    lockResults_.assign(results.begin(), results.end());
}

std::vector<LockCall> FakeRingDevice::locks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return locks_;
}

std::vector<std::string> FakeRingDevice::events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

int FakeRingDevice::count(const std::string& event) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

// Little-endian: bytes 0x34, 0x12 give 0x1234; byteOffset + 1 must lie inside the ring.
int16_t FakeRingDevice::sampleAt(uint32_t byteOffset) const {
    return static_cast<int16_t>(static_cast<uint16_t>(ring[byteOffset]) |
                                static_cast<uint16_t>(ring[byteOffset + 1]) << 8);
}

} // namespace testing

RingDevice& PlatformRingDevice() {
    return testing::fakeDevice;
}

} // namespace minnow
