/*
 * Serves HTTP GET requests on loopback from a root folder, with per-path behaviours that override
 * the file. incomingConnection wraps each accepted descriptor in a plain or TLS socket owned by
 * the server. onReadyRead gathers the request head until the blank line and records the target.
 * answerFor then builds an Answer from the path's Behaviour or the file, and send writes it at
 * once or after the path's delay. The behaviour table and the request log are read and written by
 * every connection; isTls is checked per connection, so useTls affects only connections accepted
 * after it.
 */
#include "tools/catalogserver/catalogserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

constexpr int kMaxHeaderBytes = 64 * 1024; // a request head larger than this is refused

// Codes not listed get the generic phrase "Status", so 418 yields "HTTP/1.1 418 Status". The
// phrase is used in the status line and in the bodies that answerStatus produces.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray contentTypeFor(const QString &path)
{
    // The suffix is lower-cased, so "ICON.PNG" is served as image/png; suffixless files go out as
    // application/octet-stream even though they take the base URL.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("json")) return "application/json";
    if (suffix == QLatin1String("png")) return "image/png";
    if (suffix == QLatin1String("html")) return "text/html; charset=utf-8";
    if (suffix == QLatin1String("txt")) return "text/plain; charset=utf-8";
    if (suffix == QLatin1String("xml")) return "application/xml";
    return "application/octet-stream";
}

// Text files in which "@BASE@" stands for the server's base URL.
bool takesBaseUrl(const QString &path)
{
    // The empty QString matches files with no suffix. Binary types such as png are not listed, so
    // their bytes are never rewritten; the test checks this with "@BASE@" inside icon.png.
    static const QStringList suffixes = {QString(), QStringLiteral("json"), QStringLiteral("xml"),
                                         QStringLiteral("txt"), QStringLiteral("html")};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

CatalogServer::CatalogServer(const QString &root, QObject *parent)
    : QTcpServer(parent)
    , m_root(root)
{
}

CatalogServer::~CatalogServer() = default;

bool CatalogServer::start(quint16 port)
{
    // With port 0 the system picks a free port; baseUrl reads it back through serverPort().
    return listen(QHostAddress::LocalHost, port);
}

bool CatalogServer::useTls(const QString &certificateFile, const QString &keyFile)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    m_certificate = QSslCertificate(&certificate, QSsl::Pem);
    // The key is parsed as an unencrypted RSA PEM key. The result is true only when both parse,
    // while isTls() looks at the certificate alone.
    m_key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    return !m_certificate.isNull() && !m_key.isNull();
}

bool CatalogServer::isTls() const
{
    return !m_certificate.isNull();
}

void CatalogServer::setRoot(const QString &root)
{
    m_root = root;
}

QString CatalogServer::root() const
{
    return m_root;
}

QUrl CatalogServer::baseUrl() const
{
    QUrl url;
    url.setScheme(isTls() ? QStringLiteral("https") : QStringLiteral("http"));
    // The literal IP matches the address start() binds and the name the self-signed certificate is
    // made for.
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    return url;
}

QUrl CatalogServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

void CatalogServer::answerStatus(const QString &path, int status)
{
    // operator[] creates a default Behaviour on first use, so several setters called for one path
    // add up in a single entry.
    m_behaviours[path].status = status;
}

void CatalogServer::answerBody(const QString &path, const QByteArray &body)
{
    Behaviour &behaviour = m_behaviours[path];
    behaviour.body = body;
    behaviour.hasBody = true;
}

void CatalogServer::redirect(const QString &path, const QUrl &location, int status)
{
    Behaviour &behaviour = m_behaviours[path];
    behaviour.status = status;
    behaviour.location = location.toEncoded();
}

void CatalogServer::cutBody(const QString &path)
{
    m_behaviours[path].cut = true;
}

void CatalogServer::delayAnswer(const QString &path, int milliseconds)
{
    m_behaviours[path].delayMs = milliseconds;
}

void CatalogServer::stallAnswer(const QString &path)
{
    m_behaviours[path].stall = Stall::Silent;
}

void CatalogServer::stallBody(const QString &path)
{
    m_behaviours[path].stall = Stall::AfterHalfBody;
}

