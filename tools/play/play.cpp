// The play command: the control thread's loop of keys, rebuilds and status.
#include "tools/play/play.h"

#include "app/console.h"
#include "app/key_decoder.h"
#include "audio/device_output.h"
#include "player/player.h"
#include "player/timing.h"
#include "format/song_decode.h"
#include "synth/units/seed.h"
#include "tools/files/file_io.h"
#include "tools/play/play_keys.h"
#include "tools/play/play_session.h"
#include "tools/play/source_watch.h"
#include "tools/play/status_line.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace minnow::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kStatusInterval = std::chrono::milliseconds(150);
constexpr auto kDeviceWait = std::chrono::milliseconds(2500);
// The longest the render ahead holds the output's lock at a time, well within the
// audio queued in the device; between two turns the control thread sleeps for the
// poll interval, and moving the playing state aside and back costs a few ms more.
constexpr auto kScoutTurn = std::chrono::milliseconds(15);

void sleepFor(std::chrono::milliseconds pause) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&t, nullptr);
}

size_t terminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void writeOut(const std::string& text) {
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) {
        // A closed terminal: playback goes on until a signal.
    }
}

// Set while the status lines are on the screen, for the stop handler.
volatile std::sig_atomic_t statusShown = 0;
volatile std::sig_atomic_t stopped = 0;

// Ctrl-Z: the status lines go before the process stops, so that the shell's
// report and prompt land on a clean screen; the main loop handles the next one.
void onTerminalStop(int) {
    if (statusShown != 0) {
        constexpr char kClear[] = "\r\x1b[J";
        if (write(STDOUT_FILENO, kClear, sizeof kClear - 1) < 0) {
            // Nothing to be done in a handler.
        }
    }
    statusShown = 0;
    stopped = 1;
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP); // taken once this handler returns: the process stops
}

void catchTerminalStop() {
    stopped = 0;
    struct sigaction action {};
    action.sa_handler = onTerminalStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
}

// The status lines on the terminal: drawn only while this process owns the
// terminal (a background job draws nothing over the shell), and from scratch
// whenever the width changed or the job came back to the foreground, since the
// terminal may have rewrapped or scrolled what was drawn before.
class StatusScreen {
  public:
    void draw(const StatusInfo& status) {
        if (stopped != 0) {
            catchTerminalStop(); // continued: ready for the next Ctrl-Z
            shown_ = false;
        }
        if (tcgetpgrp(STDOUT_FILENO) != getpgrp()) {
            shown_ = false;
            statusShown = 0;
            return;
        }
        const size_t width = terminalWidth();
        const bool fresh = !shown_ || width != width_;
        width_ = width;
        shown_ = true;
        drawn_ = true;
        writeOut(DrawStatus(FormatStatus(status, width), fresh));
        statusShown = 1;
    }

    void leave() {
        statusShown = 0;
        if (drawn_ && shown_ && tcgetpgrp(STDOUT_FILENO) == getpgrp()) {
            writeOut(LeaveStatus());
        }
    }

  private:
    bool drawn_ = false; // ever
    bool shown_ = false; // and in place now
    size_t width_ = 0;
};

uint64_t framesOf(double seconds) {
    return static_cast<uint64_t>(std::llround(seconds * static_cast<double>(kSampleRate)));
}

OutputPort devicePort() {
    OutputPort port;
    port.discard = DiscardQueuedAudio;
    port.wake = WakeDeviceFeeder;
    port.playedBytes = GetDevicePlayedBytes;
    port.connected = DeviceOutputConnected;
    return port;
}

// Keys typed while the control thread is busy (seeking, rebuilding) wait here;
// a quit among them cuts the work short.
class KeyInput {
  public:
    explicit KeyInput(bool terminal) : terminal_(terminal) {}

    // Reads what was typed and decodes it into the queue.
    void read() {
        uint8_t typed[64];
        const size_t count = terminal_ && KeysReadable() ? ReadKeys(typed, sizeof typed) : 0;
        Key keys[64];
        const size_t found = decoder_.poll(typed, count, keys, 64);
        for (size_t i = 0; i < found; ++i) {
            const PlayCommand command = map_.take(keys[i]);
            if (command.action == PlayAction::quit) {
                quit_ = true;
            } else if (command.action != PlayAction::none) {
                queue_.push_back(command);
            }
        }
    }

    bool quit() const { return quit_ || StopRequested(); }
    std::vector<PlayCommand> take() { return std::exchange(queue_, {}); }

  private:
    bool terminal_;
    KeyDecoder decoder_;
    PlayKeys map_;
    std::vector<PlayCommand> queue_;
    bool quit_ = false;
};

} // namespace

