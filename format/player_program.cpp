// Writing a song into a player program, ELF or PE.
//
// Both formats keep the song in a section of its own that the link placed where it
// can grow without moving any code or data (song/carried_song_*.ld):
//
// ELF: the section is alone in the last loadable segment, far above the others in
// memory, and its header lies at its end. The new section ends where the old one
// ended and starts as far below as the song needs, so the header keeps its address.
// In the file a segment may go anywhere its offset agrees with its address modulo
// the page size, as the loader maps pages: the segments are laid out again as a
// linker lays them out, each at the first such offset after the one before, with
// the song after whichever segment makes the file smallest. That is normally right
// after the code, in the room the page alignment of the data segment leaves, and
// a song too large for that room moves the data on by whole pages. The program
// headers of every segment moved (the loadable ones and those inside them: dynamic,
// relro, notes, ...) and the section headers follow; sections that are not loaded
// (names, symbols, comments) are laid out again after the last loaded byte,
// followed by the section header table.
//
// PE: the section is the last of the image, in memory and in the file, and its
// header lies at its start. The section's raw data is replaced and grows at its
// end; whatever followed it in the file (a symbol table) moves up. The section's
// sizes, the image size, the size of initialised data and the checksum are set
// anew.
#include "format/player_program.h"

#include "format/carried_song.h"
#include "format/song_check.h"
#include "format/song_pack.h"
#include "format/song_unpack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace minnow {

namespace {

uint64_t readLittle(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    }
    return value;
}

