// The console front end: everything the console thread does while the audio
// output's feeder thread plays. The same on every platform; the console's own
// services come from player_console.h.
#include "app/front_end.h"

#include "app/player_console.h"
#include "player/player.h"
#include "song/carried_song.h"
#include "synth/units/seed.h"

#include <cstring>

#ifndef MINNOW_VERSION
#define MINNOW_VERSION "0"
#endif

namespace minnow {

namespace {

// The program's own banner lines; the song's follow them.
constexpr const char* kBanner[] = {
    "\nminnow " MINNOW_VERSION " - a tiny software-synthesizer music player\n",
    "code and synthesizer: the minnow developers\n",
};
constexpr const char* kPrompt = "\n\npress ESC to quit\n";

} // namespace

void RunPlayerProgram() {
    const CarriedSongHeader& song = ProgramSongHeader();
    if (song.fixedSeed != 0) {
        // A reproducible program: every run renders the same samples, so a
        // recording of it can be compared with an offline render bit for bit.
        useFixedSeeds(song.seed);
    }
    OpenPlayerConsole();
    for (const char* text : kBanner) {
        PrintText(text);
    }
    const char* text = CarriedBanner(song);
    for (int i = 0; i < kCarriedBannerTexts; ++i) {
        PrintText(text);
        text += std::strlen(text) + 1;
    }
    PlayerInit(UnpackCarriedSong(reinterpret_cast<const uint8_t*>(text), song.imageSize),
               PlayerWindow());
    PlayerPlay();
    PrintText(kPrompt);
    // Every 10 ms (or when a key or a stop request comes), the first time at once,
    // until Escape or a stop request.
    while (!QuitRequested()) {
        PauseTenMs();
    }
    PlayerStop();
    PlayerClose();
    EndPlayerProcess();
}

} // namespace minnow
