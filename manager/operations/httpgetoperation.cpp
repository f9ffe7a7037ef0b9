/*
 * Fetches one http or https address into a caller's file device with its own timeouts, size limit
 * and redirect handling. perform() checks the address, opens a temporary ".part" file beside the
 * destination, starts the overall deadline and issues the first request. The reply's signals then
 * drive the transfer: headers and each piece of a 2xx body re-arm the idle timer and go into the
 * part file, and a finished reply either follows a redirect with a new request under the same
 * deadline or checks the body's length and stores it. Every failure ends in abortWith() or in
 * onFinished(), and finish() makes sure done() is called only once. Default timeouts are shared
 * process-wide and copied by each new operation.
 */
#include "manager/operations/httpgetoperation.h"

#include "manager/app/logging.h"
#include "manager/operations/filedownload.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What Qt may hold of an answer that has not been written out yet.
constexpr qint64 kReadBufferBytes = 1 << 20;

// Atomics, so defaults set on one thread are seen by operations constructed on any other.
// Operations that already exist keep the values they copied.
QAtomicInt g_connectTimeoutMs(HttpGetOperation::kDefaultTimeouts.connectMs);
QAtomicInt g_idleTimeoutMs(HttpGetOperation::kDefaultTimeouts.idleMs);
QAtomicInt g_totalTimeoutMs(HttpGetOperation::kDefaultTimeouts.totalMs);

// Only the body of a 2xx answer is the caller's file: an error page or the page of a redirect
// (a captive portal's, say) is not.
bool isContentStatus(int status)
{
    return status >= 200 && status < 300;
}