void writeLittle(std::vector<uint8_t>& bytes, size_t at, int size, uint64_t value) {
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Whether [at, at + size) lies within `total` bytes, without overflow.
bool within(uint64_t at, uint64_t size, uint64_t total) {
    return at <= total && size <= total - at;
}

// A fault in the program given as a player: no player program, or not one this
// writer knows how to extend.
struct NotAPlayer {
    std::string reason;
};

// A song the program cannot carry.
struct Refused {
    std::string message;
};

// The song as it goes into a program: the texts and the packed image, checked.
struct SongContent {
    std::vector<uint8_t> body; // banner texts, then the packed image
    uint32_t imageSize = 0;
};

CarriedSongHeader readHeader(const std::vector<uint8_t>& bytes, size_t at) {
    CarriedSongHeader header{};
    header.layout = static_cast<uint32_t>(readLittle(bytes, at, 4));
    header.capacity = static_cast<uint32_t>(readLittle(bytes, at + 4, 4));
    return header;
}

void putHeader(std::vector<uint8_t>& bytes, size_t at, const CarriedSongHeader& header) {
    writeLittle(bytes, at, 4, header.layout);
    writeLittle(bytes, at + 4, 4, header.capacity);
    writeLittle(bytes, at + 8, 4, header.fixedSeed);
    writeLittle(bytes, at + 12, 4, header.seed);
    writeLittle(bytes, at + 16, 4, header.imageSize);
    writeLittle(bytes, at + 20, 4, static_cast<uint32_t>(header.contentOffset));
}

constexpr size_t kHeaderBytes = sizeof(CarriedSongHeader);

// The header the new program carries, from the one in the program given.
CarriedSongHeader newHeader(const CarriedSongHeader& old, const SongContent& content,
                            const CarriedSongOptions& options, int32_t contentOffset) {
    CarriedSongHeader header{};
    header.layout = old.layout;
    header.capacity = old.capacity;
    header.fixedSeed = options.fixedSeed ? 1 : 0;
    header.seed = options.fixedSeed ? options.seed : 0;
    header.imageSize = content.imageSize;
    header.contentOffset = contentOffset;
    return header;
}

SongContent songContent(const std::vector<uint8_t>& image, const CarriedSongOptions& options);

// The content for a program whose song section holds `header`, once the program
// is known to have room for the image.
SongContent contentFor(const CarriedSongHeader& header, const std::vector<uint8_t>& image,
                       const CarriedSongOptions& options) {
    if (header.layout != kCarriedSongLayout) {
        throw NotAPlayer{"its song section is of another layout"};
    }
    if (image.size() > header.capacity) {
        throw Refused{"a song beyond what the player can hold: its image takes " +
                      std::to_string(image.size()) + " bytes, and a player program holds " +
                      std::to_string(header.capacity)};
    }
    return songContent(image, options);
}

// ---- ELF (64-bit, little-endian) ----

constexpr uint32_t kLoadSegment = 1;     // PT_LOAD
constexpr uint32_t kNoBitsSection = 8;   // SHT_NOBITS
constexpr uint64_t kAllocatedFlag = 0x2; // SHF_ALLOC
constexpr size_t kProgramHeaderBytes = 56;
constexpr size_t kSectionHeaderBytes = 64;

struct ElfSegment {
    size_t at; // of its program header in the file
    uint32_t type;
    uint64_t offset, vaddr, filesz, memsz, align;
};

struct ElfSection {
    size_t at; // of its section header in the file
    uint32_t name, type;
    uint64_t flags, addr, offset, size, addralign;
};

// The headers of an ELF program, and its song section.
struct ElfFile {
    uint64_t phoff, shoff;
    size_t phnum, shnum;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    size_t song; // index of the song section
};

ElfFile parseElf(const std::vector<uint8_t>& in) {
    ElfFile elf{};
    elf.phoff = readLittle(in, 32, 8);
    elf.shoff = readLittle(in, 40, 8);
    const size_t phentsize = readLittle(in, 54, 2);
    elf.phnum = readLittle(in, 56, 2);
    const size_t shentsize = readLittle(in, 58, 2);
    elf.shnum = readLittle(in, 60, 2);
    const size_t shstrndx = readLittle(in, 62, 2);
    if (phentsize != kProgramHeaderBytes || shentsize != kSectionHeaderBytes || elf.shnum == 0 ||
        shstrndx >= elf.shnum || !within(elf.phoff, elf.phnum * phentsize, in.size()) ||
        !within(elf.shoff, elf.shnum * shentsize, in.size())) {
        throw NotAPlayer{"its ELF headers are not as a linker writes them"};
    }
    for (size_t i = 0; i < elf.phnum; ++i) {
        const size_t at = elf.phoff + i * phentsize;
        const ElfSegment s{at,
                           static_cast<uint32_t>(readLittle(in, at, 4)),
                           readLittle(in, at + 8, 8),
                           readLittle(in, at + 16, 8),
                           readLittle(in, at + 32, 8),
                           readLittle(in, at + 40, 8),
                           readLittle(in, at + 48, 8)};
        if (s.type == kLoadSegment && !within(s.offset, s.filesz, in.size())) {
            throw NotAPlayer{"a segment lies outside the file"};
        }
        elf.segments.push_back(s);
    }
    for (size_t i = 0; i < elf.shnum; ++i) {
        const size_t at = elf.shoff + i * shentsize;
        const ElfSection s{at,
                           static_cast<uint32_t>(readLittle(in, at, 4)),
                           static_cast<uint32_t>(readLittle(in, at + 4, 4)),
                           readLittle(in, at + 8, 8),
                           readLittle(in, at + 16, 8),
                           readLittle(in, at + 24, 8),
                           readLittle(in, at + 32, 8),
                           readLittle(in, at + 48, 8)};
        if (s.type != kNoBitsSection && !within(s.offset, s.size, in.size())) {
            throw NotAPlayer{"a section lies outside the file"};
        }
        elf.sections.push_back(s);
    }

    // The song section, by name.
    const ElfSection& names = elf.sections[shstrndx];
    elf.song = elf.shnum;
    for (size_t i = 1; i < elf.shnum; ++i) {
        const uint64_t name = names.offset + elf.sections[i].name;
        const size_t length = sizeof kCarriedSongSection; // with its terminating zero
        if (elf.sections[i].name < names.size && within(name, length, names.offset + names.size) &&
            std::memcmp(in.data() + name, kCarriedSongSection, length) == 0) {
            elf.song = i;
        }
    }
    if (elf.song == elf.shnum) {
        throw NotAPlayer{"it has no song section"};
    }
    const ElfSection& song = elf.sections[elf.song];
    if (song.size < kHeaderBytes || song.type == kNoBitsSection) {
        throw NotAPlayer{"its song section holds no header"};
    }
    return elf;
}

std::vector<uint8_t> writeElf(const std::vector<uint8_t>& in, const std::vector<uint8_t>& image,
                              const CarriedSongOptions& options) {
    const ElfFile elf = parseElf(in);
    const uint64_t phoff = elf.phoff;
    const uint64_t shoff = elf.shoff;
    const size_t phnum = elf.phnum;
    const size_t shnum = elf.shnum;
    const size_t phentsize = kProgramHeaderBytes;
    const size_t shentsize = kSectionHeaderBytes;
    const std::vector<ElfSegment>& segments = elf.segments;
    const std::vector<ElfSection>& sections = elf.sections;
    const size_t songIndex = elf.song;
    const ElfSection song = sections[songIndex];
    // Its segment: the last loadable one, holding the section alone.
    size_t songSegment = phnum;
    uint64_t othersEnd = 0; // of the other loadable segments in memory
    for (size_t i = 0; i < phnum; ++i) {
        const ElfSegment& s = segments[i];
        if (s.type != kLoadSegment) {
            continue;
        }
        if (s.vaddr == song.addr && s.offset == song.offset && s.filesz == song.size &&
            s.memsz == song.size) {
            songSegment = i;
        } else {
            othersEnd = std::max(othersEnd, s.vaddr + s.memsz);
        }
    }
    if (songSegment == phnum || othersEnd > song.addr) {
        throw NotAPlayer{"its song section is not alone in the last loadable segment"};
    }
    const uint64_t songEnd = song.addr + song.size; // where the header ends, in memory
    const CarriedSongHeader old = readHeader(in, song.offset + song.size - kHeaderBytes);
    const SongContent content = contentFor(old, image, options);

    // The new section: padding that keeps its start aligned, the texts and the
    // packed image, and the header last.
    const uint64_t alignment = std::max<uint64_t>(song.addralign, 1);
    const uint64_t size = alignUp(content.body.size() + kHeaderBytes, alignment);
    const uint64_t padding = size - content.body.size() - kHeaderBytes;
    if (size > songEnd - othersEnd) {
        throw Refused{"the packed song does not fit below the song section's end"};
    }
    std::vector<uint8_t> section(size, 0);
    std::copy(content.body.begin(), content.body.end(), section.begin() + padding);
    putHeader(section, size - kHeaderBytes,
              newHeader(old, content, options,
                        -static_cast<int32_t>(size - kHeaderBytes - padding)));
    const uint64_t songStart = songEnd - size;

    // The other loadable segments in address order; the first holds the file's
    // headers.
    std::vector<size_t> loads;
    uint64_t page = std::max<uint64_t>(segments[songSegment].align, 1);
    for (size_t i = 0; i < phnum; ++i) {
        if (segments[i].type == kLoadSegment && i != songSegment) {
            loads.push_back(i);
            page = std::max(page, segments[i].align);
        }
    }
    std::sort(loads.begin(), loads.end(),
              [&](size_t a, size_t b) { return segments[a].vaddr < segments[b].vaddr; });
    if (loads.empty() || segments[loads[0]].offset != 0 ||
        phoff + phnum * phentsize > segments[loads[0]].filesz) {
        throw NotAPlayer{"its first loadable segment does not hold its headers"};
    }

    // Where each loaded segment and the song go in the file: every segment at the
    // first offset after the one before it that agrees with its address, as a
    // linker lays them out, and the song after one of them; after whichever makes
    // the loaded bytes end soonest. The layout depends on nothing but the segments
    // and the song, so a program written again is laid out as the template would be.
    auto congruent = [page](uint64_t from, uint64_t vaddr) {
        return from + (vaddr % page + page - from % page) % page;
    };
    std::vector<uint64_t> placed(loads.size());
    uint64_t songOffset = 0;
    uint64_t loadedEnd = std::numeric_limits<uint64_t>::max();
    for (size_t after = 0; after < loads.size(); ++after) {
        std::vector<uint64_t> offsets(loads.size(), 0); // the first stays at 0, with the headers
        uint64_t end = segments[loads[0]].filesz;
        uint64_t song = 0;
        for (size_t k = 0; k < loads.size(); ++k) {
            const ElfSegment& s = segments[loads[k]];
            if (k > 0) {
                offsets[k] = congruent(end, s.vaddr);
                end = offsets[k] + s.filesz;
            }
            if (k == after) {
                song = congruent(end, songStart);
                end = song + size;
            }
        }
        if (end < loadedEnd) {
            loadedEnd = end;
            placed = offsets;
            songOffset = song;
        }
    }
    // Where a loaded byte of the segment holding addresses [vaddr, vaddr + length)
    // goes: moved as its segment moves.
    auto moved = [&](uint64_t offset, uint64_t vaddr, uint64_t length) -> uint64_t {
        for (size_t k = 0; k < loads.size(); ++k) {
            const ElfSegment& s = segments[loads[k]];
            if (vaddr >= s.vaddr && vaddr + length <= s.vaddr + s.memsz) {
                return offset - s.offset + placed[k];
            }
        }
        throw NotAPlayer{"part of it lies in no loadable segment"};
    };

    // Sections that are not loaded go after the loaded bytes, in their old order.
    std::vector<size_t> unloaded;
    for (size_t i = 1; i < shnum; ++i) {
        if ((sections[i].flags & kAllocatedFlag) == 0) {
            unloaded.push_back(i);
        }
    }
    std::sort(unloaded.begin(), unloaded.end(),
              [&](size_t a, size_t b) { return sections[a].offset < sections[b].offset; });
    std::vector<uint64_t> newOffset(shnum, 0);
    uint64_t end = loadedEnd;
    for (size_t i : unloaded) {
        const ElfSection& s = sections[i];
        if (s.type == kNoBitsSection || s.size == 0) {
            newOffset[i] = end;
            continue;
        }
        end = alignUp(end, std::max<uint64_t>(s.addralign, 1));
        newOffset[i] = end;
        end += s.size;
    }
    const uint64_t newShoff = alignUp(end, 8);
    std::vector<uint8_t> out(newShoff + shnum * shentsize, 0);

    for (size_t k = 0; k < loads.size(); ++k) {
        const ElfSegment& s = segments[loads[k]];
        std::copy(in.begin() + static_cast<ptrdiff_t>(s.offset),
                  in.begin() + static_cast<ptrdiff_t>(s.offset + s.filesz),
                  out.begin() + static_cast<ptrdiff_t>(placed[k]));
    }
    std::copy(section.begin(), section.end(), out.begin() + static_cast<ptrdiff_t>(songOffset));
    for (size_t i : unloaded) {
        const ElfSection& s = sections[i];
        if (s.type != kNoBitsSection && s.size > 0) {
            std::copy(in.begin() + static_cast<ptrdiff_t>(s.offset),
                      in.begin() + static_cast<ptrdiff_t>(s.offset + s.size),
                      out.begin() + static_cast<ptrdiff_t>(newOffset[i]));
        }
    }

    // Program headers (in the copied first segment).
    for (size_t i = 0; i < phnum; ++i) {
        const ElfSegment& s = segments[i];
        if (i == songSegment) {
            writeLittle(out, s.at + 8, 8, songOffset);
            writeLittle(out, s.at + 16, 8, songStart);
            writeLittle(out, s.at + 24, 8, songStart);
            writeLittle(out, s.at + 32, 8, size);
            writeLittle(out, s.at + 40, 8, size);
        } else if (s.filesz > 0 || s.memsz > 0) {
            writeLittle(out, s.at + 8, 8, moved(s.offset, s.vaddr, s.memsz));
        }
    }
    // Section headers, in a table of their own at the end.
    std::copy(in.begin() + static_cast<ptrdiff_t>(shoff),
              in.begin() + static_cast<ptrdiff_t>(shoff + shnum * shentsize),
              out.begin() + static_cast<ptrdiff_t>(newShoff));
    for (size_t i = 1; i < shnum; ++i) {
        const ElfSection& s = sections[i];
        const size_t at = newShoff + i * shentsize;
        if (i == songIndex) {
            writeLittle(out, at + 16, 8, songStart);
            writeLittle(out, at + 24, 8, songOffset);
            writeLittle(out, at + 32, 8, size);
        } else if ((s.flags & kAllocatedFlag) != 0) {
            writeLittle(out, at + 24, 8, moved(s.offset, s.addr, s.size));
        } else {
            writeLittle(out, at + 24, 8, newOffset[i]);
        }
    }
    writeLittle(out, 40, 8, newShoff);
    return out;
}

// ---- PE32+ ----

constexpr size_t kPeSectionBytes = 40;
constexpr int kCertificateDirectory = 4;

// The image checksum: the file's 16-bit words summed with their carries folded
// back in, the checksum field itself taken as zero, plus the file's length.
uint32_t peChecksum(std::vector<uint8_t>& bytes, size_t checksumAt) {
    writeLittle(bytes, checksumAt, 4, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint32_t word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + bytes.size());
}

// The headers of a PE program, and its song section.
struct PeFile {
    size_t coff, optional;
    uint64_t symbols;           // file offset of the COFF symbol table, or 0
    uint64_t sectionAlignment, fileAlignment;
    size_t songAt;              // of the song section's header in the file
    uint64_t address;           // of the song section in memory, relative to the image
    uint64_t virtualSize;       // of the song section
    uint64_t raw, rawAt;        // its raw data in the file
    uint64_t lastRawEnd;        // where the last raw data of any section ends
};

PeFile parsePe(const std::vector<uint8_t>& in) {
    PeFile pe{};
    pe.coff = readLittle(in, 0x3C, 4) + 4;
    pe.optional = pe.coff + 20;
    const size_t sectionCount = readLittle(in, pe.coff + 2, 2);
    pe.symbols = readLittle(in, pe.coff + 8, 4);
    const size_t optionalSize = readLittle(in, pe.coff + 16, 2);
    const size_t table = pe.optional + optionalSize;
    if (optionalSize < 112 || !within(pe.optional, optionalSize, in.size()) ||
        !within(table, sectionCount * kPeSectionBytes, in.size())) {
        throw NotAPlayer{"its PE headers are not as a linker writes them"};
    }
    pe.sectionAlignment = readLittle(in, pe.optional + 32, 4);
    pe.fileAlignment = readLittle(in, pe.optional + 36, 4);
    const uint64_t directories = readLittle(in, pe.optional + 108, 4);
    if (directories > kCertificateDirectory &&
        optionalSize >= 112 + 8 * (kCertificateDirectory + 1) &&
        readLittle(in, pe.optional + 112 + 8 * kCertificateDirectory + 4, 4) != 0) {
        throw NotAPlayer{"it is signed, and a signature would not hold for another song"};
    }

    size_t song = sectionCount;
    uint64_t lastAddress = 0;
    for (size_t i = 0; i < sectionCount; ++i) {
        const size_t at = table + i * kPeSectionBytes;
        char name[9] = {};
        std::memcpy(name, in.data() + at, 8);
        const uint64_t address = readLittle(in, at + 12, 4);
        const uint64_t raw = readLittle(in, at + 16, 4);
        const uint64_t rawAt = readLittle(in, at + 20, 4);
        if (std::strcmp(name, kCarriedSongSection) == 0) {
            song = i;
        }
        if (raw > 0 && !within(rawAt, raw, in.size())) {
            throw NotAPlayer{"a section lies outside the file"};
        }
        lastAddress = std::max(lastAddress, address);
        pe.lastRawEnd = std::max(pe.lastRawEnd, raw > 0 ? rawAt + raw : 0);
    }
    if (song == sectionCount) {
        throw NotAPlayer{"it has no song section"};
    }
    pe.songAt = table + song * kPeSectionBytes;
    pe.virtualSize = readLittle(in, pe.songAt + 8, 4);
    pe.address = readLittle(in, pe.songAt + 12, 4);
    pe.raw = readLittle(in, pe.songAt + 16, 4);
    pe.rawAt = readLittle(in, pe.songAt + 20, 4);
    if (pe.address != lastAddress || pe.rawAt + pe.raw != pe.lastRawEnd ||
        std::min(pe.raw, pe.virtualSize) < kHeaderBytes) {
        throw NotAPlayer{"its song section is not the last section"};
    }
    return pe;
}

std::vector<uint8_t> writePe(const std::vector<uint8_t>& in, const std::vector<uint8_t>& image,
                             const CarriedSongOptions& options) {
    const PeFile pe = parsePe(in);
    const size_t coff = pe.coff;
    const size_t optional = pe.optional;
    const uint64_t symbols = pe.symbols;
    const uint64_t sectionAlignment = pe.sectionAlignment;
    const uint64_t fileAlignment = pe.fileAlignment;
    const size_t at = pe.songAt;
    const uint64_t address = pe.address;
    const uint64_t oldRaw = pe.raw;
    const uint64_t rawAt = pe.rawAt;
    const uint64_t lastRawEnd = pe.lastRawEnd;
    if (symbols != 0 && symbols < lastRawEnd) {
        throw NotAPlayer{"its symbol table lies before its last section"};
    }
    const CarriedSongHeader old = readHeader(in, rawAt);
    const SongContent content = contentFor(old, image, options);

    const uint64_t size = kHeaderBytes + content.body.size();
    const uint64_t raw = alignUp(size, std::max<uint64_t>(fileAlignment, 1));
    if (address + size > std::numeric_limits<uint32_t>::max() ||
        rawAt + raw > std::numeric_limits<uint32_t>::max()) {
        throw Refused{"the packed song is too large for a PE program"};
    }
    std::vector<uint8_t> out(in.begin(), in.begin() + static_cast<ptrdiff_t>(rawAt));
    out.resize(rawAt + raw, 0);
    putHeader(out, rawAt, newHeader(old, content, options, static_cast<int32_t>(kHeaderBytes)));
    std::copy(content.body.begin(), content.body.end(),
              out.begin() + static_cast<ptrdiff_t>(rawAt + kHeaderBytes));
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(lastRawEnd), in.end());

    writeLittle(out, at + 8, 4, size);
    writeLittle(out, at + 16, 4, raw);
    if (symbols != 0) {
        writeLittle(out, coff + 8, 4, symbols - oldRaw + raw);
    }
    writeLittle(out, optional + 8, 4, readLittle(in, optional + 8, 4) - oldRaw + raw);
    writeLittle(out, optional + 56, 4,
                alignUp(address + size, std::max<uint64_t>(sectionAlignment, 1)));
    writeLittle(out, optional + 64, 4, peChecksum(out, optional + 64));
    return out;
}

