// Start-up of the manager: lock, application object, environment, log, translation, fonts,
// folders, then the dispatch as first or later instance.
#include "manager/app/startup.h"

#include "manager/app/commands.h"
#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/app/processstate.h"
#include "manager/app/singleapplication.h"
#include "manager/resources/resources.h"
#include "manager/ui/mainwindow.h"
#include "sys/winuser/winuser.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

const char kOrganisationName[] = "Solvane Vizoruv Labs";
const char kApplicationName[] = "Solvane Manager";
const char kApplicationVersion[] = "1.1.0.229";
const char kIdentity[] = "Solvane Manager";
const char kLogBaseName[] = "SolvaneManager";
const char kStyleSheet[] = ":/Style/ZyrStylesheet.css";
const char kLightFont[] = ":/Style/Fonts/Gilroy-Light.ttf";
const char kMonoFont[] = ":/Style/Fonts/Inconsolata-Light.ttf";
const char kApplicationFontFamily[] = "Gilroy-Light";
const int kApplicationFontPointSize = 12;
const int kChannelTimeoutMs = 1000;
const int kForwardWriteTimeoutMs = 100;
// How often a later start looks at the first instance while it waits for the answer.
const int kFirstInstancePollMs = 250;
const int kAnswerWriteTimeoutMs = 30000;
// How long a start waits for one other start to finish its election.
const int kStartupLockWaitMs = 10000;
const int kStartupLockPollMs = 100;

// Takes the start-up lock. Every start holds it for its election only, so however many starts
// queue at it on a busy machine, it keeps changing hands: the wait runs from the last change of
// holder, and a start gives up only on a holder that keeps the lock for more than
// kStartupLockWaitMs. The lock of a holder that has ended is stale and taken at once. `holder`
// receives the process id of the holder given up on (-1 when unknown).
bool takeStartupLock(QLockFile& lock, qint64* holder) {
    QElapsedTimer sinceChange;
    sinceChange.start();
    *holder = -1;
    while (!lock.tryLock(kStartupLockPollMs)) {
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        qint64 pid = -1;
        QString host, application;
        if (lock.getLockInfo(&pid, &host, &application) && pid != *holder) {
            *holder = pid;
            sinceChange.restart();
        } else if (sinceChange.elapsed() > kStartupLockWaitMs) {
            return false;
        }
    }
    return true;
}

void setNames() {
    AppEnvironment::setApplicationNames(QString::fromLatin1(kOrganisationName), QString::fromLatin1(kApplicationName),
                                        QString::fromLatin1(kApplicationVersion));
    AppEnvironment::setAppIdentity(QString::fromLatin1(kIdentity));
    setLogBaseName(QString::fromLatin1(kLogBaseName));
}

// The command line of this start, for the log of a start that ends without carrying it out.
QString commandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments.join(QLatin1Char(' '));
}

