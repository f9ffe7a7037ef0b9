// MessageViewPage: the web page of the message view, kept to its own bundle. The pages come from
// bundles a server sends, so the page is treated as untrusted:
//   - every request it makes (documents, frames, images, scripts, XMLHttpRequest, fetch, beacons)
//     reaches only its own resource root ("qrc:" + root) and the message catalog's host (same
//     scheme, host and port); files of this computer, other bundles, the application's own
//     resources and every other host are refused before anything is sent (MessagePageReach; the
//     view's "qrc" scheme adds a content policy for what no request check sees);
//   - the engine's own doors are shut as well: no file access from local content, no windows,
//     clipboard, plug-ins, full screen, screen capture, DNS prefetch or hyperlink pings;
//   - a link to a web or mail address opens the system's browser only when the user has just
//     clicked (or pressed a key) in the view, once per click: frames, timers, redirects and
//     scripts never open it on their own. Every other navigation that leaves the root is
//     refused.
#pragma once

#include "manager/ui/messagepagepolicy.h"

#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineProfile;

class MessageViewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // How long after a user's click a link may still open the browser.
    static constexpr int kClickValidMs = 2000;

    MessageViewPage(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~MessageViewPage() override;

    // The schemes that the system's browser is asked to open: "http", "https", "mailto".
    static bool opensInBrowser(const QUrl &url);

    // What the page may reach from now on; set before its page is loaded.
    void setReach(const MessagePageReach &reach);
    MessagePageReach reach() const;

    // The user clicked or pressed a key in the view: the next link may open the browser.
    void noteUserActivation();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    class RequestGuard;
    // True once, for a link navigation that follows a user's activation closely.
    bool takeUserActivation();

    RequestGuard *m_guard;        // child; sees every request of the page
    QElapsedTimer m_activation;   // since the last user activation; invalid when none is pending
};