std::optional<double> ParseTime(const std::string& text) {
    double total = 0.0;
    size_t at = 0;
    int parts = 0;
    while (at <= text.size()) {
        const size_t colon = text.find(':', at);
        const std::string part = text.substr(at, colon == std::string::npos ? std::string::npos
                                                                            : colon - at);
        const bool last = colon == std::string::npos;
        if (part.empty() || part.find_first_not_of(last ? "0123456789." : "0123456789") !=
                                std::string::npos) {
            return std::nullopt;
        }
        // After a colon come two digits (mm, ss), as a clock shows them.
        if (parts > 0 && part.find('.') != 2 && part.size() != 2) {
            return std::nullopt;
        }
        size_t used = 0;
        double value = 0.0;
        try {
            value = std::stod(part, &used);
        } catch (const std::exception&) {
            return std::nullopt; // out of range included
        }
        if (used != part.size() || (parts > 0 && value >= 60.0)) {
            return std::nullopt;
        }
        total = total * 60.0 + value;
        if (++parts > 3 || !std::isfinite(total)) {
            return std::nullopt;
        }
        if (last) {
            return total;
        }
        at = colon + 1;
    }
    return std::nullopt;
}

std::pair<double, double> ParseTimeRange(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash != std::string::npos) {
        const auto start = ParseTime(text.substr(0, dash));
        const auto end = ParseTime(text.substr(dash + 1));
        if (start && end && *start < *end) {
            return {*start, *end};
        }
    }
    throw CommandLineError("--loop " + text +
                           ": give the stretch as START-END, each m:ss or seconds, START first "
                           "(1:00-1:20, 60-80)");
}

std::pair<uint64_t, uint64_t> LoopFrames(const std::string& text, uint64_t endFrames) {
    const auto [start, end] = ParseTimeRange(text);
    const double last = static_cast<double>(endFrames) / kSampleRate;
    if (end > last) {
        throw CommandLineError("--loop " + text + ": the song with its tail ends at " +
                               FormatTime(endFrames) + "; the loop must lie within it");
    }
    if (end - start < kShortestLoopSeconds) {
        throw CommandLineError("--loop " + text + ": a loop lasts at least 0.1 s");
    }
    return {framesOf(start), framesOf(end)};
}

uint64_t StartFrame(const std::string& option, const std::string& text, uint64_t endFrames) {
    const std::optional<double> at = ParseTime(text);
    if (!at) {
        throw CommandLineError(option + " " + text + ": give a time as m:ss or seconds (1:05, 65)");
    }
    if (*at >= static_cast<double>(endFrames) / kSampleRate) {
        throw CommandLineError(option + " " + text + ": the song with its tail ends at " +
                               FormatTime(endFrames));
    }
    return framesOf(*at);
}

