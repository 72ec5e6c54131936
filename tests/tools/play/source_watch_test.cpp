// Watching a song's sources on a real file system: a save is noticed whether the
// file is named directly or through symbolic links, also after a link is pointed
// at another file.
#include "tests/tools/tool_fixture.h"
#include "tools/play/source_watch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace minnow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes through a temporary stream, so the file is created if absent, its old text replaced, and
// it is closed and flushed before the statement ends, ahead of any poll of the watch.
void save(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Whether the watch reports a change within a second.
bool noticed(tool::SourceWatch& watch) {
    // Polls with a zero timeout every 5 ms and returns at the first report; a step expecting no
    // change therefore always waits the whole second before its false result.
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
        if (watch.changed(0ms)) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(SourceWatch, NoticesSavesThroughLinksAndAfterALinkIsRepointed) {
    struct Step {
        const char* what;
        std::function<void(const fs::path&)> act;
        bool change;
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay; // makes song/p.toml
        std::vector<Step> steps;
    };
    // Returns an action that saves the same text under `root`; it differs from the "a" or "b" that
    // `lay` wrote, so the file's contents really change.
    const auto write = [](const char* file) {
        return [file](const fs::path& root) { save(root / file, "x = 1\n"); };
    };
    const Case cases[] = {
        {"a plain file", [](const fs::path& root) { save(root / "song/p.toml", "a"); },
         {{"the file saved", write("song/p.toml"), true},
          {"another file in its folder", write("song/other.toml"), false}}},
        {"a link to a file elsewhere",
         [](const fs::path& root) {
             save(root / "real/p.toml", "a");
             // A relative target resolves against the link's own folder, song/, so this reaches
             // root/real/p.toml.
             fs::create_symlink("../real/p.toml", root / "song/p.toml");
         },
         {{"the file saved", write("real/p.toml"), true},
          {"another file beside it", write("real/other.toml"), false}}},
        {"a link to a link",
         [](const fs::path& root) {
             save(root / "real/p.toml", "a");
             // This link's target is absolute while the next is relative, so the chain from song/
             // through mid/ to real/ mixes both kinds.
             fs::create_symlink(root / "real/p.toml", root / "mid/p.toml");
             fs::create_symlink("../mid/p.toml", root / "song/p.toml");
         },
         {{"the file at the end saved", write("real/p.toml"), true}}},
        {"a link pointed elsewhere",
         [](const fs::path& root) {
             save(root / "real/p.toml", "a");
             save(root / "mid/q.toml", "b");
             fs::create_symlink("../real/p.toml", root / "song/p.toml");
         },
         {{"the link pointed at mid/q.toml",
           [](const fs::path& root) {
               // Repointing is a removal followed by a new link at the same name; the watch must
               // report this, and later follow the new target rather than the old one.
               fs::remove(root / "song/p.toml");
               fs::create_symlink("../mid/q.toml", root / "song/p.toml");
           },
           true},
          {"the new target saved", write("mid/q.toml"), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so no link or file is left over from an earlier case.
        testing::TempFolder folder;
        const fs::path root = folder.path();
        for (const char* sub : {"song", "real", "mid"}) {
            fs::create_directories(root / sub);
        }
        c.lay(root);
        // The watch is made only after `lay`, so laying out the files is not itself a change; it
        // is given only the song/p.toml name.
        tool::SourceWatch watch({(root / "song/p.toml").string()});
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.act(root);
            EXPECT_EQ(noticed(watch), step.change);
        }
    }
}

} // namespace
} // namespace minnow
