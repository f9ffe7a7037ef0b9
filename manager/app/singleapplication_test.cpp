#include "manager/app/singleapplication.h"

#include "manager/app/instancechannel.h"
#include "manager/app/sharedblock.h"
#include "testing/patience.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace instancechannel;

// Runs the event loop for `ms` milliseconds.
void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until `done` answers true; answers `done`. The bound only ends a test
// whose event never comes.
bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < patienceMs(30000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A process id that no process has: a child that has already been reaped.
qint64 deadProcessId() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // A name of its own keeps this test's channel apart from every other running test.
        static int serial = 0;
        QCoreApplication::setApplicationName(QString("channel-test-%1-%2").arg(getpid()).arg(++serial));
        QCoreApplication::setApplicationVersion(QString());
        InstanceKeyInputs inputs = currentKeyInputs(true, false, true);
        inputs.programPath = QFileInfo("/proc/self/exe").canonicalFilePath();
        key = computeInstanceKey(inputs);
        // The user's private runtime folder, where the channel lives.
        ASSERT_TRUE(runtime.isValid());
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    void TearDown() override {
        app.reset();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    void start() {
        app.reset(new SingleApplication(argc, argv, true, SingleApplication::PerUser, 1000));
        QObject::connect(app.get(), &SingleApplication::receivedMessage, [this](quint32 number, const QByteArray& message, QLocalSocket*) {
            received.append(message);
            numbers.append(number);
        });
        QObject::connect(app.get(), &SingleApplication::instanceStarted, [this] { ++started; });
    }

    // Joins the block under the key, as another start would.
    void join() {
        block.reset(new SharedBlock);
        QString error;
        ASSERT_TRUE(block->join(blockPath(runtime.path(), key), &error)) << error.toStdString();
    }

    // Joins the block before the application starts and writes it.
    void preset(quint8 primary, qint64 pid, bool consistent) {
        join();
        InstanceBlock* shared = block->data();
        resetBlock(shared);
        shared->primary = primary;
        shared->primaryPid = pid;
        if (consistent)
            sealBlock(shared);
    }

    std::unique_ptr<QLocalSocket> connectRaw() {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(serverPath(runtime.path(), key));
        EXPECT_TRUE(socket->waitForConnected(patienceMs(30000)));
        return socket;
    }

    void send(QLocalSocket* socket, const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }

    int argc = 1;
    char name[16] = "channel_test";
    char* argv[2] = {name, nullptr};
    QString key;
    QTemporaryDir runtime;
    QByteArray savedRuntime;
    std::unique_ptr<SharedBlock> block;
    std::unique_ptr<SingleApplication> app;
    QList<QByteArray> received;
    QList<quint32> numbers;
    int started = 0;
};

TEST_F(ChannelTest, FirstStartListensUnderTheKey) {
    start();
    EXPECT_TRUE(app->isPrimaryInstance());
    EXPECT_TRUE(app->channelError().isEmpty());
    EXPECT_TRUE(app->listenError().isEmpty());
    EXPECT_EQ(app->serverName(), serverPath(runtime.path(), key));
    EXPECT_EQ(app->primaryProcessId(), QCoreApplication::applicationPid());
    EXPECT_FALSE(app->forwardMessage("show", 100));
    auto socket = connectRaw();
    EXPECT_EQ(socket->state(), QLocalSocket::ConnectedState);
}

TEST_F(ChannelTest, MessageWithItsInitMessageOrAfterItIsEmitted) {
    start();
    auto burst = connectRaw();
    send(burst.get(), initMessage(key, kTypeMessage, 3) + "show::k1");
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));
    auto late = connectRaw();
    send(late.get(), initMessage(key, kTypeMessage, 4));
    pump(200);  // most often read on its own; read together with the message, it passes too
    send(late.get(), "install::Servra");
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<QByteArray>{"show::k1", "install::Servra"}));
    EXPECT_EQ(numbers, (QList<quint32>{3, 4}));
    EXPECT_EQ(started, 0);
}