// Says in the log and on the error output why this start ends at once, and which command it does
// not carry out.
void reportEarlyEnd(const QString& why, int code, int argc, char** argv) {
    const QString text = QStringLiteral("%1; this start ends with %2 without carrying out \"%3\"")
                             .arg(why)
                             .arg(code)
                             .arg(commandLine(argc, argv));
    // The names make the log's path.
    setNames();
    logMessageHandler(QtWarningMsg, QMessageLogContext(), text);
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// A start that cannot take the start-up lock ends before its application object exists.
void reportStartupLockFailure(const QLockFile& lock, const QString& path, const QString& noFolder, qint64 holder,
                              int argc, char** argv) {
    QString reason;
    if (path.isEmpty())
        reason = QStringLiteral("the start-up lock has no folder that only this user can write to (%1)").arg(noFolder);
    else if (lock.error() == QLockFile::LockFailedError)
        reason = QStringLiteral("the start-up lock is held by process %1 for more than %2 ms").arg(holder).arg(kStartupLockWaitMs);
    else
        reason = QStringLiteral("the start-up lock %1 cannot be made (error %2)").arg(path).arg(int(lock.error()));
    reportEarlyEnd(reason, -1, argc, argv);
}

void applyStyleSheet(QApplication& app) {
    QFile file(QString::fromLatin1(kStyleSheet));
    if (file.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(file.readAll()));
}

// Loads the two fonts and makes the light one, at 12 points, the application font. The light
// font is looked up by the family its file declares, so that any light font shipped under the
// resource name serves.
void loadFonts() {
    const int lightId = QFontDatabase::addApplicationFont(QString::fromLatin1(kLightFont));
    const int monoId = QFontDatabase::addApplicationFont(QString::fromLatin1(kMonoFont));
    qCDebug(managerLogCategory) << "FONT LOADING" << lightId << monoId;
    QFontDatabase database;
    for (const int id : {lightId, monoId}) {
        if (id == -1)
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        qCDebug(managerLogCategory) << families << database.styles(families.value(0));
    }
    const QStringList lightFamilies = lightId == -1 ? QStringList() : QFontDatabase::applicationFontFamilies(lightId);
    const QString family = lightFamilies.isEmpty() ? QString::fromLatin1(kApplicationFontFamily) : lightFamilies.first();
    QApplication::setFont(database.font(family, QStringLiteral("Light"), kApplicationFontPointSize));
}

// Holds the commands later starts forward until the first instance can act on them. The first
// instance listens as soon as the application object exists, while its window is still being
// made and its first catalog download may still run; a command that arrives meanwhile waits
// here instead of being lost, and the start-up lock never waits for any of it.
class ForwardedCommands : public QObject {
public:
    using Handler = std::function<void(const QByteArray& message, QLocalSocket* socket)>;

    explicit ForwardedCommands(SingleApplication& app) {
        connect(&app, &SingleApplication::receivedMessage, this,
                [this](quint32, const QByteArray& message, QLocalSocket* socket) { receive(message, socket); });
    }

    // From now on commands go to `handler`, those that waited first. A command whose sender has
    // stopped waiting for the answer is still carried out: the user asked for it.
    void handleWith(Handler handler) {
        handler_ = std::move(handler);
        const QList<Waiting> waiting = std::exchange(waiting_, {});
        for (const Waiting& command : waiting)
            handler_(command.message, command.socket);
    }

    // A start that stays hidden answers no command: the connections close, so that later starts
    // end at once instead of waiting for an answer that never comes.
    void refuse() {
        refusing_ = true;
        handler_ = nullptr;
        const QList<Waiting> waiting = std::exchange(waiting_, {});
        for (const Waiting& command : waiting) {
            if (command.socket)
                command.socket->close();
        }
    }

private:
    struct Waiting {
        QByteArray message;
        QPointer<QLocalSocket> socket;
    };

    void receive(const QByteArray& message, QLocalSocket* socket) {
        if (refusing_) {
            qCDebug(managerLogCategory) << "message=" << message << "(not answered: this start stays hidden)";
            socket->close();
        } else if (handler_) {
            handler_(message, socket);
        } else {
            waiting_.append(Waiting{message, socket});
        }
    }

    Handler handler_;
    QList<Waiting> waiting_;
    bool refusing_ = false;
};

// Ends a later start's wait for the answer: when the answer comes, when the first instance
// closes the connection, or when it stops working on anything. A first instance that works is
// waited for, however long that takes on a busy machine: its command is answered once its window
// exists. Its work includes that of the processes it started (building its window, it waits for
// the web engine's helper processes, using no processor time of its own, for seconds under load),
// but not that of this start. One that is stopped, or that with its helpers runs no instruction
// for kFirstInstanceIdleMs (hung waiting), is given up on, as is one that has not answered after
// kForwardAnswerCeilingMs whatever it does.
class AnswerWait : public QObject {
public:
    AnswerWait(SingleApplication& app, qint64 firstInstance) : app_(app), firstInstance_(firstInstance) {
        connect(&app, &SingleApplication::receivedMessage, this,
                [this](quint32, const QByteArray& answer, QLocalSocket*) { end(answer.toInt()); });
        connect(&app, &SingleApplication::primaryConnectionClosed, this,
                [this] { giveUp(QStringLiteral("the running instance closed the connection without answering")); });
        cpuTicks_ = processTreeCpuTicks(firstInstance_, QCoreApplication::applicationPid());
        sinceWork_.start();
        sinceStart_.start();
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &AnswerWait::checkFirstInstance);
        poll->start(kFirstInstancePollMs);
    }

private:
    void checkFirstInstance() {
        const qint64 ticks = processTreeCpuTicks(firstInstance_, QCoreApplication::applicationPid());
        // Without a process table to read, the first instance counts as working. A stopped one
        // does not work, whatever its helpers do (they keep waking now and then).
        if (ticks < 0 || (ticks != cpuTicks_ && !processStopped(firstInstance_)))
            sinceWork_.restart();
        cpuTicks_ = ticks;
        if (!processRuns(firstInstance_)) {
            // A first instance that answers and ends at once (a "quit") can end before this
            // start has read the answer: it is taken first, and then there is nothing to give up.
            app_.readWaitingAnswer();
            giveUp(QStringLiteral("no answer from the running instance: process %1 has ended").arg(firstInstance_));
        } else if (sinceWork_.elapsed() > kFirstInstanceIdleMs) {
            giveUp(QStringLiteral(
                       "no answer from the running instance: process %1 has not run for %2 ms (stopped or hung)")
                       .arg(firstInstance_)
                       .arg(kFirstInstanceIdleMs));
        } else if (sinceStart_.elapsed() > kForwardAnswerCeilingMs) {
            giveUp(QStringLiteral("no answer from the running instance: process %1 has not answered in %2 ms")
                       .arg(firstInstance_)
                       .arg(kForwardAnswerCeilingMs));
        }
    }

    // The exit is only queued, so a closed connection and a poll can both come before the loop
    // ends: only the first reason is the one the user reads.
    void giveUp(const QString& reason) {
        if (ended_)
            return;
        qCWarning(managerLogCategory).noquote() << reason;
        end(kNoAnswerExitCode);
    }

    void end(int code) {
        if (ended_)
            return;
        ended_ = true;
        QCoreApplication::exit(code);
    }

    SingleApplication& app_;
    qint64 firstInstance_;
    qint64 cpuTicks_ = -1;
    QElapsedTimer sinceWork_;   // since the first instance or its helpers last used processor time
    QElapsedTimer sinceStart_;
    bool ended_ = false;
};

