// File reading, output files that never leave partial results, and stop signals.
#include "tools/files/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace minnow::tool {

namespace {

std::string systemError(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

// The temporary files that a stop signal removes: a fixed table the handler can
// walk without allocating. A slot's text is complete before `used` is set, and
// `used` is cleared before the slot is reused.
constexpr int kSlots = 8;
constexpr size_t kPathBytes = PATH_MAX;

struct Slot {
    volatile std::sig_atomic_t used = 0;
    char path[kPathBytes];
    char note[kPathBytes + 64]; // "NAME was not written\n", the name as the user gave it
    size_t noteLength = 0;
};

Slot slots[kSlots];
sigset_t stopSignals; // empty until InstallStopHandlers

// Holds the stop signals off in this thread for a scope, so that a rename and the
// slot that names its source change together.
class HoldStopSignals {
  public:
    HoldStopSignals() { ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous_); }
    ~HoldStopSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HoldStopSignals(const HoldStopSignals&) = delete;
    HoldStopSignals& operator=(const HoldStopSignals&) = delete;

  private:
    sigset_t previous_;
};

int claimSlot(const std::string& temporary, const std::string& destination) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots[i];
        if (slot.used) {
            continue;
        }
        std::snprintf(slot.path, sizeof slot.path, "%s", temporary.c_str());
        const int length =
            std::snprintf(slot.note, sizeof slot.note, "%s was not written\n", destination.c_str());
        slot.noteLength = std::min(static_cast<size_t>(std::max(length, 0)), sizeof slot.note - 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;
        return i;
    }
    return -1; // not reached: the tool has at most two outputs open at once
}

void releaseSlot(int slot) {
    if (slot >= 0) {
        slots[slot].used = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

void writeAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, text, size);
        if (done <= 0) {
            return;
        }
        text += done;
        size -= static_cast<size_t>(done);
    }
}

// Runs with SA_RESETHAND: the signal's default action is back in place, so raising
// it again ends the program as the signal would have. Only async-signal-safe calls
// here.
extern "C" void onStopSignal(int signal) {
    for (Slot& slot : slots) {
        if (!slot.used) {
            continue;
        }
        ::unlink(slot.path);
        char number[16];
        int n = 0;
        for (int s = signal; n == 0 || s > 0; s /= 10) {
            number[n++] = static_cast<char>('0' + s % 10);
        }
        std::reverse(number, number + n);
        static const char kPrefix[] = "minnow-tool: stopped by signal ";
        writeAll(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
        writeAll(STDERR_FILENO, number, static_cast<size_t>(n));
        writeAll(STDERR_FILENO, "; ", 2);
        writeAll(STDERR_FILENO, slot.note, slot.noteLength);
    }
    // The other stop signals stay held off (the handler's mask); this one must not be.
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action of every handled signal ends us
}

// The file a destination names after following symbolic links; `info` describes it,
// and `exists` is false when nothing is there (yet), or it cannot be looked at, in
// which case creating the temporary file reports why.
std::string followLinks(const std::string& destination, struct stat& info, bool& exists) {
    constexpr int kMaxLinks = 40; // as the kernel allows in one path
    std::string current = destination;
    for (int hops = 0;; ++hops) {
        if (::lstat(current.c_str(), &info) != 0) {
            exists = false;
            return current;
        }
        exists = true;
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        if (hops == kMaxLinks) {
            throw ToolError(destination + ": cannot write: more than " +
                            std::to_string(kMaxLinks) + " symbolic links in a row");
        }
        std::string target(kPathBytes, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            throw ToolError(systemError(destination, "cannot follow the symbolic link"));
        }
        target.resize(static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        current = target.empty() || target[0] == '/' || slash == std::string::npos
                      ? target
                      : current.substr(0, slash + 1) + target;
    }
}

bool isNullDevice(const struct stat& info) {
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && info.st_rdev == null.st_rdev;
}

// What a name leads to, for telling whether two names are one file: the device and
// inode of what exists, or else the absolute path that links, "." and ".." lead to.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool nullDevice = false;
    std::string path;

    bool sameAs(const FileIdentity& other) const {
        if (exists != other.exists) {
            return false;
        }
        return exists ? device == other.device && inode == other.inode : path == other.path;
    }
};

FileIdentity identify(const NamedFile& file) {
    FileIdentity id;
    struct stat info {};
    const bool standardOutput = file.output && file.path == kStandardOutputName;
    if (standardOutput ? ::fstat(STDOUT_FILENO, &info) == 0
                       : ::stat(file.path.c_str(), &info) == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.nullDevice = isNullDevice(info);
        return id;
    }
    if (standardOutput) {
        id.path = file.path; // closed: writing it fails, and only "-" names it
        return id;
    }
    bool exists = false;
    const std::string target = followLinks(file.path, info, exists);
    std::error_code error;
    id.path = std::filesystem::weakly_canonical(std::filesystem::absolute(target, error), error);
    if (error) {
        id.path = target;
    }
    return id;
}

} // namespace

void RefuseSharedFiles(const std::vector<NamedFile>& files) {
    std::vector<FileIdentity> ids;
    for (const NamedFile& file : files) {
        ids.push_back(file.path.empty() ? FileIdentity{} : identify(file));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            const NamedFile& a = files[i];
            const NamedFile& b = files[j];
            if (a.path.empty() || b.path.empty() || !(a.output || b.output) ||
                !ids[i].sameAs(ids[j]) || ids[i].nullDevice) {
                continue;
            }
            throw ToolError(a.role + " " + a.path + " and " + b.role + " " + b.path +
                            " name the same file; " +
                            (a.output && b.output ? "give each output a file of its own"
                                                  : "an output must not overwrite an input"));
        }
    }
}

