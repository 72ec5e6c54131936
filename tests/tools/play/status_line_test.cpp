// The play command's status lines: times, level marks at their thresholds, the
// three lines for a given state, and their fit to the terminal's width. Also the
// times --loop takes.
#include "tools/files/file_io.h"
#include "tools/play/play.h"
#include "tools/play/status_line.h"

#include <cmath>
#include <gtest/gtest.h>

namespace minnow {
namespace {

using tool::StatusInfo;

// 44,099 frames still shows 0:00, so seconds are truncated, not rounded, at 44,100 frames a
// second; an hours field appears from 3,600 s on, with minutes then padded to two digits.
TEST(StatusLine, FormatsTimesInMinutesAndSeconds) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0:00"},          {44099, "0:00"},        {44100, "0:01"},
        {44100 * 59 + 44099, "0:59"}, {44100 * 60, "1:00"}, {44100 * 150, "2:30"},
        {44100ull * 3599, "59:59"}, {44100ull * 3600, "1:00:00"}, {44100ull * 3725, "1:02:05"},
    };
    for (const auto& [frames, text] : cases) {
        EXPECT_EQ(tool::FormatTime(frames), text) << frames;
    }
}

TEST(StatusLine, MarksLevelsAtTheirThresholds) {
    // Converts dBFS to linear amplitude: at(-6.0) is about 0.501.
    auto at = [](double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); };
    // Each pair sits just on either side of a boundary: blank below -60 dB, then '.', ':' from
    // -42, '-' from -30, '=' from -20, '+' from -12, '*' from -6 and '#' from -3.
    const std::pair<float, char> cases[] = {
        {0.0f, ' '},         {at(-60.5), ' '},  {at(-59.9), '.'}, {at(-42.0) * 1.001f, ':'},
        {at(-30.1), ':'},    {at(-29.9), '-'},  {at(-19.9), '='}, {at(-11.9), '+'},
        {at(-5.9), '*'},     {at(-2.9), '#'},   {0.99f, '#'},
        // The clamp: 32,600.5 / 32,768 and above rounds to the clamped value.
        {32600.0f / 32768.0f, '#'}, {32601.0f / 32768.0f, '!'}, {1.5f, '!'},
    };
    for (const auto& [peak, mark] : cases) {
        EXPECT_EQ(tool::LevelMark(peak), mark) << peak;
    }
}

TEST(StatusLine, ShowsStateLevelsAndChannels) {
    StatusInfo s;
    s.state = StatusInfo::State::paused;
    s.position = 44100 * 42;
    s.length = 44100 * 153;
    s.voices = 12;
    s.channels = (1u << 0) | (1u << 2) | (1u << 9) | (1u << 10) | (1u << 15);
    s.muted = 1u << 2;
    s.soloed = 1u << 10;
    s.channelPeak[0] = 0.8f;   // #
    s.channelPeak[2] = 0.04f;  // -
    s.channelPeak[10] = 1.2f;  // !
    s.masterLevel = 0.3f;      // +
    s.masterPeak = 0.5f;
    s.clamped = 7;
    s.loudness = -13.46;
    s.loop = std::make_pair(44100ull * 60, 44100ull * 80);
    // 200 columns is wide enough that no line is cut. The peak 0.5 shows as -6.0 dBFS (20·log10
    // 0.5 ≈ -6.02) and -13.46 LUFS as -13.5.
    const auto lines = tool::FormatStatus(s, 200);
    EXPECT_EQ(lines[0], "|| 0:42 / 2:33   voices 12/32   peak -6.0 dBFS   clipped 7   -13.5 LUFS"
                        "   loop 1:00-1:20");
    // "M+" is the master mark for masterLevel 0.3 (about -10.5 dB). Only channels set in
    // `channels` appear, each as label, mark and flag: channel 0 is "1", 9 is "0", 10 and up are
    // letters, and 'm' and 's' mark the muted and soloed channels.
    EXPECT_EQ(lines[1], "M+  | 1#  3-m 0   a!s h  ");
    EXPECT_EQ(lines[2],
              "space pause   <- -> 5 s   pgup pgdn 30 s   home end   1-0 a-h mute   shift+key solo   q quit");

    // Seeking shows ">>", the loop field is dropped, and a zero peak and -HUGE_VAL loudness both
    // print as -inf.
    s.state = StatusInfo::State::seeking;
    s.loop.reset();
    s.masterPeak = 0.0f;
    s.loudness = -HUGE_VAL;
    s.message = "build failed, playing the last good song: x.toml:3:7: unknown key";
    const auto other = tool::FormatStatus(s, 200);
    EXPECT_EQ(other[0], ">> 0:42 / 2:33   voices 12/32   peak -inf dBFS   clipped 7   -inf LUFS");
    // A message takes the place of the key help on the third line.
    EXPECT_EQ(other[2], s.message);
}

