// Reading outside files and writing results so that a failed or stopped run never
// leaves a partial file behind: a result goes to a temporary file beside the file
// it replaces and is renamed into place only once complete, and every signal that
// would end the program removes that temporary file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace minnow::tool {

// A fault in outside input or in writing a result, as one line for the user.
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Largest input files read: far above any real song, MIDI or patch file, and small
// enough that a mistaken path (a disk image, say) fails at once instead of filling
// memory with decoded events.
inline constexpr size_t kMaxInputBytes = size_t{64} << 20;
inline constexpr size_t kMaxSourceBytes = size_t{16} << 20; // MIDI files and patch files

// The whole file. Throws ToolError naming the path when it cannot be read or is
// larger than `limit` bytes.
std::vector<uint8_t> ReadFile(const std::string& path, size_t limit = kMaxInputBytes);

// The destination name that stands for standard output, as in most programs.
inline constexpr std::string_view kStandardOutputName = "-";

// How messages name a destination: as given, but "standard output" for "-".
std::string DestinationName(const std::string& destination);

// Where a result goes, opened before any long work so that a destination that
// cannot be written is refused at once.
//  - A regular file, or a name not taken yet, is written under a temporary name in
//    its folder and renamed over it by commit(): readers never see half a file.
//  - A character device or a FIFO (/dev/null, a pipe to another program, also
//    reached through /dev/stdout) is written directly. Renaming over it would swap
//    the device node or the pipe for a plain file.
//  - "-" is standard output, written directly whatever it is, but never a terminal:
//    a binary file there would only garble the screen.
//  - A symbolic link is followed to what it names, which is then treated as above
//    (a file is replaced in its own folder), so the link itself stays.
//  - A folder or any other kind of file is refused.
// An `executable` file (a program) may be run by whoever may read it, as the
// creation mask allows. Destroying an uncommitted file removes its temporary file.
class OutputFile {
  public:
    explicit OutputFile(std::string destination, bool executable = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    // The name as the user gave it; error messages use it.
    const std::string& destination() const { return destination_; }
    // True for a device or FIFO: written in order, with no way to seek back.
    bool direct() const { return direct_; }

    void write(const void* data, size_t size);
    // Closes the file and, unless it is written directly, renames it into place.
    // Throws ToolError on failure.
    void commit();

  private:
    std::string destination_;
    std::string target_;    // the file replaced: the destination with its links followed
    std::string temporary_; // empty when written directly
    int fd_ = -1;
    int slot_ = -1; // in the table of temporary files that a stop signal removes
    bool direct_ = false;
    bool committed_ = false;
};

// A file that a command reads or writes, as the user named it, for telling
// whether two names are one file: `role` names it in messages ("-o",
// "--spectrogram", "the song").
struct NamedFile {
    std::string role;
    std::string path; // empty: not given, left out
    bool output = true;
};

// Throws ToolError when an output names the same file as another output or as an
// input, before anything is written: the same name, names that lead to one place
// through symbolic links, "." or "..", two links to one existing file, or standard
// output ("-") and a name of what it is (/dev/stdout, the pipe's own name). Only
// the null device may take several outputs, since it keeps none of them.
void RefuseSharedFiles(const std::vector<NamedFile>& files);

// Whether writing to `destination` writes to the pipe, terminal or device that is
// this program's standard output ("-" always is), so that a report must go
// elsewhere. The null device is never it: what goes there is lost anyway.
bool WritesStandardOutput(const std::string& destination);

void WriteFileAtomically(const std::string& path, std::string_view contents);
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& contents);

// The longest file name a temporary file may take: the longest one a Linux file
// system holds. Longer destination names are shortened in the temporary name.
inline constexpr size_t kMaxFileName = 255;

// The temporary name mkstemp fills in for `destination`'s file name `base`:
// ".BASE.tmp-XXXXXX", with BASE cut (between characters, never inside one) so the
// whole stays within kMaxFileName bytes.
std::string TemporaryName(std::string_view base);

// Every signal whose default would end the program (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGALRM, SIGUSR1, ...) first removes the temporary files of outputs not
// yet committed and says so on standard error, then ends the program by that same
// signal, so the caller sees how it ended. Signals the program was started with
// ignored (nohup) stay ignored. SIGPIPE and SIGXFSZ are ignored instead, so that a
// closed pipe or a full file size limit turns into a failed write with a message.
void InstallStopHandlers();

// Writes all of `text` to standard output, unbuffered; throws ToolError on a failed
// or short write (a full disk, a closed pipe).
void WriteStandardOutput(std::string_view text);

} // namespace minnow::tool
