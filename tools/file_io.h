// Reading outside files and writing results so that a failed or interrupted run
// never leaves a partial file behind: results go to a temporary file beside the
// destination and are renamed into place only once complete.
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

// A temporary file in the destination's folder. commit() renames it to the
// destination; destroying it uncommitted removes it.
class AtomicFile {
  public:
    explicit AtomicFile(std::string destination);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::string& destination() const { return destination_; }

    void write(const void* data, size_t size);
    // Closes the file and renames it into place. Throws ToolError on failure.
    void commit();

  private:
    std::string destination_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

void WriteFileAtomically(const std::string& path, std::string_view contents);
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& contents);

// Set by SIGINT or SIGTERM once InstallInterruptHandlers has run; long loops poll
// it and give up, so that their temporary files are removed on the way out.
bool Interrupted();
void InstallInterruptHandlers();

} // namespace minnow::tool
