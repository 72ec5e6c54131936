// Noticing that a song's source files have changed on disk, through inotify. The
// folders holding the files are watched, not the files: editors often save by
// writing a new file and renaming it over the old one. A file reached through
// symbolic links is watched at every step: the link's own folder (for a link that
// is re-pointed or replaced) and the folder of each file it leads to, followed
// again whenever a link changes.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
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
    // Watches the folder of every step from each file to what its links lead to.
    // Throws when a file's own folder cannot be watched; a link's target that
    // cannot be watched (missing, say) is looked for again at the next change.
    void follow(bool required);
    void watch(const std::string& path, bool required);

    int fd_ = -1;
    std::vector<std::string> files_;
    std::map<int, std::string> folders_;                     // by watch descriptor
    std::vector<std::pair<int, std::string>> names_;         // watched (descriptor, name)
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace minnow::tool