// ---- the song ----

bool isBannerCharacter(char c) { return c >= ' ' && c <= '~'; }

SongContent songContent(const std::vector<uint8_t>& image, const CarriedSongOptions& options) {
    SongContent content;
    content.imageSize = static_cast<uint32_t>(image.size());
    static const char* const kPrefix[kCarriedBannerTexts] = {"\n\n", "\n", ""};
    for (int i = 0; i < kCarriedBannerTexts; ++i) {
        if (static_cast<size_t>(i) < options.bannerLines.size()) {
            const std::string text = kPrefix[i] + options.bannerLines[i] + "\n";
            content.body.insert(content.body.end(), text.begin(), text.end());
        }
        content.body.push_back(0);
    }
    const std::vector<uint8_t> packed = PackSong(image.data(), image.size());
    // The player's decoder checks nothing: the packed bytes must give back the
    // image exactly, and it must read none past their end.
    std::vector<uint8_t> padded = packed;
    padded.resize(packed.size() + 16, 0);
    std::vector<uint8_t> unpacked(image.size());
    const size_t read = UnpackSong(padded.data(), unpacked.data(), unpacked.size());
    if (read > packed.size() || unpacked != image) {
        throw Refused{"the packed image does not unpack to the image"};
    }
    content.body.insert(content.body.end(), packed.begin(), packed.end());
    return content;
}

