// The synthesizer's demands on outside song images: each kind of fault that would
// make the engine read outside the image is rejected with its field and offset,
// and every valid variation of the format still loads.
#include "format/song_check.h"
#include "song/embedded_song.h"
#include "tests/tools/tool_fixture.h"

#include <functional>
#include <gtest/gtest.h>

namespace minnow {
namespace {

using testing::testSong;

// Writes `value` little-endian: byte i takes bits 8i to 8i+7, so 14 becomes 0E 00 00 00. The
// caller must leave four bytes from `at`, since operator[] does not grow the vector.
void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Reads the 32-bit word at `at` through ReadWord. The tests use it to find where a program's patch
// starts, from that program's entry in the patch bank's offset table.
uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    return ReadWord(bytes.data() + at);
}

// A written image plus where its patch bank and global settings begin. This lets a fault's
// expected offset be stated in image positions rather than bank positions.
struct Built {
    std::vector<uint8_t> image;
    size_t bankAt;
    size_t globalsAt;
};

// The arithmetic holds only when the image ends with the patch bank. The global settings end four
// bytes before the bank, and their size word sits before them. For example, with 22 setting bytes
// and a 300-byte bank in a 1000-byte image, bankAt is 700 and globalsAt is 674.
Built write(const SongData& song) {
    Built b{WriteSongImage(song), 0, 0};
    b.bankAt = b.image.size() - song.patchBank.size();
    b.globalsAt = b.bankAt - 4 - song.globalSettings.size();
    return b;
}

// One damaged song. The offset is computed after writing because it depends on where the bank
// landed and, for bank faults, on offsets read from the changed bank. The problem text is matched
// as a substring.
struct Fault {
    const char* name;
    std::function<void(SongData&)> change;
    const char* field;
    std::function<size_t(const Built&, const SongData&)> offset;
    const char* problem;
};

TEST(SongCheck, EachFaultIsReportedWithItsFieldAndOffset) {
    // The test song's bank holds three patches; patch 1 has two modulation entries.
    const std::vector<Fault> faults = {
        {"short global settings", [](SongData& s) { s.globalSettings.resize(21); },
         "global settings size", [](const Built& b, const SongData&) { return b.globalsAt - 4; },
         "21 bytes, but the synthesizer reads 22"},
        {"global settings value", [](SongData& s) { s.globalSettings[5] = 200; },
         "global settings byte 5", [](const Built& b, const SongData&) { return b.globalsAt + 5; },
         "200 is outside 0..127"},
        {"empty bank", [](SongData& s) { s.patchBank.clear(); }, "patch bank offset table",
         [](const Built& b, const SongData&) { return b.bankAt; },
         "no room for the entry of program 0"},
        {"first offset not a multiple of 4", [](SongData& s) { putWord(s.patchBank, 0, 14); },
         "patch bank offset table", [](const Built& b, const SongData&) { return b.bankAt; },
         "program 0's offset 14 must be a positive multiple of 4"},
        {"first offset zero", [](SongData& s) { putWord(s.patchBank, 0, 0); },
         "patch bank offset table", [](const Built& b, const SongData&) { return b.bankAt; },
         "program 0's offset 0 must be"},
        {"table beyond the bank", [](SongData& s) { putWord(s.patchBank, 0, 4000); },
         "patch bank offset table", [](const Built& b, const SongData&) { return b.bankAt; },
         "says the table holds 1000 entries"},
        {"offset into the table", [](SongData& s) { putWord(s.patchBank, 8, 4); },
         "patch bank program 2 offset",
         [](const Built& b, const SongData&) { return b.bankAt + 8; },
         "4 points into the offset table, which ends at 12"},
        {"offset beyond the bank",
         [](SongData& s) {
             // Program 1's patch now starts 85 bytes before the bank's end, so a patch needing 86
             // bytes runs one byte past it.
             putWord(s.patchBank, 4, static_cast<uint32_t>(s.patchBank.size() - 85));
         },
         "patch bank program 1 offset",
         [](const Built& b, const SongData&) { return b.bankAt + 4; }, "needs 86 bytes"},
        {"modulation entries past the end",
         [](SongData& s) {
             // Program 2's patch is the last; its entry count claims more than follow it.
             s.patchBank[word(s.patchBank, 8) + 85] = 1;
         },
         "patch bank program 2 modulation entries",
         [](const Built& b, const SongData& s) { return b.bankAt + word(s.patchBank, 8) + 85; },
         "1 entries need 89 bytes"},
        {"last patch cut short", [](SongData& s) { s.patchBank.pop_back(); },
         "patch bank program 2 offset",
         [](const Built& b, const SongData&) { return b.bankAt + 8; }, "needs 86 bytes"},
        {"parameter byte above 127",
         [](SongData& s) { s.patchBank[word(s.patchBank, 4) + 30] = 128; },
         "patch bank program 1 parameter byte 30",
         [](const Built& b, const SongData& s) { return b.bankAt + word(s.patchBank, 4) + 30; },
         "128 is outside 0..127"},
        {"channel parameter byte above 127",
         [](SongData& s) { s.patchBank[word(s.patchBank, 0) + 83] = 255; },
         "patch bank program 0 parameter byte 83",
         [](const Built& b, const SongData& s) { return b.bankAt + word(s.patchBank, 0) + 83; },
         "255 is outside 0..127"},
        {"program with no patch",
         [](SongData& s) {
             // Entry 1 of channel 3's program list, at tick 450, selects program 3, but the bank
             // holds only programs 0 to 2.
             s.channels[3].programs.push_back({450, 3});
         },
         "channel 3 program list",
         [](const Built& b, const SongData&) {
             // Parses the written image to locate channel 3's program list. The expected offset is
             // the byte at data + 3 * count + 1, which with two entries is data + 7.
             SongDirectory dir;
             ParseSongImage(b.image.data(), dir);
             const EventList& list = dir.channels[3].programs;
             return static_cast<size_t>(list.data + 3 * list.count + 1 - b.image.data());
         },
         "entry 1 selects program 3, but the patch bank has 3 programs (0..2)"},
        {"framing fault found first", [](SongData&) {}, "patch bank",
         [](const Built& b, const SongData&) { return b.bankAt; },
         "bytes but the image ends after"},
    };
    // Each fault starts from a fresh test song, so one row's change never leaks into the next.
    for (const Fault& f : faults) {
        SongData song = testSong();
        f.change(song);
        Built built = write(song);
        // This row changes nothing in the song. Dropping the image's last byte leaves bankAt as
        // computed from the full length, so the expected offset is still the bank's start.
        if (f.field == std::string("patch bank")) {
            built.image.pop_back(); // the framing check speaks first
        }
        SongImageError error;
        // An ASSERT here stops the loop, because if a fault passed the check its error fields
        // would be meaningless.
        ASSERT_FALSE(CheckSongForPlayback(built.image.data(), built.image.size(), error)) << f.name;
        EXPECT_EQ(error.field, f.field) << f.name << ": " << error.message();
        EXPECT_EQ(error.offset, f.offset(built, song)) << f.name << ": " << error.message();
        EXPECT_NE(error.problem.find(f.problem), std::string::npos)
            << f.name << ": " << error.message();
    }
}

TEST(SongCheck, ValidVariationsOfTheFormatLoad) {
    const std::vector<std::pair<const char*, std::function<void(SongData&)>>> variations = {
        {"the test song", [](SongData&) {}},
        {"two programs share one patch",
         [](SongData& s) { putWord(s.patchBank, 4, word(s.patchBank, 0)); }},
        {"patches stored out of program order",
         [](SongData& s) {
             // Program 0's patch must come first (its offset gives the table's size);
             // the others may lie anywhere after it.
             const std::vector<uint8_t> bank = s.patchBank;
             // Keeps the table and program 0's patch in place, then moves patch 2 ahead of patch
             // 1. For example, with offsets 12, 110 and 210 in a 300-byte bank, program 2 moves to
             // 110 and program 1 to 110 + 90 = 200.
             const uint32_t p1 = word(bank, 4), p2 = word(bank, 8);
             std::vector<uint8_t> reordered(bank.begin(), bank.begin() + p1);
             reordered.insert(reordered.end(), bank.begin() + p2, bank.end());
             reordered.insert(reordered.end(), bank.begin() + p1, bank.begin() + p2);
             putWord(reordered, 4, static_cast<uint32_t>(p1 + (bank.size() - p2)));
             putWord(reordered, 8, p1);
             s.patchBank = reordered;
         }},
        {"bytes after the last patch",
         [](SongData& s) { s.patchBank.insert(s.patchBank.end(), 40, 0xEE); }},
        {"longer global settings",
         [](SongData& s) { s.globalSettings.insert(s.globalSettings.end(), 10, 0xFF); }},
        {"full-range polyphony and modulation bytes",
         [](SongData& s) {
             // Rebuilds the bank with polyphony and every modulation byte at 255. This shows these
             // fields are not held to 0..127, unlike parameter bytes.
             tool::PatchSet set = testing::testPatches();
             set.patches[0].polyphony = 255;
             set.patches[0].modulations = {{255, 255, 255}, {0, 0, 84}};
             s.patchBank = WritePatchBank(set.patches);
         }},
        {"a trailer after the bank",
         [](SongData& s) { s.trailer = std::vector<uint8_t>(85, 'x'); }},
        {"no notes at all",
         [](SongData& s) {
             // Clears every channel and the tempo list; an image with no events must still load.
             s.channels = {};
             s.tempos.clear();
         }},
        {"notes without a program list", [](SongData& s) { s.channels[0].programs.clear(); }},
    };
    // Each variation is applied to a fresh test song and written through WriteSongImage, so the
    // writer's own framing is what gets checked.
    for (const auto& [name, change] : variations) {
        SongData song = testSong();
        change(song);
        const std::vector<uint8_t> image = WriteSongImage(song);
        SongImageError error;
        EXPECT_TRUE(CheckSongForPlayback(image.data(), image.size(), error))
            << name << ": " << error.message();
    }
    // The song built into the player must pass the same check as outside images.
    SongImageError error;
    EXPECT_TRUE(CheckSongForPlayback(kEmbeddedSong, kEmbeddedSongSize, error)) << error.message();
}

// The test bank's first offset is 12, where its offset table ends. At four bytes per entry that is
// three programs, and both CheckPatchBank and PatchBankPrograms must report 3.
TEST(SongCheck, ProgramCountComesFromTheFirstOffset) {
    const std::vector<uint8_t> bank = WritePatchBank(testing::testPatches().patches);
    uint32_t programs = 0;
    SongImageError error;
    ASSERT_TRUE(CheckPatchBank(bank.data(), bank.size(), 0, programs, error)) << error.message();
    EXPECT_EQ(programs, 3u);
    EXPECT_EQ(PatchBankPrograms(bank.data()), 3u);
}

} // namespace
} // namespace minnow
