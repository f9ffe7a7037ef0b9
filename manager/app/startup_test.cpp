// Runs the real SolvaneManager twice as separate processes in a private home.
#include "manager/app/startup.h"

#include "manager/app/instancechannel.h"
#include "manager/app/sharedblock.h"
#include "manager/ui/mainwindow.h"
#include "sys/winuser/winuser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The longest wait for an event of a process (its start, a log line, its end): a sanitizer build
// on a machine busy with other builds takes many seconds to start a process. Tests end as soon as
// the event comes.
constexpr int kPatienceMs = 60000;

// A process exit code as the parent sees it (-1 reads as 255).
int exitStatus(int code) { return code & 0xff; }

// What `device` gives until `done` holds of it, the patience runs out or, for a process, the
// process ends (a process's device reads its standard output).
QByteArray readUntil(QIODevice& device, const std::function<bool(const QByteArray&)>& done) {
    const auto* process = qobject_cast<QProcess*>(&device);
    QByteArray read;
    QElapsedTimer timer;
    timer.start();
    while (!done(read) && (!process || process->state() == QProcess::Running) && timer.elapsed() < kPatienceMs) {
        device.waitForReadyRead(200);
        read += device.readAll();
    }
    return read;
}

// A child started with fork and exec, which no QProcess watches: once it ends it stays a zombie
// until this object collects it.
struct UncollectedChild {
    UncollectedChild(const QString& program, const QProcessEnvironment& environment) {
        const QByteArray path = QFile::encodeName(program);
        std::vector<QByteArray> variables;
        for (const QString& variable : environment.toStringList())
            variables.push_back(variable.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(path.constData(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~UncollectedChild() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    char state() const {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        return end >= 0 && end + 2 < line.size() ? line.at(end + 2) : 0;
    }
    bool waitUntilZombie() const {
        QElapsedTimer timer;
        timer.start();
        while (state() != 'Z' && timer.elapsed() < kPatienceMs)
            QThread::msleep(10);
        return state() == 'Z';
    }
    pid_t pid = -1;
};

// A first instance in a session of its own. A test stops the first instance; were it in the test
// runner's process group, the kernel would hang it up (SIGHUP, then SIGCONT) as soon as that group
// lost its last parent outside it, e.g. when the shell that started the runner ends first, and the
// instance would be gone instead of stopped.
class OwnSessionProcess : public QProcess {
protected:
    void setupChildProcess() override { ::setsid(); }
};

class ManagerProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        program = qEnvironmentVariable("SOLVANE_BINARY_DIR") + "/manager/app/SolvaneManager";
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        env = QProcessEnvironment::systemEnvironment();
        const QString runtime = root.path() + "/run";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("HOME", root.path());
        env.insert("TMPDIR", root.path() + "/tmp");
        QDir().mkpath(root.path() + "/tmp");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_DATA_HOME", root.path() + "/data");
        env.insert("XDG_CONFIG_HOME", root.path() + "/config");
        env.insert("XDG_CACHE_HOME", root.path() + "/cache");
        env.insert("XDG_DATA_DIRS", root.path() + "/machine-data");
        env.insert("XDG_CONFIG_DIRS", root.path() + "/machine-config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The window's catalog downloads and update check stay on loopback, where nothing listens.
        for (const char* name : {"SOLVANE_BRAND_HOST", "SOLVANE_LEGACY_HOST"})
            env.insert(name, "127.0.0.1");
        for (const char* name : {"SOLVANE_API_PORT", "SOLVANE_UPDATE_PORT"})
            env.insert(name, "9");
        env.insert("KELTRIX_APP_MANAGER_SCHEME", "http");
        env.remove("SOLVANE_REGISTRY_USER_DIR");
        env.remove("SOLVANE_REGISTRY_MACHINE_DIR");
        logPath = root.path() + "/data/Solvane Vizoruv Labs/Solvane Photo 2/SolvaneManager.log";
    }

    // A first instance still running is asked to quit: a killed one would leave its shared
    // block and semaphore behind in the system.
    void TearDown() override {
        if (!first || first->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(first->processId()), SIGCONT);
        runLater({"-c", "quit"}, 10000);
        if (!first->waitForFinished(5000)) {
            first->kill();
            first->waitForFinished(5000);
        }
    }

    // Starts the program with `arguments`, as the user of asUser when it is set.
    void startProgram(QProcess& process, const QStringList& arguments) const {
        if (asUser.isEmpty())
            process.start(program, arguments);
        else
            process.start("setpriv", asUser + QStringList{program} + arguments);
    }

    // The instance key the program makes for this user.
    QString instanceKey() const {
        instancechannel::InstanceKeyInputs inputs;
        inputs.applicationName = QFileInfo(program).fileName();
        inputs.version = QStringLiteral("");
        inputs.programPath = QFileInfo(program).canonicalFilePath();
        inputs.perUser = true;
        std::string name;
        inputs.userNameKnown = winuser::userName(&name);
        inputs.userName = QString::fromStdString(name);
        return instancechannel::computeInstanceKey(inputs);
    }

    // Makes this test's process the program's first instance in the shared block; with a server,
    // listening where later starts look for it.
    // The block names `pid` as the first instance's process (this test's own by default).
    void standInForTheFirstInstance(SharedBlock& block, QLocalServer* server = nullptr, qint64 pid = 0) {
        const QString runtime = root.path() + "/run";
        QString error;
        ASSERT_TRUE(block.join(instancechannel::blockPath(runtime, instanceKey()), &error)) << error.toStdString();
        block.lock();
        block.data()->primary = 1;
        block.data()->primaryPid = pid ? pid : QCoreApplication::applicationPid();
        instancechannel::sealBlock(block.data());
        block.unlock();
        if (server) {
            ASSERT_TRUE(server->listen(instancechannel::serverPath(runtime, instanceKey()))) << server->errorString().toStdString();
        }
    }
    void standInForTheFirstInstance(SharedBlock& block, QLocalServer& server) { standInForTheFirstInstance(block, &server); }

    // Starts a later start that forwards `command` to the stand-in's `server`, and takes its
    // connection once the command has come.
    void forwardToTheStandIn(QLocalServer& server, QProcess& later, const QString& command,
                             std::unique_ptr<QLocalSocket>* connection) {
        later.setProcessEnvironment(env);
        later.start(program, {"-c", command});
        ASSERT_TRUE(server.waitForNewConnection(kPatienceMs));
        connection->reset(server.nextPendingConnection());
        const QByteArray word = command.toUtf8();
        const QByteArray received =
            readUntil(**connection, [&word](const QByteArray& read) { return read.endsWith(word); });
        ASSERT_TRUE(received.endsWith(word)) << received.toHex().constData();
    }

    // Starts the first instance and waits until it has taken the start-up lock.
    void startFirst(const QStringList& arguments = {}) {
        first = std::make_unique<OwnSessionProcess>();
        first->setProcessEnvironment(env);
        first->setProcessChannelMode(QProcess::SeparateChannels);
        startProgram(*first, arguments);
        ASSERT_TRUE(first->waitForStarted(kPatienceMs));
        const QByteArray out = readUntil(
            *first, [](const QByteArray& read) { return read.contains("KivoManager client version 1.1.0.229\n"); });
        ASSERT_TRUE(out.contains("KivoManager client version 1.1.0.229\n")) << out.constData();
    }

    // Runs a later start to its end; returns its exit status, or -1000 when it did not end in time.
    int runLater(const QStringList& arguments, int timeoutMs = kPatienceMs, qint64* elapsedMs = nullptr) {
        QProcess later;
        later.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        startProgram(later, arguments);
        if (!later.waitForFinished(timeoutMs)) {
            later.kill();
            later.waitForFinished();
            return -1000;
        }
        if (elapsedMs)
            *elapsedMs = timer.elapsed();
        return later.exitStatus() == QProcess::NormalExit ? exitStatus(later.exitCode()) : -2000;
    }

    QByteArray log() const {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits until the log holds `text`.
    bool logShows(const QByteArray& text, int timeoutMs = kPatienceMs) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (log().contains(text))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Starts the loopback catalog server on the demo site with `options` and points the
    // manager's catalog address at it.
    void startCatalogServer(QProcess& server, const QStringList& options = {}) {
        const QString urlFile = root.path() + "/server-url";
        QFile::remove(urlFile);
        server.start(qEnvironmentVariable("SOLVANE_BINARY_DIR") + "/tools/catalogserver/catalogserver",
                     QStringList{"--url-file", urlFile} + options);
        ASSERT_TRUE(server.waitForStarted(kPatienceMs));
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo(urlFile).size() == 0 && waited.elapsed() < kPatienceMs)
            QThread::msleep(20);
        QFile url(urlFile);
        ASSERT_TRUE(url.open(QIODevice::ReadOnly));
        env.insert("SOLVANE_API_PORT", QString::number(QUrl(QString::fromUtf8(url.readAll()).trimmed()).port()));
    }

    bool firstEndsWith(int code, int timeoutMs = kPatienceMs) {
        return first->waitForFinished(timeoutMs) && first->exitStatus() == QProcess::NormalExit && first->exitCode() == code;
    }

    QTemporaryDir root;
    QString program, logPath;
    QProcessEnvironment env;
    QStringList asUser;  // setpriv's arguments that run the program as another user; empty: as this one
    std::unique_ptr<QProcess> first;
};

TEST_F(ManagerProcesses, ShowIsForwardedAndCarriedOutByTheFirstInstance) {
    startFirst();
    EXPECT_EQ(runLater({"-c", "show"}), 0);
    EXPECT_TRUE(logShows("Debug: message= \"show\" "));
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(runLater({"-c", "install", "-p", "Servra"}), 0);
    EXPECT_TRUE(logShows("Debug: message= \"install::Servra\" "));
    EXPECT_TRUE(logShows("Debug: command 7 \"Servra\" "));
}

TEST_F(ManagerProcesses, QuitEndsTheFirstInstanceWithZero) {
    startFirst();
    EXPECT_EQ(runLater({"-c", "quit"}), 0) << log().constData();
    EXPECT_TRUE(firstEndsWith(0));
}

TEST_F(ManagerProcesses, LaterStartWithoutCommandLeavesTheFirstAlone) {
    startFirst();
    EXPECT_EQ(runLater({}), 255);
    EXPECT_EQ(runLater({"-p", "Servra"}), 255);
    EXPECT_EQ(first->state(), QProcess::Running);
    // The first instance takes messages in the order they come: once it has ended on the quit,
    // anything the refused starts had sent would stand in its log before the quit.
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(firstEndsWith(0));
    const QByteArray written = log();
    EXPECT_EQ(written.count("message="), 1) << written.constData();
    EXPECT_TRUE(written.contains("message= \"quit\"")) << written.constData();
}

TEST_F(ManagerProcesses, ThreePartMessageRunsTheCommandWithTheFirstKey) {
    startFirst();
    EXPECT_EQ(runLater({"-c", "show::k1::k2"}), 0);
    EXPECT_TRUE(logShows("Debug: message= \"show::k1::k2\" "));
    EXPECT_TRUE(logShows("Debug: command 6 \"k1\" "));
}

// A first instance that runs no instruction (stopped here) is given up on, and says so; the
// command it was sent is still carried out once it runs again.
TEST_F(ManagerProcesses, LaterStartGivesUpOnAStoppedFirstInstanceWhichStillCarriesOutTheCommand) {
    startFirst();
    // Stop it only once it has dispatched and released the start-up lock.
    ASSERT_TRUE(logShows("Debug: command 0 \"\" "));
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGSTOP), 0);
    qint64 elapsed = 0;
    EXPECT_EQ(runLater({"-c", "show"}, kPatienceMs, &elapsed), kNoAnswerExitCode);
    EXPECT_GE(elapsed, kFirstInstanceIdleMs) << log().constData();
    EXPECT_TRUE(logShows(QString("no answer from the running instance: process %1 has not run for %2 ms (stopped or hung)")
                             .arg(first->processId())
                             .arg(kFirstInstanceIdleMs)
                             .toUtf8()));
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGCONT), 0);
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(firstEndsWith(0));
}

