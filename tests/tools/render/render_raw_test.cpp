// minnow-render-raw as a test or a user runs it: its arguments read strictly, with
// exit code 2 and no file for anything it does not take, and a write that fails
// on a full disk leaving no partial file behind.
#include "tests/tools/tool_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace minnow {
namespace {

using testing::TempFolder;

struct Result {
    int status = -1;
    std::string err;
};

using testing::readText;

// Runs minnow-render-raw with `args`, each as one argument; its standard error
// goes to a file of `logs`.
Result renderRaw(const std::vector<std::string>& args, const TempFolder& logs) {
    std::vector<const char*> argv = {MINNOW_RENDER_RAW};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const std::string err = logs.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errFd, 2);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(err)};
}

TEST(RenderRaw, ArgumentsItDoesNotTakeAreMisuse) {
    const std::vector<std::vector<std::string>> cases = {
        {"5abc", "f32", "OUT"},
        {"5", "f32", "OUT", "banana"},
        {"5", "f32", "OUT", "-1"},
        {"5", "f32", "OUT", "4294967296"}, // one past the largest seed
        {"5", "f32", "OUT", "7 "},
        {"5", "f32", "OUT", ""},
        {"-5", "f32", "OUT"},
        {"+5", "f32", "OUT"},
        {" 5", "f32", "OUT"},
        {"0", "f32", "OUT"},
        {"3601", "f32", "OUT"},
        {"99999999999999999999999", "f32", "OUT"},
        {"1.5", "f32", "OUT"},
        {"", "f32", "OUT"},
        {"5", "wav", "OUT"},
        {"5", "f32"},
        {"5", "f32", "OUT", "1", "extra"},
    };
    for (std::vector<std::string> args : cases) {
        TempFolder dir;
        TempFolder logs;
        std::string shown;
        for (std::string& a : args) {
            shown += "[" + a + "]";
            if (a == "OUT") {
                a = dir.file("out.raw");
            }
        }
        SCOPED_TRACE(shown);
        const Result r = renderRaw(args, logs);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "usage: minnow-render-raw SECONDS f32|s16 FILE [SEED]\n");
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(RenderRaw, WholeNumbersAtTheEndsOfTheirRangesAreTaken) {
    struct Case {
        std::vector<std::string> args; // OUT: the file
        size_t bytes;
    };
    const std::vector<Case> cases = {
        {{"1", "s16", "OUT", "4294967295"}, 44100u * 4},
        {{"1", "f32", "OUT", "0"}, 44100u * 8},
        {{"2", "s16", "OUT", "007"}, 2 * 44100u * 4},
    };
    for (Case c : cases) {
        TempFolder dir;
        TempFolder logs;
        for (std::string& a : c.args) {
            a = a == "OUT" ? dir.file("out.raw") : a;
        }
        const Result r = renderRaw(c.args, logs);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[3] << ": " << r.err;
        EXPECT_EQ(readText(dir.file("out.raw")).size(), c.bytes) << c.args[0] << " " << c.args[3];
    }
    // A seed with leading zeros is the same seed.
    TempFolder dir;
    TempFolder logs;
    ASSERT_EQ(renderRaw({"1", "s16", dir.file("a.raw"), "7"}, logs).status, 0);
    ASSERT_EQ(renderRaw({"1", "s16", dir.file("b.raw"), "007"}, logs).status, 0);
    EXPECT_TRUE(readText(dir.file("a.raw")) == readText(dir.file("b.raw")));
}

// Ten seconds of floats (3.5 MB) into room for 64 KiB: the write fails part way,
// the program says why in one line, exits 1 and removes what it wrote. The room is
// a small tmpfs in a mount namespace of its own (util-linux's unshare); where no
// such namespace can be made, a file size limit fails the write the same way.
TEST(RenderRaw, AFullDiskLeavesNoPartialFile) {
    TempFolder dir;
    TempFolder logs;
    const std::string mount = dir.file("small");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 125; \"$2\" 10 f32 \"$1/out.raw\" "
        "2>\"$3\"; echo $? >\"$4\"; ls -A \"$1\" >\"$5\"";
    const std::string command = "unshare --mount --map-root-user sh -c '" + script + "' sh " +
                                mount + " " + MINNOW_RENDER_RAW + " " + logs.file("err") + " " +
                                logs.file("status") + " " + logs.file("left") + " 2>/dev/null";
    const int raw = std::system(command.c_str());
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) {
        EXPECT_EQ(readText(logs.file("status")), "1\n");
        EXPECT_EQ(readText(logs.file("err")), mount + "/out.raw: No space left on device\n");
        EXPECT_EQ(readText(logs.file("left")), "") << "a partial file is left";
        return;
    }
    std::cout << "no mount namespace here; a file size limit stands in for the full disk\n";
    const std::string out = dir.file("out.raw");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int errFd = ::open(logs.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errFd, 2);
        const rlimit small{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the program
        ::execl(MINNOW_RENDER_RAW, MINNOW_RENDER_RAW, "10", "f32", out.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readText(logs.file("err")), out + ": File too large\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"small"}) << "a partial file is left";
}

// A full device, and a link to it, stay in place: only a file the program made is
// removed. The device is a copy of /dev/full's node, so that a fault here cannot
// take the system's own.
TEST(RenderRaw, AFullDeviceFailsAndStaysInPlace) {
    TempFolder dir;
    TempFolder logs;
    struct stat full {};
    if (::stat("/dev/full", &full) != 0 ||
        ::mknod(dir.file("full").c_str(), S_IFCHR | 0666, full.st_rdev) != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    ASSERT_EQ(::symlink("full", dir.file("link").c_str()), 0);
    for (const char* name : {"full", "link"}) {
        const Result r = renderRaw({"1", "f32", dir.file(name)}, logs);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, dir.file(name) + ": No space left on device\n");
    }
    struct stat node {};
    ASSERT_EQ(::lstat(dir.file("full").c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &node), 0);
    EXPECT_TRUE(S_ISLNK(node.st_mode));
}

} // namespace
} // namespace minnow