int runSecondary(SingleApplication& app, const QString& word, const QString& productKey) {
    const qint64 firstInstance = app.primaryProcessId();
    winuser::allowSetForegroundWindow(firstInstance);
    if (!app.forwardMessage(forwardedMessage(word, productKey), kForwardWriteTimeoutMs)) {
        qCWarning(managerLogCategory).noquote()
            << QStringLiteral("cannot forward the command to the running instance (process %1) at %2: %3")
                   .arg(firstInstance)
                   .arg(app.serverName(), app.connectionError());
        return kNoAnswerExitCode;
    }
    // The wait's connections end with this function: the application object outlives it and
    // still reports the connection closing when it goes.
    AnswerWait wait(app, firstInstance);
    return app.exec();
}

int runPrimary(SingleApplication& app, ForwardedCommands& commands, const QString& word, const QString& productKey) {
    if (word == QLatin1String(kQuitCommandWord))
        return 0;
    const KMCCommand command = commandFromWord(word);
    MainWindow window(command, productKey);
    bool quitForwarded = false;
    const auto handle = [&window, &quitForwarded](const QByteArray& message, QLocalSocket* socket) {
        quitForwarded = quitForwarded || parseForwardedMessage(message).word == QLatin1String(kQuitCommandWord);
        handleForwardedCommand(&window, message, socket);
    };

    bool hidden = false;
    if (command == CommandCheckUpdate) {
        // The window answers later starts while the catalog is fetched: a "show" makes it wanted,
        // a "quit" ends the start.
        commands.handleWith(handle);
        const bool wanted = window.checkRequestedProduct(productKey) || window.isVisible();
        if (quitForwarded) {
            commands.refuse();
            return 0;
        }
        if (wanted) {
            window.doCommand(CommandCheckUpdate, productKey);
        } else {
            commands.refuse();
            window.setTransientInstance(true);
            window.doCommand(CommandUploadEvents, productKey);
            hidden = true;
        }
    } else if (command == CommandUploadEvents) {
        commands.refuse();
        window.setTransientInstance(true);
        window.doCommand(CommandUploadEvents, QString());
        hidden = true;
    } else {
        commands.handleWith(handle);
        if (quitForwarded)
            return 0;  // a "quit" that came while the window was being made
    }
    if (!hidden)
        window.show();
    const int code = app.exec();
    commands.refuse();  // the window that answered them goes now
    return code;
}

}  // namespace

