#include "manager/ui/selfupdate.h"

#include "manager/app/logging.h"
#include "sys/sparkle/sparkle.h"

#include <QAtomicInt>
#include <QMutex>
#include <QPointer>

namespace {

// Set and cleared only by the component's callbacks; never reset by the manager, so it
// survives a stop and a new start.
QAtomicInt updateFound(0);

// Cleared by every start; set by a check that ends without a newer version.
QAtomicInt foundNothing(0);

struct NothingFoundHandler {
    QMutex mutex;
    QPointer<QObject> context;
    std::function<void()> handler;
};

NothingFoundHandler& nothingFoundHandler() {
    static NothingFoundHandler instance;
    return instance;
}

void onUpdateFound() {
    updateFound.storeRelaxed(1);
    foundNothing.storeRelaxed(0);
}
void onUpdateCancelled() { updateFound.storeRelaxed(0); }
// On the component's thread: the handler runs queued on its context's thread.
void onNothingFound() {
    foundNothing.storeRelaxed(1);
    NothingFoundHandler& registered = nothingFoundHandler();
    QMutexLocker lock(&registered.mutex);
    if (registered.context && registered.handler)
        QMetaObject::invokeMethod(registered.context, registered.handler, Qt::QueuedConnection);
}

}  // namespace

QUrl* startSelfUpdate(QUrl* kept, const QUrl& feed) {
    if (!kept)
        kept = new QUrl;
    *kept = feed;
    foundNothing.storeRelaxed(0);
    win_sparkle_set_appcast_url(kept->toString().toUtf8().constData());
    win_sparkle_set_did_not_find_update_callback(onNothingFound);
    win_sparkle_init();
    win_sparkle_set_update_cancelled_callback(onUpdateCancelled);
    win_sparkle_set_did_find_update_callback(onUpdateFound);
    win_sparkle_set_automatic_check_for_updates(1);
    qCDebug(managerLogCategory) << "SelfUpdate started on " << kept->toString();
    return kept;
}

void stopSelfUpdate(QUrl* kept) {
    win_sparkle_cleanup();
    qCDebug(managerLogCategory) << "SelfUpdate stopped";
    delete kept;
}

void checkForUpdateNow(QUrl* kept) {
    Q_UNUSED(kept)
    if (updateFound.loadRelaxed() == 0)
        win_sparkle_check_update_with_ui();
}

int selfUpdateFoundFlag() { return updateFound.loadRelaxed(); }

int selfUpdateFoundNothingFlag() { return foundNothing.loadRelaxed(); }

void setSelfUpdateNothingFoundHandler(QObject* context, std::function<void()> handler) {
    NothingFoundHandler& registered = nothingFoundHandler();
    QMutexLocker lock(&registered.mutex);
    registered.context = context;
    registered.handler = std::move(handler);
}