// The application the stand-in's server and sockets need, when the test has none yet.
std::unique_ptr<QCoreApplication> applicationForTheStandIn() {
    static int argc = 1;
    static char name[] = "startup_test";
    static char* argv[] = {name, nullptr};
    return QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
}

// Works, using processor time, for longer than a later start waits for a first instance that uses
// none.
void workPastTheIdleLimit() {
    QElapsedTimer working;
    working.start();
    volatile quint64 work = 0;
    while (working.elapsed() < kFirstInstanceIdleMs * 3 / 2)
        work = work + 1;
}

// Waits, using no processor time, for a helper process that works past the idle limit.
void waitForAHelperAtWork() {
    const pid_t helper = ::fork();
    if (helper == 0) {
        workPastTheIdleLimit();
        ::_exit(0);
    }
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::waitpid(helper, nullptr, 0), helper);
}

// A first instance that is at work is waited for, however long past the idle limit it takes to
// answer: one at work itself (as one building its window on a busy machine is), and one that
// waits for a helper process at work (as it waits for the web engine's helpers to start). The
// test stands in for the first instance: it holds the block, listens, and works or waits for its
// helper for longer than the limit before answering.
TEST_F(ManagerProcesses, LaterStartWaitsForAFirstInstanceAtWork) {
    const struct {
        const char* name;
        void (*work)();
    } cases[] = {
        {"at work itself", workPastTheIdleLimit},
        {"waiting for a helper at work", waitForAHelperAtWork},
    };
    const std::unique_ptr<QCoreApplication> app = applicationForTheStandIn();
    SharedBlock block;
    QLocalServer server;
    ASSERT_NO_FATAL_FAILURE(standInForTheFirstInstance(block, server));

    for (const auto& c : cases) {
        QProcess later;
        std::unique_ptr<QLocalSocket> connection;
        ASSERT_NO_FATAL_FAILURE(forwardToTheStandIn(server, later, "show", &connection)) << c.name;

        ASSERT_NO_FATAL_FAILURE(c.work()) << c.name;
        connection->write("0");
        connection->flush();
        connection->waitForBytesWritten(kPatienceMs);
        ASSERT_TRUE(later.waitForFinished(kPatienceMs)) << c.name;
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(later.exitCode(), 0) << c.name;
        EXPECT_FALSE(log().contains("no answer from the running instance")) << c.name << ":\n" << log().constData();
    }
}

