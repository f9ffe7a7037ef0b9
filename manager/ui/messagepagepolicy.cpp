#include "manager/ui/messagepagepolicy.h"


namespace {

bool isWeb(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Default ports spelt out, so that "http://h" and "http://h:80" are one host.
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isHtmlFile(const QString &path)
{
    return path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

// "scheme://host:port" of the catalog, or nothing when it is no web address.
QByteArray origin(const QUrl &catalogHost)
{
    if (!isWeb(catalogHost) || catalogHost.host().isEmpty())
        return QByteArray();
    return ' ' + catalogHost.scheme().toLatin1() + "://" + QUrl::toAce(catalogHost.host()) + ':'
           + QByteArray::number(effectivePort(catalogHost));
}

} // namespace

bool MessagePageReach::allows(const QUrl &url) const
{
    if (url.scheme() == QLatin1String("qrc")) {
        // The root's own files only: dot segments and encoded separators cannot climb out.
        const QString path = url.path(QUrl::FullyDecoded);
        const QString rootPath = root.mid(1); // ":/x/" names "qrc:/x/"
        return rootPath.endsWith(QLatin1Char('/')) && path.startsWith(rootPath) && !path.contains(QLatin1Char('\\'))
               && !path.split(QLatin1Char('/')).contains(QLatin1String(".."));
    }
    return isWeb(url) && isWeb(catalogHost) && url.scheme() == catalogHost.scheme() && !url.host().isEmpty()
           && url.host().compare(catalogHost.host(), Qt::CaseInsensitive) == 0
           && effectivePort(url) == effectivePort(catalogHost);
}

bool MessagePageReach::allows(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type) const
{
    switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
        return false;
    case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
        return url.scheme() == QLatin1String("qrc") && isHtmlFile(url.path()) && allows(url);
    default:
        return allows(url);
    }
}

QByteArray messagePagePolicy(const QUrl &catalogHost)
{
    const QByteArray host = origin(catalogHost);
    return "default-src 'none'; script-src qrc: 'unsafe-inline' 'unsafe-eval'; style-src qrc: 'unsafe-inline'" + host
           + "; img-src qrc: data:" + host + "; font-src qrc: data:" + host + "; media-src qrc:" + host
           + "; connect-src qrc:" + host + "; frame-src qrc:; worker-src 'none'; object-src 'none'; base-uri 'none'; "
             "form-action 'none'";
}

QString messagePagePolicyScript(const QUrl &catalogHost)
{
    // The document has no element yet when this runs: the policy goes into its head as soon as
    // the parser has made one, which is before the parser runs any script of the page (a
    // checkpoint that delivers this observer's records comes first).
    return QStringLiteral("(function () {\n"
                          "  var given = false;\n"
                          "  function give() {\n"
                          "    if (given || !document.head) return;\n"
                          "    given = true;\n"
                          "    var meta = document.createElement('meta');\n"
                          "    meta.httpEquiv = 'Content-Security-Policy';\n"
                          "    meta.content = \"%1\";\n"
                          "    document.head.insertBefore(meta, document.head.firstChild);\n"
                          "    meta.remove();\n"
                          "  }\n"
                          "  give();\n"
                          "  if (given) return;\n"
                          "  var watch = new MutationObserver(function () { give(); if (given) watch.disconnect(); });\n"
                          "  watch.observe(document, {childList: true, subtree: true});\n"
                          "})();\n")
        .arg(QString::fromLatin1(messagePagePolicy(catalogHost)));
}

void keepPeerConnectionsOffTheNetwork()
{
    const QByteArray name = "QTWEBENGINE_CHROMIUM_FLAGS";
    const QByteArray flags = qgetenv(name.constData());
    if (!flags.contains("--force-webrtc-ip-handling-policy"))
        qputenv(name.constData(), flags + " --force-webrtc-ip-handling-policy=disable_non_proxied_udp");
}