int statusOf(const QNetworkReply *reply)
{
    // A reply with no HTTP status reads as 0, which is neither content nor a redirect.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The answers whose Location is followed ("use proxy" and "not modified" are none).
bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString insecureRedirectText(const QUrl &from, const QUrl &to)
{
    return QStringLiteral("The answer from %1 redirects to %2, which is no https address").arg(from.toString(), to.toString());
}

bool isWebAddress(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

} // namespace

HttpGetOperation::HttpGetOperation(const QUrl &url, QFileDevice *destination, bool verifyPeer, QObject *parent)
    : Operation(parent)
    , m_url(url)
    , m_destination(destination)
    , m_verifyPeer(verifyPeer)
    , m_timeouts(defaultTimeouts())
{
    // A destination is required: perform() takes its file name from it and storeBody() writes into
    // it.
    Q_ASSERT(destination);
    // m_timer runs the connect limit and then the idle limit. m_deadline bounds the whole
    // transfer, redirects included.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpGetOperation::onTimeout);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpGetOperation::onDeadline);
}

HttpGetOperation::~HttpGetOperation()
{
    // A reply still running when exec() timed out must not call back into a dead object.
    if (m_reply)
        m_reply->disconnect(this);
}

// Returns the old defaults so that a caller can put them back.
HttpGetOperation::Timeouts HttpGetOperation::setDefaultTimeouts(Timeouts timeouts)
{
    const Timeouts previous = defaultTimeouts();
    g_connectTimeoutMs.storeRelaxed(timeouts.connectMs);
    g_idleTimeoutMs.storeRelaxed(timeouts.idleMs);
    g_totalTimeoutMs.storeRelaxed(timeouts.totalMs);
    return previous;
}

HttpGetOperation::Timeouts HttpGetOperation::defaultTimeouts()
{
    return Timeouts{g_connectTimeoutMs.loadRelaxed(), g_idleTimeoutMs.loadRelaxed(), g_totalTimeoutMs.loadRelaxed()};
}

void HttpGetOperation::setTimeouts(Timeouts timeouts)
{
    m_timeouts = timeouts;
}

void HttpGetOperation::setMaximumSize(qint64 bytes)
{
    m_maximumSize = bytes;
}

QNetworkReply::NetworkError HttpGetOperation::networkError() const
{
    return m_networkError;
}

qint64 HttpGetOperation::received() const
{
    return m_received;
}

void HttpGetOperation::perform()
{
    // The platform's idea of "online" ignores loopback, which stays reachable without any
    // network (Qt's own request path makes the same exception).
    const QHostAddress host(m_url.host());
    // QHostAddress cannot parse a host name, so "localhost" is checked by name.
    const bool loopback = host.isLoopback() || m_url.host() == QLatin1String("localhost");
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const bool offline = !loopback && m_network.networkAccessible() == QNetworkAccessManager::NotAccessible;
    QT_WARNING_POP
    if (!m_url.isValid() || offline) {
        // An invalid address or a missing network fails at once, with no error text set.
        finish(Failure);
        return;
    }
    if (!isWebAddress(m_url)) {
        setErrorText(QStringLiteral("%1 is no web address").arg(m_url.toString()));
        qCWarning(managerLogCategory) << "HttpGetOperation error: " << errorText();
        finish(Failure);
        return;
    }

    const QString target = m_destination->fileName();
    // The part file is named after the destination plus ".XXXXXX.part", shortened if needed.
    // Beside a download file this yields a name that removeDeadDownloads also recognises.
    m_part.reset(new QTemporaryFile(pathBeside(target, QStringLiteral(".XXXXXX.part"))));
    // An empty name fails before any part file is opened.
    if (target.isEmpty() || !m_part->open()) {
        m_storageFailed = true;
        setErrorText(QStringLiteral("Can't open %1 for writing: %2").arg(target, m_part->errorString()));
        qCWarning(managerLogCategory) << "HttpGetOperation error: " << errorText();
        m_part.reset();
        finish(Failure);
        return;
    }

    // The deadline starts once, here; request() does not restart it for each redirect.
    m_deadline.start(m_timeouts.totalMs);
    request(m_url);
}

void HttpGetOperation::request(const QUrl &url)
{
    QNetworkRequest request(url);
    // Redirects are followed here (followRedirect), each by a request of its own. Qt's own
    // following cuts the links that clean up its network thread's work, and a transfer ended
    // at the wrong moment then left that work behind for good.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_verifyPeer) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
    }

    m_reply = m_network.get(request);
    if (m_reply->error() != QNetworkReply::NoError) {
        m_deadline.stop();
        setErrorText(m_reply->errorString());
        qCWarning(managerLogCategory) << "Network request failed:" << errorText();
        m_part.reset();
        finish(Failure);
        return;
    }
    // Qt holds at most 1 MiB of unread body and reads no further until onReadyRead() takes it out.
    m_reply->setReadBufferSize(kReadBufferBytes);

    // Progress is logged about every tenth of the body, counted anew for each request.
    m_progressMark = 0.1f;
    qCDebug(managerLogCategory) << "HttpGetOperation started on " << url.toString();
    // Headers have arrived, so the timer switches from the connect limit to the idle limit. An
    // announced length above the limit aborts before any byte is stored, but only for a content
    // answer, since other bodies are never stored.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        m_answerStarted = true;
        m_timer.start(m_timeouts.idleMs);
        m_httpStatus = statusOf(m_reply);
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (m_maximumSize > 0 && announced > m_maximumSize && isContentStatus(m_httpStatus))
            abortWith(QNetworkReply::UnknownContentError,
                      QStringLiteral("The answer from %1 announces %2 bytes, more than the %3 expected")
                          .arg(m_url.toString()).arg(announced).arg(m_maximumSize));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpGetOperation::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpGetOperation::onFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpGetOperation::onProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &HttpGetOperation::onError);
    connect(m_reply, &QNetworkReply::sslErrors, this, &HttpGetOperation::onSslErrors);
    // The answer has not started yet, so the first limit is the connect limit.
    m_answerStarted = false;
    m_timer.start(m_timeouts.connectMs);
}

void HttpGetOperation::onReadyRead()
{
    if (m_aborted || !m_reply)
        return;
    m_answerStarted = true;
    m_timer.start(m_timeouts.idleMs);
    // Non-2xx bodies are read and dropped, so the limited read buffer keeps draining.
    const QByteArray piece = m_reply->readAll();
    if (!isContentStatus(statusOf(m_reply)) || piece.isEmpty())
        return;
    // The count is raised before the write so an oversized answer is stopped at the first piece
    // past the limit.
    m_received += piece.size();
    if (m_maximumSize > 0 && m_received > m_maximumSize) {
        abortWith(QNetworkReply::UnknownContentError,
                  QStringLiteral("The answer from %1 is longer than the %2 bytes expected")
                      .arg(m_url.toString()).arg(m_maximumSize));
        return;
    }
    // A short write means the disk failed, not the transfer.
    if (m_part->write(piece) != piece.size()) {
        m_storageFailed = true;
        abortWith(QNetworkReply::UnknownContentError,
                  QStringLiteral("Can't write %1: %2").arg(m_destination->fileName(), m_part->errorString()));
    }
}