void CatalogServer::dripBody(const QString &path, int intervalMs)
{
    // Intervals below 1 ms are raised to 1, because a dripMs of 0 means "no drip" in send.
    m_behaviours[path].dripMs = qMax(1, intervalMs);
}

void CatalogServer::clearBehaviours()
{
    m_behaviours.clear();
}

QStringList CatalogServer::requests() const
{
    return m_requests;
}

int CatalogServer::requestCount(const QString &path) const
{
    int count = 0;
    for (const QString &target : m_requests)
        count += QUrl(target).path() == path ? 1 : 0;
    return count;
}

void CatalogServer::clearRequests()
{
    m_requests.clear();
}

void CatalogServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket;
    if (isTls()) {
        // Sockets are children of the server, so they go with it even if a client never
        // disconnects; deleteLater on disconnect frees them sooner.
        auto *tls = new QSslSocket(this);
        if (!tls->setSocketDescriptor(descriptor)) {
            delete tls;
            return;
        }
        tls->setLocalCertificate(m_certificate);
        tls->setPrivateKey(m_key);
        tls->setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
        // After the handshake readyRead delivers decrypted bytes, so onReadyRead parses the same
        // plain HTTP in both modes.
        tls->startServerEncryption();
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void CatalogServer::onReadyRead(QTcpSocket *socket)
{
    // After one full head, later bytes on the connection, such as a second request, are ignored;
    // each connection gets exactly one answer.
    if (socket->property("answered").toBool())
        return;
    // The unfinished head is kept as a dynamic property of the socket itself, so it disappears
    // together with the connection.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxHeaderBytes) {
            send(socket, Answer{400, "text/plain", "request too large\n", false});
            return;
        }
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);

    // The request line must split into exactly three parts with GET first. Anything else gets 405
    // and is not recorded in m_requests.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
        send(socket, Answer{405, "text/plain", "only GET is served\n", false});
        return;
    }
    const QString target = QString::fromUtf8(requestLine[1]);
    m_requests.append(target);
    emit requestReceived(target);

    // Behaviours are keyed by path without query, so "/x?a=1" and "/x" share one behaviour.
    const QString path = QUrl(target).path();
    const Answer answer = answerFor(path);
    // The answer is built before the delay, so it reflects the file and behaviour at arrival time.
    // The timer's context is the socket, so the send is dropped if the socket is destroyed first.
    const int delay = m_behaviours.value(path).delayMs;
    if (delay > 0)
        QTimer::singleShot(delay, socket, [socket, answer] { send(socket, answer); });
    else
        send(socket, answer);
}

CatalogServer::Answer CatalogServer::answerFor(const QString &path) const
{
    // value() gives a default Behaviour for unknown paths, which then fall through to the static
    // file.
    const Behaviour behaviour = m_behaviours.value(path);
    Answer answer;
    // Cut, stall and drip are copied in every branch, so they also apply to redirects, status
    // pages and fixed bodies.
    answer.cut = behaviour.cut;
    answer.stall = behaviour.stall;
    answer.dripMs = behaviour.dripMs;
    // The precedence is redirect, then status, then fixed body, then file; answerStatus and
    // answerBody on one path give the status page.
    if (!behaviour.location.isEmpty()) {
        answer.status = behaviour.status;
        answer.location = behaviour.location;
        answer.contentType = "text/html";
        answer.body = "<html><body><h1>Sign in to the network</h1></body></html>\n";
        return answer;
    }
    if (behaviour.status != 0) {
        answer.status = behaviour.status;
        answer.contentType = "text/plain";
        // For example, 409 gives the body "409 Conflict\n".
        answer.body = QByteArray::number(behaviour.status) + ' ' + reasonPhrase(behaviour.status) + '\n';
        return answer;
    }
    if (behaviour.hasBody) {
        answer.contentType = contentTypeFor(path);
        answer.body = behaviour.body;
        return answer;
    }

    // Static file below the root; no segment may climb out of it.
    QString relative = path;
    if (relative.endsWith(QLatin1Char('/')))
        relative += QStringLiteral("index.json");
    // SkipEmptyParts drops the leading and doubled slashes. Any ".." segment or backslash makes
    // the request a 404, so "/../secret.txt" never reads beside the root.
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool climbs = segments.contains(QStringLiteral("..")) || relative.contains(QLatin1Char('\\'));
    QFile file(QDir(m_root).filePath(segments.join(QLatin1Char('/'))));
    // An empty root, a directory or a file that cannot be opened all answer 404 with the same
    // body.
    if (m_root.isEmpty() || climbs || QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
        answer.status = 404;
        answer.contentType = "text/plain";
        answer.body = "404 Not Found\n";
        return answer;
    }
    answer.contentType = contentTypeFor(file.fileName());
    answer.body = file.readAll();
    if (takesBaseUrl(file.fileName()))
        answer.body.replace("@BASE@", baseUrl().toString().toUtf8());
    return answer;
}