int RunPlay(const PlayOptions& options) {
    std::vector<std::string> warnings;
    std::vector<uint8_t> image = LoadSongImage(options.source, warnings);
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "minnow-tool: warning: %s\n", w.c_str());
    }
    // The loop and the start are checked against the song before anything opens.
    const uint64_t endFrames =
        SongFrames(DecodeSongImage(image.data(), image.size()).song) + kTailFrames;
    std::optional<std::pair<uint64_t, uint64_t>> loop;
    if (options.loop) {
        loop = LoopFrames(*options.loop, endFrames);
    }
    uint64_t from = loop ? loop->first : 0;
    if (options.from) {
        from = StartFrame("--from", *options.from, endFrames);
    }
    std::unique_ptr<SourceWatch> watch;
    if (options.watch) {
        if (options.source.files().empty()) {
            throw ToolError("--watch needs a song file or a MIDI file and a patch file");
        }
        watch = std::make_unique<SourceWatch>(options.source.files());
    }
    // A session plays with one set of seeds throughout, so that every seek and
    // rebuild is exact; without --seed it is drawn once, from the clock.
    uint32_t seed = 0;
    if (options.seed) {
        seed = *options.seed;
    } else {
        useVaryingSeeds();
        seed = drawSeed();
    }

    auto session = std::make_unique<PlaySession>(devicePort(), seed);
    if (!OpenDeviceOutput(PlaySession::Callback, session.get(), nullptr)) {
        throw ToolError("no sound device: the audio output cannot be opened");
    }
    SetDeviceOutputVolume(1.0f);
    struct Closer {
        ~Closer() {
            CloseDeviceOutput();
            PlayerStop();
            PlayerClose();
        }
    } closer;
    const auto waitUntil = Clock::now() + kDeviceWait;
    while (!DeviceOutputConnected() && Clock::now() < waitUntil) {
        sleepFor(std::chrono::milliseconds(20));
    }
    if (!DeviceOutputConnected()) {
        throw ToolError("no sound device: ALSA's default output cannot be opened (is a sound "
                        "server such as PulseAudio or PipeWire running?)");
    }

    // The player's handlers, not the tool's: a stop signal ends playback the way q
    // does, restoring the terminal, instead of killing the process by that signal.
    minnow::InstallStopHandlers();
    const bool terminalIn = EnterKeyMode();
    const bool terminalOut = isatty(STDOUT_FILENO) != 0;
    if (terminalOut) {
        catchTerminalStop();
    }
    KeyInput input(terminalIn);
    const auto keepGoing = [&input] {
        input.read();
        return !input.quit();
    };

    if (loop) {
        session->setLoop(loop->first, loop->second);
    }
    const std::string name = options.source.name();
    std::printf("playing %s, seed %u%s\n", name.c_str(), seed,
                options.watch ? ", rebuilt when its sources change" : "");
    std::fflush(stdout);
    if (!terminalIn) {
        std::fprintf(stderr, "minnow-tool: standard input is not a terminal: no keys; playing "
                             "%s (a stop signal ends it)\n",
                     loop ? "the loop until stopped" : "to the end");
    }
    session->load(std::move(image), from, keepGoing);

    std::string message;
    auto lastStatus = Clock::now() - kStatusInterval;
    StatusScreen screen;
    while (!input.quit()) {
        // Played to its end and its tail: done, unless it loops.
        if (!loop && !session->paused() && session->position() >= session->end()) {
            break;
        }
        input.read();
        std::optional<uint64_t> target;
        for (const PlayCommand& command : input.take()) {
            const uint64_t from = target ? *target : session->position();
            // Forward never goes back: past the end's mark it stays where it is.
            const auto ahead = [&](double seconds) {
                return std::max(from, std::min(from + framesOf(seconds), session->end()));
            };
            const auto behind = [&](double seconds) {
                const uint64_t step = framesOf(seconds);
                return from > step ? from - step : 0;
            };
            switch (command.action) {
            case PlayAction::pause: session->togglePause(); break;
            case PlayAction::back: target = behind(kSeekStepSeconds); break;
            case PlayAction::forward: target = ahead(kSeekStepSeconds); break;
            case PlayAction::pageBack: target = behind(kPageStepSeconds); break;
            case PlayAction::pageForward: target = ahead(kPageStepSeconds); break;
            case PlayAction::restart: target = 0; break;
            case PlayAction::nearEnd: {
                const uint64_t before = framesOf(kNearEndSeconds);
                target = session->length() > before ? session->length() - before : 0;
                break;
            }
            case PlayAction::mute: session->toggleMute(command.channel); break;
            case PlayAction::solo: session->toggleSolo(command.channel); break;
            case PlayAction::none:
            case PlayAction::quit: break;
            }
        }
        if (target && *target == session->position() && !session->paused()) {
            target.reset(); // already there: nothing to render again
        }
        if (target) {
            if (terminalOut) {
                StatusInfo seeking = session->status();
                seeking.state = StatusInfo::State::seeking;
                seeking.position = *target;
                screen.draw(seeking);
            }
            session->seek(*target, keepGoing);
        }
        if (watch && watch->changed()) {
            try {
                std::vector<std::string> ignored;
                std::vector<uint8_t> rebuilt = LoadSongImage(options.source, ignored);
                session->load(std::move(rebuilt), std::nullopt, keepGoing);
                message.clear();
                if (!terminalOut) {
                    std::fprintf(stderr, "minnow-tool: rebuilt %s\n", name.c_str());
                }
            } catch (const ToolError& e) {
                message = std::string("build failed, playing the last good song: ") + e.what();
                if (!terminalOut) {
                    std::fprintf(stderr, "minnow-tool: error: %s\n", e.what());
                }
            }
        }
        if (terminalOut && Clock::now() - lastStatus >= kStatusInterval) {
            lastStatus = Clock::now();
            StatusInfo status = session->status();
            status.message = message;
            if (!DeviceOutputConnected()) {
                status.message = "no sound device: the sound server went away; waiting for it";
            }
            screen.draw(status);
        }
        // Idle time lays checkpoints ahead, for jumps that land at once.
        session->scoutAhead(kScoutTurn);
        sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval));
    }
    screen.leave();
    RestoreTerminal();
    return 0;
}

} // namespace minnow::tool