void HttpGetOperation::onFinished()
{
    m_timer.stop();
    // abortWith() has already ended the operation.
    if (m_aborted)
        return;
    m_httpStatus = statusOf(m_reply);
    if (m_reply->error() == QNetworkReply::NoError && isFollowedRedirect(m_httpStatus)) {
        // The old reply is replaced, and the deadline keeps running.
        followRedirect(); // the overall time limit runs on
        return;
    }
    m_deadline.stop();
    if (m_reply->error() != QNetworkReply::NoError) {
        m_networkError = m_reply->error();
        QString text = m_reply->errorString();
        // The TLS problems collected by onSslErrors() explain a failed handshake.
        if (!m_tlsProblems.isEmpty())
            text += QStringLiteral(" (%1)").arg(m_tlsProblems.join(QStringLiteral("; ")));
        setErrorText(text);
        qCWarning(managerLogCategory) << "HttpGetOperation error: " << errorText();
        m_part.reset();
        finish(Failure);
        return;
    }
    if (!isContentStatus(m_httpStatus)) {
        // An answer that is neither content nor an error Qt reports: a redirect not followed, a
        // "not modified" to a request that asked for no such thing.
        m_networkError = QNetworkReply::ProtocolInvalidOperationError;
        setErrorText(QStringLiteral("The answer from %1 is HTTP %2 %3, not content")
                         .arg(m_url.toString())
                         .arg(m_httpStatus)
                         .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        qCWarning(managerLogCategory) << "HttpGetOperation error: " << errorText();
        m_part.reset();
        finish(Failure);
        return;
    }
    // Takes any bytes that arrived along with finished(). That call can abort (limit or write
    // failure) and re-arms the idle timer, hence the stop and the check that follow.
    onReadyRead();
    m_timer.stop();
    if (m_aborted)
        return;
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A body announced as 1000 bytes that stops after 600 fails with "ended after 600 of its 1000
    // bytes". An answer without a Content-Length is accepted at any non-zero size.
    if (m_received == 0) {
        setErrorText(QStringLiteral("The answer from %1 is empty").arg(m_url.toString()));
    } else if (announced.isValid() && announced.toLongLong() != m_received) {
        setErrorText(QStringLiteral("The answer from %1 ended after %2 of its %3 bytes")
                         .arg(m_url.toString()).arg(m_received).arg(announced.toLongLong()));
    } else if (storeBody()) {
        qCDebug(managerLogCategory) << "HttpGetOperation succeeded, result written to " << m_destination->fileName();
        finish(Success);
        return;
    } else {
        m_storageFailed = true;
    }
    // Reached only by the failures above it: an empty or short body, or a body that could not be
    // stored.
    m_networkError = QNetworkReply::UnknownContentError;
    qCWarning(managerLogCategory) << "HttpGetOperation error: " << errorText();
    m_part.reset();
    finish(Failure);
}

void HttpGetOperation::onError(QNetworkReply::NetworkError code)
{
    // The reply ends right after its error; onFinished() reports the failure once.
    if (m_aborted)
        return;
    // Only the error is recorded here; onFinished() adds the TLS problems and ends the operation.
    m_networkError = code;
    setErrorText(m_reply->errorString());
}

void HttpGetOperation::followRedirect()
{
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty()) {
        abortWith(QNetworkReply::ProtocolInvalidOperationError,
                  QStringLiteral("The answer from %1 is HTTP %2 without a Location").arg(m_url.toString()).arg(m_httpStatus));
        return;
    }
    const QUrl target = m_reply->url().resolved(QUrl(QString::fromUtf8(location)));
    if (target.scheme() != QLatin1String("https")) {
        abortWith(QNetworkReply::InsecureRedirectError, insecureRedirectText(m_url, target));
        return;
    }
    // m_redirects counts the hops already followed, so a server may redirect kMaxRedirects times
    // and the next redirect fails.
    if (m_redirects == kMaxRedirects) {
        abortWith(QNetworkReply::TooManyRedirectsError,
                  QStringLiteral("The answer from %1 still redirects after %2 redirects").arg(m_url.toString()).arg(kMaxRedirects));
        return;
    }
    ++m_redirects;
    qCDebug(managerLogCategory) << "HttpGetOperation redirected from" << m_reply->url().toString() << "to" << target.toString();
    // The old reply is cut off before it is deleted, so none of its late signals reaches handlers
    // that now read the new m_reply.
    m_reply->disconnect(this);
    m_reply->deleteLater();
    request(target);
}

