// Source file changes through inotify.
#include "tools/play/source_watch.h"

#include "tools/files/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace minnow::tool {

namespace {

// Close-write ends a save made in place, moved-to covers a file renamed over the old one, and
// create covers a new file or link; modify also reports writes before the file is closed.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE;
constexpr int kMostLinks = 40; // as the kernel allows in one path

} // namespace

SourceWatch::SourceWatch(const std::vector<std::string>& files) : files_(files) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        throw ToolError(std::string("cannot watch the song's sources: ") + std::strerror(errno));
    }
    try {
        // With required set, a file whose own folder cannot be watched makes construction fail.
        // The catch closes the descriptor because a destructor does not run for a constructor that
        // throws.
        follow(true);
    } catch (...) {
        close(fd_);
        throw;
    }
}

SourceWatch::~SourceWatch() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void SourceWatch::watch(const std::string& path, bool required) {
    const std::filesystem::path file(path);
    const std::filesystem::path parent =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string folder = parent.string();
    // The kernel hands out one descriptor per folder, however it is named.
    const int descriptor = inotify_add_watch(fd_, folder.c_str(), kEvents);
    if (descriptor < 0) {
        if (required) {
            throw ToolError("cannot watch " + folder + ": " + std::strerror(errno));
        }
        return;
    }
    // Two spellings of one folder get the same descriptor from the kernel, so the last spelling
    // seen is the one kept.
    folders_[descriptor] = folder;
    const std::pair<int, std::string> entry(descriptor, file.filename().string());
    // follow runs again after every change, so without this check names_ would gain a duplicate
    // entry on each refresh.
    if (std::find(names_.begin(), names_.end(), entry) == names_.end()) {
        names_.push_back(entry);
    }
}

void SourceWatch::follow(bool required) {
    for (const std::string& file : files_) {
        std::filesystem::path path(file);
        watch(path.string(), required);
        // Bounds the walk, so a loop of links ends after kMostLinks steps instead of spinning.
        for (int step = 0; step < kMostLinks; ++step) {
            std::error_code error;
            if (!std::filesystem::is_symlink(path, error)) {
                break;
            }
            const std::filesystem::path target = std::filesystem::read_symlink(path, error);
            if (error) {
                break;
            }
            // A relative target is read from the link's folder.
            path = target.is_absolute() ? target : path.parent_path() / target;
            watch(path.string(), false);
        }
    }
}

bool SourceWatch::changed(std::chrono::milliseconds settle) {
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    for (;;) {
        // The descriptor is non-blocking, so read fails once the queue is drained and the loop
        // ends; changed never waits for events.
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by len bytes of name, padded, so the next
            // record starts that far on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events about the watched folder itself carry no name and cannot match any file.
            if (event->len == 0) {
                continue;
            }
            const std::pair<int, std::string> entry(event->wd, event->name);
            if (std::find(names_.begin(), names_.end(), entry) != names_.end()) {
                seen = true;
            }
        }
    }
    if (seen) {
        pending_ = true;
        last_ = std::chrono::steady_clock::now();
        follow(false); // a link may lead elsewhere now
    }
    // With settle 50 ms, writes seen at 0 ms and 30 ms move last_ to 30 ms, so true comes at the
    // first call from 80 ms on, and only once.
    if (pending_ && std::chrono::steady_clock::now() - last_ >= settle) {
        pending_ = false;
        return true;
    }
    return false;
}

} // namespace minnow::tool
