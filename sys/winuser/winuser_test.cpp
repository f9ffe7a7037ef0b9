/*
 * Tests the user name read from the password database and through a replaceable source, the
 * process-wide record of foreground permissions, and the choice of private runtime folder. The
 * tests share one process, so the user-name source and the permission record carry over from one
 * test to the next. The folder tests build each case in a scratch tree under /tmp. They point
 * XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME into that tree for the life of a ScopedVariable.
 */
#include "sys/winuser/winuser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failingSource(std::string*) { return false; }
// Exactly kUserNameCapacity (257) characters: userName refuses any name whose size is that
// capacity or more.
bool longNameSource(std::string* name) { *name = std::string(winuser::kUserNameCapacity, 'u'); return true; }

TEST(WinUser, UserNameIsTheEffectiveUsersLoginName) {
    std::string name;
    ASSERT_TRUE(winuser::userName(&name));
    EXPECT_EQ(name, getpwuid(geteuid())->pw_name);
}

TEST(WinUser, UnreadableOrOversizedNameFails) {
    for (auto source : {failingSource, longNameSource}) {
        winuser::setUserNameSource(source);
        // Starts non-empty to show that a failing userName clears its output.
        std::string name = "stale";
        EXPECT_FALSE(winuser::userName(&name));
        EXPECT_TRUE(name.empty());
    }
    // Passing nullptr restores the system source, so later tests read the real name again.
    winuser::setUserNameSource(nullptr);
    std::string name;
    EXPECT_TRUE(winuser::userName(&name));
}

TEST(WinUser, ForegroundPermissionsAreRecordedInOrder) {
    // The record is never cleared, so the test counts from the size it finds rather than from
    // zero.
    const auto before = winuser::foregroundPermissions().size();
    EXPECT_TRUE(winuser::allowSetForegroundWindow(4242));
    // A negative id is recorded as it is; nothing checks the value.
    EXPECT_TRUE(winuser::allowSetForegroundWindow(-1));
    const auto after = winuser::foregroundPermissions();
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[before], 4242);
    EXPECT_EQ(after[before + 1], -1);
}

// A folder of the test's own, removed with everything in it.
struct ScratchFolder {
    ScratchFolder() {
        char name[] = "/tmp/winuser-test-XXXXXX";
        // mkdtemp replaces the six X characters in place and makes the folder with mode 0700.
        path = ::mkdtemp(name);
    }
    // Removes run, cache and any fallback made inside the scratch folder.
    ~ScratchFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Sets or unsets an environment variable for the life of the object.
struct ScopedVariable {
    // A null value unsets the variable; otherwise it is set, replacing any value it had.
    ScopedVariable(const char* name, const std::string* value) : name(name) {
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had)
            saved = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (had)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }
    const char* name;
    bool had = false;
    std::string saved;
};

// The fallback folder the cache folder `cache` gives, as privateRuntimeFolder names it; not left
// behind.
std::string fallbackIn(const std::string& cache) {
    // Points XDG_RUNTIME_DIR at a missing folder, so the call fails the stat check and falls
    // through to making the fallback. The rmdir below removes the fallback again, so each case's
    // arrange starts without it.
    const std::string runtime = cache + "/not-there";
    const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", &runtime);
    const ScopedVariable cacheVariable("XDG_CACHE_HOME", &cache);
    std::string folder, why;
    EXPECT_TRUE(winuser::privateRuntimeFolder(&folder, &why)) << why;
    ::rmdir(folder.c_str());
    return folder;
}

