// The update-check component: process-wide state, the update thread's worker, the feed format
// and the C interface. See sparkle.h.

#include "sys/sparkle/sparkle.h"

#include "sys/sparkle/sparkle_p.h"
#include "sys/sparkle/updatedialog.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <atomic>

// Category "sparkle": found updates and declines are logged as info, failed checks and skipped
// feed items as warnings.
Q_LOGGING_CATEGORY(sparkleLog, "sparkle")

namespace {

// One day, 86,400,000 ms, which still fits in the int that QTimer takes.
const int kAutomaticIntervalMs = 24 * 60 * 60 * 1000;
// Qt aborts a transfer when no data arrives for this long; a trickle of bytes keeps resetting it,
// which is why the overall deadline exists as well.
const int kTransferTimeoutMs = 30000;
// 1 MiB; a feed that grows past this, or announces a larger size, is aborted during the download.
const qint64 kMaxAppcastBytes = 1024 * 1024;
// Dynamic properties set on a reply just before it is aborted, so onReplyFinished can tell these
// aborts apart from other network errors.
const char kTooLargeProperty[] = "appcastTooLarge";
const char kTooSlowProperty[] = "appcastTooSlow";
// The longest a check may take from its request to the feed's last byte: a server that sends a
// byte now and then never trips the transfer timeout.
std::atomic<int> g_checkDeadlineMs{60000};

// Everything the component keeps. The feed address, the last result and the count are shared
// with the update thread under the mutex; the callbacks and the generation are atomics; the
// thread, the worker and the dialog are touched on the GUI thread only.
struct Component {
    // Guards appcastUrl, last, finishedChecks and automatic.
    QMutex mutex;
    QString appcastUrl;
    sparkle::CheckResult last;
    int finishedChecks = 0;
    // Kept across cleanup so that a later init switches automatic checks on again in its new
    // worker.
    bool automatic = false;

    // Atomic so that the GUI thread can replace a callback while the update thread loads and calls
    // it.
    std::atomic<win_sparkle_did_find_update_callback_t> foundCallback{nullptr};
    std::atomic<win_sparkle_update_cancelled_callback_t> cancelledCallback{nullptr};
    std::atomic<win_sparkle_did_not_find_update_callback_t> notFoundCallback{nullptr};
    // Grows with every init and cleanup; a dialog request of an earlier generation is dropped.
    std::atomic<int> generation{0};

    // Set by init and cleared by cleanup; non-null means the component is running.
    QThread* thread = nullptr;
    UpdateWorker* worker = nullptr;
    // QPointer turns null if the dialog is deleted, and dialog() then makes a new one.
    QPointer<UpdateDialog> dialog;
};

Component& component() {
    // Built on the first call; C++ initialises a function-local static only once, even when first
    // calls overlap.
    static Component instance;
    return instance;
}

QSslConfiguration sslConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString extra = qEnvironmentVariable("SOLVANE_UPDATE_CA_FILE");
    if (!extra.isEmpty())
        configuration.setCaCertificates(configuration.caCertificates() + QSslCertificate::fromPath(extra));
    return configuration;
}

sparkle::CheckResult failure(const QString& error) {
    sparkle::CheckResult result;
    result.status = sparkle::CheckResult::Failed;
    result.error = error;
    return result;
}

// GUI thread: the dialog, made on first use. Declining an update reaches the worker, which
// calls the cancelled callback on the update thread.
UpdateDialog* dialog() {
    Component& c = component();
    if (!c.dialog) {
        c.dialog = new UpdateDialog;
        // Closing only hides the dialog so it can be reused; cleanup is what deletes it.
        c.dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        // This lambda runs on the GUI thread; the queued call makes userDeclined run on the
        // worker's own thread.
        QObject::connect(c.dialog.data(), &UpdateDialog::updateDeclined, [] {
            if (component().worker)
                QMetaObject::invokeMethod(component().worker, "userDeclined", Qt::QueuedConnection);
        });
    }
    return c.dialog;
}

// The dialog needs a QApplication; under a plain QCoreApplication checks still run and report, but
// show nothing.
bool hasWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// --- Update thread ---------------------------------------------------------------------------

