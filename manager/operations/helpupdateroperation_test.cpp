/*
 * Tests HelpUpdaterOperation and HelpUpdateSchedule against a local catalog server. The fixture
 * records installed versions in the settings, serves version files and resource bundles under
 * "/help/<folder>/", and runs each operation on the operation controller. The tests check which
 * requests the server received and which files end up in each product's help folder. Cases cover
 * the version comparison, which product states get updated, broken server answers that must leave
 * the old bundle in place, and a schedule that re-arms after each run until it is declined or
 * stopped.
 */
#include "manager/operations/helpupdateroperation.h"

#include "manager/app/environment.h"
#include "manager/product/productsettings.h"
#include "manager/operations/testing/operation_test_support.h"

#include <QSignalSpy>

using namespace optest;

namespace {

// Builds a real resource bundle holding one page and returns its bytes. The temporary folder goes
// when the function returns.
QByteArray bundle(const QString &page)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_TRUE(CatalogFixtures::makeResourceBundle(dir.filePath("b.rcc"), {{"index.html", page.toUtf8()}}, &error))
        << error.toStdString();
    return readFile(dir.filePath("b.rcc"));
}

class HelpUpdaterTest : public OperationTestBase
{
protected:
    // A product of the catalog; installed and current when `installed` is set.
    QSharedPointer<Product> product(const QString &name, ProductState state)
    {
        if (state != ProductNotInstalled) {
            const QString version = state == ProductInstalled ? QStringLiteral("2.0.0.0") : QStringLiteral("1.0.0.0");
            writeSettingsGroup(name, {{QStringLiteral("version"), version}});
        }
        // "Ambrel Set" is served from "/help/ambrel-set/".
        const QString folder = name.toLower().replace(' ', '-');
        return QSharedPointer<Product>::create(name, ProductVersion(2, 0, 0, 0), QUrl(), QUrl(),
                                               m_server.url("/help/" + folder + "/"), QString(), 3, QString(), QString());
    }

    void serve(const QString &product, const QString &file, const QByteArray &content)
    {
        writeFile(sitePath("help/" + product + "/" + file), content);
    }

    QString helpFile(const QString &product, const QString &file) const
    {
        return AppEnvironment::helpPath(product) + "/" + file;
    }

    // Returns the operation's outcome from the controller: its result and its error text.
    Outcome update(const QList<Product> &products)
    {
        return runOnController(QSharedPointer<Operation>(new HelpUpdaterOperation(products)));
    }
};

TEST_F(HelpUpdaterTest, FetchesTheServersBundleWhenTheLocalOnesAreOlder)
{
    // Only the case that fetches a bundle checks its content, so one bundle serves every case.
    const QByteArray newest = bundle("<p>help 13</p>");
    const struct {
        const char *name;
        QStringList local;
        QByteArray version;
        QString fetched; // empty: nothing is fetched
    } cases[] = {
        {"server older than the newest local", {"3.rcc", "12.rcc"}, "7\n", ""},
        {"server equal to the local", {"13.rcc"}, "13\n", ""},
        {"server newer", {"12.rcc"}, "13\n", "13.rcc"},
        {"empty folder", {}, "1", "1.rcc"},
        {"carriage return and blanks", {}, " 12 \r\nnotes\n", "12.rcc"},
    };
    // Each case starts from an emptied help folder that holds only its listed local files. Those
    // files are plain text, because only their names and content are compared.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QDir(AppEnvironment::helpPath("Ambrel Set")).removeRecursively();
        for (const QString &file : testCase.local)
            writeFile(helpFile("Ambrel Set", file), "local " + file.toUtf8());
        serve("ambrel-set", "version.txt", testCase.version);
        if (!testCase.fetched.isEmpty())
            serve("ambrel-set", testCase.fetched, newest);
        // Requests from earlier cases are cleared so the exact list below belongs to this case
        // alone.
        m_server.clearRequests();

        const Outcome outcome = update({*product("Ambrel Set", ProductInstalled)});
        EXPECT_TRUE(outcome.succeeded) << outcome.errorText.toStdString();
        // An exact list also proves that nothing beyond the version file and the expected bundle
        // was fetched. In the first case the server's 7 is below the local 12, so only version.txt
        // is asked for.
        const QStringList expectedRequests = testCase.fetched.isEmpty()
            ? QStringList{"/help/ambrel-set/version.txt"}
            : QStringList{"/help/ambrel-set/version.txt", "/help/ambrel-set/" + testCase.fetched};
        EXPECT_EQ(m_server.requests(), expectedRequests);
        // Older local bundles are never removed or rewritten, even when a newer one arrives.
        for (const QString &file : testCase.local)
            EXPECT_EQ(readFile(helpFile("Ambrel Set", file)), "local " + file.toUtf8());
        if (!testCase.fetched.isEmpty()) {
            EXPECT_EQ(readFile(helpFile("Ambrel Set", testCase.fetched)), newest);
        }
    }
}

TEST_F(HelpUpdaterTest, OnlyInstalledCurrentProductsAreUpdatedAndAnUnchangedVersionIsNotFetchedAgain)
{
    // Every product is served version 4, so only the product state decides who is contacted.
    for (const char *name : {"ambrel-set", "quorin-set", "tessily-set"}) {
        serve(name, "version.txt", "4\n");
        serve(name, "4.rcc", bundle(name));
    }
    const QList<Product> products = {*product("Ambrel Set", ProductInstalled),
                                     *product("Quorin Set", ProductNotInstalled),
                                     *product("Tessily Set", ProductUpdateAvailable)};
    // The second run finds 4.rcc already in the folder and asks only for the version.
    ASSERT_TRUE(update(products).succeeded);
    ASSERT_TRUE(update(products).succeeded);

    EXPECT_EQ(m_server.requestCount("/help/ambrel-set/version.txt"), 2);
    EXPECT_EQ(m_server.requestCount("/help/ambrel-set/4.rcc"), 1);
    // Neither the uninstalled product nor the one with an update available reaches the server.
    EXPECT_EQ(m_server.requestCount("/help/quorin-set/version.txt"), 0);
    EXPECT_EQ(m_server.requestCount("/help/tessily-set/version.txt"), 0);
    EXPECT_EQ(AppEnvironment::latestHelpArchive("Ambrel Set").first, 4);
}