// A first instance that ends at once after it answers, or without answering: the later start
// ends on the answer, or on one reason why there is none, though by the time it looks again the
// connection's close and the process's end are both there to see. The later start is held
// stopped meanwhile, so that its next pass finds its poll of the first instance due as well. The
// block names a stand-in process that the test ends; the test answers on its behalf.
TEST_F(ManagerProcesses, LaterStartSeesAFirstInstanceThatHasEndedOnce) {
    QDir().mkpath(QFileInfo(logPath).path());  // the manager ran here before
    const struct {
        const char* name;
        QByteArray answer;
        int status;
    } cases[] = {
        {"answered", "0", 0},
        {"not answered", "", kNoAnswerExitCode},
    };
    const std::unique_ptr<QCoreApplication> app = applicationForTheStandIn();
    for (const auto& c : cases) {
        const int logged = log().size();
        QProcess firstInstance;
        firstInstance.start("sleep", {"600"});
        ASSERT_TRUE(firstInstance.waitForStarted(kPatienceMs)) << c.name;
        SharedBlock block;
        QLocalServer server;
        ASSERT_NO_FATAL_FAILURE(standInForTheFirstInstance(block, &server, firstInstance.processId())) << c.name;

        QProcess later;
        std::unique_ptr<QLocalSocket> connection;
        ASSERT_NO_FATAL_FAILURE(forwardToTheStandIn(server, later, "quit", &connection)) << c.name;

        ASSERT_EQ(::kill(pid_t(later.processId()), SIGSTOP), 0) << c.name;
        if (!c.answer.isEmpty()) {
            connection->write(c.answer);
            connection->flush();
            connection->waitForBytesWritten(kPatienceMs);
        }
        connection->close();
        firstInstance.kill();
        ASSERT_TRUE(firstInstance.waitForFinished(kPatienceMs)) << c.name;
        QThread::msleep(1000);  // past the later start's next poll
        ASSERT_EQ(::kill(pid_t(later.processId()), SIGCONT), 0) << c.name;
        ASSERT_TRUE(later.waitForFinished(kPatienceMs)) << c.name;
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(exitStatus(later.exitCode()), c.status) << c.name;
        const QByteArray lines = log().mid(logged);
        const int reasons = lines.count("the running instance closed the connection without answering") +
                            lines.count("no answer from the running instance");
        EXPECT_EQ(reasons, c.status == 0 ? 0 : 1) << c.name << ":\n" << lines.constData();
    }
}