void UpdateWorker::check(bool withUi) {
    QString address;
    {
        QMutexLocker lock(&component().mutex);
        address = component().appcastUrl;
    }
    // StrictMode refuses malformed text; an empty or relative address has no host and is refused
    // by the next test.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        report(failure(QStringLiteral("No valid appcast address is set (\"%1\").").arg(address)), withUi);
        return;
    }
    // Made on first use, inside check, so it is created on the update thread with the worker as
    // its parent.
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(sslConfiguration());
    QNetworkReply* reply = network_->get(request);
    // The reply is the context, so the connection ends with it; total is -1 when the size is
    // unknown, and then only the bytes received count.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxAppcastBytes || total > kMaxAppcastBytes) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });
    // Parented to the reply, so the timer goes with it; it covers the whole transfer from the
    // request on.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kTooSlowProperty, true);
        reply->abort();
    });
    deadline->start(g_checkDeadlineMs.load());
    // withUi travels with the reply, so only a user-started check sends every outcome to the
    // dialog.
    connect(reply, &QNetworkReply::finished, this, [this, reply, withUi] { onReplyFinished(reply, withUi); });
}

void UpdateWorker::onReplyFinished(QNetworkReply* reply, bool withUi) {
    // deleteLater because the reply is still emitting finished when this runs.
    reply->deleteLater();
    if (!network_)
        return;  // shutting down
    const QString address = reply->url().toString();
    sparkle::CheckResult result;
    // The properties are tested before error(), since an abort only shows up there as a cancelled
    // operation and would hide its reason.
    if (reply->property(kTooSlowProperty).toBool()) {
        result = failure(QStringLiteral("The appcast at %1 did not arrive within %2 ms.").arg(address).arg(g_checkDeadlineMs.load()));
    } else if (reply->property(kTooLargeProperty).toBool()) {
        result = failure(QStringLiteral("The appcast at %1 is larger than %2 bytes.").arg(address).arg(kMaxAppcastBytes));
    } else if (reply->error() != QNetworkReply::NoError) {
        result = failure(QStringLiteral("Can't read the appcast at %1: %2").arg(address, reply->errorString()));
    } else {
        // The running version is the one set on QCoreApplication; a usable feed that fails here
        // gets the address put in front of its message.
        result = sparkle::evaluateAppcast(reply->readAll(), QCoreApplication::applicationVersion());
        if (result.status == sparkle::CheckResult::Failed)
            result.error = QStringLiteral("The appcast at %1 can't be used: %2").arg(address, result.error);
    }
    report(result, withUi);
}

void UpdateWorker::report(const sparkle::CheckResult& result, bool withUi) {
    if (result.status == sparkle::CheckResult::UpdateFound) {
        qCInfo(sparkleLog) << "update found:" << result.version;
        if (auto callback = component().foundCallback.load())
            callback();
    } else {
        if (result.status == sparkle::CheckResult::Failed)
            qCWarning(sparkleLog).noquote() << result.error;
        if (auto callback = component().notFoundCallback.load())
            callback();
    }
    // An automatic check shows the dialog only when it finds an update; a user-started check
    // always shows it.
    if (withUi || result.status == sparkle::CheckResult::UpdateFound) {
        // Taken from the worker now, so a request still queued after cleanup or a new init finds a
        // different generation and is dropped.
        const int generation = generation_;
        // Queued to the application object, so the lambda runs on the GUI thread, where the dialog
        // lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [generation, result] {
                if (generation != component().generation.load() || !hasWidgets())
                    return;
                dialog()->showResult(result);
            },
            Qt::QueuedConnection);
    }
    // Counted last, so that whoever waits on the count finds the dialog request queued.
    QMutexLocker lock(&component().mutex);
    component().last = result;
    ++component().finishedChecks;
}

void UpdateWorker::setAutomatic(bool on) {
    // Switching off only stops the timer; a check already running still finishes and reports.
    if (!on) {
        if (automaticTimer_)
            automaticTimer_->stop();
        return;
    }
    if (!automaticTimer_) {
        automaticTimer_ = new QTimer(this);
        automaticTimer_->setInterval(kAutomaticIntervalMs);
        connect(automaticTimer_, &QTimer::timeout, this, [this] { check(false); });
    }
    // Switching on while the timer runs does nothing, so repeated calls do not start extra checks.
    if (!automaticTimer_->isActive()) {
        automaticTimer_->start();
        check(false);
    }
}

void UpdateWorker::userDeclined() {
    qCInfo(sparkleLog) << "update declined";
    if (auto callback = component().cancelledCallback.load())
        callback();
}

void UpdateWorker::shutdown() {
    delete automaticTimer_;
    automaticTimer_ = nullptr;
    QNetworkAccessManager* network = network_;
    // Cleared before the delete: deleting the manager aborts its replies, and their finished
    // handlers then see null and return.
    network_ = nullptr;  // replies aborted from here on report nothing
    delete network;
}