// The song from a header at `headerAt` and content that may lie in [from, to).
CarriedSong readSong(const std::vector<uint8_t>& in, uint64_t headerAt, uint64_t from,
                     uint64_t to) {
    const CarriedSongHeader header = readHeader(in, headerAt);
    if (header.layout != kCarriedSongLayout) {
        throw NotAPlayer{"its song section is of another layout"};
    }
    CarriedSong song;
    song.capacity = header.capacity;
    song.fixedSeed = readLittle(in, headerAt + 8, 4) != 0;
    song.seed = static_cast<uint32_t>(readLittle(in, headerAt + 12, 4));
    const auto imageSize = static_cast<uint32_t>(readLittle(in, headerAt + 16, 4));
    const auto contentOffset = static_cast<int32_t>(readLittle(in, headerAt + 20, 4));
    const uint64_t start = headerAt + static_cast<uint64_t>(static_cast<int64_t>(contentOffset));
    if (start < from || start > to) {
        throw Refused{"its song section points outside itself"};
    }
    uint64_t at = start;
    for (int i = 0; i < kCarriedBannerTexts; ++i) {
        const auto text = in.begin() + static_cast<ptrdiff_t>(at);
        const auto end = std::find(text, in.begin() + static_cast<ptrdiff_t>(to), 0);
        if (end == in.begin() + static_cast<ptrdiff_t>(to)) {
            throw Refused{"its banner texts run past its song section"};
        }
        song.bannerTexts.emplace_back(text, end);
        at = static_cast<uint64_t>(end - in.begin()) + 1;
    }
    song.contentBytes = to - start;
    if (imageSize > header.capacity) {
        throw Refused{"its song's image is larger than the program can hold"};
    }
    song.image.resize(imageSize);
    if (!UnpackSongChecked(in.data() + at, to - at, song.image.data(), imageSize)) {
        throw Refused{"its packed song does not unpack"};
    }
    return song;
}

} // namespace

