// Status line text.
#include "tools/play/status_line.h"

#include "audio/pcm.h"
#include "player/timing.h"
#include "tools/play/play_keys.h"

#include <cmath>
#include <cstdio>

namespace minnow::tool {

namespace {

constexpr const char* kHelp =
    "space pause   <- -> 5 s   pgup pgdn 30 s   home end   1-0 a-h mute   shift+key solo   q quit";

std::string decibels(float peak) {
    // Written as a negated test so that NaN, zero and negative peaks all give -inf instead of
    // reaching log10.
    if (!(peak > 0.0f)) {
        return "-inf";
    }
    char text[16];
    // For example, a peak of 0.5 gives 20 × log10(0.5) ≈ -6.0.
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

std::string cut(std::string line, size_t width) {
    // Keeps at most width - 1 characters so a line never fills the last column; a width of 0
    // leaves the line uncut. An 80-character line at width 80 becomes 79 characters.
    if (width > 0 && line.size() >= width) {
        line.resize(width - 1);
    }
    return line;
}

} // namespace

std::string FormatTime(uint64_t frames) {
    // Truncates to whole seconds; 3725 seconds prints as 1:02:05, and 125 seconds as 2:05.
    const uint64_t seconds = frames / kSampleRate;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

char LevelMark(float peak) {
    // The conversion rounds, so a level clamps once it passes the clamp by half a step.
    if (peak * kFullScale >= static_cast<float>(kPcmClamp) + 0.5f) {
        return '!';
    }
    struct Step {
        float decibels;
        char mark;
    };
    constexpr Step kSteps[] = {{-3, '#'}, {-6, '*'}, {-12, '+'}, {-20, '='},
                               {-30, '-'}, {-42, ':'}, {-60, '.'}};
    // The steps run loudest first, so the first threshold reached wins. The -6 dB threshold is
    // about 0.501, so a peak of 0.6 gives '*'.
    for (const Step& step : kSteps) {
        if (peak >= std::pow(10.0f, step.decibels / 20.0f)) {
            return step.mark;
        }
    }
    return ' ';
}

std::array<std::string, 3> FormatStatus(const StatusInfo& s, size_t width) {
    std::string first;
    switch (s.state) {
    case StatusInfo::State::playing: first = "> "; break;
    case StatusInfo::State::paused: first = "||"; break;
    case StatusInfo::State::seeking: first = ">>"; break;
    }
    first += " " + FormatTime(s.position) + " / " + FormatTime(s.length);
    first += "   voices " + std::to_string(s.voices) + "/32";
    first += "   peak " + decibels(s.masterPeak) + " dBFS";
    first += "   clipped " + std::to_string(s.clamped);
    char loudness[32];
    if (std::isfinite(s.loudness)) {
        std::snprintf(loudness, sizeof loudness, "%.1f LUFS", s.loudness);
    } else {
        std::snprintf(loudness, sizeof loudness, "-inf LUFS");
    }
    first += std::string("   ") + loudness;
    if (s.loop) {
        first += "   loop " + FormatTime(s.loop->first) + "-" + FormatTime(s.loop->second);
    }

    std::string second = "M";
    second += LevelMark(s.masterLevel);
    second += "  |";
    for (int ch = 0; ch < 16; ++ch) {
        // Channels the song does not play get no cell, so the cells after them move left.
        if ((s.channels >> ch & 1) == 0) {
            continue;
        }
        second += ' ';
        second += ChannelKey(ch);
        second += LevelMark(s.channelPeak[ch]);
        // When a channel is both muted and soloed, the mute is shown.
        second += (s.muted >> ch & 1) ? 'm' : (s.soloed >> ch & 1) ? 's' : ' ';
    }
    return {cut(first, width), cut(second, width), cut(s.message.empty() ? kHelp : s.message, width)};
}

std::string DrawStatus(const std::array<std::string, 3>& lines, bool fresh) {
    // Each line: carriage return, the text, then erase what a longer one left. The
    // line feeds scroll to make room the first time and only move down later.
    std::string text(fresh ? "\r\x1b[J" : "\r");
    text += lines[0];
    text += "\x1b[K\n\r";
    text += lines[1];
    text += "\x1b[K\n\r";
    text += lines[2];
    // After the third line, \r and two lines up put the cursor back at the start of the first
    // line, so the next DrawStatus overwrites the lines in place.
    text += "\x1b[K\r\x1b[2A";
    return text;
}

std::string LeaveStatus() {
    // From the first line, move down two lines to the third, then a line feed puts the cursor
    // below it.
    return "\r\x1b[2B\n";
}

} // namespace minnow::tool
