/* play_song SONG [SECONDS]: plays a song image or packed song through the sound
   device with the embedding library (embed/minnow.h), and prints the bar and beat
   as they are heard, with the time since the song's start, until SECONDS have
   been heard (default: until the program is stopped).

   A program that draws pictures to the music asks MinnowHeard() once per picture
   the same way. Built here from C, to show the header needs nothing of C++. */
#include "minnow.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
static void pause10Ms(void) { Sleep(10); }
#else
#include <time.h>
static void pause10Ms(void) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
}
#endif

/* The whole file, or NULL. */
static unsigned char* readFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long length = 0;
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0 ||
        fseek(file, 0, SEEK_SET) != 0 || (bytes = malloc((size_t)length + 1)) == NULL ||
        fread(bytes, 1, (size_t)length, file) != (size_t)length) {
        free(bytes);
        bytes = NULL;
    }
    if (file != NULL) {
        fclose(file);
    }
    *size = (size_t)length;
    return bytes;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: play_song SONG [SECONDS]\n");
        return 2;
    }
    size_t size = 0;
    unsigned char* song = readFile(argv[1], &size);
    if (song == NULL) {
        fprintf(stderr, "play_song: %s cannot be read\n", argv[1]);
        return 1;
    }
    const double seconds = argc == 3 ? atof(argv[2]) : -1.0;
    if (MinnowOpen(song, size) != 0) {
        fprintf(stderr, "play_song: %s: %s\n", argv[1], MinnowError());
        free(song);
        return 1;
    }
    free(song); /* the library keeps its own copy */
    MinnowPlay();

    unsigned bar = 0;
    unsigned beat = 0;
    for (;;) {
        const MinnowPosition at = MinnowHeard();
        const double heard = (double)at.frame / 44100.0;
        if (at.playing && (at.bar != bar || at.beat != beat)) {
            bar = at.bar;
            beat = at.beat;
            printf("bar %u beat %u at %.3f s (frame %lld, tick %u)\n", bar, beat, heard,
                   (long long)at.frame, at.tick);
            fflush(stdout);
        }
        if (seconds >= 0.0 && heard >= seconds) {
            break;
        }
        pause10Ms();
    }
    MinnowClose();
    return 0;
}