TEST_F(ChannelTest, BrokenInitMessagesAreDroppedWithoutASignal) {
    start();
    QByteArray wrongKey = initMessage(key, kTypeNewInstance, 1);
    wrongKey[0] = wrongKey[0] == 'a' ? 'b' : 'a';
    QByteArray wrongChecksum = initMessage(key, kTypeNewInstance, 1);
    wrongChecksum[wrongChecksum.size() - 1] = char(wrongChecksum.back() ^ 0x01);  // always another byte
    for (const QByteArray& bad : {wrongKey, initMessage(key, 'X', 1), wrongChecksum, key.toLatin1()}) {
        auto socket = connectRaw();
        send(socket.get(), bad + "show");
        // The first instance, on this thread, drops the connection only while the events run.
        EXPECT_TRUE(pumpUntil([&] { return socket->state() == QLocalSocket::UnconnectedState; })) << bad.constData();
    }
    // A connection that never introduces itself is closed once the first instance's patience ends.
    auto silent = connectRaw();
    QElapsedTimer waited;
    waited.start();
    while (silent->state() == QLocalSocket::ConnectedState && waited.elapsed() < patienceMs(30000)) {
        pump(50);
        silent->waitForDisconnected(0);
    }
    EXPECT_NE(silent->state(), QLocalSocket::ConnectedState);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(started, 0);
}

// A later start that a busy machine holds up between connecting and sending is still heard: its
// init message and its message may come late and in pieces.
TEST_F(ChannelTest, LateInitMessageInPiecesIsStillAccepted) {
    start();
    auto slow = connectRaw();
    pump(250);
    const QByteArray message = initMessage(key, kTypeMessage, 5) + "install::Servra";
    send(slow.get(), message.left(10));
    pump(150);
    send(slow.get(), message.mid(10, 37));
    pump(150);
    EXPECT_TRUE(received.isEmpty());
    send(slow.get(), message.mid(47));
    EXPECT_TRUE(pumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, (QList<QByteArray>{"install::Servra"}));
    EXPECT_EQ(numbers, (QList<quint32>{5}));
    EXPECT_EQ(slow->state(), QLocalSocket::ConnectedState);
}

TEST_F(ChannelTest, NewInstanceIsAnnouncedButAStartOnlyWithNotification) {
    start();
    auto secondary = connectRaw();
    send(secondary.get(), initMessage(key, kTypeSecondaryStart, 1));
    pump(150);
    EXPECT_EQ(started, 0);
    auto newcomer = connectRaw();
    send(newcomer.get(), initMessage(key, kTypeNewInstance, 0));
    ASSERT_TRUE(pumpUntil([&] { return started > 0; }));
    pump(150);
    EXPECT_EQ(started, 1);  // the secondary start was not announced, later either
    EXPECT_EQ(newcomer->state(), QLocalSocket::ConnectedState);
}

TEST_F(ChannelTest, LiveFirstInstanceMakesALaterInstanceThatCounts) {
    preset(1, QCoreApplication::applicationPid(), true);
    InstanceBlock* shared = block->data();
    shared->secondaryCount = 4;
    sealBlock(shared);
    start();
    EXPECT_TRUE(app->isSecondaryInstance());
    EXPECT_EQ(app->primaryProcessId(), QCoreApplication::applicationPid());
    EXPECT_EQ(shared->secondaryCount, 5u);
    EXPECT_TRUE(isBlockConsistent(*shared));
    // Nobody listens: the message cannot be sent.
    EXPECT_FALSE(app->forwardMessage("show", 100));
    app.reset();
    EXPECT_EQ(shared->primary, 1);
    EXPECT_EQ(shared->secondaryCount, 5u);
}