// Every case breaks only Ambrel Set. Quorin Set is healthy and must still be updated in the same
// run.
TEST_F(HelpUpdaterTest, BrokenAnswersKeepTheOldBundleAndDoNotStopOtherProducts)
{
    const QByteArray oldBundle = bundle("<p>help 12</p>");
    const struct {
        const char *name;
        std::function<void(CatalogServer &)> breakIt;
        QByteArray version;
    } cases[] = {
        {"version file missing", [](CatalogServer &s) { s.answerStatus("/help/ambrel-set/version.txt", 500); }, "13"},
        {"version not a number", [](CatalogServer &) {}, "v13\n"},
        {"bundle missing", [](CatalogServer &s) { s.answerStatus("/help/ambrel-set/13.rcc", 404); }, "13"},
        {"bundle cut off", [](CatalogServer &s) { s.cutBody("/help/ambrel-set/13.rcc"); }, "13"},
        {"bundle that is empty", [](CatalogServer &s) { s.answerBody("/help/ambrel-set/13.rcc", ""); }, "13"},
        {"bundle whose tree lies past its end",
         [](CatalogServer &s) { s.answerBody("/help/ambrel-set/13.rcc", bundle("<p>help 13</p>").left(109)); }, "13"},
        {"bundle that is an error page",
         [](CatalogServer &s) { s.answerBody("/help/ambrel-set/13.rcc", "<html>Service unavailable</html>"); }, "13"},
    };
    serve("quorin-set", "version.txt", "2");
    serve("quorin-set", "2.rcc", bundle("quorin"));
    serve("ambrel-set", "13.rcc", bundle("<p>help 13</p>"));
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QDir(AppEnvironment::helpPath("Ambrel Set")).removeRecursively();
        QDir(AppEnvironment::helpPath("Quorin Set")).removeRecursively();
        writeFile(helpFile("Ambrel Set", "12.rcc"), oldBundle);
        serve("ambrel-set", "version.txt", testCase.version);
        // Drops the previous case's breakage before this case adds its own.
        m_server.clearBehaviours();
        testCase.breakIt(m_server);

        const Outcome outcome = update({*product("Ambrel Set", ProductInstalled), *product("Quorin Set", ProductInstalled)});
        // One failed product makes the whole run fail, and the error text names only that product.
        EXPECT_EQ(outcome.result, Operation::Failure);
        EXPECT_EQ(outcome.errorText, "Can't update help for Ambrel Set");
        // No part file, cut bundle or error page is left beside the old bundle.
        EXPECT_EQ(QDir(AppEnvironment::helpPath("Ambrel Set")).entryList(QDir::Files | QDir::Hidden), QStringList{"12.rcc"});
        EXPECT_EQ(readFile(helpFile("Ambrel Set", "12.rcc")), oldBundle);
        EXPECT_TRUE(QFile::exists(helpFile("Quorin Set", "2.rcc")));
    }
}

// Uses a 40 ms interval, and a due handler that runs again twice and then declines, which gives
// three runs in all.
TEST_F(HelpUpdaterTest, ScheduleRearmsAfterEachRunUntilStopped)
{
    serve("ambrel-set", "version.txt", "5");
    serve("ambrel-set", "5.rcc", bundle("five"));
    const QList<Product> products = {*product("Ambrel Set", ProductInstalled)};

    HelpUpdateSchedule schedule;
    EXPECT_EQ(schedule.interval(), 3600000);
    schedule.setInterval(40);
    // Wired as the main window wires it: runs go to the controller, a due run asks for a new one.
    QObject::connect(&schedule, &HelpUpdateSchedule::operationStart, m_controller.data(), &OperationController::doPerform);
    int runs = 0;
    QObject::connect(&schedule, &HelpUpdateSchedule::due, [&] {
        if (++runs < 3)
            schedule.run(products);
    });
    QSignalSpy performed(m_controller.data(), &OperationController::finished);
    QSignalSpy started(&schedule, &HelpUpdateSchedule::operationStart);

    schedule.run(products);
    EXPECT_TRUE(schedule.isArmed());
    QElapsedTimer clock;
    clock.start();
    // Waits for three finished operations and three due signals, up to a generous limit.
    while ((performed.count() < 3 || runs < 3) && clock.elapsed() < patienceMs(30000))
        QTest::qWait(5);
    EXPECT_EQ(performed.count(), 3);
    EXPECT_EQ(started.count(), 3);
    EXPECT_EQ(m_server.requestCount("/help/ambrel-set/version.txt"), 3);
    // Only the first run fetches 5.rcc; the later runs find it in the folder.
    EXPECT_EQ(m_server.requestCount("/help/ambrel-set/5.rcc"), 1);
    EXPECT_FALSE(schedule.isArmed()); // the third due run was declined

    // run() still emits operationStart, the fourth, but the immediate stop() disarms the timer, so
    // due never fires again and `runs` stays 3.
    schedule.run(products);
    schedule.stop();
    EXPECT_FALSE(schedule.isArmed());
    QTest::qWait(200);
    EXPECT_EQ(started.count(), 4);
    EXPECT_EQ(runs, 3);
}

} // namespace