// A start that finds a live first instance it cannot reach says which and why.
TEST_F(ManagerProcesses, LaterStartThatCannotReachTheFirstInstanceSaysWhy) {
    QDir().mkpath(QFileInfo(logPath).path());  // the manager ran here before
    SharedBlock block;  // held by this test's process, which listens nowhere
    ASSERT_NO_FATAL_FAILURE(standInForTheFirstInstance(block));
    EXPECT_EQ(runLater({"-c", "install", "-p", "Vexilo Norvik"}), kNoAnswerExitCode);
    EXPECT_TRUE(log().contains(QString("cannot forward the command to the running instance (process %1) at %2: ")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(instancechannel::serverPath(root.path() + "/run", instanceKey()))
                                   .toUtf8()))
        << log().constData();
}

// Without a folder that only the user can write to, a start ends at once and says why.
TEST_F(ManagerProcesses, StartWithoutAPrivateFolderSaysWhy) {
    QDir().mkpath(QFileInfo(logPath).path());  // the manager ran here before
    QFile::setPermissions(root.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::WriteOther | QFileDevice::ExeOther);
    QFile notAFolder(root.path() + "/cache-file");
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    env.insert("XDG_CACHE_HOME", notAFolder.fileName());
    EXPECT_EQ(runLater({"-c", "show"}), 255);
    const QByteArray written = log();
    EXPECT_TRUE(written.contains("the start-up lock has no folder that only this user can write to (" +
                                 QFile::encodeName(root.path()) + "/run can be written by other users"))
        << written.constData();
    EXPECT_TRUE(written.contains("this start ends with -1 without carrying out \"-c show\"")) << written.constData();
}