// --- Feed format -----------------------------------------------------------------------------

namespace sparkle {

int compareVersions(const QString& left, const QString& right, bool* ok) {
    // Yields four numbers; *valid turns false for more than four parts or for any part that is
    // empty or not all digits.
    const auto fields = [](const QString& text, bool* valid) {
        QList<uint> numbers;
        const QStringList parts = text.trimmed().split(QLatin1Char('.'));
        *valid = !parts.isEmpty() && parts.size() <= 4;
        for (const QString& part : parts) {
            // Both tests must pass: the loop admits only 0-9, and toUInt fails on numbers too
            // large for uint.
            bool digits = !part.isEmpty();
            for (const QChar ch : part)
                digits = digits && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
            bool converted = false;
            const uint value = part.toUInt(&converted, 10);
            *valid = *valid && digits && converted;
            numbers.append(value);
        }
        while (numbers.size() < 4)
            numbers.append(0);
        return numbers;
    };
    bool leftValid = false;
    bool rightValid = false;
    const QList<uint> a = fields(left, &leftValid);
    const QList<uint> b = fields(right, &rightValid);
    if (ok)
        *ok = leftValid && rightValid;
    // Invalid text compares as equal, so callers must read *ok to tell it from a real tie.
    if (!leftValid || !rightValid)
        return 0;
    // Example: "1.10" against "1.9.5" gives 1,10,0,0 and 1,9,5,0; the second field differs with 10
    // above 9, so the answer is 1.
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

CheckResult evaluateAppcast(const QByteArray& document, const QString& currentVersion) {
    // Blank input gets its own message before the XML reader sees it.
    if (document.trimmed().isEmpty())
        return failure(QStringLiteral("the document is empty"));
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement()) {
        if (xml.hasError())
            return failure(QStringLiteral("not well-formed XML: %1 (line %2, column %3)")
                               .arg(xml.errorString())
                               .arg(xml.lineNumber())
                               .arg(xml.columnNumber()));
        return failure(QStringLiteral("the document has no element"));
    }
    if (xml.name() != QLatin1String("rss"))
        return failure(QStringLiteral("the root element is <%1>, not <rss>").arg(xml.name().toString()));

    bool hasChannel = false;
    QString itemError;
    CheckResult newest;
    int items = 0;
    // Children of <rss> other than <channel> are skipped whole; when there are several channels,
    // the items of all of them compete.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        hasChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("item")) {
                xml.skipCurrentElement();
                continue;
            }
            ++items;
            const qint64 line = xml.lineNumber();
            CheckResult item;
            // The four known fields are read as text and everything else is skipped; both leave
            // the reader after the child's end element, so the loop goes on to the next sibling.
            while (xml.readNextStartElement()) {
                const QStringRef name = xml.name();
                if (name == QLatin1String("version"))
                    item.version = xml.readElementText().trimmed();
                else if (name == QLatin1String("title"))
                    item.title = xml.readElementText().trimmed();
                else if (name == QLatin1String("link"))
                    item.link = xml.readElementText().trimmed();
                else if (name == QLatin1String("description"))
                    item.description = xml.readElementText().trimmed();
                else
                    xml.skipCurrentElement();
            }
            bool valid = false;
            // Comparing the version with itself only tests its validity; the order it returns is
            // thrown away.
            compareVersions(item.version, item.version, &valid);
            if (!valid) {
                // One item the feed got wrong says nothing of the others.
                const QString problem = QStringLiteral("item %1 (line %2) has no valid <version> (\"%3\")")
                                            .arg(items)
                                            .arg(line)
                                            .arg(item.version);
                qCWarning(sparkleLog).noquote() << "appcast:" << problem << "- skipped";
                if (itemError.isEmpty())
                    itemError = problem;
                continue;
            }
            // Only a strictly greater version replaces the newest, so among equal versions the
            // first item wins.
            if (newest.version.isEmpty() || compareVersions(item.version, newest.version) > 0)
                newest = item;
        }
    }
    if (xml.hasError())
        return failure(QStringLiteral("not well-formed XML: %1 (line %2, column %3)")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber())
                           .arg(xml.columnNumber()));
    if (!hasChannel)
        return failure(QStringLiteral("<rss> has no <channel>"));
    // Bad items fail the check only when no item is usable; with any good item they are logged and
    // ignored. A channel with no items leaves newest empty and falls through to UpToDate.
    if (!itemError.isEmpty() && newest.version.isEmpty())
        return failure(itemError); // no item could be read

    bool comparable = false;
    // Without a newest item the order is 0 and the running version is not examined.
    const int order = newest.version.isEmpty() ? 0 : compareVersions(newest.version, currentVersion, &comparable);
    if (!newest.version.isEmpty() && !comparable)
        return failure(QStringLiteral("the running version \"%1\" can't be compared").arg(currentVersion));
    newest.status = order > 0 ? CheckResult::UpdateFound : CheckResult::UpToDate;
    return newest;
}

