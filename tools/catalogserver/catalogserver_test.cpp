/*
 * Drives CatalogServer in-process over real loopback sockets, then runs the catalogserver
 * executable as a child process. Requests go either through QNetworkAccessManager (fetch) or as
 * raw heads on a QTcpSocket (rawRequest). Every wait uses a signal spy or qWaitFor, which spins
 * the event loop the in-process server needs, since it shares the test's thread. Timeouts pass
 * through patienceMs.
 */
#include "tools/catalogserver/catalogserver.h"

#include "testing/patience.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Fetched {
    int status = 0;
    QByteArray body;
};

Fetched fetch(const QUrl &url)
{
    QNetworkAccessManager network;
    QScopedPointer<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    EXPECT_TRUE(finished.wait(patienceMs(30000))) << url.toString().toStdString();
    // A reply without an HTTP status, such as after a timeout, gives status 0.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// The raw answer to a request head written as is. The server shares this thread, so wait
// with an event loop.
QByteArray rawRequest(quint16 port, const QByteArray &head)
{
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    // The server closes every connection after answering, so disconnection marks the end of the
    // answer; bytes still buffered are read after.
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(head);
    EXPECT_TRUE(closed.wait(patienceMs(30000)));
    return answer + socket.readAll();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

TEST(CatalogServer, ServesFilesBehavioursAndStaysInsideItsRoot)
{
    QTemporaryDir site;
    writeFile(site.filePath("root/api/index.json"), R"({"self": "@BASE@/api/"})");
    // "@BASE@" inside a png must reach the client unreplaced.
    writeFile(site.filePath("root/icon.png"), "@BASE@ stays in binary files");
    // This file lies beside the root, so the ".." request below has something it must not reach.
    writeFile(site.filePath("secret.txt"), "outside the root");
    CatalogServer server(site.filePath("root"));
    ASSERT_TRUE(server.start());
    server.answerStatus("/conflict", 409);

    const QByteArray base = server.baseUrl().toString().toUtf8();
    // The query is ignored for lookup, "/api/" serves index.json, and "@BASE@" becomes the base
    // URL.
    EXPECT_EQ(fetch(server.url("/api/?lang=de_DE")).body, R"({"self": ")" + base + R"(/api/"})");
    EXPECT_EQ(fetch(server.url("/icon.png")).body, "@BASE@ stays in binary files");
    EXPECT_EQ(fetch(server.url("/conflict")).status, 409);
    EXPECT_EQ(fetch(server.url("/nothing")).status, 404);
    EXPECT_EQ(server.requests().first(), "/api/?lang=de_DE");
    EXPECT_EQ(server.requestCount("/api/"), 1);

    // The head is written raw so that the ".." segment reaches the server exactly as typed.
    EXPECT_TRUE(rawRequest(server.serverPort(), "GET /../secret.txt HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(rawRequest(server.serverPort(), "POST /icon.png HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 405"));
}

TEST(CatalogServer, StalledPathsKeepTheConnectionOpenAndSendNoMore)
{
    QTemporaryDir site;
    writeFile(site.filePath("big.json"), QByteArray(1000, 'x'));
    CatalogServer server(site.path());
    ASSERT_TRUE(server.start());
    server.stallAnswer("/silent");
    server.stallBody("/big.json");

    for (const char *path : {"/silent", "/big.json"}) {
        SCOPED_TRACE(path);
        QTcpSocket socket;
        QByteArray answer;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        socket.write(QByteArray("GET ") + path + " HTTP/1.1\r\n\r\n");
        // For the stalled body the expected tail is the blank line followed by the first 500 of
        // the 1000 bytes.
        const QByteArray sentPart = QByteArray(path) == "/silent" ? QByteArray() : "\r\n\r\n" + QByteArray(500, 'x');
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount(path) == 1 && answer.endsWith(sentPart); },
                                    patienceMs(30000)));
        QTest::qWait(200);  // were more to come, some would most often come by now
        // Still being connected shows the server neither closed nor answered further.
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
        EXPECT_EQ(server.requestCount(path), 1);
        if (QByteArray(path) == "/silent") {
            EXPECT_TRUE(answer.isEmpty());
        } else {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
            EXPECT_TRUE(answer.contains("Content-Length: 1000\r\n"));
            EXPECT_TRUE(answer.endsWith("\r\n\r\n" + QByteArray(500, 'x')));
        }
    }
}

// A dripping path sends its head at once and then the body a byte at a time, all of it in the end.
TEST(CatalogServer, DrippingPathSendsTheBodyOneByteAtATime)
{
    QTemporaryDir site;
    writeFile(site.filePath("drip.json"), "0123456789");
    CatalogServer server(site.path());
    ASSERT_TRUE(server.start());
    // Ten bytes at 20 ms each, which with the closing tick is roughly 220 ms.
    server.dripBody("/drip.json", 20);

    QTcpSocket socket;
    QList<QByteArray> pieces;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { pieces << socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    socket.write("GET /drip.json HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(closed.wait(patienceMs(30000)));
    ASSERT_FALSE(pieces.isEmpty());
    EXPECT_TRUE(pieces.first().startsWith("HTTP/1.1 200 OK\r\n"));
    // The head arrives first on its own, so the first piece cannot already end with the whole
    // body.
    EXPECT_FALSE(pieces.first().endsWith("0123456789")); // not all of it at once
    EXPECT_TRUE(pieces.join().endsWith("\r\n\r\n0123456789"));
}

TEST(CatalogServer, ExecutableServesTheDemoSite)
{
    QTemporaryDir work;
    const QString urlFile = work.filePath("url");
    QProcess server;
    server.start(QStringLiteral(CATALOGSERVER_EXECUTABLE),
                 {"--url-file", urlFile, "--status", "/products/1.1.0.229/windows/uid=409"});
    ASSERT_TRUE(server.waitForStarted(patienceMs(30000)));
    // The executable writes the URL file only after it listens, so a non-empty file means it is
    // ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(urlFile).size() > 0; }, patienceMs(30000)));
    QFile file(urlFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString base = QString::fromUtf8(file.readAll()).trimmed();

    EXPECT_EQ(fetch(QUrl(base + "/products/1.1.0.229/windows/uid")).status, 409);
    const Fetched messages = fetch(QUrl(base + "/messages/1.1.0.229/?lang=en_US"));
    EXPECT_EQ(messages.status, 200);
    // The demo catalog's "@BASE@" must have been replaced by this run's URL.
    EXPECT_TRUE(messages.body.contains((base + "/messages/bundles/welcome.rcc").toUtf8()));
    // Binary resource files made by rcc begin with the magic "qres".
    EXPECT_EQ(fetch(QUrl(base + "/messages/bundles/welcome.rcc")).body.left(4), "qres");
    // The executable runs until killed, so it is killed and reaped here.
    server.kill();
    server.waitForFinished();
}