// Another account that makes the user's instance key (its inputs are public: an account without
// a name in the user database is keyed by its home folder, which anyone can name) and starts the
// manager first cannot keep the user's manager from starting: the block and server live in the
// user's own runtime folder. Runs the two accounts' starts as two other users, so it needs root.
TEST_F(ManagerProcesses, AnotherUserCannotKeepTheUsersManagerFromStarting) {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "runs starts as two other users: needs root and setpriv";
    const uint user = 4242, other = 4243;
    // Everything of the user's belongs to the user; the shared temporary folder to everyone.
    const QString shared = root.path() + "/shared-tmp";
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    for (const char* folder : {"", "/run", "/tmp", "/data", "/config", "/cache"}) {
        QDir().mkpath(root.path() + folder);
        ASSERT_EQ(::chown(QFile::encodeName(root.path() + folder).constData(), user, user), 0) << folder;
    }
    env.insert("TMPDIR", shared);
    // The other account: its own folders, the user's home folder as its key's input.
    const QString elsewhere = root.path() + "/other";
    QProcessEnvironment otherEnv = env;
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = elsewhere + "/" + variable;
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), other, other), 0);
        otherEnv.insert(variable, folder);
    }
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
    const QStringList asOther{"--reuid", QString::number(other), "--regid", QString::number(other), "--clear-groups", program};
    QProcess squatter;
    squatter.setProcessEnvironment(otherEnv);
    squatter.start("setpriv", asOther);
    ASSERT_TRUE(squatter.waitForStarted(kPatienceMs));
    const QByteArray out =
        readUntil(squatter, [](const QByteArray& read) { return read.contains("KivoManager client version"); });
    ASSERT_TRUE(out.contains("KivoManager client version")) << out.constData();

    asUser = QStringList{"--reuid", QString::number(user), "--regid", QString::number(user), "--clear-groups"};
    startFirst();
    EXPECT_EQ(runLater({"-c", "show"}), 0);
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(firstEndsWith(0));

    QProcess quit;
    quit.setProcessEnvironment(otherEnv);
    quit.start("setpriv", asOther + QStringList{"-c", "quit"});
    EXPECT_TRUE(quit.waitForFinished(kPatienceMs));
    if (!squatter.waitForFinished(kPatienceMs))
        squatter.kill();
    squatter.waitForFinished();
}