CheckResult lastCheckResult() {
    QMutexLocker lock(&component().mutex);
    return component().last;
}

int setCheckDeadlineMs(int milliseconds) {
    // exchange answers the previous limit in one atomic step; check reads the limit when it starts
    // the timer, so the new value applies to checks started afterwards.
    return g_checkDeadlineMs.exchange(milliseconds);
}

int finishedCheckCount() {
    QMutexLocker lock(&component().mutex);
    return component().finishedChecks;
}

}  // namespace sparkle

// --- C interface (GUI thread) ------------------------------------------------------------------

extern "C" {

void win_sparkle_set_appcast_url(const char* url) {
    QMutexLocker lock(&component().mutex);
    // A null pointer clears the address; the next check then fails with the no-valid-address
    // message.
    component().appcastUrl = url ? QString::fromUtf8(url) : QString();
}

void win_sparkle_init() {
    Component& c = component();
    // Already running, or no application object to run the thread's events under: nothing is done.
    if (c.thread || !QCoreApplication::instance())
        return;
    const int generation = ++c.generation;
    c.thread = new QThread;
    c.thread->setObjectName(QStringLiteral("update thread"));
    c.worker = new UpdateWorker(generation);
    // The worker is moved before the thread starts, so its slots run on the update thread from the
    // first event on.
    c.worker->moveToThread(c.thread);
    c.thread->start();
    bool automatic = false;
    {
        QMutexLocker lock(&c.mutex);
        automatic = c.automatic;
    }
    // Automatic checks switched on before init are started now that a worker exists.
    if (automatic)
        QMetaObject::invokeMethod(c.worker, "setAutomatic", Qt::QueuedConnection, Q_ARG(bool, true));
}

void win_sparkle_set_did_find_update_callback(win_sparkle_did_find_update_callback_t callback) {
    component().foundCallback.store(callback);
}

void win_sparkle_set_update_cancelled_callback(win_sparkle_update_cancelled_callback_t callback) {
    component().cancelledCallback.store(callback);
}

void win_sparkle_set_did_not_find_update_callback(win_sparkle_did_not_find_update_callback_t callback) {
    component().notFoundCallback.store(callback);
}

void win_sparkle_set_automatic_check_for_updates(int state) {
    Component& c = component();
    {
        QMutexLocker lock(&c.mutex);
        // Stored even when nothing is running, so that init can start automatic checks later.
        c.automatic = state != 0;
    }
    if (c.worker)
        QMetaObject::invokeMethod(c.worker, "setAutomatic", Qt::QueuedConnection, Q_ARG(bool, state != 0));
}

void win_sparkle_check_update_with_ui() {
    Component& c = component();
    // Before init or after cleanup there is no worker, and the call does nothing.
    if (!c.worker)
        return;
    // The checking state shows at once; the result replaces it when the check reports.
    if (hasWidgets())
        dialog()->showChecking();
    QMetaObject::invokeMethod(c.worker, "check", Qt::QueuedConnection, Q_ARG(bool, true));
}

void win_sparkle_cleanup() {
    Component& c = component();
    if (!c.thread)
        return;
    // Bumped first, so that dialog requests this worker has already queued are dropped.
    ++c.generation;
    // Blocks until shutdown has run on the update thread, so the timer and network manager are
    // deleted on the thread that made them before the thread quits.
    QMetaObject::invokeMethod(c.worker, "shutdown", Qt::BlockingQueuedConnection);
    c.thread->quit();
    c.thread->wait();
    // After wait the update thread has stopped, so the worker can be deleted from the GUI thread.
    delete c.worker;
    delete c.thread;
    c.worker = nullptr;
    c.thread = nullptr;
    // Deleting a null pointer does nothing when no dialog was ever made.
    delete c.dialog.data();
}

}  // extern "C"