// Every line must come out strictly shorter than the width, even for a width of 1 and a
// 300-character message.
TEST(StatusLine, CutsEveryLineShortOfTheWidth) {
    StatusInfo s;
    s.channels = 0xFFFF;
    s.message = std::string(300, 'x');
    for (size_t width : {1u, 20u, 40u, 80u}) {
        for (const std::string& line : tool::FormatStatus(s, width)) {
            EXPECT_LT(line.size(), width);
        }
    }
}

TEST(StatusLine, DrawsInPlaceWithoutScrolling) {
    // Each line starts with a carriage return and ends with an erase to the end of the line; the
    // final cursor-up by two returns to the first line, so the next draw overwrites the same three
    // rows.
    const std::string text = tool::DrawStatus({"one", "two", "three"});
    EXPECT_EQ(text, "\rone\x1b[K\n\rtwo\x1b[K\n\rthree\x1b[K\r\x1b[2A");
    EXPECT_EQ(tool::LeaveStatus(), "\r\x1b[2B\n");
}

TEST(PlayTimes, ParsesTimesAndRanges) {
    const std::pair<const char*, double> good[] = {
        {"0", 0.0}, {"90", 90.0}, {"1:05", 65.0}, {"1:05.5", 65.5}, {"2.25", 2.25},
        {"1:00:00", 3600.0}, {"0:59", 59.0},
    };
    for (const auto& [text, seconds] : good) {
        ASSERT_TRUE(tool::ParseTime(text).has_value()) << text;
        EXPECT_EQ(*tool::ParseTime(text), seconds) << text;
    }
    // After a colon, a field needs exactly two digits below 60; a fraction is taken only in the
    // last field, with no sign, exponent or fourth field, and hours need two-digit minutes.
    for (const char* bad : {"", ":", "1:", ":30", "1:60", "a", "1:2:3:4", "-5", "1.5:00", "1e3",
                            "1:2:3", "1:5", "1:005", "1:0:00"}) {
        EXPECT_FALSE(tool::ParseTime(bad).has_value()) << bad;
    }
    EXPECT_EQ(tool::ParseTimeRange("1:00-1:20"), std::make_pair(60.0, 80.0));
    EXPECT_EQ(tool::ParseTimeRange("10-20.5"), std::make_pair(10.0, 20.5));
    // The end must be later than the start, and both sides must be present and valid.
    for (const char* bad : {"20-10", "10-10", "10", "-10", "10-", "a-b"}) {
        EXPECT_THROW(tool::ParseTimeRange(bad), tool::CommandLineError) << bad;
    }
}

// A loop must lie within the song and its tail and last at least 0.1 s; a start
// must come before the end. Anything else is the command line's fault.
TEST(PlayTimes, LoopsAndStartsMustFitTheSong) {
    constexpr uint64_t kEnd = 158 * 44100; // 2:33 and a 5 s tail
    using Frames = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(tool::LoopFrames("1:00-1:20", kEnd), Frames(60 * 44100, 80 * 44100));
    // 2:38 is exactly kEnd, so an end at the song's end plus tail is taken; 2:39 is past it.
    EXPECT_EQ(tool::LoopFrames("2:37-2:38", kEnd), Frames(157 * 44100, kEnd));
    // 1.1 s is 48,510 frames, a loop of exactly 0.1 s (4,410 frames), the shortest taken.
    EXPECT_EQ(tool::LoopFrames("1-1.1", kEnd), Frames(44100, 48510));
    // These fall past the end, are shorter than 0.1 s or are malformed; the huge numbers must
    // raise a command-line error too.
    for (const char* bad : {"9:00-9:30", "2:37-2:39", "1:2:3-1:2:4", "1:00:00-1:00:01", "0-0.00001",
                            "1-1.0001", "0-99999999999999999999999",
                            "0-9999999999999999999999999999999999999999999999999999999999999999999"
                            "99999999999999999999999999999999999999999999999999999999999999999999"
                            "99999999999999999999999999999999999999999999999999999999999999999999"
                            "99999999999999999999999999999999999999999999999999999999999999999999"
                            "99999999999999999999999999999999999999999999999"}) {
        EXPECT_THROW(tool::LoopFrames(bad, kEnd), tool::CommandLineError) << bad;
    }
    EXPECT_EQ(tool::StartFrame("--from", "2:30", kEnd), uint64_t{150 * 44100});
    EXPECT_EQ(tool::StartFrame("--from", "0", kEnd), 0u);
    // 2:38 equals kEnd, so a start must lie strictly before the end; "1e400" is rejected as a
    // time.
    for (const char* bad : {"2:38", "9:00", "x", "1:2", "1e400"}) {
        EXPECT_THROW(tool::StartFrame("--from", bad, kEnd), tool::CommandLineError) << bad;
    }
}

} // namespace
} // namespace minnow