// A first instance that answers and ends at once can be seen to have ended before the answer is
// read; the later instance takes the answer without its event loop, once.
TEST_F(ChannelTest, AnAnswerWaitingUnreadIsTakenWithoutTheEventLoop) {
    preset(1, QCoreApplication::applicationPid(), true);
    QLocalServer firstInstance;  // stands in for the first instance's server
    ASSERT_TRUE(firstInstance.listen(serverPath(runtime.path(), key))) << firstInstance.errorString().toStdString();
    start();
    ASSERT_TRUE(app->isSecondaryInstance());
    ASSERT_TRUE(app->forwardMessage("quit", patienceMs(30000)));
    ASSERT_TRUE(firstInstance.waitForNewConnection(patienceMs(30000)));
    const std::unique_ptr<QLocalSocket> connection(firstInstance.nextPendingConnection());
    send(connection.get(), "0");
    connection->close();
    app->readWaitingAnswer();
    EXPECT_EQ(received, QList<QByteArray>{"0"});
    app->readWaitingAnswer();
    EXPECT_EQ(received, QList<QByteArray>{"0"});
}

TEST_F(ChannelTest, BlockOfACrashedFirstInstanceIsTakenOver) {
    preset(1, deadProcessId(), true);
    start();
    EXPECT_TRUE(app->isPrimaryInstance());
    InstanceBlock* shared = block->data();
    EXPECT_EQ(shared->primaryPid, QCoreApplication::applicationPid());
    app.reset();
    EXPECT_EQ(shared->primary, 0);
    EXPECT_EQ(shared->primaryPid, -1);
    EXPECT_TRUE(isBlockConsistent(*shared));
}

TEST_F(ChannelTest, InconsistentBlockIsReinitialisedAfterFiveSeconds) {
    preset(1, QCoreApplication::applicationPid(), false);
    QElapsedTimer timer;
    timer.start();
    start();
    EXPECT_GE(timer.elapsed(), 5000);
    EXPECT_TRUE(app->isPrimaryInstance());
}

// A block that no process holds is left from an earlier session: its process id may belong to
// anything now. The start takes it afresh instead of waiting on a first instance that is not there.
TEST_F(ChannelTest, ABlockNoProcessHoldsIsTakenAfresh) {
    InstanceBlock stale;
    resetBlock(&stale);
    stale.primary = 1;
    stale.primaryPid = QCoreApplication::applicationPid();  // a live process, but no first instance
    stale.secondaryCount = 7;
    sealBlock(&stale);
    QFile file(blockPath(runtime.path(), key));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(&stale), sizeof stale);
    file.close();
    start();
    EXPECT_TRUE(app->isPrimaryInstance());
    join();
    EXPECT_EQ(block->data()->primaryPid, QCoreApplication::applicationPid());
    EXPECT_EQ(block->data()->secondaryCount, 0u);
    app.reset();
    EXPECT_EQ(block->data()->primary, 0);
    EXPECT_EQ(block->data()->secondaryCount, 0u);
}

// Without a folder that only the user can write to, the start joins no channel and says why.
TEST_F(ChannelTest, NoPrivateFolderMeansNoChannelAndAReason) {
    QTemporaryDir open;
    QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::WriteOther | QFileDevice::ExeOther | QFileDevice::ReadOther);
    qputenv("XDG_RUNTIME_DIR", open.path().toUtf8());
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    QFile notAFolder(open.path() + "/cache");
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    qputenv("XDG_CACHE_HOME", notAFolder.fileName().toUtf8());
    start();
    qputenv("XDG_CACHE_HOME", savedCache);
    EXPECT_FALSE(app->isPrimaryInstance());
    EXPECT_FALSE(app->isSecondaryInstance());
    EXPECT_TRUE(app->channelError().contains("can be written by other users")) << app->channelError().toStdString();
    EXPECT_EQ(app->primaryProcessId(), -1);
    EXPECT_FALSE(app->forwardMessage("show", 100));
}

// A first instance that cannot listen says why; later starts then find nobody to deliver to.
TEST_F(ChannelTest, AServerThatCannotListenIsReported) {
    ASSERT_TRUE(QDir().mkpath(serverPath(runtime.path(), key) + "/in-the-way"));
    start();
    EXPECT_TRUE(app->isPrimaryInstance());
    EXPECT_TRUE(app->listenError().startsWith("cannot listen on " + serverPath(runtime.path(), key)))
        << app->listenError().toStdString();
}

}  // namespace
