/*
 * Exercises ProductResourceDownloadOperation against a loopback server that serves files from a
 * temporary site. The tests check which URLs a download requests and in what order, what is on
 * disk after success or refusal, when cached resources count as fresh, and that a slow icon
 * neither blocks a queued install nor outlives its deadline. Each test builds the Ambrel Set
 * product through ambrel(), which writes or removes its settings record. Operations run on the
 * real controller thread through runOnController.
 */
#include "manager/operations/productresourcedownloadoperation.h"

#include "manager/product/productsettings.h"
#include "manager/operations/filedownload.h"
#include "manager/operations/httpgetoperation.h"
#include "manager/operations/testing/operation_test_support.h"
#include "manager/operations/testing/pictures.h"

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>

using namespace optest;

namespace {

const char kBase[] = "/help/ambrel-set/resources";
const QByteArray kIcon = blackPng(64, 64);

// Work of the ordinary lane that fetches a file, as an install fetches its installer.
class DownloadOperation : public Operation
{
public:
    DownloadOperation(const QUrl &url, const QString &target) : m_url(url), m_target(target) {}
    void perform() override
    {
        FileDownload download;
        download.url = m_url;
        download.target = m_target;
        done(downloadToFile(download) ? Success : Failure);
    }

private:
    QUrl m_url;
    QString m_target;
};

class ProductResourceTest : public OperationTestBase
{
protected:
    void SetUp() override
    {
        OperationTestBase::SetUp();
        serve("icon.png", kIcon);
        serve("description.de_DE.txt", "Warme Filmlooks");
        serve("description.en_US.txt", "Warm film looks");
    }
    void TearDown() override
    {
        QLocale::setDefault(m_savedLocale);
        OperationTestBase::TearDown();
    }

    // kBase starts with a slash; mid(1) drops it, so the file lands under the site folder at the
    // path the server answers for kBase.
    void serve(const QString &file, const QByteArray &content) { writeFile(sitePath(QString(kBase).mid(1) + "/" + file), content); }

    Product ambrel(ProductState state = ProductInstalled)
    {
        if (state != ProductNotInstalled)
            writeSettingsGroup("Ambrel Set", {{"version", state == ProductInstalled ? "1.0.0.0" : "0.9.0.0"}});
        else
            removeSettingsGroup("Ambrel Set", {});
        // The constructor strips the help URL's trailing slash, so resourcesUrl() becomes
        // /help/ambrel-set/resources, the path kBase serves.
        return Product("Ambrel Set", ProductVersion(1, 0, 0, 0), QUrl(), QUrl(), m_server.url("/help/ambrel-set/"),
                       QString(), 3, QString(), QString());
    }

    Outcome download(const Product &product)
    {
        return runOnController(QSharedPointer<Operation>(new ProductResourceDownloadOperation(product)));
    }

    QLocale m_savedLocale;
};

TEST_F(ProductResourceTest, FetchesTheIconAndTheDescriptionOfTheLanguage)
{
    const struct {
        const char *name;
        const char *locale;
        QStringList missing; // files the server does not have
        int result;
        QStringList requested;
        QByteArray description; // on disk afterwards
    } cases[] = {
        {"German", "de_DE", {}, Operation::Success, {"/icon.png", "/description.de_DE.txt"}, "Warme Filmlooks"},
        {"German missing", "de_DE", {"/description.de_DE.txt"}, Operation::Success,
         {"/icon.png", "/description.de_DE.txt", "/description.en_US.txt"}, "Warm film looks"},
        {"English missing", "en_US", {"/description.en_US.txt"}, Operation::Failure,
         {"/icon.png", "/description.en_US.txt", "/description.en_US.txt"}, "earlier text"},
        {"icon missing", "de_DE", {"/icon.png"}, Operation::Failure, {"/icon.png"}, "earlier text"},
    };
    // In 'German missing', de_DE gets a 404 and en_US is the fallback. In 'English missing', en_US
    // is asked for twice, as the locale and as the fallback; the run fails and keeps the earlier
    // description, though the icon is already replaced. In 'icon missing', the run stops after the
    // icon, so neither file changes.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QLocale::setDefault(QLocale(testCase.locale));
        const Product product = ambrel();
        // Earlier files are written before each run, so a case can tell a kept file from a fetched
        // one.
        writeFile(product.iconFile(), "earlier icon");
        writeFile(product.descriptionFile(), "earlier text");
        // Clearing behaviours removes the previous case's 404 answers, and clearing requests lets
        // the request list be compared exactly.
        m_server.clearBehaviours();
        m_server.clearRequests();
        for (const QString &file : testCase.missing)
            m_server.answerStatus(kBase + file, 404);

        const Outcome outcome = download(product);
        EXPECT_EQ(outcome.result, testCase.result);
        QStringList expected;
        for (const QString &file : testCase.requested)
            expected << kBase + file;
        EXPECT_EQ(m_server.requests(), expected);
        EXPECT_EQ(readFile(product.iconFile()), testCase.missing.contains("/icon.png") ? "earlier icon" : kIcon);
        EXPECT_EQ(readFile(product.descriptionFile()), testCase.description);
    }
}

