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
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE;
} // namespace

SourceWatch::SourceWatch(const std::vector<std::string>& files) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        throw ToolError(std::string("cannot watch the song's sources: ") + std::strerror(errno));
    }
    for (const std::string& file : files) {
        const std::filesystem::path path(file);
        const std::filesystem::path parent =
            path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        const std::string folder = parent.string();
        const std::string name = path.filename().string();
        auto it = std::find_if(watched_.begin(), watched_.end(),
                               [&](const Watched& w) { return w.folder == folder; });
        if (it == watched_.end()) {
            const int descriptor = inotify_add_watch(fd_, folder.c_str(), kEvents);
            if (descriptor < 0) {
                const int error = errno;
                close(fd_);
                throw ToolError("cannot watch " + folder + ": " + std::strerror(error));
            }
            watched_.push_back({descriptor, folder, {}});
            it = watched_.end() - 1;
        }
        it->names.push_back(name);
    }
}

SourceWatch::~SourceWatch() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SourceWatch::changed(std::chrono::milliseconds settle) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) {
                continue;
            }
            const char* name = event->name;
            for (const Watched& w : watched_) {
                if (w.descriptor == event->wd &&
                    std::any_of(w.names.begin(), w.names.end(),
                                [name](const std::string& n) { return n == name; })) {
                    pending_ = true;
                    last_ = std::chrono::steady_clock::now();
                }
            }
        }
    }
    if (pending_ && std::chrono::steady_clock::now() - last_ >= settle) {
        pending_ = false;
        return true;
    }
    return false;
}

} // namespace minnow::tool
