// Files written whole or not at all: an unnamed file in the target's folder (O_TMPFILE), linked
// under a fresh name and renamed over the target once every byte is written; where there are no
// unnamed files, a hidden named one that a signal ending the process removes too.
#include "sys/wic/codecs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

namespace wic {
namespace {

int systemOpen(const char* path, int flags, unsigned mode) { return ::open(path, flags, mode_t(mode)); }

const FileSinkCalls kSystemCalls = {systemOpen};
std::atomic<const FileSinkCalls*> g_calls{&kSystemCalls};

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name beside the target that no file has yet, for the moment between link and rename.
std::string freshNameBeside(const std::string& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    return folderOf(target) + "/." + nameOf(target) + suffix;
}

// Whether the user may write an existing file: the system says so and the file is not read-only
// for everyone (root may write anything, but a file nobody may write is meant to stay as it is).
bool mayWrite(const std::string& path, const struct stat& status) {
    return (status.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// ---- Named partial files removed when a signal ends the process ----
// A fixed table, so that the signal handler touches no allocator and no lock: a slot is free (0),
// being filled or emptied (1), or names a partial file (2).

constexpr int kPartialFileSlots = 64;
struct PartialFileSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
PartialFileSlot g_partialFiles[kPartialFileSlots];
// SIGXFSZ: a write past the file-size limit, which ends the process by default.
const int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};

void removePartialFilesAndEnd(int signal) {
    for (PartialFileSlot& slot : g_partialFiles)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    // The default action, now that nothing is left behind.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
}

// Takes over the signals whose action is the default one (ending the process); a signal the
// process ignores or handles itself is left to it.
void catchEndingSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
                current.sa_handler != SIG_DFL)
                continue;
            struct sigaction removing {};
            removing.sa_handler = removePartialFilesAndEnd;
            sigemptyset(&removing.sa_mask);
            ::sigaction(signal, &removing, nullptr);
        }
    });
}

// The slot that names the path from now on, or -1 when the table is full (the file is then only
// removed by discard).
int rememberPartialFile(const std::string& path) {
    if (path.size() >= PATH_MAX)
        return -1;
    catchEndingSignals();
    for (int i = 0; i < kPartialFileSlots; ++i) {
        int free = 0;
        if (!g_partialFiles[i].state.compare_exchange_strong(free, 1))
            continue;
        std::memcpy(g_partialFiles[i].path, path.c_str(), path.size() + 1);
        g_partialFiles[i].state.store(2);
        return i;
    }
    return -1;
}

void forgetPartialFile(int slot) {
    if (slot >= 0)
        g_partialFiles[slot].state.store(0);
}

}  // namespace

void setFileSinkCalls(const FileSinkCalls* calls) { g_calls = calls ? calls : &kSystemCalls; }

FileSink::~FileSink() { discard(); }

void FileSink::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_namedTemp.empty())
        ::unlink(m_namedTemp.c_str());
    forgetNamedTemp();
}

void FileSink::nameTemp(const std::string& path) {
    m_namedTemp = path;
    m_signalSlot = rememberPartialFile(path);
}

bool FileSink::makeNamed(const std::function<bool(const std::string& name)>& make, int* failure) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Remembered before it exists: a signal in between removes nothing else, as no file has
        // this fresh name.
        nameTemp(freshNameBeside(m_target));
        if (make(m_namedTemp))
            return true;
        *failure = errno;
        forgetNamedTemp();
        if (*failure != EEXIST)
            return false;
    }
    return false;
}

void FileSink::forgetNamedTemp() {
    forgetPartialFile(m_signalSlot);
    m_signalSlot = -1;
    m_namedTemp.clear();
}

int FileSink::open(const std::string& path, std::string* error) {
    discard();
    m_size = m_position = 0;
    m_failure = 0;
    auto refuse = [&](const std::string& why) {
        return fail(error, kWicWriteFailed, "cannot write " + path + ": " + why);
    };
    if (path.empty())
        return refuse("no file name");
    struct stat status;
    m_target = path;
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved))
            return refuse(errno == ENOENT ? "a link to nothing" : std::strerror(errno));
        m_target = resolved;
    }
    mode_t mode = 0666;
    bool exists = false;
    if (::stat(m_target.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return refuse(S_ISDIR(status.st_mode) ? "a folder" : "not a regular file");
        if (!mayWrite(m_target, status))
            return refuse(std::strerror(EACCES));
        mode = status.st_mode & 07777;
        exists = true;
    }
    const FileSinkCalls* calls = g_calls.load();
    const std::string folder = folderOf(m_target);
    m_fd = calls->open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a hidden partial file, removed on every failure and
        // when a signal ends the process. Made with open, which applies the umask (mkstemp's
        // files are 0600).
        int failure = 0;
        if (!makeNamed(
                [&](const std::string& name) {
                    m_fd = calls->open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
                    return m_fd >= 0;
                },
                &failure))
            return refuse(std::strerror(failure));
    }
    if (m_fd < 0)
        return refuse(std::strerror(errno));
    if (exists)
        ::fchmod(m_fd, mode);  // the replacement keeps the old file's permissions
    return kWicOk;
}

bool FileSink::writeAt(uint64_t offset, const void* data, size_t size) {
    if (m_fd < 0 || m_failure != 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t at = offset;
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, size, off_t(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_failure = written < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += written;
        at += uint64_t(written);
        size -= size_t(written);
    }
    if (at > m_size)
        m_size = at;
    return true;
}

bool FileSink::write(const void* data, size_t size) {
    if (!writeAt(m_position, data, size))
        return false;
    m_position += size;
    return true;
}

int FileSink::commit(std::string* error) {
    auto failed = [&](int number) {
        discard();
        return fail(error, kWicWriteFailed, "cannot write " + m_target + ": " + std::strerror(number));
    };
    if (m_fd < 0)
        return fail(error, kWicWriteFailed, "cannot write " + m_target + ": the file was not opened");
    if (m_failure != 0)
        return failed(m_failure);
    if (m_namedTemp.empty()) {
        // Linked under a name of its own, removed by discard should anything below fail.
        const std::string handle = "/proc/self/fd/" + std::to_string(m_fd);
        int failure = 0;
        if (!makeNamed(
                [&](const std::string& name) {
                    return ::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
                },
                &failure))
            return failed(failure);
    }
    const std::string named = m_namedTemp;
    if (::close(m_fd) != 0) {
        m_fd = -1;
        return failed(errno);
    }
    m_fd = -1;
    if (::rename(named.c_str(), m_target.c_str()) != 0)
        return failed(errno);
    forgetNamedTemp();
    return kWicOk;
}

}  // namespace wic
