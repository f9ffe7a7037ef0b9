/*
 * Tests the update component at three levels: version comparison and appcast evaluation as pure
 * functions fed generated or broken RSS, the whole component driven through its win_sparkle_ entry
 * points against a loopback CatalogServer, and the UpdateDialog's sizing on its own. The component
 * tests share file-scope atomic counters that the three callbacks bump and SetUp zeroes. Each
 * start is followed by waiting for finishedCheckCount to move past the value it had before the
 * start, then by one more event pass so that the dialog request queued to the GUI thread is
 * handled. TearDown turns automatic checks off and cleans up after each test.
 */
#include "sys/sparkle/sparkle.h"

#include "sys/sparkle/updatedialog.h"
#include "tools/catalogserver/catalogserver.h"

#include "testing/patience.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Builds an RSS 2.0 feed with one item per version, in the order given; each item's title, version
// and link carry that version, and every description is "Fixes.". An empty list gives a channel
// with no items.
QByteArray appcast(const QStringList& versions) {
    QByteArray items;
    for (const QString& version : versions)
        items += QStringLiteral("<item><title>Solvane Manager %1</title><version>%1</version>"
                                "<link>https://127.0.0.1/download/%1</link><description>Fixes.</description></item>")
                     .arg(version)
                     .toUtf8();
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Updates</title>" + items +
           "</channel></rss>\n";
}

TEST(SparkleVersions, CompareFieldByFieldWithMissingFieldsAsZero) {
    struct Case {
        const char* left;
        const char* right;
        int order;
        bool ok;
    } cases[] = {
        {"1.1.0.229", "1.1.0.229", 0, true}, {"1.1.0.230", "1.1.0.229", 1, true}, {"1.1", "1.1.0.0", 0, true},
        {"1.10", "1.9.9.9", 1, true},        {"2", "10", -1, true},               {"1.1.0.229.1", "1.1", 0, false},
        {"1.x", "1.1", 0, false},            {"", "1", 0, false},                 {"1..2", "1.0.2", 0, false},
        {"-1", "1", 0, false},
    };
    for (const Case& c : cases) {
        // ok starts as the opposite of the expected value, so the check below fails unless
        // compareVersions writes it.
        bool ok = !c.ok;
        EXPECT_EQ(sparkle::compareVersions(c.left, c.right, &ok), c.order) << c.left << " vs " << c.right;
        EXPECT_EQ(ok, c.ok) << c.left << " vs " << c.right;
    }
}

TEST(SparkleAppcast, NewestItemDecidesWhateverItsPosition) {
    const sparkle::CheckResult found = sparkle::evaluateAppcast(appcast({"1.0.9", "1.1.0.240", "1.1.0.230"}), "1.1.0.229");
    EXPECT_EQ(found.status, sparkle::CheckResult::UpdateFound);
    EXPECT_EQ(found.version, "1.1.0.240");
    EXPECT_EQ(found.link, "https://127.0.0.1/download/1.1.0.240");
    EXPECT_EQ(found.description, "Fixes.");

    EXPECT_EQ(sparkle::evaluateAppcast(appcast({"1.1.0.229"}), "1.1.0.229").status, sparkle::CheckResult::UpToDate);
    EXPECT_EQ(sparkle::evaluateAppcast(appcast({"1.0"}), "1.1.0.229").status, sparkle::CheckResult::UpToDate);
    EXPECT_EQ(sparkle::evaluateAppcast(appcast({}), "1.1.0.229").status, sparkle::CheckResult::UpToDate);
}

// An item whose version cannot be read ("latest") is passed over; the others still decide.
TEST(SparkleAppcast, AnUnreadableItemIsSkipped) {
    const sparkle::CheckResult found = sparkle::evaluateAppcast(appcast({"latest", "1.1.0.240"}), "1.1.0.229");
    EXPECT_EQ(found.status, sparkle::CheckResult::UpdateFound) << found.error.toStdString();
    EXPECT_EQ(found.version, "1.1.0.240");
    EXPECT_EQ(sparkle::evaluateAppcast(appcast({"1.1.0.229", "2.x"}), "1.1.0.229").status,
              sparkle::CheckResult::UpToDate);
    // With no readable item the evaluation fails, and the error names the first item by its
    // 1-based position.
    const sparkle::CheckResult none = sparkle::evaluateAppcast(appcast({"latest", "newest"}), "1.1.0.229");
    EXPECT_EQ(none.status, sparkle::CheckResult::Failed);
    EXPECT_TRUE(none.error.contains("item 1")) << none.error.toStdString();
}

