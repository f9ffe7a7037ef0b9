// Files written whole or not at all: an unnamed file in the target's folder (O_TMPFILE), linked
// under a fresh name and renamed over the target once every byte is written.
#include "sys/wic/codecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace wic {
namespace {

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

}  // namespace

FileSink::~FileSink() { discard(); }

void FileSink::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_namedTemp.empty())
        ::unlink(m_namedTemp.c_str());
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
        mode = status.st_mode & 07777;
        exists = true;
    }
    const std::string folder = folderOf(m_target);
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a hidden partial file, removed on every failure.
        std::string temp = freshNameBeside(m_target) + "XXXXXX";
        m_fd = ::mkostemp(&temp[0], O_CLOEXEC);
        if (m_fd >= 0)
            m_namedTemp = temp;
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
    std::string named = m_namedTemp;
    if (named.empty()) {
        const std::string handle = "/proc/self/fd/" + std::to_string(m_fd);
        for (int attempt = 0; attempt < 8 && named.empty(); ++attempt) {
            const std::string candidate = freshNameBeside(m_target);
            if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                named = candidate;
            else if (errno != EEXIST)
                return failed(errno);
        }
        if (named.empty())
            return failed(EEXIST);
        m_namedTemp = named;  // removed by discard should anything below fail
    }
    if (::close(m_fd) != 0) {
        m_fd = -1;
        return failed(errno);
    }
    m_fd = -1;
    if (::rename(named.c_str(), m_target.c_str()) != 0)
        return failed(errno);
    m_namedTemp.clear();
    return kWicOk;
}

}  // namespace wic