// A "checkupdate" start whose catalog server accepts and never answers: later starts are not
// held up by it; they are answered while its download waits, and "quit" ends it.
TEST_F(ManagerProcesses, LaterStartsAreAnsweredWhileTheFirstWaitsOnAStalledCatalog) {
    QProcess server;
    startCatalogServer(server, {"--stall", "/products/1.1.0.229/windows/uid"});

    startFirst({"-c", "checkupdate", "-p", "Vexilo Norvik"});
    ASSERT_TRUE(logShows("HttpGetOperation started on  \"http://127.0.0.1:"));
    EXPECT_EQ(runLater({"-c", "show"}), 0);  // answered: a start that gave up would end with 2
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(firstEndsWith(0));
    server.kill();
    server.waitForFinished();
}

// A hidden first instance answers no command; a later start ends as soon as the connection
// closes instead of waiting for an answer that never comes.
// The hidden instance ends a second after it starts, and a busy machine can take longer than
// that to start another process after it. So two hidden starts are made at once: they load side
// by side, and whichever takes the start-up lock second is the later start (it ends either way).
// A try counts once the hidden instance has taken the later start's command: a later start that
// came as the hidden one was ending, its command still unread, ends with 2 as well, on the
// closed connection or on the ended instance, and a start that came after it ran on its own. The
// race is run again until the two met; on a heavily loaded machine they can miss each other
// several times in a row, and a try that meets ends the loop, so the bound is generous.
TEST_F(ManagerProcesses, LaterStartToAHiddenFirstInstanceEndsWhenTheConnectionCloses) {
    QByteArray met;  // the log lines of the try in which the two met
    for (int attempt = 0; attempt < 20 && met.isEmpty(); ++attempt) {
        const int logged = log().size();
        QProcess other;
        other.setProcessEnvironment(env);
        startProgram(other, {"-c", "uploadevents"});
        const int status = runLater({"-c", "uploadevents"});
        ASSERT_TRUE(other.waitForFinished(kPatienceMs));
        const int otherStatus = exitStatus(other.exitCode());
        EXPECT_TRUE(status == kNoAnswerExitCode || status == 0) << status;  // 0: they missed each other
        EXPECT_TRUE(otherStatus == kNoAnswerExitCode || otherStatus == 0) << otherStatus;
        EXPECT_FALSE(status == kNoAnswerExitCode && otherStatus == kNoAnswerExitCode);  // one was first
        const QByteArray lines = log().mid(logged);
        if (lines.contains("message= \"uploadevents\" (not answered: this start stays hidden)")) {
            met = lines;
            EXPECT_EQ(std::max(status, otherStatus), kNoAnswerExitCode);
        }
    }
    ASSERT_FALSE(met.isEmpty()) << log().constData();
    // It ended on the closed connection, not on the answer timer (a clock would measure the
    // machine: a sanitizer build on a busy machine takes seconds just to start).
    EXPECT_TRUE(met.contains("the running instance closed the connection without answering")) << met.constData();
    EXPECT_FALSE(met.contains("no answer from the running instance")) << met.constData();
}

// However many starts come at once, none waits for another's start-up: each forwards its command
// and is answered.
TEST_F(ManagerProcesses, TwentySimultaneousLaterStartsAreAllAnswered) {
    // A sanitizer build starts each process several times slower; twenty of them on two busy
    // processors then queue at the start-up lock for longer than its wait, which measures the
    // machine rather than the lock. Such builds start eight.
#if defined(SOLVANE_SANITIZED)
    constexpr int kStarts = 8;
#else
    constexpr int kStarts = 20;
#endif
    startFirst();
    ASSERT_TRUE(logShows("Debug: command 0 \"\" "));
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(std::make_unique<QProcess>());
        starts.back()->setProcessEnvironment(env);
        starts.back()->start(program, {"-c", "show"});
    }
    QElapsedTimer timer;
    timer.start();
    for (const auto& start : starts) {
        ASSERT_TRUE(start->waitForFinished(int(qMax<qint64>(1, kPatienceMs - timer.elapsed()))));
        EXPECT_EQ(start->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(start->exitCode(), 0);
    }
    EXPECT_EQ(log().count("Debug: command 6 \"\" "), kStarts);
}