QString startupLockPath(QString* noFolder) {
    std::string folder, why;
    if (!winuser::privateRuntimeFolder(&folder, &why)) {
        if (noFolder)
            *noFolder = QString::fromLocal8Bit(why.c_str());
        return QString();
    }
    return QString::fromLocal8Bit(folder.c_str()) + QStringLiteral("/SolvaneManager.lock");
}

void handleForwardedCommand(MainWindow* window, const QByteArray& message, QLocalSocket* socket) {
    qCDebug(managerLogCategory) << "message=" << message;
    const ForwardedCommand forwarded = parseForwardedMessage(message);
    if (forwarded.word == QLatin1String(kQuitCommandWord)) {
        if (socket) {
            socket->write("0");
            socket->flush();
        }
        QCoreApplication::exit(0);
        return;
    }
    if (window->windowState() == Qt::WindowMinimized)
        window->setWindowState(Qt::WindowNoState);
    window->setVisible(true);
    window->activateWindow();
    window->raise();
    window->doCommand(commandFromWord(forwarded.word), forwarded.productKey);
    if (!socket)
        return;  // the later start no longer waits for the answer
    socket->write("0");
    socket->flush();
    socket->waitForBytesWritten(kAnswerWriteTimeoutMs);
}

int runManager(int argc, char** argv) {
    // The lock serialises the election of the first instance only: it is released as soon as the
    // application object knows which instance it is, before any catalog, window or network work.
    QString noFolder;
    const QString lockPath = startupLockPath(&noFolder);
    QLockFile lock(lockPath);
    // Only a dead holder makes the lock stale; a live one holds it for a moment.
    lock.setStaleLockTime(0);
    qint64 holder = -1;
    if (lockPath.isEmpty() || !takeStartupLock(lock, &holder)) {
        reportStartupLockFailure(lock, lockPath, noFolder, holder, argc, argv);
        return -1;
    }

    registerTranslationsBundle();
    registerStyleBundle();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    SingleApplication app(argc, argv, true, SingleApplication::PerUser, kChannelTimeoutMs);
    if (!app.channelError().isEmpty()) {
        reportEarlyEnd(app.channelError(), 1, argc, argv);
        return 1;
    }
    std::unique_ptr<ForwardedCommands> commands;
    if (app.isPrimaryInstance())
        commands = std::make_unique<ForwardedCommands>(app);
    lock.unlock();

    setNames();
    if (app.isPrimaryInstance())
        applyStyleSheet(app);
    // The log belongs to the first instance: a later start only appends to it.
    initLogging(app.isPrimaryInstance());
    if (!app.listenError().isEmpty())
        qCWarning(managerLogCategory).noquote() << "single instance:" << app.listenError()
                                                << "; later starts cannot reach this instance";
    std::printf("KivoManager client version %s\n", kApplicationVersion);
    std::fflush(stdout);

    QCommandLineParser parser;
    const QCommandLineOption commandOption(QStringLiteral("c"),
                                           QCoreApplication::translate("main", "Command to run: checkupdate, uploadevents, show, install or quit."),
                                           QStringLiteral("command"));
    const QCommandLineOption productOption(QStringLiteral("p"), QCoreApplication::translate("main", "Product ID"), QStringLiteral("none"));
    parser.addOption(commandOption);
    parser.addOption(productOption);
    // The parser's own message, as QCommandLineParser::process shows it; returning (rather than
    // exiting from inside the parser) lets the application object leave the shared block.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(parser.errorText()));
        return 1;
    }
    const QString word = parser.value(commandOption);
    const QString productKey = parser.value(productOption);

    // A later start only forwards its command: it shows nothing, so it loads no translation or
    // fonts and leaves the working folders to the first instance.
    if (!app.isPrimaryInstance())
        return word.isEmpty() ? -1 : runSecondary(app, word, productKey);

    const std::unique_ptr<QTranslator> translator(AppEnvironment::loadTranslator(AppEnvironment::selectedLocale()));
    if (translator)
        QCoreApplication::installTranslator(translator.get());
    loadFonts();
    AppEnvironment::prepareFolders();
    return runPrimary(app, *commands, word, productKey);
}
