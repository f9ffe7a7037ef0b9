#include "manager/ui/messageview.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/resources/resources.h"
#include "manager/ui/messagepagepolicy.h"
#include "manager/ui/messageviewpage.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

// The web engine types the "qrc" pages through the system's MIME database, which Qt finds in the
// XDG data folders: a process whose XDG_DATA_DIRS leaves out the system's folders would get
// untyped, blank pages. The folders the XDG rules name by default are added behind the given
// ones, so that every folder of the environment keeps its place and meaning.
void reachSystemMimeDatabase()
{
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (QFileInfo::exists(folder + QStringLiteral("/mime/mime.cache")))
            return;
    }
    QByteArray folders = qgetenv("XDG_DATA_DIRS");
    for (const QByteArray &fallback : {QByteArrayLiteral("/usr/local/share"), QByteArrayLiteral("/usr/share")}) {
        if (!folders.split(':').contains(fallback))
            folders += (folders.isEmpty() ? QByteArray() : QByteArrayLiteral(":")) + fallback;
    }
    qputenv("XDG_DATA_DIRS", folders);
}

// The engine's switches are read once, when it starts: set before any web view exists.
QWidget *beforeTheEngineStarts(QWidget *parent)
{
    keepPeerConnectionsOffTheNetwork();
    return parent;
}

} // namespace

MessageView::MessageView(QWidget *parent)
    : QWebEngineView(beforeTheEngineStarts(parent))
    , m_catalogUrl(AppEnvironment::messagesUrl())
    , m_profile(new QWebEngineProfile) // no storage name: kept in memory only
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setPolicyScript();
    replacePage();
    setAttribute(Qt::WA_Hover);

    m_rotationTimer.setSingleShot(true);
    m_rotationTimer.setInterval(kRotationIntervalMs);
    connect(&m_rotationTimer, &QTimer::timeout, this, &MessageView::rotationTick);
    m_watchdog.setInterval(kProbeIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &MessageView::probe);
    m_watchdog.start();

    reachSystemMimeDatabase();
    // The built-in pages must be there before the first one is shown; registering a bundle
    // again changes nothing.
    registerMessagePagesBundle();
    registerInstallPageBundle();

    setMessages({startPage()});
}

MessageView::~MessageView()
{
    // Every page goes before the profile it was made in.
    ++m_pageGeneration;
    delete m_page;
    m_page = nullptr;
    delete m_profile;
}

void MessageView::setCatalogUrl(const QUrl &url)
{
    m_catalogUrl = url;
    setPolicyScript();
    m_page->setReach({m_shownRoot, m_catalogUrl});
}

void MessageView::setPolicyScript()
{
    QWebEngineScript policy;
    policy.setName(QStringLiteral("policy"));
    policy.setInjectionPoint(QWebEngineScript::DocumentCreation);
    policy.setWorldId(QWebEngineScript::MainWorld);
    policy.setRunsOnSubFrames(true);
    policy.setSourceCode(messagePagePolicyScript(m_catalogUrl));
    for (const QWebEngineScript &earlier : m_profile->scripts()->findScripts(policy.name()))
        m_profile->scripts()->remove(earlier);
    m_profile->scripts()->insert(policy);
}

void MessageView::replacePage()
{
    ++m_pageGeneration;
    m_probeSent.invalidate();
    MessageViewPage *previous = m_page;
    m_page = new MessageViewPage(m_profile);
    m_rendererStarted = false;
    // A new document owes no answer for the one before (whose renderer may be gone).
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        ++m_pageGeneration;
        m_probeSent.invalidate();
    });
    setPage(m_page);
    delete previous;
}

void MessageView::load(const QString &root)
{
    m_shownRoot = m_stoppedRoots.contains(root) ? startPage() : root;
    m_page->setReach({m_shownRoot, m_catalogUrl});
    setUrl(pageUrl(m_shownRoot));
}