// A product's resources folder is made by its first download, not by the record.
TEST_F(ProductResourceTest, FirstDownloadMakesTheFolder)
{
    const Product product = ambrel();
    ASSERT_FALSE(QFileInfo::exists(product.resourcesDir()));
    QLocale::setDefault(QLocale("en_US"));
    ASSERT_TRUE(download(product).succeeded);
    EXPECT_EQ(readFile(product.iconFile()), kIcon);
    EXPECT_EQ(readFile(product.descriptionFile()), "Warm film looks");
}

TEST_F(ProductResourceTest, ResourcesAreKeptSevenDaysThenFetchedAgain)
{
    const QDateTime now = QDateTime::currentDateTime();
    const Product product = ambrel();
    writeFile(product.iconFile(), kIcon);
    writeFile(product.descriptionFile(), "old text");
    auto age = [&](const QString &file, qint64 seconds) {
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(now.addSecs(-seconds), QFileDevice::FileModificationTime));
    };
    const qint64 day = 24 * 3600;

    age(product.iconFile(), 6 * day);
    age(product.descriptionFile(), 6 * day);
    EXPECT_TRUE(ProductResourceDownloadOperation::cachedResourcesAreFresh(product, now));
    EXPECT_FALSE(ProductResourceDownloadOperation::cachedResourcesAreFresh(ambrel(ProductUpdateAvailable), now));

    // Exactly seven days is not fresh: the check needs the date strictly after now minus seven
    // days.
    age(product.descriptionFile(), 7 * day);
    EXPECT_FALSE(ProductResourceDownloadOperation::cachedResourcesAreFresh(product, now));
    age(product.descriptionFile(), 6 * day);
    QFile::remove(product.iconFile());
    EXPECT_FALSE(ProductResourceDownloadOperation::cachedResourcesAreFresh(product, now));

    writeFile(product.iconFile(), kIcon);
    age(product.iconFile(), 8 * day);
    ASSERT_FALSE(ProductResourceDownloadOperation::cachedResourcesAreFresh(product));
    QLocale::setDefault(QLocale("en_US"));
    // After a stale icon, a download rewrites both files with the current date, which makes the
    // set fresh again.
    ASSERT_TRUE(download(product).succeeded);
    EXPECT_EQ(readFile(product.iconFile()), kIcon);
    EXPECT_EQ(readFile(product.descriptionFile()), "Warm film looks");
    EXPECT_TRUE(ProductResourceDownloadOperation::cachedResourcesAreFresh(product));
}

// Files dated after now were written before the clock went back: they are fetched again, not
// kept until that date plus seven days. So is a cached icon no card can show.
TEST_F(ProductResourceTest, FutureDatesAndUnusableIconsAreNotFresh)
{
    const QDateTime now = QDateTime::currentDateTime();
    const Product product = ambrel();
    const auto date = [&](const QString &file, const QDateTime &when) {
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(when, QFileDevice::FileModificationTime));
    };
    const struct {
        const char *name;
        QByteArray icon;
        qint64 iconAheadSeconds;
        qint64 descriptionAheadSeconds;
        bool fresh;
    } cases[] = {
        {"written now", kIcon, 0, 0, true},
        {"a few seconds ahead (file times are coarse)", kIcon, 5, 5, true},
        {"icon a day ahead", kIcon, 24 * 3600, 0, false},
        {"description a year ahead", kIcon, 0, 365 * 24 * 3600, false},
        {"icon of 16384 x 16384", blackPng(16384, 16384), 0, 0, false},
        {"icon that is no picture", "PNG icon", 0, 0, false},
    };
    // Five seconds ahead is within the 60 s slack and stays fresh; a day or a year ahead is not.
    // The 16384 x 16384 icon exceeds kMaxIconSide and the text is no picture, so both fail the
    // icon check although their dates are fine.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(product.iconFile(), c.icon);
        writeFile(product.descriptionFile(), "text");
        // The dates are set after writing, since writing would move the modification time to now.
        date(product.iconFile(), now.addSecs(c.iconAheadSeconds));
        date(product.descriptionFile(), now.addSecs(c.descriptionAheadSeconds));
        EXPECT_EQ(ProductResourceDownloadOperation::cachedResourcesAreFresh(product, now), c.fresh);
    }
}

