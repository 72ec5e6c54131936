/* minnow for programs that play a song of their own: a demo, a game, an installer.
   The song plays from the program's memory through the sound device (ALSA on
   Linux, DirectSound on Windows), with the player's own synthesizer and bits, and
   the program can ask which frame of the song is being heard, to keep its
   pictures in step with the music.

   One song plays at a time, in the whole process. Call the functions from one
   thread (any thread; the sound is made on a thread of the library's own). The
   song is heard about 0.1 s after MinnowPlay and falls silent about 0.1 s after
   MinnowStop (the audio queued beyond that is taken back); audio otherwise reaches
   the device's ring about three quarters of a second before it is heard, so a new
   volume applies to what is rendered from then on, heard about 0.75 s later.

   Link the program with the static library (build/embed/libminnow.a, with
   -lasound -lpthread on Linux and the C++ runtime, e.g. by linking with g++). */
#ifndef MINNOW_EMBED_MINNOW_H
#define MINNOW_EMBED_MINNOW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the song in the SIZE bytes at SONG: a song image (minnow-tool build) or a
   packed song (minnow-tool export --target packed). The bytes are copied; the
   song passes the checks minnow-tool applies to any song before it may play.
   Opens the sound device too, the first time: without a sound server the library
   stays silent and plays once one appears. A song already open is stopped and
   replaced. Returns 0, or -1 with the reason in MinnowError. */
int MinnowOpen(const void* song, size_t size);

/* Plays the open song from its start (again, if it plays already). Returns 0, or
   -1 when no song is open. */
int MinnowPlay(void);

/* Stops playing; the song's last frames fade from the device within about 0.1 s. */
void MinnowStop(void);

/* The volume from 0 (silence) to 1 (full, the default); others are clamped. */
void MinnowSetVolume(float volume);

/* From the next MinnowPlay on, noise and random modulation draw their seeds from
   SEED, so that the song plays exactly what `minnow-tool render --seed SEED`
   renders; without it they differ from one play to the next. */
void MinnowFixSeeds(uint32_t seed);

/* Where the song is, as heard. */
typedef struct MinnowPosition {
    /* The frame of the song being heard (44,100 a second). Negative while the song
       has been started but its first frame is still on its way to the device:
       -frame frames to go. After MinnowStop, the last frame that was heard. */
    int64_t frame;
    /* The song's tick, bar and beat (both from 1, by the song's time signatures)
       at that frame; tick 0 and bar 0, beat 0 before the song is heard. */
    uint32_t tick;
    uint32_t bar;
    uint32_t beat;
    /* Nonzero while the song is being heard: started, reached, not stopped. */
    int playing;
} MinnowPosition;

/* The position heard now. Takes a few microseconds; fine once a frame of
   pictures. */
MinnowPosition MinnowHeard(void);

/* Stops, closes the song and the sound device. */
void MinnowClose(void);

/* Why the last call that failed failed, as one line; "" when none has. */
const char* MinnowError(void);

#ifdef __cplusplus
}
#endif

#endif
