// Single-instance application: start-up on the shared block, the first instance's server and
// the later instance's connection.
#include "manager/app/singleapplication.h"
#include "manager/app/singleapplication_p.h"

#include "manager/app/logging.h"
#include "manager/app/processstate.h"
#include "manager/app/sharedblock.h"
#include "sys/winuser/winuser.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <string>

using instancechannel::InstanceBlock;

namespace {

// How long a first instance waits for a new connection's init message: as long as a later start
// waits for its answer.
const int kInitMessageWaitMs = 5000;
// stopInitDeadline finds a connection's timer by this object name among the connection's direct
// children.
const char kInitDeadlineName[] = "initMessageDeadline";
// How long an inconsistent block is waited on before it is taken over.
const int kInconsistentBlockTimeoutMs = 5000;
// Pause between looks at an inconsistent block, with the lock released so its holder can finish;
// about 500 looks fit in kInconsistentBlockTimeoutMs.
const int kBlockRetryMs = 10;

}  // namespace

// --- Private part ----------------------------------------------------------------------------

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication* owner) : owner(owner) {}

SingleApplicationPrivate::~SingleApplicationPrivate() {
    if (socket) {
        socket->close();
        delete socket;
    }
    // Without a joined block (a channel error) there is nothing more to release.
    if (!memory)
        return;
    memory->lock();
    // Only a first instance has a server. It clears the flag and process id and reseals under the
    // lock, so a start reading the block sees this instance either live or gone, never a half-made
    // change.
    if (server) {
        server->close();
        delete server;
        server = nullptr;
        InstanceBlock* shared = block();
        shared->primary = 0;
        shared->primaryPid = -1;
        instancechannel::sealBlock(shared);
    }
    memory->unlock();
    delete memory;
}

InstanceBlock* SingleApplicationPrivate::block() const { return memory->data(); }

void SingleApplicationPrivate::listenAsPrimary() {
    // Removes a server file that a crashed first instance may have left, which would otherwise
    // make listen fail. Runs while the constructor holds the block's lock.
    QLocalServer::removeServer(serverName);
    server = new QLocalServer;
    server->setSocketOptions(options & SingleApplication::PerUser ? QLocalServer::UserAccessOption : QLocalServer::WorldAccessOption);
    // A failed listen is only recorded; the block below still names this process as the first
    // instance.
    if (!server->listen(serverName))
        listenError = QStringLiteral("cannot listen on %1: %2").arg(serverName, server->errorString());
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);

    InstanceBlock* shared = block();
    shared->primary = 1;
    shared->primaryPid = QCoreApplication::applicationPid();
    instancechannel::sealBlock(shared);
    // The first instance is number 0; later ones take 1, 2 and so on from secondaryCount.
    instanceNumber = 0;
}

void SingleApplicationPrivate::connectToPrimaryInstance(int timeoutMs, char type) {
    if (!socket)
        socket = new QLocalSocket;
    // Does nothing on a connected socket, so the init message goes out once per connection.
    if (socket->state() == QLocalSocket::ConnectedState)
        return;
    if (socket->state() == QLocalSocket::UnconnectedState || socket->state() == QLocalSocket::ClosingState)
        socket->connectToServer(serverName);
    if (socket->state() == QLocalSocket::ConnectingState)
        socket->waitForConnected(timeoutMs);
    // A failed connect returns quietly: forwardMessage checks the socket's state, and
    // connectionError reports the error.
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    // The init message must come first: the first instance drops a connection whose first bytes do
    // not match the key.
    socket->write(instancechannel::initMessage(instanceKey, type, instanceNumber));
    socket->flush();
    socket->waitForBytesWritten(timeoutMs);
    // UniqueConnection keeps a repeated call from connecting the slots twice.
    connect(socket, &QLocalSocket::readyRead, this, &SingleApplicationPrivate::slotAnswerAvailable, Qt::UniqueConnection);
    connect(socket, &QLocalSocket::disconnected, this, &SingleApplicationPrivate::slotPrimaryClosed, Qt::UniqueConnection);
}

// Answers from the first instance carry instance number 0, the first instance's own number.
void SingleApplicationPrivate::slotAnswerAvailable() { emit owner->receivedMessage(0, socket->readAll(), socket); }

void SingleApplicationPrivate::slotPrimaryClosed() {
    // Bytes that came with the close are delivered before primaryConnectionClosed.
    if (socket->bytesAvailable() > 0)
        slotAnswerAvailable();
    emit owner->primaryConnectionClosed();
}

void SingleApplicationPrivate::slotConnectionEstablished() {
    QLocalSocket* connection = server->nextPendingConnection();
    if (!connection)
        return;
    // A start that a busy machine keeps waiting may send its init message late: it is read as it
    // arrives, without holding up this thread, and the connection is closed only when none has
    // come in time.
    auto* deadline = new QTimer(connection);
    // The timer is a child of the connection, so it is deleted with it.
    deadline->setObjectName(QLatin1String(kInitDeadlineName));
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, connection] { dropConnection(connection, "without an init message in time"); });
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] { readInitMessage(connection); });
    deadline->start(kInitMessageWaitMs);
    // Bytes that arrived before readyRead was connected raise no new signal, so they are checked
    // right away.
    readInitMessage(connection);
}