// An icon no card can show (one that decompresses to 16384 x 16384, or no picture at all) is
// refused before anything is decoded: the earlier icon stays, and so does the description.
TEST_F(ProductResourceTest, IconsACardCannotShowAreRefused)
{
    const QByteArray huge = blackPng(16384, 16384);
    // The huge picture compresses to under 1 MiB, well below the 4 MiB download cap, so only the
    // header check can refuse it.
    ASSERT_LT(huge.size(), 1 << 20) << "a small file";
    const struct {
        const char *name;
        QByteArray served;
        bool accepted;
    } cases[] = {
        {"64 x 64", kIcon, true},
        {"512 x 512", blackPng(512, 512), true},
        {"513 x 1", blackPng(513, 1), false},
        {"16384 x 16384", huge, false},
        {"no picture", "<html>not a picture</html>", false},
    };
    QLocale::setDefault(QLocale("en_US"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Product product = ambrel();
        writeFile(product.iconFile(), kIcon);
        writeFile(product.descriptionFile(), "earlier text");
        // Served after the earlier files are written, replacing the icon.png that SetUp put on the
        // site.
        serve("icon.png", c.served);
        const Outcome outcome = download(product);
        EXPECT_EQ(outcome.succeeded, c.accepted);
        EXPECT_EQ(readFile(product.iconFile()), c.accepted ? c.served : kIcon);
        // A refused icon fails the operation before the description is tried, so the earlier text
        // stays as well.
        EXPECT_EQ(readFile(product.descriptionFile()), c.accepted ? "Warm film looks" : "earlier text");
        // Whether the new icon was accepted or refused, the icon left on disk is one a card can
        // show.
        EXPECT_EQ(ProductResourceDownloadOperation::isUsableIcon(product.iconFile()), true);
    }
}

// A captive portal answers every address with a redirect to its sign-in page: its page never
// becomes the card's description.
TEST_F(ProductResourceTest, RedirectedToAPortalTheDescriptionStays)
{
    // Only the en_US description is redirected. The icon still downloads, and the operation fails
    // on the description without the portal ever being requested.
    m_server.redirect(QString(kBase) + "/description.en_US.txt", m_server.url("/portal"));
    QLocale::setDefault(QLocale("en_US"));
    const Product product = ambrel();
    writeFile(product.descriptionFile(), "earlier text");
    EXPECT_FALSE(download(product).succeeded);
    EXPECT_EQ(readFile(product.descriptionFile()), "earlier text");
    EXPECT_EQ(m_server.requestCount("/portal"), 0);
}

} // namespace

// An icon server that drips a byte now and then: the card's download neither holds up the work
// queued after it (an install the user asked for) nor runs past its overall time limit.
TEST_F(ProductResourceTest, DrippingIconHoldsUpNothingAndEndsAtItsDeadline)
{
    serve("icon.png", QByteArray(2000, 'i'));
    m_server.dripBody(QString(kBase) + "/icon.png", 50);  // 100 s, far past the deadline
    writeFile(sitePath("installers/app.msi"), "installer bytes");
    // The deadline is the icon's, and the installer must come before it: it is what a busy
    // machine may slow, so it scales too.
    const int deadline = patienceMs(6000);
    // setDefaultTimeouts returns the previous timeouts, which are put back after the waits so
    // later tests keep them.
    const HttpGetOperation::Timeouts saved = HttpGetOperation::setDefaultTimeouts({deadline, deadline, deadline});

    QSharedPointer<Operation> icon(new ProductResourceDownloadOperation(ambrel()));
    QSharedPointer<Operation> install(new DownloadOperation(m_server.url("/installers/app.msi"), sitePath("app.msi")));
    QSignalSpy iconEnded(icon.data(), &Operation::error);
    QSignalSpy installEnded(install.data(), &Operation::finished);
    // The icon is queued before the install, so the install can end first only if the icon's
    // download runs outside the install's lane.
    for (const QSharedPointer<Operation> &operation : {icon, install})
        QMetaObject::invokeMethod(m_controller.data(), "doPerform", Qt::QueuedConnection,
                                  Q_ARG(QSharedPointer<Operation>, operation));
    EXPECT_TRUE(installEnded.wait(patienceMs(60000)));
    EXPECT_EQ(iconEnded.count(), 0); // still dripping
    // Either the error has already arrived or it is awaited; the icon ends with error once its
    // deadline passes.
    EXPECT_TRUE(iconEnded.count() == 1 || iconEnded.wait(patienceMs(60000)));
    HttpGetOperation::setDefaultTimeouts(saved);
    EXPECT_EQ(icon->result(), Operation::Failure);
    // The failed icon download left no file behind; the folder held no icon before.
    EXPECT_FALSE(QFile::exists(ambrel().iconFile()));
}
