// The embedding library: the player's render pump and transport over the sound
// device's output, with the frames heard counted for the program.
//
// The library serves the audio output interface (audio/audio_output.h) itself, on
// the device's output, as minnow-tool serves it offline: the player opens it
// through PlayerInit as it always does, and the library puts a callback of its own
// between the device and the render pump, which counts the frames handed to the
// player and notes the one where the song starts (the first rendered while the
// player is not muted) and the one where it stops. The device's play cursor, less
// what the device holds between its cursor and the loudspeaker (ALSA's buffer and
// the sound server's; nothing on DirectSound, whose cursor is where it plays), is
// the frame heard; from that, the song's frame. The device stays open from the
// first MinnowOpen to MinnowClose: PlayerInit opening the output again, as every
// play does to start the song exactly as `render` starts it, keeps it.
#include "embed/minnow.h"

#include "audio/audio_output.h"
#include "audio/device_output.h"
#include "audio/output_lock.h"
#include "embed/heard_frames.h"
#include "format/carried_song.h"
#include "format/packed_song.h"
#include "format/song_check.h"
#include "format/song_decode.h"
#include "player/player.h"
#include "synth/lane_kernels.h"
#include "synth/units/seed.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace minnow {

namespace {

// Audio left queued when the rest is taken back at a play or a stop: 4,096 frames
// (93 ms), twice the first piece the device output refills after taking audio back.
constexpr uint32_t kKeepQueuedFrames = 4096;

struct Embedded {
    std::vector<uint8_t> image; // the open song, unpacked; empty when none is
    std::optional<SongClock> clock;
    std::optional<uint32_t> seed;
    float volume = 1.0f;       // the program's
    float playerVolume = 1.0f; // what the player set
    std::string error;

    // The output as served to the player.
    AudioCallback callback = nullptr;
    void* context = nullptr;
    bool deviceOpen = false;

    // Shared with the feeder thread: under the output's lock.
    uint64_t clientFrames = 0; // handed to the player since the device opened, less those taken back
    bool started = false;      // the song's first frame has been rendered, at startFrame
    bool stopped = false;      // and it was stopped, at stopFrame
    uint64_t startFrame = 0;
    uint64_t stopFrame = 0;
    int64_t lastHeard = INT64_MIN; // what MinnowHeard last said, in client frames: it never goes back
};

Embedded embedded;

// The feeder thread, under the output's lock: the player renders, and the frames
// are counted. Whether the player renders the song is settled for a whole request.
void countingCallback(void* /*context*/, float* destination, uint32_t frames) {
    const bool muted = player.muted.load(std::memory_order_acquire);
    if (!muted && !embedded.started) {
        embedded.started = true;
        embedded.startFrame = embedded.clientFrames;
    } else if (muted && embedded.started && !embedded.stopped) {
        embedded.stopped = true;
        embedded.stopFrame = embedded.clientFrames;
    }
    embedded.callback(embedded.context, destination, frames);
    embedded.clientFrames += frames;
}

void applyVolume() { SetDeviceOutputVolume(embedded.playerVolume * embedded.volume); }



// Takes back the audio queued beyond the next kKeepQueuedFrames; the player is
// muted, so what is taken back is rendered again as silence or as the song's
// start. Under the output's lock.
void takeBackQueued() {
    embedded.clientFrames -= DiscardQueuedAudio(kKeepQueuedFrames);
    if (embedded.stopped) {
        embedded.stopFrame = std::min(embedded.stopFrame, embedded.clientFrames);
    }
}

int fail(std::string message) {
    embedded.error = std::move(message);
    return -1;
}

} // namespace

// ---- the audio output interface, served to the player ----

bool OpenAudioOutput(AudioCallback callback, void* context, void* window) {
    {
        std::lock_guard<OutputMutex> guard(OutputLock());
        embedded.callback = callback;
        embedded.context = context;
    }
    if (!embedded.deviceOpen) {
        embedded.clientFrames = 0;
        embedded.started = false;
        embedded.stopped = false;
        WatchHeardFrames();
        embedded.deviceOpen = OpenDeviceOutput(countingCallback, nullptr, window);
    }
    return embedded.deviceOpen;
}

void CloseAudioOutput() {
    CloseDeviceOutput();
    embedded.deviceOpen = false;
}

void SetOutputVolume(float volume) {
    embedded.playerVolume = volume;
    applyVolume();
}

int32_t GetPlayedBytes() { return GetDevicePlayedBytes(); }

void WakeFeeder() { WakeDeviceFeeder(); }

} // namespace minnow