void HttpGetOperation::onSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        // Collected only to explain a failure; whether the connection goes on is left to Qt and to
        // the peer verify mode set in request().
        m_tlsProblems << error.errorString();
        qCWarning(managerLogCategory) << "HttpGetOperation TLS error on" << m_url.toString() << ":" << error.errorString();
    }
}

void HttpGetOperation::onProgress(qint64 received, qint64 total)
{
    // m_reply is the current hop, so a redirect's own progress is skipped.
    if (isFollowedRedirect(statusOf(m_reply)))
        return; // the page of a redirect is no part of the transfer
    // An unknown total (-1) gives negative fractions and a total of 0 an infinite one; both
    // are passed on as they are.
    const float fraction = float(double(received) / double(total));
    // Half of a 1000-byte body gives 0.5.
    reportProgress(fraction);
    // The mark moves by only one tenth per call, so after a jump each later call logs until it
    // catches up.
    if (fraction >= m_progressMark) {
        m_progressMark += 0.1f;
        qCDebug(managerLogCategory) << "  downloading" << fraction << received;
    }
}

void HttpGetOperation::onTimeout()
{
    // The message names the limit that applied: idle once any answer came, connect before that.
    if (m_answerStarted)
        abortWith(QNetworkReply::TimeoutError, QStringLiteral("The transfer from %1 stalled: nothing arrived for %2 ms")
                                                   .arg(m_url.toString()).arg(m_timeouts.idleMs));
    else
        abortWith(QNetworkReply::TimeoutError, QStringLiteral("No answer from %1 within %2 ms")
                                                   .arg(m_url.toString()).arg(m_timeouts.connectMs));
}

void HttpGetOperation::onDeadline()
{
    abortWith(QNetworkReply::TimeoutError, QStringLiteral("The transfer from %1 took longer than %2 ms (%3 bytes arrived)")
                                               .arg(m_url.toString()).arg(m_timeouts.totalMs).arg(m_received));
}

void HttpGetOperation::abortWith(QNetworkReply::NetworkError code, const QString &text)
{
    // Only the first stop counts, and a finished operation is never aborted.
    if (m_aborted || m_finished)
        return;
    m_aborted = true;
    m_timer.stop();
    m_deadline.stop();
    m_networkError = code;
    setErrorText(text);
    qCWarning(managerLogCategory) << "HttpGetOperation error: " << text;
    // Disconnected first, so that abort() emits nothing back into this object.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // Destroying the part file removes it from disk.
    m_part.reset();
    finish(Failure);
}

bool HttpGetOperation::storeBody()
{
    const QString target = m_destination->fileName();
    // Nothing is moved or copied until the whole body is on disk.
    if (!m_part->flush()) {
        setErrorText(QStringLiteral("Can't write %1: %2").arg(target, m_part->errorString()));
        return false;
    }
    // Closed so that the rename or the reopen below works on a released file.
    if (m_destination->isOpen())
        m_destination->close();

    // A plain file (or none yet) is replaced whole, so that no reader ever sees half of it. A
    // temporary file keeps its own descriptor and a device is no file to replace: they take the
    // bytes through the caller's device.
    const QFileInfo existing(target);
    if (!qobject_cast<QTemporaryFile *>(m_destination) && (!existing.exists() || existing.isFile())) {
        m_part->close();
        // std::rename is used because QFile::rename refuses an existing target.
        if (std::rename(QFile::encodeName(m_part->fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
            setErrorText(QStringLiteral("Can't write %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        // The part's name no longer exists, so destroying the object must not try to remove it.
        m_part->setAutoRemove(false);
        return true;
    }
    // Truncates the destination and copies from the start of the part file.
    bool written = m_destination->open(QIODevice::WriteOnly | QIODevice::Truncate) && m_part->seek(0);
    if (written && m_destination->size() > 0) // a reopened temporary file keeps its old content
        written = m_destination->resize(0);
    // An empty chunk before the end counts as a failure and ends the loop.
    while (written && !m_part->atEnd()) {
        const QByteArray chunk = m_part->read(kReadBufferBytes);
        written = !chunk.isEmpty() && m_destination->write(chunk) == chunk.size();
    }
    written = written && m_destination->flush();
    const QString reason = m_destination->errorString();
    m_destination->close();
    if (!written)
        setErrorText(QStringLiteral("Can't write %1: %2").arg(target, reason));
    return written;
}

void HttpGetOperation::finish(int code)
{
    // A second call is ignored, so done() is emitted only once.
    if (m_finished)
        return;
    m_finished = true;
    done(code);
}