void SingleApplicationPrivate::stopInitDeadline(QLocalSocket* connection) {
    if (auto* deadline = connection->findChild<QTimer*>(QLatin1String(kInitDeadlineName), Qt::FindDirectChildrenOnly))
        deadline->stop();
}

void SingleApplicationPrivate::dropConnection(QLocalSocket* connection, const char* why) {
    // Whatever the later start meant to send is lost; it reports the closed connection, and this
    // side says why.
    qCWarning(managerLogCategory) << "single instance: closing a connection" << why;
    stopInitDeadline(connection);
    // Removing this object's connections stops further readyRead and timeout calls; deleteLater
    // because this may run inside one of the connection's own signals.
    connection->disconnect(this);
    connection->close();
    connection->deleteLater();
}

void SingleApplicationPrivate::readInitMessage(QLocalSocket* connection) {
    const QByteArray key = instanceKey.toLatin1();
    const int headerSize = key.size() + 1 + int(sizeof(quint32));
    // peek leaves the bytes in the socket, so a partial message is checked again when more
    // arrives. With a 44-byte key the header is 49 bytes; if 20 have come, only they are compared
    // with the key's first 20.
    const QByteArray head = connection->peek(headerSize);
    const int keyBytes = qMin(head.size(), key.size());
    // Until the type byte has come, a known type stands in so that a matching key prefix is not
    // dropped.
    const char type = head.size() > key.size() ? head.at(key.size()) : instancechannel::kTypeMessage;
    if (head.left(keyBytes) != key.left(keyBytes) ||
        (type != instancechannel::kTypeNewInstance && type != instancechannel::kTypeSecondaryStart &&
         type != instancechannel::kTypeMessage)) {
        dropConnection(connection, "with a wrong init message");
        return;
    }
    if (head.size() < headerSize)
        return;  // the rest is on its way
    // The checksum text is one or two bytes depending on the CRC, so it is computed from the
    // peeked header to learn how many bytes the whole message needs.
    const QByteArray checksum = instancechannel::checksumText(qChecksum(head.constData(), uint(head.size()), Qt::ChecksumIso3309));
    if (connection->bytesAvailable() < headerSize + checksum.size())
        return;
    char checkedType = 0;
    quint32 number = 0;
    // This read consumes the init message; anything after it stays for receivedMessage.
    if (!instancechannel::readInitMessage(connection, instanceKey, &checkedType, &number)) {
        dropConnection(connection, "with a wrong init message");
        return;
    }
    stopInitDeadline(connection);
    // The deadline and the init-stage handlers give way to handlers that carry the sender's
    // number.
    connection->disconnect(this);
    connect(connection, &QLocalSocket::aboutToClose, this, [this, connection, number] { slotClientConnectionClosed(connection, number); });
    connect(connection, &QLocalSocket::disconnected, this, [this, connection, number] { slotClientConnectionClosed(connection, number); });
    connect(connection, &QLocalSocket::readyRead, this, [this, connection, number] { slotDataAvailable(connection, number); });

    // 'N' always raises instanceStarted, 'S' only with NotifySecondary, 'R' never.
    if (checkedType == instancechannel::kTypeNewInstance ||
        (checkedType == instancechannel::kTypeSecondaryStart && (options & SingleApplication::NotifySecondary)))
        emit owner->instanceStarted();
    // Data sent right after the init message may already be buffered and would raise no new
    // readyRead.
    if (connection->bytesAvailable() > 0)
        emit owner->receivedMessage(number, connection->readAll(), connection);
}

void SingleApplicationPrivate::slotDataAvailable(QLocalSocket* connection, quint32 number) {
    emit owner->receivedMessage(number, connection->readAll(), connection);
}

void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket* connection, quint32 number) {
    // Reached from both aboutToClose and disconnected; the second call finds nothing left.
    if (connection->bytesAvailable() > 0)
        emit owner->receivedMessage(number, connection->readAll(), connection);
    connection->disconnect(this);
    connection->deleteLater();
}

