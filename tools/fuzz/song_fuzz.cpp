// Any bytes as a song file: the checks must reject what the player cannot play
// safely, and whatever they accept must decode, print as a patch file that reads
// back to the same patches, and play the start of the song without a fault.
#include "format/song_check.h"
#include "format/song_decode.h"
#include "tools/cli/info.h"
#include "tools/compose/patch_text.h"
#include "tools/render/render.h"

#include <cstdlib>
#include <vector>

using namespace minnow;

namespace {
constexpr uint64_t kRenderFrames = 128 + 77;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the input's size, so a read past the end is caught.
    const std::vector<uint8_t> image(data, data + size);
    SongImageError error;
    if (!CheckSongForPlayback(image.data(), image.size(), error)) {
        return 0;
    }
    const DecodedSong song = DecodeSongImage(image.data(), image.size());
    const tool::PatchSet back =
        tool::ParsePatchText(tool::SongInfo(image.data(), image.size(), "fuzz"));
    if (back.globals != song.song.globalSettings ||
        WritePatchBank(back.patches) !=
            WritePatchBank(tool::DecodePatchBank(song.song.patchBank.data()))) {
        std::abort();
    }
    // Playback reaches the synthesizer with the song's patches, settings and first
    // events: one control block of 128 frames and part of the next, in requests that
    // straddle the block boundary. Longer renders only repeat the same code over more
    // samples; the reverb alone made most of the time of each input at 589 frames.
    tool::RenderSong(image.data(), kRenderFrames, 160, 1u, [](const float*, uint32_t) {});
    return 0;
}
