// Helpers shared by the window and card tests: waiting on the event loop, installed products in
// the settings, and the widgets of a card's action row.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "testing/patience.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace uitest {

// Runs the event loop until `done` answers true or the time is up; answers `done`. The bound
// only ends a test whose event never comes (testing/patience.h).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = patienceMs(30000)) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs the event loop for a while.
inline void spin(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Records an installed version as an installer would; the all-users scope serves products of
// both settings scopes.
inline void setInstalledVersion(const QString& productName, const QString& version) {
    QSettings settings(QSettings::SystemScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    settings.setValue(productName.toLower() + QStringLiteral("/version"), version);
    settings.sync();
}

// Object names of the widgets in a card's action row, left to right.
inline QStringList actionRow(QWidget* card) {
    QStringList names;
    auto* row = card->findChild<QHBoxLayout*>(QStringLiteral("buttonLayout"));
    for (int i = 0; row && i < row->count(); ++i) {
        if (QWidget* widget = row->itemAt(i)->widget())
            names << widget->objectName();
    }
    return names;
}

// The first widget of the action row with this object name.
template <class T>
T* actionWidget(QWidget* card, const QString& objectName) {
    auto* row = card->findChild<QHBoxLayout*>(QStringLiteral("buttonLayout"));
    for (int i = 0; row && i < row->count(); ++i) {
        if (QWidget* widget = row->itemAt(i)->widget(); widget && widget->objectName() == objectName)
            return qobject_cast<T*>(widget);
    }
    return nullptr;
}

// A full disk, for as long as it lives: no file of this process grows past `bytes`, and a write
// past that fails (SIGXFSZ is ignored meanwhile) instead of ending the process. The cap holds for
// every thread of the process, the web engine's among them, and the engine ends the process when
// it cannot size its shared memory (a few megabytes at most for the small views of the tests); so
// a test serves a body a little larger than kFullDiskBytes and keeps the cap there. The cap stays
// below the 8 MB a catalog may have. ok() answers whether the cap was set.
constexpr rlim_t kFullDiskBytes = rlim_t(7) << 20;

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = kFullDiskBytes) : m_signal(std::signal(SIGXFSZ, SIG_IGN)) {
        if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        struct rlimit capped = m_saved;
        capped.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FullDisk() {
        if (m_ok)
            setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved {};
    void (*m_signal)(int);
    bool m_ok = false;
};

// A folder that nothing writes into while this lives: its permissions say read-only and, since
// they do not stop root (under whom the tests may run), the file system's immutable flag is set
// as well. ok() answers whether a write into it now fails.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(path) {
        QDir().mkpath(path);
        m_permissions = QFile::permissions(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        if (writable())
            m_immutable = setImmutable(true);
        m_ok = !writable();
    }
    ~ReadOnlyFolder() {
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_path, m_permissions);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return m_ok; }

private:
    bool writable() const {
        QFile probe(m_path + QStringLiteral("/.probe"));
        const bool opened = probe.open(QIODevice::WriteOnly);
        if (opened)
            probe.remove();
        return opened;
    }
    bool setImmutable(bool on) const {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_immutable = false;
    bool m_ok = false;
};

// Collects the addresses handed to the desktop's URL handler (QDesktopServices::setUrlHandler
// with the slot "open").
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace uitest
