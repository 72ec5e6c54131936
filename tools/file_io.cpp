// File reading, atomic writing and interruption.
#include "tools/file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace minnow::tool {

namespace {

// Only the signal handler writes this and only Interrupted reads it. A volatile sig_atomic_t is
// the type a handler may set.
volatile std::sig_atomic_t interruptFlag = 0;

extern "C" void onInterrupt(int) {
    interruptFlag = 1;
}

std::string systemError(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

} // namespace

std::vector<uint8_t> ReadFile(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(systemError(path, "cannot open"));
    }
    struct stat info {};
    // A directory can be opened read-only, so it is refused here before any read.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw ToolError(path + ": cannot read: not a regular file");
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A read broken by a signal is retried. Acting on the interruption is left to callers
            // that poll Interrupted.
            if (errno == EINTR) {
                continue;
            }
            const std::string message = systemError(path, "cannot read");
            ::close(fd);
            throw ToolError(message);
        }
        if (got == 0) {
            break;
        }
        // The size is checked before inserting, so the vector never grows past the limit, while a
        // file of exactly `limit` bytes is still read whole.
        if (bytes.size() + static_cast<size_t>(got) > limit) {
            ::close(fd);
            throw ToolError(path + ": larger than " + std::to_string(limit) +
                            " bytes; this is not a file the tool reads");
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

AtomicFile::AtomicFile(std::string destination) : destination_(std::move(destination)) {
    const size_t slash = destination_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : destination_.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    // For "out/song.bin" this gives "out/.song.bin.tmp-XXXXXX", which mkstemp fills in. Keeping
    // the temporary in the same folder keeps the rename in commit on one file system.
    std::string pattern = folder + "." + base + ".tmp-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
        throw ToolError(systemError(destination_, "cannot create a temporary file beside it"));
    }
    temporary_ = pattern;
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

void AtomicFile::write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // A write may take fewer bytes than asked, so the loop moves past what was taken until
    // everything is written.
    while (size > 0) {
        const ssize_t done = ::write(fd_, p, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError(systemError(destination_, "cannot write"));
        }
        p += done;
        size -= static_cast<size_t>(done);
    }
}

void AtomicFile::commit() {
    const int fd = fd_;
    // fd_ is cleared before closing so the destructor never closes it again, even if close fails.
    // A failed close or rename leaves committed_ false, and the destructor then removes the
    // temporary file.
    fd_ = -1;
    if (::close(fd) != 0) {
        throw ToolError(systemError(destination_, "cannot write"));
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        throw ToolError(systemError(destination_, "cannot create"));
    }
    committed_ = true;
}

void WriteFileAtomically(const std::string& path, std::string_view contents) {
    AtomicFile file(path);
    file.write(contents.data(), contents.size());
    file.commit();
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& contents) {
    AtomicFile file(path);
    file.write(contents.data(), contents.size());
    file.commit();
}

bool Interrupted() {
    return interruptFlag != 0;
}

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // sa_flags stays 0, so SIGINT and SIGTERM only set the flag, and system calls they break
    // return EINTR.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace minnow::tool
