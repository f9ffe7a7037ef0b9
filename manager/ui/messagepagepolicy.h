// What a message page may reach, and what holds it there: the pages come from bundles a server
// sends and are treated as untrusted.
//
// Three fences stand around a page (MessageViewPage adds navigation and the engine's settings):
//   - MessagePageReach, checked by the page's request interceptor, refuses every request that
//     leaves the page's resource root and the catalog's host, before it is sent;
//   - a content security policy, given to every document as it is created, covers what no
//     interceptor sees (web sockets, workers made from script text) and the documents that
//     inherit it (blank and srcdoc frames);
//   - peer connections, which neither sees, get no network at all (a switch of the engine).
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>

// What a message page may reach: its resource root and the catalog's host.
struct MessagePageReach {
    QString root;      // ":/message_catalog/<Id>/", ":/default_message/", ...
    QUrl catalogHost;  // scheme, host and port of the message catalog; the rest is ignored

    // True for a "qrc" address inside the root, or an http(s) address on the catalog's host.
    bool allows(const QUrl &url) const;
    // The same for a request of this kind: documents (pages and frames) must be HTML, the kind
    // that takes the policy as it is made (an SVG document has no head to take it); plug-in
    // objects and workers are never loaded.
    bool allows(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type) const;
};

// The content security policy of the message pages: scripts and styles of the page's own scheme
// (inline ones too), pictures and fonts also from the catalog's host, connections to the page's
// scheme and the catalog's host, frames of the page's scheme only, nothing else.
QByteArray messagePagePolicy(const QUrl &catalogHost);

// A script for the start of every document that gives it the policy: a <meta> element taken in
// by the document before its own content, then removed (the policy stays).
QString messagePagePolicyScript(const QUrl &catalogHost);

// Peer connections reach any host over UDP, past the request checks and the policy. The engine has
// no setting for that per page, only a switch for the process, read once when the engine starts
// (the first profile made): this adds it to the engine's switches, unless they name a policy of
// their own. Called before the first web view is made.
void keepPeerConnectionsOffTheNetwork();
