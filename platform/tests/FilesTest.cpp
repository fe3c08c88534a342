#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/winerror.h"
#include "zentrak/testing/TempRoot.h"

namespace {

using zentrak::testing::filesBelow;
using zentrak::testing::TempRoot;
using zentrak::testing::writeTextFile;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's part of a temporary name: pid, start time and boot, as the writer marks them.
std::string ownMark(unsigned long long startShift = 0) {
    const std::string stat = fileText("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int k = 3; k < 22; ++k) fields >> field;
    unsigned long long start = 0;
    fields >> start;
    std::ostringstream mark;
    mark << std::hex << ::getpid() << '.' << start + startShift << '.'
         << fileText("/proc/sys/kernel/random/boot_id").substr(0, 8);
    return mark.str();
}

TEST(TemporaryFiles, OnlyTemporariesOfGoneWritersAreStale) {
    struct Case {
        std::string name;
        bool stale;
    };
    for (const Case& c : {Case{"a.der.tmp-" + ownMark() + ".1f", false},  // this process
                          Case{"a.der.tmp-" + ownMark(1) + ".1f", true},  // an earlier holder of the pid
                          Case{"a.der.tmp-1.0.zzzzzzzz.1f", false},       // not our form
                          Case{"a.der.tmp-1.0.00000000.1f.x", false},     // not our form
                          Case{"a.pem.tmp-7fffffff.0.0badb00e.2", true},  // another boot
                          Case{"a.pem.tmp-9d3c1e0f5a", false},            // unknown writer
                          Case{"a.der", false}}) {
        EXPECT_EQ(platform::isStaleTemporary(c.name), c.stale) << c.name;
    }
}

TEST(TemporaryFiles, AWriteRemovesTheFoldersStaleTemporariesAndLeavesItsOwnNone) {
    TempRoot root;
    const std::string live = "b.props.tmp-" + ownMark() + ".2";
    const std::string stale = "b.props.tmp-" + ownMark(1) + ".3";
    writeTextFile(root / "store/a.der", "x");
    writeTextFile(root / ("store/" + live), "partial");
    writeTextFile(root / ("store/" + stale), "-----BEGIN PRIVATE KEY-----");
    writeTextFile(root / "store/c.pem.tmp-9d3c1e0f5a", "unknown writer");
    platform::writeFileAtomically(root / "store/a.der", "new");
    EXPECT_EQ(filesBelow(root / "store"), (std::vector<std::string>{"a.der", live, "c.pem.tmp-9d3c1e0f5a"}));
    EXPECT_EQ(fileText(root / "store/a.der"), "new");
}

TEST(TemporaryFiles, AParentAndItsForkedChildWritingTheSameFileAtOnceBothSucceed) {
    TempRoot root;
    const std::string path = root / "store/a.der";
    writeTextFile(path, "");
    platform::writeFileAtomically(path, "first");  // this process has written before it forks
    const std::string big(16 << 20, 'x');           // long enough for the two writes to overlap
    for (int round = 0; round < 3; ++round) {
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char byte;
            if (::read(go[0], &byte, 1) != 1) ::_exit(2);
            try {
                platform::writeFileAtomically(path, big);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(go[0]);
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        ::close(go[1]);
        EXPECT_NO_THROW(platform::writeFileAtomically(path, big));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's write failed";
    }
    EXPECT_EQ(filesBelow(root / "store"), (std::vector<std::string>{"a.der"}));
}

TEST(FileErrors, EveryErrnoOfAFullOrForbiddenDiskSaysSo) {
    EXPECT_EQ(platform::errnoToWin32(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(platform::errnoToWin32(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::errnoToWin32(EPERM), ERROR_ACCESS_DENIED);
}

// On a tiny file system of its own (a private mount namespace, when this process may make one).
TEST(FileErrors, AFullDiskIsReportedAsSuchAndReplacesNothing) {
    TempRoot root;
    const std::string disk = root / "disk";
    platform::makeFolders(disk);
    writeTextFile(disk + "/file", "before");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string result = "skip";
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") == 0) {
            std::ofstream(disk + "/file") << "before";
            try {
                platform::writeFileAtomically(disk + "/file", std::string(1 << 20, 'x'));
                result = "written";
            } catch (const std::system_error& error) {
                result = std::to_string(platform::errnoToWin32(error.code().value())) + "|" + error.what() +
                         "|" + fileText(disk + "/file") + "|" + std::to_string(filesBelow(disk).size());
            }
        }
        if (::write(pipeEnds[1], result.data(), result.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    if (result == "skip") GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(result.substr(0, result.find('|')), std::to_string(ERROR_DISK_FULL)) << result;
    EXPECT_NE(result.find("No space left on device"), std::string::npos) << result;
    EXPECT_NE(result.find("|before|1"), std::string::npos) << result;  // the old file, no leftover
}

// A descriptor of this process open on path, other than except; -1 when there is none.
int descriptorOn(const std::string& path, int except) {
    int found = -1;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = folder ? ::readdir(folder) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        char target[4096];
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target);
        if (entry->d_name[0] != '.' && fd != except && n > 0 && std::string(target, n) == path) found = fd;
    }
    if (folder) ::closedir(folder);
    return found;
}

TEST(Files, AFileIsReadThroughADescriptorThatIsCloseOnExec) {
    TempRoot root;
    const std::string fifo = root.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::optional<std::string> read;
    std::thread reader([&] { read = platform::readFile(fifo); });
    // Opens once the reader has: the reader's descriptor stays open until this end closes.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    int reading = -1;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (writer >= 0 && (reading = descriptorOn(fifo, writer)) < 0 &&
           std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    EXPECT_GE(reading, 0);
    if (reading >= 0) {
        EXPECT_NE(::fcntl(reading, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(::write(writer, "contents", 8), 8);
    ::close(writer);
    reader.join();
    EXPECT_EQ(read, std::string("contents"));
}

}  // namespace