// --- Application object ----------------------------------------------------------------------

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, Options options, int timeoutMs)
    : QApplication(argc, argv), d_ptr(new SingleApplicationPrivate(this)) {
    Q_D(SingleApplication);
    d->options = options;
    // The key depends on the options: processes started with different OmitVersion,
    // OmitProgramPath or PerUser settings never find each other.
    d->instanceKey = instancechannel::computeInstanceKey(
        instancechannel::currentKeyInputs(!(options & OmitVersion), !(options & OmitProgramPath), options & PerUser));

    // The block and the server live where only this user can make them: another account cannot
    // take them first, whatever it knows of the key.
    std::string folder, why;
    if (!winuser::privateRuntimeFolder(&folder, &why)) {
        d->channelError = QStringLiteral("there is no folder for the single-instance channel that only this user can "
                                         "write to (%1)")
                              .arg(QString::fromLocal8Bit(why.c_str()));
        // Returns with no block joined: the instance is then neither first nor later, and
        // channelError says why.
        return;
    }
    const QString channelFolder = QString::fromLocal8Bit(folder.c_str());
    d->serverName = instancechannel::serverPath(channelFolder, d->instanceKey);
    d->memory = new SharedBlock;
    QString error;
    if (!d->memory->join(instancechannel::blockPath(channelFolder, d->instanceKey), &error)) {
        delete d->memory;
        d->memory = nullptr;
        d->channelError = QStringLiteral("the single-instance block cannot be joined: %1").arg(error);
        return;
    }

    QElapsedTimer timer;
    timer.start();
    d->memory->lock();
    // Past kInconsistentBlockTimeoutMs the reset makes the block consistent and ends the loop.
    while (!instancechannel::isBlockConsistent(*d->block())) {
        if (timer.elapsed() > kInconsistentBlockTimeoutMs)
            instancechannel::resetBlock(d->block());
        d->memory->unlock();
        QThread::msleep(kBlockRetryMs);
        d->memory->lock();
    }

    InstanceBlock* shared = d->block();
    // A first instance that crashed leaves its flag behind; its block is free again.
    if (shared->primary == 0 || !processRuns(shared->primaryPid)) {
        // The lock is released only after the flag is set, so two starts cannot both become the
        // first instance.
        d->listenAsPrimary();
        d->memory->unlock();
        return;
    }
    if (!allowSecondary) {
        d->memory->unlock();
        d->connectToPrimaryInstance(timeoutMs, instancechannel::kTypeNewInstance);
        // std::exit does not destroy this half-built object, so the private part is deleted first,
        // closing the connection and leaving the block.
        delete d_ptr;
        d_ptr = nullptr;
        std::exit(0);
    }
    // Counted and sealed under the lock, so two later starts at once get different numbers: after
    // two earlier ones, the next gets 3.
    shared->secondaryCount += 1;
    instancechannel::sealBlock(shared);
    d->instanceNumber = shared->secondaryCount;
    if (options & NotifySecondary)
        d->connectToPrimaryInstance(timeoutMs, instancechannel::kTypeSecondaryStart);
    d->memory->unlock();
}

SingleApplication::~SingleApplication() { delete d_ptr; }

bool SingleApplication::isPrimaryInstance() const {
    Q_D(const SingleApplication);
    // True even when listen failed, since the server object still exists.
    return d->server != nullptr;
}

bool SingleApplication::isSecondaryInstance() const {
    Q_D(const SingleApplication);
    return d->memory && !d->server;
}

QString SingleApplication::channelError() const {
    Q_D(const SingleApplication);
    return d->channelError;
}

QString SingleApplication::listenError() const {
    Q_D(const SingleApplication);
    return d->listenError;
}

QString SingleApplication::connectionError() const {
    Q_D(const SingleApplication);
    // UnknownSocketError stands for no error here and gives an empty string.
    return d->socket && d->socket->error() != QLocalSocket::UnknownSocketError ? d->socket->errorString() : QString();
}

QString SingleApplication::serverName() const {
    Q_D(const SingleApplication);
    return d->serverName;
}

qint64 SingleApplication::primaryProcessId() const {
    Q_D(const SingleApplication);
    if (!d->memory)
        return -1;
    d->memory->lock();
    const qint64 pid = d->block()->primaryPid;
    d->memory->unlock();
    return pid;
}

bool SingleApplication::forwardMessage(const QByteArray& message, int timeoutMs) {
    Q_D(SingleApplication);
    if (!isSecondaryInstance())
        return false;
    // Reuses a connection made at start with NotifySecondary, whose init message already went out;
    // otherwise it connects with 'R'.
    d->connectToPrimaryInstance(timeoutMs, instancechannel::kTypeMessage);
    if (d->socket->state() != QLocalSocket::ConnectedState)
        return false;
    d->socket->write(message);
    const bool flushed = d->socket->flush();
    d->socket->waitForBytesWritten(timeoutMs);
    // Tells whether flush wrote anything, not whether the first instance read it; messages carry
    // no framing, so the receiver gets the bytes in whatever chunks arrive.
    return flushed;
}

void SingleApplication::readWaitingAnswer() {
    Q_D(SingleApplication);
    if (!d->socket)
        return;
    // For a caller with no running event loop: a zero wait takes in what has come.
    if (d->socket->bytesAvailable() == 0 && d->socket->state() == QLocalSocket::ConnectedState)
        d->socket->waitForReadyRead(0);  // reads what has come, or sees the close
    if (d->socket->bytesAvailable() > 0)
        emit receivedMessage(0, d->socket->readAll(), d->socket);
}
