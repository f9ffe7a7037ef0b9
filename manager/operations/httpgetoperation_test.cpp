/*
 * Runs HttpGetOperation against a local CatalogServer that serves a temporary folder, where the
 * server is told, per path, to answer a status or to cut, stall, drip, delay or redirect. Each
 * test builds an operation on a fresh QFile that names the destination, runs it synchronously with
 * exec(), and checks the result, networkError(), httpStatus() and errorText(). Failure cases first
 * write "old content" to the destination and read it back afterwards, which shows that a failed
 * transfer left it alone. Before each test the fixture puts a 26000-byte body into file.json and
 * starts the server.
 */
#include "manager/operations/httpgetoperation.h"

#include "testing/patience.h"
#include "tools/catalogserver/catalogserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Answers "<missing>" when the file cannot be opened, so a destination that was never written
// differs from any expected content, including the empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Because this is a void helper, a failed ASSERT_TRUE here returns from writeFile only; the test
// goes on and fails later on the content it reads back.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class HttpGetOperationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.isValid() && m_out.isValid());
        // "catalog body " is 13 bytes, so the body is 13 × 2000 = 26000 bytes; the drip, size and
        // exact-size cases depend on that length.
        m_body = QByteArray("catalog body ").repeated(2000);
        writeFile(m_site.filePath("file.json"), m_body);
        m_server.setRoot(m_site.path());
        ASSERT_TRUE(m_server.start());
    }

    QString destination() const { return m_out.filePath("out.bin"); }

    // The served root. Destinations go to m_out instead, so a listing of m_out shows only what the
    // operation left there.
    QTemporaryDir m_site;
    QTemporaryDir m_out;
    QByteArray m_body;
    // Declared after both folders, so it is destroyed before they are removed.
    CatalogServer m_server;
};

} // namespace