void MessageView::probe()
{
    // Counted in ticks rather than read off the clock: after this thread was busy itself, the
    // answer that waited meanwhile is taken before the tick after next.
    if (m_probeSent.isValid()) {
        // A renderer that is still starting owes no answer: on a busy machine its start alone
        // can take longer than a page is given. Once the page's renderer has run, its silence
        // counts (it may have hung or gone).
        if (!m_rendererStarted)
            m_rendererStarted = m_page->renderProcessPid() != 0;
        if (!m_rendererStarted)
            return;
        if (++m_unansweredTicks >= kUnresponsiveMs / kProbeIntervalMs)
            stopUnresponsivePage();
        return;
    }
    ask();
}

void MessageView::ask()
{
    m_unansweredTicks = 0;
    m_probeSent.start();
    const int generation = m_pageGeneration, question = ++m_questionsAsked;
    m_page->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [this, generation, question](const QVariant &) {
        if (generation != m_pageGeneration)
            return;
        m_probeSent.invalidate();
        if (m_rotationDueAfter >= 0 && question > m_rotationDueAfter) {
            m_rotationDueAfter = -1;
            rotate();
        }
    });
}

void MessageView::rotationTick()
{
    if (!m_rotationAllowed) {
        rotate();
        return;
    }
    m_rotationDueAfter = m_questionsAsked;
    if (!m_probeSent.isValid())
        ask();
}

void MessageView::stopUnresponsivePage()
{
    qCWarning(managerLogCategory) << "message page" << m_shownRoot << "gave no sign of life for"
                                  << m_probeSent.elapsed() << "ms: stopped";
    m_stoppedRoots.insert(m_shownRoot);
    replacePage();
    load(m_shownRoot);
    emit messageStopped(m_current);
}

bool MessageView::event(QEvent *event)
{
    // The engine draws into a child widget of its own, which receives the user's input.
    if (event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool MessageView::eventFilter(QObject *watched, QEvent *event)
{
    bool activation = event->type() == QEvent::MouseButtonRelease;
    if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        activation = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    }
    if (activation)
        m_page->noteUserActivation();
    return QWebEngineView::eventFilter(watched, event);
}

void MessageView::setMessages(const QStringList &pages)
{
    m_pages = pages;
    if (!m_pages.isEmpty())
        setCurrentMessage(0);
    if (m_pages.size() > 1 && !m_rotationTimer.isActive())
        m_rotationTimer.start();
}

QStringList MessageView::messages() const
{
    return m_pages;
}

int MessageView::currentMessage() const
{
    return m_current;
}

bool MessageView::isRotationAllowed() const
{
    return m_rotationAllowed;
}

bool MessageView::isRotationPending() const
{
    return m_rotationTimer.isActive() || m_rotationDueAfter >= 0;
}

int MessageView::msUntilRotation() const
{
    return m_rotationDueAfter >= 0 ? 0 : m_rotationTimer.remainingTime();
}

QString MessageView::startPage()
{
    return AppEnvironment::isManagerIdentity() ? QStringLiteral(":/solvane_message/") : QStringLiteral(":/default_message/");
}

QUrl MessageView::pageUrl(const QString &root)
{
    return QUrl(QStringLiteral("qrc") + root + QStringLiteral("index.html"));
}

void MessageView::nextMessage()
{
    if (!m_pages.isEmpty())
        setCurrentMessage((m_current + 1) % m_pages.size());
}

void MessageView::previousMessage()
{
    if (m_pages.isEmpty())
        return;
    int index = m_current - 1;
    if (index < 0)
        index += m_pages.size();
    setCurrentMessage(index);
}

void MessageView::setCurrentMessage(int index)
{
    if (m_pages.isEmpty())
        return;
    m_current = qBound(0, index, m_pages.size() - 1);
    load(m_pages.at(m_current));
    emit currentMessageChanged(m_current);
}

void MessageView::rotate()
{
    m_rotationDueAfter = -1;
    if (m_rotationAllowed && !m_pages.isEmpty())
        setCurrentMessage((m_current + 1) % m_pages.size());
    // Restarting keeps a single tick pending also when rotate is called from outside the timer.
    m_rotationTimer.start();
}

void MessageView::enterEvent(QEvent *event)
{
    m_rotationAllowed = false;
    QWebEngineView::enterEvent(event);
}

void MessageView::leaveEvent(QEvent *event)
{
    m_rotationAllowed = true;
    QWebEngineView::leaveEvent(event);
}