// The demo site's feed fixture must parse and list exactly the running version, which the result
// reports even though nothing is newer.
TEST(SparkleAppcast, DemoSiteFeedAnnouncesTheRunningVersion) {
    QFile feed(CatalogFixtures::demoSiteFolder() + "/windows/appcast.xml");
    ASSERT_TRUE(feed.open(QIODevice::ReadOnly));
    const sparkle::CheckResult result = sparkle::evaluateAppcast(feed.readAll(), "1.1.0.229");
    EXPECT_EQ(result.status, sparkle::CheckResult::UpToDate) << result.error.toStdString();
    EXPECT_EQ(result.version, "1.1.0.229");
}

// Each document must fail with an error containing the given text: empty input, an unclosed
// document, a mismatched tag whose error cites its line, a root other than <rss>, an <rss> without
// <channel>, an item without <version>, and an unreadable version quoted as written.
TEST(SparkleAppcast, BrokenDocumentsFailWithTheReason) {
    struct Case {
        QByteArray document;
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {"<rss><channel><item><version>1.2</version></item>", "not well-formed XML"},
        {"<rss><channel><item><version>1.2</version></itm></channel></rss>", "line 1"},
        {"<feed><entry/></feed>", "root element is <feed>"},
        {"<rss version=\"2.0\"/>", "no <channel>"},
        {"<rss><channel><item><title>x</title></item></channel></rss>", "item 1 (line 1) has no valid <version>"},
        {"<rss><channel><item><version>2.beta</version></item></channel></rss>", "\"2.beta\""},
    };
    for (const Case& c : cases) {
        const sparkle::CheckResult result = sparkle::evaluateAppcast(c.document, "1.1.0.229");
        EXPECT_EQ(result.status, sparkle::CheckResult::Failed) << c.document.constData();
        EXPECT_TRUE(result.error.contains(c.reason)) << result.error.toStdString();
    }
}

// The component against a real loopback server. Callbacks count their calls and note whether
// they ran off the GUI thread.
std::atomic<int> foundCalls{0};
std::atomic<int> cancelledCalls{0};
std::atomic<int> notFoundCalls{0};
// Sticky: once any callback runs on the GUI thread this stays true until SetUp clears it, so one
// misplaced call among several is still caught.
std::atomic<bool> callbackOnGuiThread{false};

void onFound() {
    ++foundCalls;
    callbackOnGuiThread = callbackOnGuiThread || QThread::currentThread() == qApp->thread();
}
void onCancelled() {
    ++cancelledCalls;
    callbackOnGuiThread = callbackOnGuiThread || QThread::currentThread() == qApp->thread();
}
void onNotFound() {
    ++notFoundCalls;
    callbackOnGuiThread = callbackOnGuiThread || QThread::currentThread() == qApp->thread();
}

