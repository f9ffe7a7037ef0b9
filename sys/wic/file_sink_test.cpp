// FileSink: the permission rule for existing targets, the permissions of new files, and what stays
// behind where the file system has no unnamed files (the stand-in calls answer as vfat does), a
// signal ending the process included.
#include "sys/wic/wic.h"
#include "sys/wic/testing/wic_test_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace wic;
using wic_test::bytesOf;
using wic_test::Folder;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? unsigned(status.st_mode & 07777) : 0;
}

// A file system without unnamed files: O_TMPFILE is not supported.
int openWithoutUnnamedFiles(const char* path, int flags, unsigned mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(path, flags, mode_t(mode));
}

const FileSinkCalls kWithoutUnnamedFiles = {openWithoutUnnamedFiles};

// Both ways a sink makes its file: unnamed, and named where there are no unnamed files.
struct Way {
    const char* name;
    const FileSinkCalls* calls;
};
const Way kWays[] = {{"unnamed", nullptr}, {"named", &kWithoutUnnamedFiles}};

struct CallsScope {
    explicit CallsScope(const FileSinkCalls* calls) { setFileSinkCalls(calls); }
    ~CallsScope() { setFileSinkCalls(nullptr); }
};

// Runs `body` in a child process; answers its exit status as waitpid gives it.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

}  // namespace

// A file nobody may write is refused for every user, root included: it keeps its bytes and its
// inode, and nothing is left beside it.
TEST(FileSinkTest, AReadOnlyTargetIsRefused) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        CallsScope calls(way.calls);
        Folder folder;
        const std::string original = folder.file("original.jpg");
        ASSERT_EQ(writeFileBytes(original, {1, 2, 3}, nullptr), kWicOk);
        ASSERT_EQ(chmod(original.c_str(), 0444), 0);
        struct stat before;
        ASSERT_EQ(stat(original.c_str(), &before), 0);
        std::string error;
        EXPECT_EQ(writeFileBytes(original, {9}, &error), kWicWriteFailed);
        EXPECT_NE(error.find(original), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
        struct stat after;
        ASSERT_EQ(stat(original.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(bytesOf(original), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(folder.names(), std::vector<std::string>{"original.jpg"});
        // Writable again, it is replaced.
        ASSERT_EQ(chmod(original.c_str(), 0644), 0);
        EXPECT_EQ(writeFileBytes(original, {9}, nullptr), kWicOk);
        EXPECT_EQ(bytesOf(original), std::vector<uint8_t>{9});
    }
}

// A file of another user that only its owner may write is refused to a normal user, though the
// folder would take a new file. Run as root, the test makes the other user by dropping privileges
// in a child process.
TEST(FileSinkTest, AFileTheUserMayNotWriteIsRefused) {
    Folder folder;
    ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
    const std::string theirs = folder.file("theirs.png");
    ASSERT_EQ(writeFileBytes(theirs, {4, 5}, nullptr), kWicOk);
    ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
    if (geteuid() != 0) {
        // As a normal user the owner's own file is writable: the rule rests on the system's answer.
        EXPECT_EQ(writeFileBytes(theirs, {6}, nullptr), kWicOk);
        return;
    }
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        const int status = inChild([&] {
            setFileSinkCalls(way.calls);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 2;
            std::string error;
            if (writeFileBytes(theirs, {6}, &error) != kWicWriteFailed)
                return 3;
            if (error.find(std::strerror(EACCES)) == std::string::npos)
                return 4;
            // A new file in the same folder is no trouble.
            return writeFileBytes(folder.file("mine.png"), {7}, nullptr) == kWicOk ? 0 : 5;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(bytesOf(theirs), (std::vector<uint8_t>{4, 5}));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"mine.png", "theirs.png"}));
        unlink(folder.file("mine.png").c_str());
    }
}

