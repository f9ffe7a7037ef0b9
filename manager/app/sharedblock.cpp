// The shared instance block on a mapped file. Open-file-description locks (they belong to the
// open file, not the process, and end with it) on two bytes past the block's end: one is the
// lock of the block's readers and writers, the other is held shared by every process that has
// joined, so that a start able to take it alone knows it is the only one.
#include "manager/app/sharedblock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kLockByte = 64;    // the readers' and writers' lock
constexpr off_t kJoinedByte = 65;  // held shared by every process that joined

// F_OFD_SETLK(W) on one byte: F_WRLCK, F_RDLCK or F_UNLCK.
bool lockByte(int fd, off_t byte, short type, bool wait) {
    struct flock range;
    std::memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    int result;
    do
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

QString systemError(const char* what, const QString& path) {
    return QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

SharedBlock::~SharedBlock() {
    if (block_)
        ::munmap(block_, sizeof(instancechannel::InstanceBlock));
    if (fd_ >= 0)
        ::close(fd_);
}

bool SharedBlock::join(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        *error = systemError("open", path);
        return false;
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        *error = systemError("read the state of", path);
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 is not a file of user %2").arg(path).arg(::geteuid());
        return false;
    }
    if (!lockByte(fd_, kLockByte, F_WRLCK, true)) {
        *error = systemError("lock", path);
        return false;
    }
    const bool alone = lockByte(fd_, kJoinedByte, F_WRLCK, false);
    const bool joined = lockByte(fd_, kJoinedByte, F_RDLCK, true);
    bool mapped = false;
    if (joined && (info.st_size >= off_t(sizeof(instancechannel::InstanceBlock)) ||
                   ::ftruncate(fd_, sizeof(instancechannel::InstanceBlock)) == 0)) {
        void* memory = ::mmap(nullptr, sizeof(instancechannel::InstanceBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        mapped = memory != MAP_FAILED;
        if (mapped)
            block_ = static_cast<instancechannel::InstanceBlock*>(memory);
    }
    if (!mapped) {
        *error = systemError(joined ? "map" : "join", path);
        unlock();
        return false;
    }
    if (alone)
        instancechannel::resetBlock(block_);
    unlock();
    return true;
}

void SharedBlock::lock() {
    // Only an interrupted wait ends without the lock, and lockByte waits again then.
    lockByte(fd_, kLockByte, F_WRLCK, true);
}

void SharedBlock::unlock() { lockByte(fd_, kLockByte, F_UNLCK, false); }