bool ReadPlayerProgram(const std::vector<uint8_t>& program, CarriedSong& song,
                       std::string& error) {
    try {
        switch (ProgramFormatOf(program)) {
        case ProgramFormat::elf: {
            const ElfFile elf = parseElf(program);
            const ElfSection& section = elf.sections[elf.song];
            const uint64_t headerAt = section.offset + section.size - kHeaderBytes;
            song = readSong(program, headerAt, section.offset, headerAt);
            return true;
        }
        case ProgramFormat::pe: {
            const PeFile pe = parsePe(program);
            song = readSong(program, pe.rawAt, pe.rawAt + kHeaderBytes,
                            pe.rawAt + std::min(pe.raw, pe.virtualSize));
            return true;
        }
        case ProgramFormat::unknown:
            error = "not a player program: neither a 64-bit ELF nor a PE32+ program";
            return false;
        }
    } catch (const NotAPlayer& fault) {
        error = "not a player program: " + fault.reason;
    } catch (const Refused& refusal) {
        error = "not a player program: " + refusal.message;
    }
    return false;
}

bool CheckBannerLines(const std::vector<std::string>& lines, std::string& error) {
    if (lines.size() > static_cast<size_t>(kCarriedBannerTexts)) {
        error = "a banner holds at most " + std::to_string(kCarriedBannerTexts) + " lines, not " +
                std::to_string(lines.size());
        return false;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string which = "banner line " + std::to_string(i + 1);
        if (line.size() > kMaxBannerLine) {
            error = which + " is " + std::to_string(line.size()) + " characters long; the most is " +
                    std::to_string(kMaxBannerLine);
            return false;
        }
        const auto bad = std::find_if_not(line.begin(), line.end(), isBannerCharacter);
        if (bad != line.end()) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(static_cast<uint8_t>(*bad)));
            error = which + " holds byte " + code + " at character " +
                    std::to_string(bad - line.begin() + 1) +
                    "; a banner takes printable ASCII (space to '~') only";
            return false;
        }
    }
    return true;
}

