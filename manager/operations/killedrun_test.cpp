// The manager killed (kill -9) while it downloads an installer, then started again: the real
// program against the loopback catalog server.
#include "tools/catalogserver/catalogserver.h"
#include "testing/patience.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The temporary download files below `folder`.
QStringList downloadsLeft(const QString &folder)
{
    // The match is by name prefix only. Hidden files and files in any subfolder count, so a
    // leftover is found wherever below the cache it was written.
    QStringList found;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString name = QFileInfo(walk.next()).fileName();
        // The dot after ".msi" is part of the prefix, so a finished "Vexilo Norvik.msi" does not
        // count; only files with a suffix after it do.
        if (name.startsWith("Vexilo Norvik.msi."))
            found << name;
    }
    return found;
}

// Serves the loopback server until `done` holds; the bound only ends a test whose event never
// comes.
bool serveUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    // qWait keeps the event loop turning, so the loopback server can answer the manager's requests
    // while `done` is checked every 20 ms.
    while (!done() && clock.elapsed() < patienceMs(60000))
        QTest::qWait(20);
    // `done` is checked once more, so a condition that was met just as the time ran out still
    // counts as met.
    return done();
}

TEST(KilledManager, TheNextStartRemovesTheDownloadItLeft)
{
    QTemporaryDir root;
    CatalogServer server(CatalogFixtures::demoSiteFolder());
    ASSERT_TRUE(server.start());
    server.stallBody("/installers/vexilo-norvik.msi");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString runtime = root.path() + "/run";
    QDir().mkpath(runtime);
    // Owner-only access is what the XDG base directory rules require of the runtime directory.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(root.path() + "/tmp");
    // Every per-user and machine-wide folder points inside the temporary root, so the runs read
    // and leave nothing outside it.
    env.insert("HOME", root.path());
    env.insert("TMPDIR", root.path() + "/tmp");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_DATA_HOME", root.path() + "/data");
    env.insert("XDG_CONFIG_HOME", root.path() + "/config");
    env.insert("XDG_CACHE_HOME", root.path() + "/cache");
    env.insert("XDG_DATA_DIRS", root.path() + "/machine-data");
    env.insert("XDG_CONFIG_DIRS", root.path() + "/machine-config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    for (const char *name : {"SOLVANE_BRAND_HOST", "SOLVANE_LEGACY_HOST"})
        env.insert(name, "127.0.0.1");
    env.insert("SOLVANE_API_PORT", QString::number(server.baseUrl().port()));
    env.insert("SOLVANE_UPDATE_PORT", "9");
    env.insert("KELTRIX_APP_MANAGER_SCHEME", "http");
    // These are removed so that values in the test's own environment do not reach the program.
    env.remove("SOLVANE_REGISTRY_USER_DIR");
    env.remove("SOLVANE_REGISTRY_MACHINE_DIR");
    env.remove("SOLVANE_MSI_ROOT");
    const QString program = qEnvironmentVariable("SOLVANE_BINARY_DIR") + "/manager/app/SolvaneManager";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    const QString cache = root.path() + "/cache";

    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.start(program, {"-c", "install", "-p", "Vexilo Norvik"});
    ASSERT_TRUE(killed.waitForStarted(patienceMs(30000)));
    // The installer has been requested exactly once and a temporary file exists, so the kill lands
    // while that download is still open.
    ASSERT_TRUE(serveUntil([&] {
        return server.requestCount("/installers/vexilo-norvik.msi") == 1 && !downloadsLeft(cache).isEmpty();
    }));
    // kill() gives the manager no chance to remove its own temporary file.
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(patienceMs(30000)));
    const QStringList left = downloadsLeft(cache);
    ASSERT_FALSE(left.isEmpty());
    // The pattern requires ".msi.dl", then one or more digits, then a hyphen.
    for (const QString &name : left) // each names the process that wrote it
        EXPECT_TRUE(name.contains(QRegularExpression("\\.msi\\.dl\\d+-"))) << name.toStdString();

    QProcess next;
    next.setProcessEnvironment(env);
    // This start has no arguments, so removing the leftover must come from starting up alone.
    next.start(program, QStringList());
    ASSERT_TRUE(next.waitForStarted(patienceMs(30000)));
    EXPECT_TRUE(serveUntil([&] { return downloadsLeft(cache).isEmpty(); })) << downloadsLeft(cache).join(", ").toStdString();

    QProcess quit;
    quit.setProcessEnvironment(env);
    quit.start(program, {"-c", "quit"});
    // The "quit" command should end `next`. If it does not end in time, it is killed so that no
    // process outlives the test.
    const bool ended = serveUntil([&] { return next.state() == QProcess::NotRunning; });
    if (!ended)
        next.kill();
    EXPECT_TRUE(ended);
    // These waits' results are ignored; the outcome rests on `ended`.
    quit.waitForFinished(patienceMs(30000));
    next.waitForFinished(patienceMs(30000));
}

} // namespace