// New files take 0666 less the umask, as a shell redirect makes them; a replaced file keeps its
// own permissions.
TEST(FileSinkTest, NewFilesFollowTheUmask) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Folder folder;
        const std::string replaced = folder.file("replaced.tif");
        ASSERT_EQ(writeFileBytes(replaced, {1}, nullptr), kWicOk);
        ASSERT_EQ(chmod(replaced.c_str(), 0604), 0);
        for (const unsigned mask : {022u, 027u, 077u, 0u}) {
            SCOPED_TRACE(mask);
            const std::string made = folder.file("made.tif");
            unlink(made.c_str());
            // The umask belongs to the whole process: the child sets its own.
            const int status = inChild([&] {
                setFileSinkCalls(way.calls);
                umask(mode_t(mask));
                return writeFileBytes(made, {2}, nullptr) == kWicOk && writeFileBytes(replaced, {3}, nullptr) == kWicOk
                           ? 0
                           : 1;
            });
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(modeOf(made), 0666u & ~mask);
            EXPECT_EQ(modeOf(replaced), 0604u);
        }
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"made.tif", "replaced.tif"}));
    }
}

// Where the file system has no unnamed files, the partial file is named and hidden: it goes when
// the write is committed, fails or is abandoned.
TEST(FileSinkTest, WithoutUnnamedFilesNothingIsLeftBehind) {
    CallsScope calls(&kWithoutUnnamedFiles);
    Folder folder;
    const std::string path = folder.file("photo.jpg");
    ASSERT_EQ(writeFileBytes(path, {1, 2}, nullptr), kWicOk);
    {
        FileSink abandoned;
        ASSERT_EQ(abandoned.open(path, nullptr), kWicOk);
        EXPECT_TRUE(abandoned.write("abc", 3));
        EXPECT_EQ(folder.names().size(), 2u);  // the hidden partial file beside the target
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.jpg"});
    FileSink failing;
    ASSERT_EQ(failing.open(path, nullptr), kWicOk);
    EXPECT_FALSE(failing.writeAt(uint64_t(1) << 62, "x", 1));
    EXPECT_EQ(failing.commit(nullptr), kWicWriteFailed);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{1, 2}));
    ASSERT_EQ(writeFileBytes(path, {3}, nullptr), kWicOk);
    EXPECT_EQ(bytesOf(path), std::vector<uint8_t>{3});
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.jpg"});
}

// A signal that ends the process in the middle of a write (Ctrl-C, SIGTERM, a closed terminal)
// leaves the old file as it was and no partial file beside it, on either kind of file system;
// the process still ends by that signal.
TEST(FileSinkTest, ASignalDuringAWriteLeavesNothingBehind) {
    for (const Way& way : kWays)
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {  // SIGQUIT as well, but it dumps a core
            SCOPED_TRACE(std::string(way.name) + " " + strsignal(signal));
            Folder folder;
            const std::string path = folder.file("large.tif");
            ASSERT_EQ(writeFileBytes(path, {7}, nullptr), kWicOk);
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setFileSinkCalls(way.calls);
                FileSink sink;
                const std::vector<uint8_t> block(1 << 20, 0x5A);
                if (sink.open(path, nullptr) != kWicOk || !sink.write(block.data(), block.size()))
                    _exit(1);
                (void)!::write(ready[1], "w", 1);  // half written: the parent ends this process now
                for (;;)
                    pause();
            }
            ::close(ready[1]);
            char written = 0;
            ASSERT_EQ(::read(ready[0], &written, 1), 1);
            ::close(ready[0]);
            kill(child, signal);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_EQ(bytesOf(path), std::vector<uint8_t>{7});
            EXPECT_EQ(folder.names(), std::vector<std::string>{"large.tif"});
        }
}

// A write past the file-size limit ends the process by SIGXFSZ (its default action) in the middle
// of the file: nothing is left beside the old file either.
TEST(FileSinkTest, TheFileSizeLimitLeavesNothingBehind) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Folder folder;
        const std::string path = folder.file("large.png");
        ASSERT_EQ(writeFileBytes(path, {7}, nullptr), kWicOk);
        const int status = inChild([&] {
            setFileSinkCalls(way.calls);
            const struct rlimit noCore = {0, 0}, limit = {1 << 16, 1 << 16};
            setrlimit(RLIMIT_CORE, &noCore);
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::vector<uint8_t> block(1 << 20, 0x5A);
            FileSink sink;
            if (sink.open(path, nullptr) != kWicOk)
                return 1;
            sink.write(block.data(), block.size());
            return 2;  // not ended by the limit
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(bytesOf(path), std::vector<uint8_t>{7});
        EXPECT_EQ(folder.names(), std::vector<std::string>{"large.png"});
    }
}