class SparkleComponent : public ::testing::Test {
protected:
    // The server must be running before its URL can be handed to the component, and the counters
    // are zeroed before the callbacks are registered.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        foundCalls = 0;
        cancelledCalls = 0;
        notFoundCalls = 0;
        callbackOnGuiThread = false;
        setFeed(server.url("/windows/appcast.xml"));
        win_sparkle_set_did_find_update_callback(onFound);
        win_sparkle_set_update_cancelled_callback(onCancelled);
        win_sparkle_set_did_not_find_update_callback(onNotFound);
    }
    // Runs after every test, including tests that left a dialog open or a check behind.
    void TearDown() override {
        win_sparkle_set_automatic_check_for_updates(0);
        win_sparkle_cleanup();
    }

    // The UTF-8 buffer is a temporary that exists only until the end of this call.
    static void setFeed(const QUrl& url) { win_sparkle_set_appcast_url(url.toString().toUtf8().constData()); }

    // Starts the component with automatic checks and waits for the first check's result.
    sparkle::CheckResult startAndWait() {
        // The count is read before init, so a check that finishes right after init still moves it
        // past this value.
        const int before = sparkle::finishedCheckCount();
        win_sparkle_init();
        win_sparkle_set_automatic_check_for_updates(1);
        return waitForCheck(before);
    }

    // Waits for the check that follows `before` to end; the component's own deadline (a minute
    // unless a test sets another) ends every check, so the wait outlasts it.
    static sparkle::CheckResult waitForCheck(int before) {
        QElapsedTimer timer;
        timer.start();
        // Polls in 20 ms event passes so that queued GUI work runs while the check proceeds; the
        // 90 s bound outlasts the component's own one-minute deadline.
        while (sparkle::finishedCheckCount() == before && timer.elapsed() < patienceMs(90000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();  // the dialog request
        return sparkle::lastCheckResult();
    }

    // Returns the first visible UpdateDialog among the top-level widgets, or null; a hidden dialog
    // does not count.
    static UpdateDialog* shownDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<UpdateDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    CatalogServer server;
};

// A single newer item must give one found callback off the GUI thread and exactly one feed
// request. Rejecting the offered dialog must then produce the cancelled callback, which may arrive
// later, so it is polled for up to 30 s.
TEST_F(SparkleComponent, NewerVersionCallsTheFoundCallbackOnTheUpdateThread) {
    server.answerBody("/windows/appcast.xml", appcast({"1.1.0.230"}));
    const sparkle::CheckResult result = startAndWait();
    EXPECT_EQ(result.status, sparkle::CheckResult::UpdateFound);
    EXPECT_EQ(foundCalls, 1);
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_EQ(notFoundCalls, 0);
    EXPECT_FALSE(callbackOnGuiThread);
    EXPECT_EQ(server.requestCount("/windows/appcast.xml"), 1);

    // The found update is offered in the dialog; closing it without downloading cancels.
    UpdateDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->shownStatus(), sparkle::CheckResult::UpdateFound);
    dialog->reject();
    QElapsedTimer timer;
    timer.start();
    while (cancelledCalls == 0 && timer.elapsed() < patienceMs(30000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(cancelledCalls, 1);
    EXPECT_FALSE(callbackOnGuiThread);
}

// The feed holds the running version and an older one, so only not-found runs and an automatic
// check shows no dialog.
TEST_F(SparkleComponent, CurrentVersionCallsOnlyNotFoundAndShowsNothing) {
    server.answerBody("/windows/appcast.xml", appcast({"1.1.0.229", "1.0.0.1"}));
    EXPECT_EQ(startAndWait().status, sparkle::CheckResult::UpToDate);
    EXPECT_EQ(foundCalls, 0);
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_EQ(notFoundCalls, 1);
    EXPECT_FALSE(callbackOnGuiThread);
    EXPECT_EQ(shownDialog(), nullptr);
}

// A feed that cannot be read offers nothing newer either: only the not-found callback runs.
TEST_F(SparkleComponent, BrokenFeedsAreClearErrorsAndCallOnlyNotFound) {
    struct Case {
        const char* name;
        std::function<void(CatalogServer&)> arrange;
        const char* reason;
        int deadlineMs;  // the component's deadline for the check; 0 keeps its own
    } cases[] = {
        {"malformed", [](CatalogServer& s) { s.answerBody("/windows/appcast.xml", "<rss><channel><item>"); },
         "not well-formed XML", 0},
        {"missing", [](CatalogServer& s) { s.answerStatus("/windows/appcast.xml", 404); }, "Can't read the appcast", 0},
        {"cut", [](CatalogServer& s) { s.cutBody("/windows/appcast.xml"); }, "appcast", 0},
        // Hundreds of bytes, one every 20 ms: seconds past the half-second deadline.
        {"dripping", [](CatalogServer& s) { s.dripBody("/windows/appcast.xml", 20); }, "did not arrive within 500 ms",
         500},
    };
    for (const Case& c : cases) {
        // setCheckDeadlineMs returns the previous deadline, which is restored after the case; 0
        // keeps the component's own deadline.
        const int savedDeadline = c.deadlineMs ? sparkle::setCheckDeadlineMs(c.deadlineMs) : 0;
        server.clearBehaviours();
        server.answerBody("/windows/appcast.xml", appcast({"1.1.0.300"}));
        c.arrange(server);
        const sparkle::CheckResult result = startAndWait();
        EXPECT_EQ(result.status, sparkle::CheckResult::Failed) << c.name;
        EXPECT_TRUE(result.error.contains(c.reason)) << c.name << ": " << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(server.url("/windows/appcast.xml").toString())) << c.name;
        EXPECT_EQ(foundCalls, 0) << c.name;
        EXPECT_EQ(notFoundCalls, 1) << c.name;
        // SetUp runs once for all cases, so the counter is reset and the component cleaned up here
        // between cases.
        notFoundCalls = 0;
        win_sparkle_cleanup();
        if (c.deadlineMs)
            sparkle::setCheckDeadlineMs(savedDeadline);
    }
}

// A manual check shows the dialog at once in its checking state, then the up-to-date result;
// closing that is not a decline. A 500 answer then shows Failed in the dialog with no found call,
// and cleanup must take the dialog away.
TEST_F(SparkleComponent, CheckWithUiShowsEveryOutcome) {
    server.answerBody("/windows/appcast.xml", appcast({"1.1.0.229"}));
    win_sparkle_init();
    int before = sparkle::finishedCheckCount();
    win_sparkle_check_update_with_ui();
    ASSERT_NE(shownDialog(), nullptr);  // "checking" at once
    EXPECT_EQ(waitForCheck(before).status, sparkle::CheckResult::UpToDate);
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->shownStatus(), sparkle::CheckResult::UpToDate);
    shownDialog()->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelledCalls, 0);  // nothing was offered, so nothing was declined

    server.answerStatus("/windows/appcast.xml", 500);
    before = sparkle::finishedCheckCount();
    win_sparkle_check_update_with_ui();
    waitForCheck(before);
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->shownStatus(), sparkle::CheckResult::Failed);
    EXPECT_EQ(foundCalls, 0);

    // Cleanup closes the dialog.
    win_sparkle_cleanup();
    EXPECT_EQ(shownDialog(), nullptr);
}