TEST_F(HttpGetOperationTest, AnswersGiveResultErrorCodeAndLeaveFailedDestinationsAlone)
{
    // /conflict needs no file because its status is fixed; /file-cut.json is served from a file of
    // its own, written next, and is cut short while being sent.
    m_server.answerStatus("/conflict", 409);
    m_server.cutBody("/file-cut.json");
    writeFile(m_site.filePath("file-cut.json"), m_body);

    struct Case {
        const char *path;
        int result;
        QNetworkReply::NetworkError code;
    };
    // One case per outcome: 200 is success, 404 gives ContentNotFoundError, 409 gives
    // ContentConflictError, and a body that ends early gives RemoteHostClosedError.
    const Case cases[] = {
        {"/file.json", Operation::Success, QNetworkReply::NoError},
        {"/missing", Operation::Failure, QNetworkReply::ContentNotFoundError},
        {"/conflict", Operation::Failure, QNetworkReply::ContentConflictError},
        {"/file-cut.json", Operation::Failure, QNetworkReply::RemoteHostClosedError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Rewritten each round, because the success case replaces it with the body.
        writeFile(destination(), "old content");
        QFile file(destination());
        // The QFile is never opened here; the operation takes only its name.
        HttpGetOperation operation(m_server.url(c.path), &file);
        QSignalSpy finished(&operation, &Operation::finished);
        QSignalSpy errors(&operation, &Operation::error);

        EXPECT_EQ(operation.exec(), c.result);
        EXPECT_EQ(operation.result(), c.result);
        EXPECT_EQ(operation.networkError(), c.code);
        QTest::qWait(50); // a second report would arrive by now
        // Exactly one report across both signals, never both and never twice.
        EXPECT_EQ(finished.count() + errors.count(), 1);
        if (c.result == Operation::Success) {
            EXPECT_EQ(readFile(destination()), m_body);
            EXPECT_TRUE(operation.errorText().isEmpty());
        } else {
            EXPECT_EQ(readFile(destination()), "old content");
            EXPECT_FALSE(operation.errorText().isEmpty());
        }
    }
}

// A server that accepts and never answers, one that falls silent halfway, one that drips a byte
// now and then (never silent for long, never done), an empty answer and one longer than the
// caller expects: each fails within its limit, the destination untouched. Each case's other
// limits are far off, so that a busy machine cannot make another limit end it first.
TEST_F(HttpGetOperationTest, StalledEmptyAndOversizedAnswersFailAndLeaveTheDestination)
{
    const int far = patienceMs(30000);
    // /silent never starts answering, /file.json stops mid-body, /empty answers with no body,
    // /drip.json sends slowly, and /large.json is only longer than the bound its case sets.
    m_server.stallAnswer("/silent");
    m_server.stallBody("/file.json");
    m_server.answerBody("/empty", QByteArray());
    // One byte per 20 ms means the 26000 bytes would take 520 s, far past the 1500 ms total limit,
    // while each 20 ms gap stays far under the idle limit.
    m_server.dripBody("/drip.json", 20);
    writeFile(m_site.filePath("drip.json"), m_body);
    writeFile(m_site.filePath("large.json"), m_body);
    struct Case {
        const char *path;
        HttpGetOperation::Timeouts timeouts;
        qint64 maximumSize;
        QNetworkReply::NetworkError code;
        const char *says;
    };
    // Each row brings only one limit near: a 400 ms connect limit, a 300 ms idle limit, a 1500 ms
    // total limit, or a maximum size of 1000 bytes against the 26000 served.
    const Case cases[] = {
        {"/silent", {400, far, far}, 0, QNetworkReply::TimeoutError, "No answer from"},
        {"/file.json", {far, 300, far}, 0, QNetworkReply::TimeoutError, "stalled"},
        // 26000 bytes, one every 20 ms.
        {"/drip.json", {far, far, 1500}, 0, QNetworkReply::TimeoutError, "took longer than 1500 ms"},
        {"/empty", {far, far, far}, 0, QNetworkReply::UnknownContentError, "is empty"},
        {"/large.json", {far, far, far}, 1000, QNetworkReply::UnknownContentError, "more than the 1000 expected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        writeFile(destination(), "old content");
        QFile file(destination());
        HttpGetOperation operation(m_server.url(c.path), &file);
        operation.setTimeouts(c.timeouts);
        operation.setMaximumSize(c.maximumSize);
        QSignalSpy errors(&operation, &Operation::error);
        // exec() gets a bound of its own, so a case whose limit does not fire ends the wait
        // instead of hanging the test.
        EXPECT_EQ(operation.exec(patienceMs(60000)), Operation::Failure);
        EXPECT_EQ(operation.networkError(), c.code);
        EXPECT_TRUE(operation.errorText().contains(c.says)) << operation.errorText().toStdString();
        QTest::qWait(50);
        EXPECT_EQ(errors.count(), 1);
        EXPECT_EQ(readFile(destination()), "old content");
        EXPECT_EQ(QDir(m_out.path()).entryList(QDir::Files), QStringList{"out.bin"}); // no part left behind
    }
    // An answer of exactly the size expected is whole.
    QFile file(destination());
    // A maximum size equal to the 26000 bytes served succeeds, so the bound is inclusive.
    HttpGetOperation exact(m_server.url("/large.json"), &file);
    exact.setMaximumSize(m_body.size());
    EXPECT_EQ(exact.exec(), Operation::Success);
    EXPECT_EQ(readFile(destination()), m_body);
}

TEST_F(HttpGetOperationTest, InvalidUrlFailsAtOnceWithoutRequest)
{
    QFile file(destination());
    // A default-constructed QUrl is invalid.
    HttpGetOperation operation(QUrl(), &file);
    QSignalSpy errors(&operation, &Operation::error);
    // At once: the failure is reported before exec() waits on anything, outside any event loop.
    int loopLevelOfTheReport = -1;
    // Records QThread::loopLevel() at the moment error is emitted, to be compared with 0 after
    // exec() returns.
    QObject::connect(&operation, &Operation::error,
                     [&] { loopLevelOfTheReport = QThread::currentThread()->loopLevel(); });
    ASSERT_EQ(QThread::currentThread()->loopLevel(), 0);
    EXPECT_EQ(operation.exec(), Operation::Failure);
    EXPECT_EQ(loopLevelOfTheReport, 0);
    EXPECT_EQ(errors.count(), 1);
    // An invalid URL fails with an empty error text, sends nothing to the server and never creates
    // the destination.
    EXPECT_TRUE(operation.errorText().isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(destination()));
}

TEST_F(HttpGetOperationTest, DestinationThatCannotBeWrittenIsAFailure)
{
    // A folder that does not exist cannot be opened; /dev/full accepts the open but no write.
    for (const QString &path : {m_out.filePath("no/such/folder/out.bin"), QStringLiteral("/dev/full")}) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        // In both cases the download itself works; only storing it fails.
        HttpGetOperation operation(m_server.url("/file.json"), &file);
        QSignalSpy finished(&operation, &Operation::finished);
        EXPECT_EQ(operation.exec(), Operation::Failure);
        // A storage failure is reported through error only, and its text names the path that could
        // not be written.
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(operation.errorText().contains(path)) << operation.errorText().toStdString();
    }
}

TEST_F(HttpGetOperationTest, SlowAnswerEndsExecAtItsTimeout)
{
    // The answer comes after 3000 ms while exec() waits only 100 ms, so exec() returns Pending and
    // the operation is destroyed with its transfer still open.
    m_server.delayAnswer("/file.json", 3000);
    QFile file(destination());
    HttpGetOperation operation(m_server.url("/file.json"), &file);
    // Pending: exec() ended at its own timeout, before the answer could come.
    EXPECT_EQ(operation.exec(100), Operation::Pending);
    // Nothing has arrived, so the destination was never created.
    EXPECT_FALSE(QFile::exists(destination()));
}

TEST_F(HttpGetOperationTest, ProgressRunsUpToTheWholeBody)
{
    QFile file(destination());
    HttpGetOperation operation(m_server.url("/file.json"), &file);
    QSignalSpy progress(&operation, &Operation::progress);
    ASSERT_EQ(operation.exec(), Operation::Success);
    ASSERT_FALSE(progress.isEmpty());
    // The last reported fraction is exactly 1.0, whatever steps came before it.
    EXPECT_FLOAT_EQ(progress.last().at(0).toFloat(), 1.0f);
}

// HTTPS with peer verification on: a certificate the client trusts works, another one fails
// the handshake.
TEST_F(HttpGetOperationTest, HttpsVerifiesThePeer)
{
    const auto trusted = CatalogFixtures::makeSelfSignedCertificate(m_out.path(), "trusted");
    const auto stranger = CatalogFixtures::makeSelfSignedCertificate(m_out.path(), "stranger");
    ASSERT_FALSE(trusted.certificate.isEmpty());
    ASSERT_FALSE(stranger.certificate.isEmpty());
    // setDefaultConfiguration is process-wide, so the added certificate stays trusted for every
    // later test in this process.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(trusted.certificate);
    QSslConfiguration::setDefaultConfiguration(tls);

    struct Case {
        CatalogFixtures::CertificateFiles files;
        int result;
        QNetworkReply::NetworkError code;
    };
    for (const Case &c : {Case{trusted, Operation::Success, QNetworkReply::NoError},
                          Case{stranger, Operation::Failure, QNetworkReply::SslHandshakeFailedError}}) {
        SCOPED_TRACE(c.files.certificate.toStdString());
        // A new server for each case, because each case serves its own certificate.
        CatalogServer server(m_site.path());
        ASSERT_TRUE(server.useTls(c.files.certificate, c.files.key));
        ASSERT_TRUE(server.start());
        ASSERT_EQ(server.baseUrl().scheme(), "https");
        QFile file(destination());
        // Removed first, so that its existence afterwards shows whether this case wrote it.
        file.remove();
        HttpGetOperation operation(server.url("/file.json"), &file);
        EXPECT_EQ(operation.exec(), c.result);
        EXPECT_EQ(operation.networkError(), c.code);
        EXPECT_EQ(QFile::exists(destination()), c.result == Operation::Success);
    }
}

// Redirects lead to https addresses only, a few at most; a redirect's own page (a captive
// portal's) never becomes content, and every other answer that is not 2xx fails.
TEST_F(HttpGetOperationTest, RedirectsAreFollowedToHttpsOnlyAndOtherAnswersFail)
{
    const auto certificate = CatalogFixtures::makeSelfSignedCertificate(m_out.path(), "redirect");
    ASSERT_FALSE(certificate.certificate.isEmpty());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(certificate.certificate);
    QSslConfiguration::setDefaultConfiguration(tls);
    CatalogServer secure(m_site.path());
    ASSERT_TRUE(secure.useTls(certificate.certificate, certificate.key));
    ASSERT_TRUE(secure.start());

    // From the plain server: redirects to https (302 and 307), to http, to ftp and to a local
    // file. From the secure server: one to itself and one back to http.
    m_server.redirect("/to-https", secure.url("/file.json"));
    m_server.redirect("/to-https-307", secure.url("/file.json"), 307);
    m_server.redirect("/to-http", m_server.url("/file.json"));
    m_server.redirect("/to-ftp", QUrl("ftp://127.0.0.1:9/file.json"));
    m_server.redirect("/to-file", QUrl::fromLocalFile(m_site.filePath("file.json")));
    secure.redirect("/loop", secure.url("/loop"));
    secure.redirect("/back-to-http", m_server.url("/file.json"));
    m_server.redirect("/to-secure-loop", secure.url("/loop"));
    // /no-location is a 302 with no Location: an empty target plus the fixed status.
    m_server.redirect("/no-location", QUrl());
    m_server.answerStatus("/no-location", 302);
    m_server.answerStatus("/not-modified", 304);
    m_server.answerStatus("/bad-gateway", 502);
    struct Case {
        QUrl url;
        int result;
        QNetworkReply::NetworkError code;
        int status;
        const char *says;
    };
    // status is that of the last answer: 302 when a redirect was refused or the bound was reached,
    // 200 after a followed redirect, and 0 for a local file, which sends no request.
    const Case cases[] = {
        {m_server.url("/to-https"), Operation::Success, QNetworkReply::NoError, 200, ""},
        {m_server.url("/to-https-307"), Operation::Success, QNetworkReply::NoError, 200, ""},
        {m_server.url("/to-http"), Operation::Failure, QNetworkReply::InsecureRedirectError, 302, "no https address"},
        {m_server.url("/to-ftp"), Operation::Failure, QNetworkReply::InsecureRedirectError, 302, "no https address"},
        {m_server.url("/to-file"), Operation::Failure, QNetworkReply::InsecureRedirectError, 302, "no https address"},
        {secure.url("/back-to-http"), Operation::Failure, QNetworkReply::InsecureRedirectError, 302, "no https address"},
        {m_server.url("/to-secure-loop"), Operation::Failure, QNetworkReply::TooManyRedirectsError, 302, ""},
        {m_server.url("/no-location"), Operation::Failure, QNetworkReply::ProtocolInvalidOperationError, 302,
         "HTTP 302 without a Location"},
        {m_server.url("/not-modified"), Operation::Failure, QNetworkReply::ProtocolInvalidOperationError, 304, "HTTP 304"},
        {m_server.url("/bad-gateway"), Operation::Failure, QNetworkReply::UnknownServerError, 502, "Bad Gateway"},
        {QUrl::fromLocalFile(m_site.filePath("file.json")), Operation::Failure, QNetworkReply::NoError, 0,
         "no web address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        writeFile(destination(), "old content");
        QFile file(destination());
        HttpGetOperation operation(c.url, &file);
        EXPECT_EQ(operation.exec(), c.result);
        EXPECT_EQ(operation.networkError(), c.code);
        EXPECT_EQ(operation.httpStatus(), c.status);
        EXPECT_TRUE(operation.errorText().contains(c.says)) << operation.errorText().toStdString();
        EXPECT_EQ(readFile(destination()), c.result == Operation::Success ? m_body : QByteArray("old content"));
        EXPECT_EQ(QDir(m_out.path()).entryList({"out.bin*"}, QDir::Files), QStringList{"out.bin"});
    }
    // The loop was followed no further than the bound allows.
    EXPECT_GE(secure.requestCount("/loop"), HttpGetOperation::kMaxRedirects);
    EXPECT_LE(secure.requestCount("/loop"), HttpGetOperation::kMaxRedirects + 1);
}

// A certificate the client does not trust: the failure says why, not only that the handshake
// failed.
TEST_F(HttpGetOperationTest, TlsFailureNamesItsReason)
{
    // This certificate was never added to the trusted ones, so the handshake fails on the peer's
    // certificate.
    const auto stranger = CatalogFixtures::makeSelfSignedCertificate(m_out.path(), "unknown");
    ASSERT_FALSE(stranger.certificate.isEmpty());
    CatalogServer server(m_site.path());
    ASSERT_TRUE(server.useTls(stranger.certificate, stranger.key));
    ASSERT_TRUE(server.start());
    QFile file(destination());
    HttpGetOperation operation(server.url("/file.json"), &file);
    EXPECT_EQ(operation.exec(), Operation::Failure);
    EXPECT_EQ(operation.networkError(), QNetworkReply::SslHandshakeFailedError);
    // TLS libraries spell the reason either way, so both spellings pass.
    EXPECT_TRUE(operation.errorText().contains("self signed") || operation.errorText().contains("self-signed"))
        << operation.errorText().toStdString();
}

// A transfer refused at a redirect, and its network manager gone right after, many times: the
// work left in the manager's network thread is cleaned up each time. (Qt's own following of
// redirects lost that clean-up now and then; the sanitizer run's leak check catches the loss.)
TEST_F(HttpGetOperationTest, TransfersEndedAtARedirectLeaveNothingBehind)
{
    m_server.redirect("/to-http", m_server.url("/file.json"));
    writeFile(destination(), "old content");
    for (int round = 0; round < 200; ++round) {
        // Each round builds and destroys its own operation, so its network manager is gone before
        // the next round starts.
        QFile file(destination());
        HttpGetOperation operation(m_server.url("/to-http"), &file);
        ASSERT_EQ(operation.exec(patienceMs(60000)), Operation::Failure) << "round " << round;
        ASSERT_EQ(operation.networkError(), QNetworkReply::InsecureRedirectError) << "round " << round;
    }
    EXPECT_EQ(readFile(destination()), "old content");
    // The http target was never asked for, because the redirect to it was refused before any
    // request.
    EXPECT_EQ(m_server.requestCount("/file.json"), 0);
}