void CatalogServer::send(QTcpSocket *socket, const Answer &answer)
{
    // A silent stall writes nothing and leaves the connection open; the socket stays until the
    // client disconnects.
    if (answer.stall == Stall::Silent)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    if (!answer.location.isEmpty())
        head += "Location: " + answer.location + "\r\n";
    // Content-Length always announces the full body, so cut and stalled answers look truncated to
    // the client.
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (answer.dripMs > 0) {
        // The timer belongs to the socket and goes with it when the client gives up.
        auto *drip = new QTimer(socket);
        // The counter lives in a shared_ptr so that every timeout of the copied lambda advances
        // the same count.
        auto sent = std::make_shared<int>(0);
        QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, sent, body = answer.body] {
            // Once every byte is out, the timer stops and the connection closes. A 10-byte body at
            // 20 ms takes eleven ticks, about 220 ms.
            if (*sent >= body.size()) {
                drip->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        drip->start(answer.dripMs);
        return;
    }
    if (answer.stall == Stall::AfterHalfBody) {
        // Half rounds down, so a 1000-byte body sends 500 bytes; there is no disconnect here.
        socket->write(answer.body.left(answer.body.size() / 2));
        return;
    }
    // A cut sends half the body and then closes, unlike AfterHalfBody, which stays open.
    socket->write(answer.cut ? answer.body.left(answer.body.size() / 2) : answer.body);
    socket->disconnectFromHost();
}

namespace CatalogFixtures {

CertificateFiles makeSelfSignedCertificate(const QString &folder, const QString &name)
{
    const QString certificate = QDir(folder).filePath(name + QStringLiteral(".crt"));
    const QString key = QDir(folder).filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // This makes a 2048-bit RSA key with no passphrase (-nodes) and a certificate valid for two
    // days. On failure it logs openssl's merged output and returns empty strings.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    // openssl gets up to 60 s and must exit normally with code 0.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("openssl failed: %s", openssl.readAll().constData());
        return {};
    }
    return {certificate, key};
}

bool makeResourceBundle(const QString &outputFile, const QHash<QString, QByteArray> &files, QString *error)
{
    // The temporary folder and everything in it are removed on return, after rcc has written
    // outputFile outside it.
    QTemporaryDir work;
    QByteArray qrc = "<!DOCTYPE RCC><RCC version=\"1.0\"><qresource prefix=\"/\">\n";
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = work.filePath(it.key());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
            if (error)
                *error = QStringLiteral("can't write ") + path;
            return false;
        }
        qrc += "<file>" + it.key().toUtf8() + "</file>\n";
    }
    qrc += "</qresource></RCC>\n";
    QFile qrcFile(work.filePath(QStringLiteral("bundle.qrc")));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc) != qrc.size()) {
        if (error)
            *error = QStringLiteral("can't write the resource list");
        return false;
    }
    // The list is closed so it is flushed to disk before rcc reads it.
    qrcFile.close();

    QProcess rcc;
    rcc.setProcessChannelMode(QProcess::MergedChannels);
    rcc.start(QStringLiteral(SOLVANE_RCC_EXECUTABLE),
              {QStringLiteral("-binary"), qrcFile.fileName(), QStringLiteral("-o"), outputFile});
    // rcc must finish within 60 s, exit normally and return 0; otherwise *error receives its
    // merged output.
    const bool ok = rcc.waitForFinished(60000) && rcc.exitStatus() == QProcess::NormalExit && rcc.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(rcc.readAll());
    return ok;
}

QString demoSiteFolder()
{
    return QStringLiteral(SOLVANE_CATALOG_DEMO_SITE);
}

} // namespace CatalogFixtures
