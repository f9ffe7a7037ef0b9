// User name from the password database; foreground permissions kept in a process-wide record;
// the private runtime folder checked by its owner and mode.
#include "sys/winuser/winuser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winuser {
namespace {

bool systemUserName(std::string* name) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
        return false;
    *name = found->pw_name;
    return true;
}

UserNameSource g_userNameSource = systemUserName;

std::mutex g_permissionsMutex;
std::vector<std::int64_t> g_permissions;

const char kFallbackFolderPrefix[] = "/solvane-runtime-";
constexpr std::size_t kMaxHostNameInFolder = 32;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Why `folder` is not private to this user; empty when it is: an existing folder (links
// followed) owned by the effective user that neither the group nor others may write to.
std::string notPrivate(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder + " belongs to user " + std::to_string(info.st_uid) + ", not " + std::to_string(::geteuid());
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return folder + " can be written by other users";
    return std::string();
}

// Makes `folder` and its missing parents, each only for this user.
void makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            return;
    }
}

// The host's name as far as it is safe in a file name: two machines sharing a home folder
// keep their channels apart.
std::string hostTag() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "host";
    std::string tag;
    for (const char* c = name; *c && tag.size() < kMaxHostNameInFolder; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '-' || *c == '.';
        tag += plain ? *c : '_';
    }
    return tag.empty() ? "host" : tag;
}

}  // namespace

bool privateRuntimeFolder(std::string* folder, std::string* why) {
    folder->clear();
    why->clear();
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        const std::string refusal = notPrivate(runtime);
        if (refusal.empty()) {
            *folder = runtime;
            return true;
        }
        *why = refusal;
    } else {
        *why = "XDG_RUNTIME_DIR is not set";
    }
    std::string cache = environment("XDG_CACHE_HOME");
    if (cache.empty() || cache[0] != '/') {
        const std::string home = environment("HOME");
        cache = home.empty() ? std::string() : home + "/.cache";
    }
    if (cache.empty() || cache[0] != '/') {
        *why += "; there is no cache folder (HOME is not set)";
        return false;
    }
    const std::string fallback = cache + kFallbackFolderPrefix + hostTag();
    makeFolders(fallback);
    const std::string refusal = notPrivate(fallback);
    if (!refusal.empty()) {
        *why += "; " + refusal;
        return false;
    }
    *folder = fallback;
    why->clear();
    return true;
}

bool userName(std::string* name) {
    name->clear();
    std::string read;
    if (!g_userNameSource(&read) || read.empty() || read.size() >= kUserNameCapacity)
        return false;
    *name = read;
    return true;
}

UserNameSource setUserNameSource(UserNameSource source) {
    UserNameSource previous = g_userNameSource;
    g_userNameSource = source ? source : systemUserName;
    return previous;
}

bool allowSetForegroundWindow(std::int64_t processId) {
    std::lock_guard<std::mutex> lock(g_permissionsMutex);
    g_permissions.push_back(processId);
    return true;
}

std::vector<std::int64_t> foregroundPermissions() {
    std::lock_guard<std::mutex> lock(g_permissionsMutex);
    return g_permissions;
}

}  // namespace winuser