// The runtime folder is taken only when it is the user's and no one else can write to it; else
// the fallback in the user's cache folder, which is taken under the same conditions. Another
// user's folder (squatted before the user came) is never taken.
TEST(WinUser, PrivateRuntimeFolderIsOneOnlyTheUserCanWrite) {
    // Only root can chown, so cases that give a folder to another user are skipped otherwise.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const std::string& runtime, const std::string& fallback)> arrange;
        bool runtimeTaken;    // else the fallback, when it will do
        bool fallbackTaken;
        const char* why;      // in the refusal, when neither is taken
        bool needsRoot;       // gives a folder to another user
    } cases[] = {
        {"the user's own runtime folder", [](const std::string&, const std::string&) {}, true, false, "", false},
        {"a runtime folder anyone can write to",
         [](const std::string& runtime, const std::string&) { ::chmod(runtime.c_str(), 01777); }, false, true, "", false},
        {"another user's runtime folder",
         [](const std::string& runtime, const std::string&) { ASSERT_EQ(::chown(runtime.c_str(), 4242, 4242), 0); }, false,
         true, "", true},
        {"a runtime folder that is gone",
         [](const std::string& runtime, const std::string&) { ::rmdir(runtime.c_str()); }, false, true, "", false},
        {"a fallback another user made first",
         [](const std::string& runtime, const std::string& fallback) {
             ::chmod(runtime.c_str(), 0777);
             ::mkdir(fallback.c_str(), 0700);
             // Uid 4242 differs from the effective user, so notPrivate reports "belongs to user
             // 4242", the text this case expects.
             ASSERT_EQ(::chown(fallback.c_str(), 4242, 4242), 0);
         },
         false, false, "belongs to user 4242", true},
        {"a fallback others can write to",
         [](const std::string& runtime, const std::string& fallback) {
             ::chmod(runtime.c_str(), 0777);
             ::mkdir(fallback.c_str(), 0777);
             ::chmod(fallback.c_str(), 0777);
         },
         false, false, "can be written by other users", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.needsRoot && !root)
            continue;  // only root can give a folder away
        ScratchFolder scratch;
        const std::string runtime = scratch.path + "/run";
        const std::string cache = scratch.path + "/cache";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
        // The host tag differs between machines, so the fallback path is learnt from
        // privateRuntimeFolder itself. It is learnt before arrange, so arrange can make that
        // folder first.
        const std::string fallback = fallbackIn(cache);
        // rfind with position 0 is a prefix check.
        ASSERT_EQ(fallback.rfind(cache + "/solvane-runtime-", 0), 0u) << fallback;
        testCase.arrange(runtime, fallback);
        const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", &runtime);
        const ScopedVariable cacheVariable("XDG_CACHE_HOME", &cache);
        std::string folder, why;
        const bool found = winuser::privateRuntimeFolder(&folder, &why);
        EXPECT_EQ(found, testCase.runtimeTaken || testCase.fallbackTaken) << why;
        if (testCase.runtimeTaken) {
            EXPECT_EQ(folder, runtime);
        }
        if (testCase.fallbackTaken) {
            EXPECT_EQ(folder, fallback);
            struct stat info;
            ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
            // makeFolders uses mode 0700; any group or other bit would mean the wrong folder was
            // taken.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
        if (!found) {
            EXPECT_TRUE(folder.empty());
            // Each notPrivate message starts with the folder's path, so a refusal of the runtime
            // folder always names it.
            EXPECT_NE(why.find(runtime), std::string::npos) << why;
            EXPECT_NE(why.find(testCase.why), std::string::npos) << why;
        }
    }
}

TEST(WinUser, WithoutRuntimeVariableTheCacheFolderServes) {
    ScratchFolder scratch;
    const std::string home = scratch.path;
    // With both XDG variables unset, the cache folder becomes HOME/.cache, and makeFolders creates
    // .cache and the fallback inside the scratch tree.
    const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedVariable cache("XDG_CACHE_HOME", nullptr);
    const ScopedVariable homeVariable("HOME", &home);
    std::string folder, why;
    ASSERT_TRUE(winuser::privateRuntimeFolder(&folder, &why)) << why;
    EXPECT_EQ(folder.rfind(home + "/.cache/solvane-runtime-", 0), 0u) << folder;

    // Without HOME there is no cache folder, and why holds both reasons joined by "; ".
    const ScopedVariable noHome("HOME", nullptr);
    EXPECT_FALSE(winuser::privateRuntimeFolder(&folder, &why));
    EXPECT_NE(why.find("XDG_RUNTIME_DIR is not set"), std::string::npos) << why;
    EXPECT_NE(why.find("HOME is not set"), std::string::npos) << why;
}

}  // namespace