using namespace minnow;

extern "C" int MinnowOpen(const void* song, size_t size) {
    if (song == nullptr && size > 0) {
        return fail("no song: a null pointer");
    }
    const auto* bytes = static_cast<const uint8_t*>(song);
    std::vector<uint8_t> image;
    try {
        std::string error;
        if (IsPackedSong(bytes, size)) {
            if (!ReadPackedSong(bytes, size, kCarriedImageCapacity, image, error)) {
                return fail(error);
            }
        } else {
            image.assign(bytes, bytes + size);
        }
        SongImageError check;
        if (!CheckSongForPlayback(image.data(), image.size(), check)) {
            return fail("not a song minnow can play: " + check.message());
        }
        embedded.clock.emplace(DecodeSongImage(image.data(), image.size()).song);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for the song");
    }
    laneKernelsUse(kFilterLaneKernels); // the player's choice, and its bits
    PlayerStop();
    PlayerInit(image.data(), nullptr);
    embedded.image.swap(image); // the player reads the new buffer, which moves with the swap
    if (!embedded.deviceOpen) {
        embedded.image.clear();
        embedded.clock.reset();
        return fail("the sound device cannot be opened");
    }
    applyVolume();
    embedded.error.clear();
    return 0;
}

extern "C" int MinnowPlay(void) {
    if (embedded.image.empty()) {
        return fail("no song is open");
    }
    // As `render` starts a song: seeds chosen, the player initialised, then played.
    if (embedded.seed) {
        useFixedSeeds(*embedded.seed);
    } else {
        useVaryingSeeds();
    }
    PlayerInit(embedded.image.data(), nullptr); // mutes it
    RunWithOutputLocked(
        [](void*) {
            takeBackQueued();
            embedded.started = false;
            embedded.stopped = false;
            embedded.lastHeard = INT64_MIN;
        },
        nullptr);
    PlayerPlay();
    WakeFeeder();
    return 0;
}

extern "C" void MinnowStop(void) {
    PlayerStop();
    RunWithOutputLocked(
        [](void*) {
            if (embedded.started && !embedded.stopped) {
                embedded.stopped = true;
                embedded.stopFrame = embedded.clientFrames;
            }
            takeBackQueued();
        },
        nullptr);
    WakeFeeder();
}

extern "C" void MinnowSetVolume(float volume) {
    embedded.volume = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f; // NaN too goes to 0
    applyVolume();
}

extern "C" void MinnowFixSeeds(uint32_t seed) { embedded.seed = seed; }

extern "C" MinnowPosition MinnowHeard(void) {
    MinnowPosition position{0, 0, 0, 0, 0};
    if (!embedded.clock) {
        return position;
    }
    // The device counts bytes in 32 bits; what it has played lies a little behind
    // what was handed to the player, so the difference survives the wrap. What it
    // holds is read after the cursor: a piece it takes in between then counts as
    // not heard, and the position, which never goes back, only waits a moment.
    const int32_t played = GetPlayedBytes();
    const uint32_t held = FramesNotYetHeard();
    std::lock_guard<OutputMutex> guard(OutputLock());
    if (!embedded.started) {
        return position;
    }
    const auto behind = static_cast<int32_t>(static_cast<uint32_t>(embedded.clientFrames * 4) -
                                             static_cast<uint32_t>(played));
    int64_t heard = static_cast<int64_t>(embedded.clientFrames) - behind / 4 - held;
    heard = std::max(heard, embedded.lastHeard);
    embedded.lastHeard = heard;
    bool playing = heard >= static_cast<int64_t>(embedded.startFrame);
    if (embedded.stopped) {
        playing = playing && heard < static_cast<int64_t>(embedded.stopFrame);
        heard = std::min(heard, static_cast<int64_t>(embedded.stopFrame) - 1);
    }
    position.frame = heard - static_cast<int64_t>(embedded.startFrame);
    position.playing = playing ? 1 : 0;
    if (position.frame >= 0) {
        position.tick = embedded.clock->tickAtFrame(static_cast<uint64_t>(position.frame));
        const SongClock::BarBeat at = embedded.clock->barBeatAtTick(position.tick);
        position.bar = at.bar;
        position.beat = at.beat;
    }
    return position;
}

extern "C" void MinnowClose(void) {
    if (embedded.deviceOpen) {
        PlayerStop();
        PlayerClose();
    }
    embedded.image.clear();
    embedded.image.shrink_to_fit();
    embedded.clock.reset();
}

extern "C" const char* MinnowError(void) { return embedded.error.c_str(); }
