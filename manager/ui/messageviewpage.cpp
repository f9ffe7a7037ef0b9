/*
 * Confines a web page to what its MessagePageReach allows. RequestGuard holds the reach under a
 * mutex and blocks each request the reach refuses, and the constructor turns off engine features
 * the page could otherwise use. acceptNavigationRequest keeps "qrc" navigation inside the reach,
 * and hands http, https and mailto links to the system browser only when a recent user activation
 * is taken. setReach should come before a load, since the guard checks against whatever reach it
 * holds at that moment.
 */
#include "manager/ui/messageviewpage.h"

#include "manager/app/logging.h"

#include <QDesktopServices>
#include <QMutex>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

// Sees every request of the page before it is sent, on the GUI thread; the reach is guarded all
// the same, the engine's threads being its own business.
class MessageViewPage::RequestGuard : public QWebEngineUrlRequestInterceptor
{
public:
    explicit RequestGuard(QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
    {
    }

    void setReach(const MessagePageReach &reach)
    {
        QMutexLocker lock(&m_mutex);
        m_reach = reach;
        // Restarting the count lets each new reach log its own first five refusals.
        m_refused = 0;
    }

    MessagePageReach reach() const
    {
        QMutexLocker lock(&m_mutex);
        return m_reach;
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        QMutexLocker lock(&m_mutex);
        if (m_reach.allows(info.requestUrl(), info.resourceType()))
            return;
        // Blocking here stops the request before it is sent; the page only sees it fail.
        info.block(true);
        // A page may try thousands of times: the first few are enough to tell what it does.
        if (++m_refused <= kLoggedRefusals)
            qCWarning(managerLogCategory) << "message page" << m_reach.root << "may not reach"
                                          << info.requestUrl().toString(QUrl::RemoveQuery);
    }

private:
    static constexpr int kLoggedRefusals = 5;
    mutable QMutex m_mutex;
    MessagePageReach m_reach;
    int m_refused = 0; // refusals logged since the reach was set
};

MessageViewPage::MessageViewPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_guard(new RequestGuard(this))
{
    // The page owns the guard as a child, so it lives exactly as long as the page.
    setUrlRequestInterceptor(m_guard);
    QWebEngineSettings *engine = settings();
    const QWebEngineSettings::WebAttribute shut[] = {
        QWebEngineSettings::LocalContentCanAccessFileUrls, QWebEngineSettings::LocalContentCanAccessRemoteUrls,
        QWebEngineSettings::JavascriptCanOpenWindows,      QWebEngineSettings::JavascriptCanAccessClipboard,
        QWebEngineSettings::JavascriptCanPaste,            QWebEngineSettings::PluginsEnabled,
        QWebEngineSettings::PdfViewerEnabled,              QWebEngineSettings::FullScreenSupportEnabled,
        QWebEngineSettings::ScreenCaptureEnabled,          QWebEngineSettings::AllowRunningInsecureContent,
        QWebEngineSettings::AllowGeolocationOnInsecureOrigins, QWebEngineSettings::AllowWindowActivationFromJavaScript,
        QWebEngineSettings::HyperlinkAuditingEnabled,      QWebEngineSettings::DnsPrefetchEnabled,
        QWebEngineSettings::WebGLEnabled,
    };
    for (const QWebEngineSettings::WebAttribute attribute : shut)
        engine->setAttribute(attribute, false);
    // WebRTC stays usable, but only on public network interfaces, so local addresses are not
    // exposed.
    engine->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    engine->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

MessageViewPage::~MessageViewPage() = default;

bool MessageViewPage::opensInBrowser(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void MessageViewPage::setReach(const MessagePageReach &reach)
{
    m_guard->setReach(reach);
}

MessagePageReach MessageViewPage::reach() const
{
    return m_guard->reach();
}

void MessageViewPage::noteUserActivation()
{
    m_activation.start();
}

bool MessageViewPage::takeUserActivation()
{
    // With a click at 0 ms, a link at 1500 ms gives true and one at 2500 ms gives false;
    // invalidating means a second link after the same click also gives false.
    const bool fresh = m_activation.isValid() && m_activation.elapsed() <= kClickValidMs;
    m_activation.invalidate();
    return fresh;
}

bool MessageViewPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool)
{
    // Inside the bundle the reach is asked without a resource type, unlike in interceptRequest.
    if (url.scheme() == QLatin1String("qrc")) {
        if (m_guard->reach().allows(url))
            return true;
        qCWarning(managerLogCategory) << "message page: refused to leave its bundle for" << url.toString();
        return false;
    }
    if (!opensInBrowser(url)) {
        qCWarning(managerLogCategory) << "message page: refused to open" << url.toString();
        return false;
    }
    // Because of the short-circuit, only link clicks use up a pending activation; redirects and
    // script navigations leave it in place.
    if (type == NavigationTypeLinkClicked && takeUserActivation()) {
        QDesktopServices::openUrl(url);
        // The page itself never follows the link; the browser opens it instead.
        return false;
    }
    qCWarning(managerLogCategory) << "message page: refused to open" << url.toString() << "without a click";
    return false;
}