TEST_F(ManagerProcesses, QuitWithoutARunningInstanceEndsAtOnce) {
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_FALSE(log().contains("command "));
}

TEST_F(ManagerProcesses, HiddenStartsEndWithZeroAfterASecond) {
    for (const char* word : {"uploadevents", "checkupdate"}) {
        qint64 elapsed = 0;
        EXPECT_EQ(runLater({"-c", word, "-p", "Servra"}, kPatienceMs, &elapsed), 0) << word;
        EXPECT_GE(elapsed, 1000) << word;
    }
}

TEST_F(ManagerProcesses, UnknownOptionIsRejectedWithOne) {
    EXPECT_EQ(runLater({"--frobnicate"}), 1);
    EXPECT_EQ(runLater({"-c"}), 1);
}

// A hidden "checkupdate" start fetches the catalog once: its check and the window's first refresh
// share one download.
TEST_F(ManagerProcesses, CheckUpdateStartDownloadsTheCatalogOnce) {
    QProcess server;
    startCatalogServer(server);
    EXPECT_EQ(runLater({"-c", "checkupdate", "-p", "Vexilo Norvik"}), 0);
    server.kill();
    server.waitForFinished();
    const QByteArray requests = server.readAllStandardError();
    EXPECT_EQ(requests.count("GET /products/1.1.0.229/windows/uid"), 1) << requests.constData();
}

// The running instance's log has grown past the limit: a later start appends its lines and
// leaves the log alone; only the instance that writes it may start it afresh.
TEST_F(ManagerProcesses, LaterStartKeepsTheRunningInstancesOversizedLog) {
    startFirst();
    ASSERT_TRUE(logShows("Debug: command 0 \"\" "));
    {
        QFile file(logPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("first instance's line\n" + QByteArray(1000001, 'x') + '\n');
    }
    EXPECT_EQ(runLater({"-c", "show"}), 0);
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_TRUE(log().contains("first instance's line\n"));
    EXPECT_TRUE(log().contains("Debug: message= \"show\" "));
}

// A start that cannot take the start-up lock (its holder keeps it) ends with -1 and says in the
// log that its command was not carried out.
TEST_F(ManagerProcesses, StartThatCannotTakeTheLockSaysSoInTheLog) {
    QDir().mkpath(QFileInfo(logPath).path());  // the manager ran here before
    QLockFile held(root.path() + "/run/SolvaneManager.lock");
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(runLater({"-c", "install", "-p", "Vexilo Norvik"}), 255);
    EXPECT_TRUE(log().contains(QString("Warning: the start-up lock is held by process %1 for more than 10000 ms; this start "
                                       "ends with -1 without carrying out \"-c install -p Vexilo Norvik\"")
                                   .arg(QCoreApplication::applicationPid())
                                   .toUtf8()))
        << log().constData();
}

// The first instance was killed, but nothing has collected it yet: it is a zombie that still has
// its process id and will never answer. The next start takes over as the first instance.
TEST_F(ManagerProcesses, KilledFirstInstanceThatIsStillAZombieIsTakenOver) {
    UncollectedChild zombie(program, env);
    ASSERT_GT(zombie.pid, 0);
    ASSERT_TRUE(logShows("Debug: command 0 \"\" "));
    ASSERT_EQ(::kill(zombie.pid, SIGKILL), 0);
    ASSERT_TRUE(zombie.waitUntilZombie());

    startFirst({"-c", "show"});
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_FALSE(log().contains("cannot forward the command"));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(firstEndsWith(0));
}

TEST_F(ManagerProcesses, CrashedFirstInstanceDoesNotBlockTheNextStart) {
    startFirst();
    first->kill();
    first->waitForFinished(5000);
    startFirst();
    EXPECT_EQ(runLater({"-c", "show"}), 0);
    EXPECT_TRUE(logShows("Debug: command 6 \"\" "));
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(firstEndsWith(0));
}

}  // namespace

