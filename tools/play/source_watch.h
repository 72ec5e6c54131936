// Noticing that a song's source files have changed on disk, through inotify. The
// folders holding the files are watched, not the files: editors often save by
// writing a new file and renaming it over the old one.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace minnow::tool {

class SourceWatch {
  public:
    // Throws ToolError when the files' folders cannot be watched.
    explicit SourceWatch(const std::vector<std::string>& files);
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Without waiting: true once one of the files has been written, created or
    // renamed into place and then left alone for `settle`, so that a save that
    // takes several writes is built once, complete.
    bool changed(std::chrono::milliseconds settle = std::chrono::milliseconds(50));

  private:
    struct Watched {
        int descriptor;
        std::string folder;
        std::vector<std::string> names;
    };
    int fd_ = -1;
    std::vector<Watched> watched_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace minnow::tool