bool WritesStandardOutput(const std::string& destination) {
    if (destination == kStandardOutputName) {
        return true;
    }
    struct stat out {};
    struct stat info {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && !S_ISREG(out.st_mode) && !isNullDevice(out) &&
           ::stat(destination.c_str(), &info) == 0 && info.st_dev == out.st_dev &&
           info.st_ino == out.st_ino;
}

std::vector<uint8_t> ReadFile(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(systemError(path, "cannot open"));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw ToolError(path + ": cannot read: not a regular file");
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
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

std::string TemporaryName(std::string_view base) {
    static constexpr std::string_view kSuffix = ".tmp-XXXXXX";
    const size_t room = kMaxFileName - 1 - kSuffix.size(); // 1 for the leading dot
    size_t keep = std::min(base.size(), room);
    // Back off to the start of a UTF-8 sequence rather than keep part of a character.
    while (keep > 0 && keep < base.size() && (static_cast<uint8_t>(base[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    std::string name = ".";
    name.append(base.substr(0, keep));
    name.append(kSuffix);
    return name;
}

std::string DestinationName(const std::string& destination) {
    return destination == kStandardOutputName ? "standard output" : destination;
}

OutputFile::OutputFile(std::string destination, bool executable)
    : destination_(DestinationName(destination)) {
    if (destination == kStandardOutputName) {
        if (::isatty(STDOUT_FILENO) != 0) {
            throw ToolError("standard output is a terminal; send it to a file or a pipe, or "
                            "name a file to write");
        }
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            throw ToolError(systemError(destination_, "cannot write"));
        }
        direct_ = true;
        return;
    }
    struct stat info {};
    // A device or a FIFO is opened by the name given, links and all, which the system
    // resolves: /dev/stdout leads to a pipe through a link whose text names no file
    // ("pipe:[...]").
    if (::stat(destination_.c_str(), &info) == 0 &&
        (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        // Opening a FIFO waits for a reader, as a shell's redirection does.
        do {
            fd_ = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            throw ToolError(systemError(destination_, "cannot open"));
        }
        struct stat opened {};
        if (::fstat(fd_, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
            ::close(fd_);
            fd_ = -1;
            throw ToolError(destination_ + ": cannot write: it changed while being opened");
        }
        direct_ = true;
        return;
    }
    bool exists = false;
    const std::string target = followLinks(destination_, info, exists);
    if (exists && S_ISDIR(info.st_mode)) {
        throw ToolError(destination_ + ": is a folder; name a file to write");
    }
    if (exists && !S_ISREG(info.st_mode)) {
        throw ToolError(destination_ +
                        ": cannot write: not a regular file, a character device or a FIFO");
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string_view base = std::string_view(target).substr(folder.size());
    std::string pattern = folder + TemporaryName(base);
    target_ = target;
    {
        // Created and entered in the table together, so a stop signal never misses it.
        HoldStopSignals hold;
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            throw ToolError(systemError(destination_, "cannot create a temporary file beside it"));
        }
        temporary_ = pattern;
        slot_ = claimSlot(temporary_, destination_);
    }
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, (executable ? 0777 : 0666) & ~mask);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
        HoldStopSignals hold;
        ::unlink(temporary_.c_str());
        releaseSlot(slot_);
    }
}

void OutputFile::write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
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

void OutputFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        throw ToolError(systemError(destination_, "cannot write"));
    }
    if (direct_) {
        committed_ = true;
        return;
    }
    // A stop signal lands either before the rename (the temporary file goes) or
    // after it (the result is complete).
    HoldStopSignals hold;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw ToolError(systemError(destination_, "cannot create"));
    }
    releaseSlot(slot_);
    committed_ = true;
}

void WriteFileAtomically(const std::string& path, std::string_view contents) {
    OutputFile file(path);
    file.write(contents.data(), contents.size());
    file.commit();
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& contents) {
    OutputFile file(path);
    file.write(contents.data(), contents.size());
    file.commit();
}

void InstallStopHandlers() {
    // Every signal whose default action ends the program, but for the faults a
    // program raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which
    // debuggers and sanitizers report. SIGABRT is here: std::terminate raises it.
    std::vector<int> handled = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
                                SIGABRT};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        handled.push_back(s);
    }
    auto ignoredFromTheStart = [](int signal) {
        struct sigaction current {};
        return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    };
    sigemptyset(&stopSignals);
    for (int s : handled) {
        if (!ignoredFromTheStart(s)) {
            sigaddset(&stopSignals, s);
        }
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_mask = stopSignals; // one cleanup at a time
    action.sa_flags = SA_RESETHAND;
    for (int s : handled) {
        if (sigismember(&stopSignals, s)) {
            ::sigaction(s, &action, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void WriteStandardOutput(std::string_view text) {
    const char* p = text.data();
    size_t size = text.size();
    while (size > 0) {
        const ssize_t done = ::write(STDOUT_FILENO, p, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            throw ToolError(std::string("cannot write to standard output: ") +
                            (done < 0 ? std::strerror(errno) : "nothing was written"));
        }
        p += done;
        size -= static_cast<size_t>(done);
    }
}

} // namespace minnow::tool