ProgramFormat ProgramFormatOf(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 64 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
        bytes[3] == 'F' && bytes[4] == 2 && bytes[5] == 1) {
        return ProgramFormat::elf;
    }
    if (bytes.size() >= 0x40 && bytes[0] == 'M' && bytes[1] == 'Z') {
        const uint64_t pe = readLittle(bytes, 0x3C, 4);
        if (within(pe, 4 + 20 + 2, bytes.size()) && std::memcmp(bytes.data() + pe, "PE\0\0", 4) == 0 &&
            readLittle(bytes, pe + 24, 2) == 0x20B) {
            return ProgramFormat::pe;
        }
    }
    return ProgramFormat::unknown;
}

bool WritePlayerProgram(const std::vector<uint8_t>& player, const std::vector<uint8_t>& image,
                        const CarriedSongOptions& options, std::vector<uint8_t>& program,
                        std::string& error) {
    SongImageError songError;
    if (!CheckSongForPlayback(image.data(), image.size(), songError)) {
        error = "not a song the player can carry: " + songError.message();
        return false;
    }
    if (!CheckBannerLines(options.bannerLines, error)) {
        return false;
    }
    const ProgramFormat format = ProgramFormatOf(player);
    if (format == ProgramFormat::unknown) {
        error = "not a player program: neither a 64-bit ELF nor a PE32+ program";
        return false;
    }
    try {
        program = format == ProgramFormat::elf ? writeElf(player, image, options)
                                               : writePe(player, image, options);
        return true;
    } catch (const NotAPlayer& fault) {
        error = "not a player program: " + fault.reason;
    } catch (const Refused& refusal) {
        error = refusal.message;
    }
    return false;
}

} // namespace minnow