// An update whose download address is no web address: Download opens nothing and says so, the
// offer stays, and closing it declines the update, so that a later check offers it again.
TEST_F(SparkleComponent, ADownloadAddressThatCannotBeOpenedIsSaidAndDeclinedOnClose) {
    // None of these links is an http or https address with a host, so Download opens nothing. The
    // dialog stays, Download hides and the details explain why; Close then has to bring the
    // cancelled callback.
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/manager.msi", "nonsense"}) {
        SCOPED_TRACE(link);
        cancelledCalls = 0;
        server.answerBody("/windows/appcast.xml", "<rss version=\"2.0\"><channel><item><version>1.2</version><link>" +
                                                      QByteArray(link) + "</link></item></channel></rss>");
        ASSERT_EQ(startAndWait().status, sparkle::CheckResult::UpdateFound);
        UpdateDialog* offer = shownDialog();
        ASSERT_NE(offer, nullptr);
        auto* download = offer->findChild<QPushButton*>(QStringLiteral("downloadButton"));
        download->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(shownDialog(), offer) << "the offer stays";
        EXPECT_TRUE(download->isHidden());
        EXPECT_TRUE(offer->findChild<QLabel*>(QStringLiteral("detailsLabel"))->text().contains("cannot be opened"));
        offer->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
        QElapsedTimer timer;
        timer.start();
        while (cancelledCalls == 0 && timer.elapsed() < patienceMs(30000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(cancelledCalls, 1);
        win_sparkle_cleanup();
    }
}

// The loopback server uses a self-signed certificate. While that certificate is untrusted the
// check fails. With SOLVANE_UPDATE_CA_FILE naming it, the same feed gives UpdateFound. The
// variable is set only around the second start and removed right after.
TEST_F(SparkleComponent, HttpsFeedWithATrustedLoopbackCertificate) {
    QTemporaryDir folder;
    const CatalogFixtures::CertificateFiles files = CatalogFixtures::makeSelfSignedCertificate(folder.path());
    ASSERT_FALSE(files.certificate.isEmpty());
    CatalogServer tls;
    ASSERT_TRUE(tls.useTls(files.certificate, files.key));
    ASSERT_TRUE(tls.start());
    tls.answerBody("/windows/appcast.xml", appcast({"1.2"}));
    setFeed(tls.url("/windows/appcast.xml"));

    // Untrusted first: a clear TLS error.
    EXPECT_EQ(startAndWait().status, sparkle::CheckResult::Failed);
    win_sparkle_cleanup();

    qputenv("SOLVANE_UPDATE_CA_FILE", files.certificate.toUtf8());
    const sparkle::CheckResult result = startAndWait();
    qunsetenv("SOLVANE_UPDATE_CA_FILE");
    EXPECT_EQ(result.status, sparkle::CheckResult::UpdateFound) << result.error.toStdString();
    EXPECT_EQ(foundCalls, 1);
}

}  // namespace

namespace {

// The dialog first shows "checking" at the size that needs; the result's texts that follow are
// longer, and the dialog grows to show every line of them.
TEST(SparkleDialog, LaterStatesShowAllOfTheirLongerTexts) {
    // Checking is shown first so that the dialog is already visible when the longer texts arrive.
    // The description, repeated three times, serves both as the update's description and as the
    // error. In each state the details label must be at least as tall as its wrapped text needs
    // and must lie inside the dialog.
    UpdateDialog dialog;
    dialog.showChecking();
    QCoreApplication::processEvents();
    sparkle::CheckResult found;
    found.status = sparkle::CheckResult::UpdateFound;
    found.version = QStringLiteral("1.2.0.240");
    found.link = QStringLiteral("https://example.invalid/");
    found.description = QStringLiteral("Faster start-up, cards that show what failed, and every text in ten languages. ")
                            .repeated(3);
    for (const sparkle::CheckResult::Status status : {sparkle::CheckResult::UpdateFound, sparkle::CheckResult::Failed}) {
        found.status = status;
        found.error = found.description;
        dialog.showResult(found);
        QCoreApplication::processEvents();
        auto* details = dialog.findChild<QLabel*>(QStringLiteral("detailsLabel"));
        ASSERT_NE(details, nullptr);
        EXPECT_TRUE(details->text().contains(QStringLiteral("every text in ten languages")));
        // heightForWidth gives the height the wrapped text needs at the label's current width.
        EXPECT_GE(details->height(), details->heightForWidth(details->width())) << status;
        EXPECT_TRUE(dialog.rect().contains(details->geometry())) << status;
    }
}

}  // namespace
