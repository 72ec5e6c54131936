// Song summary and patch listing.
#include "tools/cli/info.h"

#include "format/song_decode.h"
#include "player/timing.h"
#include "tools/compose/patch_text.h"

#include <cstdio>
#include <sstream>

namespace minnow::tool {

namespace {

// The tempo listing stops after this many events and adds a count of the rest.
constexpr size_t kTempoLines = 100;

// Formats one double into a 64-byte buffer; snprintf cuts off longer output.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

// Builds the whole text in memory, with every summary line beginning with '#', before the patch
// text.
std::string SongInfo(const uint8_t* image, size_t size, const std::string& name) {
    const DecodedSong decoded = DecodeSongImage(image, size);
    const SongData& song = decoded.song;
    std::ostringstream out;
    out << "# minnow song: " << name << ", " << size << " bytes\n";
    out << "# ticks per quarter note: " << song.ticksPerQuarter << "\n";
    const std::optional<uint32_t> first = FirstEventTick(song);
    // A song without a stored length prints 0 here.
    out << "# song length: " << song.songLength.value_or(0) << " ticks stored; ";
    if (first) {
        out << "events from tick " << *first << " to tick " << LastEventTick(song) << "\n";
    } else {
        out << "no events\n";
    }
    const uint64_t frames = SongFrames(song);
    out << "# duration: " << format("%.3f", static_cast<double>(frames) / kSampleRate) << " s ("
        << frames << " frames from the first event to the last)\n";

    out << "# tempo map: " << song.tempos.size() << (song.tempos.size() == 1 ? " event" : " events")
        << (song.tempos.empty() ? " (120 bpm throughout)" : "") << "\n";
    for (size_t i = 0; i < song.tempos.size() && i < kTempoLines; ++i) {
        const TempoEvent& t = song.tempos[i];
        // BPM is 6e7 divided by microseconds per quarter: 500000 gives 120.000. A zero tempo
        // prints "infinite" rather than dividing by zero.
        out << "#   tick " << t.tick << ": " << t.microsPerQuarter << " us per quarter note ("
            << (t.microsPerQuarter ? format("%.3f", 6e7 / t.microsPerQuarter) : "infinite")
            << " bpm), " << int{t.numerator} << "/" << int{t.denominator} << ", third byte "
            << int{t.third} << "\n";
    }
    if (song.tempos.size() > kTempoLines) {
        out << "#   ... and " << song.tempos.size() - kTempoLines << " more\n";
    }

    out << "# channels (counts of entries; programs as program@tick):\n";
    out << "#   ch  note-ons note-offs  bends   cc1   cc2   cc3   cc4   cc5   cc6   cc7  "
           "programs\n";
    std::string silent;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelTrack& track = song.channels[ch];
        // Channels with no note events get no row; their numbers are collected into one line after
        // the table.
        if (track.notes.empty()) {
            if (!silent.empty()) {
                silent += ' ';
            }
            silent += std::to_string(ch);
            continue;
        }
        size_t ons = 0;
        for (const NoteEvent& n : track.notes) {
            // A note event with velocity 0 counts as a note-off, so the note-offs column is the
            // list size minus the ons.
            ons += n.velocity != 0;
        }
        char line[160];
        std::snprintf(line, sizeof line, "#   %2d %9zu %9zu %6zu", ch, ons,
                      track.notes.size() - ons, track.pitchBends.size());
        out << line;
        // One count per controller list, in the order track.controllers holds them, under the cc
        // headings.
        for (const auto& controller : track.controllers) {
            std::snprintf(line, sizeof line, " %5zu", controller.size());
            out << line;
        }
        out << " ";
        if (track.programs.empty()) {
            out << " 0 (never changed)";
        }
        for (size_t i = 0; i < track.programs.size(); ++i) {
            // At most eight program changes are listed, followed by the total number.
            if (i == 8) {
                out << " ... (" << track.programs.size() << " changes)";
                break;
            }
            out << " " << int{track.programs[i].program} << "@" << track.programs[i].tick;
        }
        out << "\n";
    }
    if (!silent.empty()) {
        out << "#   no notes: channels " << silent << "\n";
    }

    PatchSet set;
    set.globals = song.globalSettings;
    // The patches are decoded from the stored bank, so the patch text shows what playback reads.
    set.patches = DecodePatchBank(song.patchBank.data());
    out << "# global settings: " << song.globalSettings.size()
        << " bytes; patch bank: " << song.patchBank.size() << " bytes, " << set.patches.size()
        << (set.patches.size() == 1 ? " program\n" : " programs\n");
    if (decoded.bytesAfterBank > 0) {
        out << "# after the patch bank: " << decoded.bytesAfterBank
            << " bytes that playback never reads\n";
    }
    // Re-encoding the decoded patches and comparing the bytes detects a bank laid out differently
    // from WritePatchBank's layout.
    if (WritePatchBank(set.patches) != song.patchBank) {
        out << "# note: this bank is not laid out as build lays banks out (patches one after\n"
               "# another in program order right after the offset table); a rebuilt bank holds\n"
               "# the same patches for the same programs, in that layout.\n";
    }
    out << "#\n# The patches and global settings as a patch file for\n"
           "#   minnow-tool build --midi IN.mid --patches FILE -o OUT.song\n\n";
    out << FormatPatchText(set);
    return out.str();
}

} // namespace minnow::tool