namespace {

TEST_F(ManagerProcesses, SimultaneousStartsAreSerialisedByTheLock) {
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->setProcessEnvironment(env);
    a.start(program, QStringList{});
    b.start(program, {"-c", "show"});
    ASSERT_TRUE(a.waitForStarted(kPatienceMs) && b.waitForStarted(kPatienceMs));
    // Whichever took the lock first stays as the first instance; the other forwards its
    // command (0) or, having none, ends with -1.
    QElapsedTimer timer;
    timer.start();
    while (!a.waitForFinished(20) && !b.waitForFinished(20) && timer.elapsed() < kPatienceMs) {
    }
    QProcess* ended = a.state() == QProcess::NotRunning ? &a : &b;
    QProcess* staying = ended == &a ? &b : &a;
    ASSERT_EQ(ended->state(), QProcess::NotRunning);
    EXPECT_EQ(exitStatus(ended->exitCode()), ended == &a ? 255 : 0);
    EXPECT_EQ(staying->state(), QProcess::Running);
    EXPECT_EQ(runLater({"-c", "quit"}), 0);
    EXPECT_TRUE(staying->waitForFinished(kPatienceMs));
    EXPECT_EQ(staying->exitCode(), 0);
}

TEST(StartupLock, LivesInTheUsersRuntimeFolder) {
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    EXPECT_EQ(startupLockPath(), runtime.path() + "/SolvaneManager.lock");
    qputenv("XDG_RUNTIME_DIR", saved);
}

// The first instance's handler, driven in-process over a real local connection.
class ForwardedCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The window's catalog downloads and update check stay on loopback, where nothing listens.
        qputenv("SOLVANE_BRAND_HOST", "127.0.0.1");
        qputenv("SOLVANE_LEGACY_HOST", "127.0.0.1");
        qputenv("SOLVANE_API_PORT", "9");
        qputenv("SOLVANE_UPDATE_PORT", "9");
        qputenv("KELTRIX_APP_MANAGER_SCHEME", "http");
        app = std::make_unique<QApplication>(argc, argv);
        ASSERT_TRUE(server.listen(QString("forward-test-%1").arg(QCoreApplication::applicationPid())));
        client.connectToServer(server.serverName());
        ASSERT_TRUE(client.waitForConnected(1000) && server.waitForNewConnection(1000));
        accepted = server.nextPendingConnection();
    }

    QByteArray answer() {
        client.waitForReadyRead(1000);
        return client.readAll();
    }

    int argc = 1;
    char name[16] = "forward_test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    QLocalServer server;
    QLocalSocket client;
    QLocalSocket* accepted = nullptr;
};

TEST_F(ForwardedCommand, ShowRestoresAMinimisedWindowAndAnswersZero) {
    MainWindow window(CommandNone, QString());
    window.showMinimized();
    handleForwardedCommand(&window, "show::k1::k2", accepted);
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(answer(), "0");
}

// A later start that stopped waiting has closed its connection: its command is carried out all
// the same, with no one to answer.
TEST_F(ForwardedCommand, ACommandWhoseSenderStoppedWaitingIsCarriedOut) {
    MainWindow window(CommandNone, QString());
    handleForwardedCommand(&window, "show", nullptr);
    EXPECT_TRUE(window.isVisible());
    QTimer::singleShot(0, [&] { handleForwardedCommand(&window, "quit", nullptr); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app->exec(), 0);
}

TEST_F(ForwardedCommand, QuitAnswersZeroAndEndsTheEventLoop) {
    MainWindow window(CommandNone, QString());
    QTimer::singleShot(0, [&] { handleForwardedCommand(&window, "quit", accepted); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app->exec(), 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(answer(), "0");
}

TEST_F(ForwardedCommand, UploadEventsOfAHiddenStartEndsAfterOneSecond) {
    MainWindow window(CommandUploadEvents, QString());
    window.setTransientInstance(true);
    window.doCommand(CommandUploadEvents, QString());
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app->exec(), 0);
    EXPECT_GE(timer.elapsed(), 900);
}

}  // namespace
