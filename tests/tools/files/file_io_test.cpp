// Output files: a regular file is replaced only when complete, a device or FIFO is
// written in place and stays what it is, a link is followed and kept, a folder is
// refused before anything is written; temporary names fit the file system.
#include "tests/tools/tool_fixture.h"
#include "tools/files/file_io.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace minnow {
namespace {

using testing::TempFolder;
using tool::OutputFile;
using tool::ToolError;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FileIo, TemporaryNamesFitTheFileSystem) {
    // ".NAME.tmp-XXXXXX" leaves 243 bytes of the name within 255.
    const std::string accented = std::string(242, 'a') + "\xc3\xa9" + "z"; // é across the cut
    struct Case {
        std::string base;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"out.wav", ".out.wav.tmp-XXXXXX"},
        {std::string(243, 'n'), "." + std::string(243, 'n') + ".tmp-XXXXXX"},
        {std::string(254, 'n'), "." + std::string(243, 'n') + ".tmp-XXXXXX"},
        {std::string(255, 'n'), "." + std::string(243, 'n') + ".tmp-XXXXXX"},
        {accented, "." + std::string(242, 'a') + ".tmp-XXXXXX"},
    };
    for (const Case& c : cases) {
        const std::string name = tool::TemporaryName(c.base);
        EXPECT_EQ(name, c.name) << c.base.size();
        EXPECT_LE(name.size(), tool::kMaxFileName);
    }
}

TEST(FileIo, AResultAppearsOnlyOnCommit) {
    TempFolder dir;
    const std::string path = dir.file("out.song");
    {
        OutputFile file(path);
        EXPECT_FALSE(file.direct());
        file.write("abc", 3);
        ASSERT_EQ(dir.entries().size(), 1u);
        EXPECT_EQ(dir.entries()[0].rfind(".out.song.tmp-", 0), 0u) << dir.entries()[0];
    }
    EXPECT_TRUE(dir.entries().empty()); // dropped uncommitted: nothing left

    const std::string longName = dir.file(std::string(254, 'x'));
    for (const std::string& target : {path, longName}) {
        OutputFile file(target);
        file.write("abc", 3);
        file.commit();
        EXPECT_EQ(slurp(target), "abc");
    }
    EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(FileIo, AFolderIsRefusedAtOnce) {
    TempFolder dir;
    ::mkdir(dir.file("sub").c_str(), 0755);
    ASSERT_EQ(::symlink("sub", dir.file("link").c_str()), 0);
    for (const char* name : {"sub", "link"}) {
        try {
            OutputFile file(dir.file(name));
            ADD_FAILURE() << name << ": accepted";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), dir.file(name) + ": is a folder; name a file to write");
        }
    }
}

// A link is followed, relative to its own folder, and what it names is replaced in
// that folder; a link to nothing yet creates the file it names.
TEST(FileIo, SymbolicLinksAreFollowedAndKept) {
    TempFolder dir;
    ::mkdir(dir.file("real").c_str(), 0755);
    ::mkdir(dir.file("links").c_str(), 0755);
    std::ofstream(dir.file("real/song")) << "old";
    ASSERT_EQ(::symlink("../real/song", dir.file("links/song").c_str()), 0);
    ASSERT_EQ(::symlink("song", dir.file("links/again").c_str()), 0); // a link to a link
    ASSERT_EQ(::symlink("../real/new", dir.file("links/dangling").c_str()), 0);

    for (const char* link : {"links/song", "links/again", "links/dangling"}) {
        OutputFile file(dir.file(link));
        file.write(link, std::strlen(link));
        file.commit();
        struct stat info {};
        ASSERT_EQ(::lstat(dir.file(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    EXPECT_EQ(slurp(dir.file("real/song")), "links/again");
    EXPECT_EQ(slurp(dir.file("real/new")), "links/dangling");
    std::vector<std::string> real = testing::TempFolder::sortedEntries(dir.path() / "real");
    EXPECT_EQ(real, (std::vector<std::string>{"new", "song"}));
    EXPECT_EQ(testing::TempFolder::sortedEntries(dir.path() / "links").size(), 3u);

    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    EXPECT_THROW(OutputFile(dir.file("loop")), ToolError);
}

// A character device made here with the numbers of /dev/null or /dev/full: written
// in place, still the same device afterwards, and a failing write is an error.
TEST(FileIo, DevicesAndFifosAreWrittenInPlace) {
    TempFolder dir;
    struct stat null {}, full {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    ASSERT_EQ(::stat("/dev/full", &full), 0);
    if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, null.st_rdev) != 0 ||
        ::mknod(dir.file("full").c_str(), S_IFCHR | 0666, full.st_rdev) != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    {
        OutputFile file(dir.file("null"));
        EXPECT_TRUE(file.direct());
        file.write("abc", 3);
        file.commit();
    }
    {
        OutputFile file(dir.file("full"));
        EXPECT_TRUE(file.direct());
        try {
            file.write("abc", 3);
            ADD_FAILURE() << "a write to a full device succeeded";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()),
                      dir.file("full") + ": cannot write: No space left on device");
        }
    }
    {
        // A reader that is there already, so that opening for writing does not wait.
        const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        OutputFile file(dir.file("fifo"));
        EXPECT_TRUE(file.direct());
        file.write("abc", 3);
        file.commit();
        char got[8] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), 3);
        EXPECT_STREQ(got, "abc");
        ::close(reader);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(dir.file("null").c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, null.st_rdev);
    ASSERT_EQ(::lstat(dir.file("full").c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    ASSERT_EQ(::lstat(dir.file("fifo").c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(dir.entries().size(), 3u);
}

} // namespace
} // namespace minnow
