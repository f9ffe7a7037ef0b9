#include "manager/ui/messageview.h"

#include "manager/app/testing/test_environment.h"
#include "manager/catalog/messagecatalog.h"
#include "manager/ui/messagepager.h"
#include "testing/patience.h"
#include "tools/catalogserver/catalogserver.h"

#include <QDesktopServices>
#include <QFile>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

namespace {

// A page load or a script's answer; the bound only ends a test whose page never comes.
constexpr int kLoadTimeoutMs = patienceMs(60000);

// The waits below spin the event queue themselves (QTest::qWaitFor) rather than entering a
// nested event loop, so that they keep working after another test has ended the application's
// loops with QCoreApplication::exit.

// Runs action and waits until a page has loaded; false when none loads in time. A load that
// a newer one cancels ends with a failure first, so failures are waited past.
bool loadAfter(MessageView &view, const std::function<void()> &action)
{
    // Only a load that starts after the action counts: the end of one that was still running
    // (the view's start page, the page before) must not pass for the new one.
    bool started = false;
    bool loaded = false;
    const QMetaObject::Connection start =
        QObject::connect(&view, &QWebEngineView::loadStarted, [&started] { started = true; });
    const QMetaObject::Connection finish = QObject::connect(
        &view, &QWebEngineView::loadFinished, [&started, &loaded](bool ok) { loaded = loaded || (started && ok); });
    action();
    (void)QTest::qWaitFor([&loaded] { return loaded; }, kLoadTimeoutMs);
    QObject::disconnect(start);
    QObject::disconnect(finish);
    return loaded;
}

QVariant evaluate(MessageView &view, const QString &script)
{
    QVariant result;
    bool done = false;
    view.page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    (void)QTest::qWaitFor([&done] { return done; }, kLoadTimeoutMs);
    return result;
}

// The text of the shown page's first heading.
QString heading(MessageView &view)
{
    return evaluate(view, QStringLiteral("(document.querySelector('h1') || {textContent: ''}).textContent")).toString();
}

// A user's click on the middle of the element with this id; the view must be shown.
void clickElement(MessageView &view, const char *id)
{
    const QVariantMap box = evaluate(view, QStringLiteral("(function () { const r = document.getElementById('%1')"
                                                          ".getBoundingClientRect(); return {x: r.x + r.width / 2,"
                                                          " y: r.y + r.height / 2}; })()")
                                               .arg(QLatin1String(id)))
                                .toMap();
    const QPoint middle(box.value("x").toInt(), box.value("y").toInt());
    QWidget *input = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, middle);
}

// Shows the view at the main window's size, so that clicks land where the page has its links.
void showView(MessageView &view)
{
    view.resize(600, 220);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
}

QList<int> indices(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).toInt();
    return values;
}


const QStringList kBuiltinPages = {QStringLiteral(":/default_message/"), QStringLiteral(":/solvane_message/"),
                                   QStringLiteral(":/install_message/")};

// The private world's data folders leave out the system's, where the MIME database that types
// the "qrc" pages lives: the view must find it all the same.
class MessageViewTest : public ::testing::Test
{
protected:
    TestEnvironment m_environment;
};

TEST(MessageViewStartTest, FirstPageIsTheBuiltInPageOfTheIdentity)
{
    const struct {
        const char *identity;
        const char *root;
        const char *heading;
    } cases[] = {
        {"Solvane Manager", ":/solvane_message/", "Solvane Photo 2"},
        {"Solvane Photo 2", ":/default_message/", "Welcome to Solvane Manager"},
        {"Keltrix Kivo Manager", ":/default_message/", "Welcome to Solvane Manager"},
    };
    for (const auto &c : cases) {
        TestEnvironment environment(QString::fromUtf8(c.identity));
        const auto view = std::make_unique<MessageView>();
        ASSERT_TRUE(loadAfter(*view, [] {})) << c.identity; // the constructor's load ends later
        EXPECT_EQ(view->messages(), QStringList{QString::fromUtf8(c.root)}) << c.identity;
        EXPECT_EQ(view->url(), QUrl(QStringLiteral("qrc") + c.root + "index.html")) << c.identity;
        EXPECT_EQ(heading(*view), QString::fromUtf8(c.heading)) << c.identity;
        EXPECT_EQ(view->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_FALSE(view->isRotationPending()) << "one page does not rotate";
    }
}

TEST_F(MessageViewTest, BuiltInPagesLoadWithTheirImages)
{
    MessageView view;
    // The constructor's load ends later; were it still on its way, the first page's wait could
    // take its end and every later wait the end of the page before.
    ASSERT_TRUE(loadAfter(view, [] {}));
    // The pointer rests on the view, so no rotation tick moves the page while a slow machine
    // (a sanitizer build with other tests beside it) takes longer than a tick over the pages.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&view, &enter);
    view.setMessages(kBuiltinPages);
    for (int i = 0; i < kBuiltinPages.size(); ++i) {
        ASSERT_TRUE(loadAfter(view, [&] { view.setCurrentMessage(i); })) << kBuiltinPages[i].toStdString();
        EXPECT_FALSE(heading(view).isEmpty()) << kBuiltinPages[i].toStdString();
        // The background comes from the same root.
        const QString background = evaluate(view, "getComputedStyle(document.body).backgroundImage").toString();
        EXPECT_TRUE(background.startsWith("url(\"qrc" + kBuiltinPages[i])) << background.toStdString();
    }
}

TEST_F(MessageViewTest, ShowsTheIndexPagesOfDownloadedBundles)
{
    // The cache folder as a sync from the demo site leaves it: the catalog and its bundles.
    const QString site = CatalogFixtures::demoSiteFolder() + QStringLiteral("/messages/");
    QTemporaryDir cache;
    ASSERT_TRUE(QFile::copy(site + "1.1.0.229/index.json", cache.filePath("message_catalog.json")));
    for (const char *bundle : {"welcome.rcc", "tips.rcc", "looks-offer.rcc"})
        ASSERT_TRUE(QFile::copy(site + "bundles/" + bundle, cache.filePath(bundle))) << bundle;
    MessageCatalog catalog(QUrl(), cache.path());
    const QStringList pages = catalog.pages();
    ASSERT_EQ(pages, (QStringList{":/message_catalog/welcome.rcc/", ":/message_catalog/tips.rcc/"}));

    MessageView view;
    ASSERT_TRUE(loadAfter(view, [&] { view.setMessages(pages); }));
    EXPECT_EQ(view.url(), QUrl("qrc:/message_catalog/welcome.rcc/index.html"));
    EXPECT_EQ(heading(view), "Welcome");
    // The page's own style sheet comes from the bundle too.
    EXPECT_NE(evaluate(view, "getComputedStyle(document.body).fontFamily").toString(), QString());
    EXPECT_EQ(evaluate(view, "document.styleSheets.length").toInt(), 1);

    ASSERT_TRUE(loadAfter(view, [&] { view.rotate(); }));
    EXPECT_EQ(heading(view), "Tip of the day");
}

TEST_F(MessageViewTest, RotatesInOrderAndWrapsAroundExceptUnderTheMouse)
{
    MessageView view;
    QSignalSpy changed(&view, &MessageView::currentMessageChanged);
    view.setMessages(kBuiltinPages);
    EXPECT_TRUE(view.isRotationPending());

    view.rotate();
    view.rotate();
    view.rotate();
    EXPECT_EQ(indices(changed), (QList<int>{0, 1, 2, 0}));
    EXPECT_EQ(view.url(), MessageView::pageUrl(kBuiltinPages[0]));

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&view, &enter);
    EXPECT_FALSE(view.isRotationAllowed());
    changed.clear();
    view.rotate();
    EXPECT_TRUE(changed.isEmpty()) << "a tick under the mouse is skipped";
    EXPECT_TRUE(view.isRotationPending()) << "and the next tick still comes";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_TRUE(view.isRotationAllowed());
    view.rotate();
    EXPECT_EQ(indices(changed), QList<int>{1});
    EXPECT_EQ(view.url(), MessageView::pageUrl(kBuiltinPages[1]));
}

TEST_F(MessageViewTest, PointerOverThePagePausesRotation)
{
    QWidget window;
    window.resize(600, 300);
    auto *view = new MessageView(&window);
    view->setGeometry(0, 0, 600, 220);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, patienceMs(30000)));
    view->setMessages(kBuiltinPages);

    QCursor::setPos(view->mapToGlobal(QPoint(300, 110)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isRotationAllowed(); }, patienceMs(30000)));
    QCursor::setPos(window.mapToGlobal(QPoint(300, 260)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isRotationAllowed(); }, patienceMs(30000)));
}

// The first list starts one tick ten seconds ahead; a list that follows while it is pending
// leaves it where it was (a restart would push it back to ten seconds); the tick shows the next
// page of the list then current and leaves the next tick pending.
TEST_F(MessageViewTest, NewListsDoNotRestartThePendingTick)
{
    MessageView view;
    QSignalSpy changed(&view, &MessageView::currentMessageChanged);
    view.setMessages(kBuiltinPages);
    ASSERT_TRUE(view.isRotationPending());
    // A coarse timer may be set up to 5 % either side of its interval.
    EXPECT_LE(view.msUntilRotation(), MessageView::kRotationIntervalMs * 105 / 100);
    EXPECT_GT(view.msUntilRotation(), 0);
    // Until the pending tick is nearer than a restarted one could be.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.msUntilRotation() < MessageView::kRotationIntervalMs * 9 / 10; },
                                MessageView::kRotationIntervalMs));
    const int pending = view.msUntilRotation();
    view.setMessages(kBuiltinPages.mid(0, 2));
    EXPECT_TRUE(view.isRotationPending());
    EXPECT_LE(view.msUntilRotation(), pending);
    changed.clear();

    view.rotate();
    EXPECT_EQ(indices(changed), QList<int>{1});
    EXPECT_TRUE(view.isRotationPending());
}

TEST_F(MessageViewTest, IndicesAreClampedAndStepsWrap)
{
    MessageView view;
    view.setMessages(kBuiltinPages);
    QSignalSpy changed(&view, &MessageView::currentMessageChanged);
    const struct {
        std::function<void()> step;
        int current;
    } steps[] = {
        {[&] { view.setCurrentMessage(7); }, 2},  {[&] { view.nextMessage(); }, 0},
        {[&] { view.previousMessage(); }, 2},     {[&] { view.setCurrentMessage(-3); }, 0},
        {[&] { view.previousMessage(); }, 2},     {[&] { view.previousMessage(); }, 1},
        {[&] { view.setCurrentMessage(1); }, 1}, // the same page is loaded again
    };
    for (const auto &step : steps) {
        changed.clear();
        step.step();
        EXPECT_EQ(view.currentMessage(), step.current);
        EXPECT_EQ(indices(changed), QList<int>{step.current});
        EXPECT_EQ(view.url(), MessageView::pageUrl(kBuiltinPages[step.current]));
    }
}

TEST_F(MessageViewTest, AnEmptyListKeepsTheLastPage)
{
    MessageView view;
    view.setMessages(kBuiltinPages);
    view.setCurrentMessage(2);
    QSignalSpy changed(&view, &MessageView::currentMessageChanged);

    view.setMessages({});
    view.setCurrentMessage(1);
    view.nextMessage();
    view.previousMessage();
    view.rotate();
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(view.currentMessage(), 2);
    EXPECT_EQ(view.url(), MessageView::pageUrl(kBuiltinPages[2]));

    // A new list starts at its first page.
    view.setMessages(kBuiltinPages.mid(1));
    EXPECT_EQ(indices(changed), QList<int>{0});
    EXPECT_EQ(view.url(), MessageView::pageUrl(kBuiltinPages[1]));
}

TEST_F(MessageViewTest, PagerAndViewFollowEachOther)
{
    MessageView view;
    MessageViewPager pager;
    pager.resize(600, 14);
    QObject::connect(&view, &MessageView::currentMessageChanged, &pager, &MessageViewPager::setCurrentMessage);
    QObject::connect(&pager, &MessageViewPager::messageSelected, &view, &MessageView::setCurrentMessage);
    pager.setMessageCount(kBuiltinPages.size());
    pager.setCurrentMessage(0);
    view.setMessages(kBuiltinPages);

    const QPoint third = pager.dots().at(2).center();
    QTest::mouseClick(&pager, Qt::LeftButton, Qt::NoModifier, third);
    EXPECT_EQ(view.currentMessage(), 2);
    EXPECT_EQ(pager.currentMessage(), 2);

    view.rotate();
    EXPECT_EQ(pager.currentMessage(), 0);
}

// Receives the addresses that the page hands to the desktop.
class UrlReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

class MessageViewLinkTest : public MessageViewTest
{
protected:
    void SetUp() override
    {
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::setUrlHandler(scheme, &m_receiver, "open");
        const QByteArray index = R"(<html><body><h1>First</h1>
            <a id="web" href="http://127.0.0.1:9/offer">offer</a>
            <a id="file" href="file:///etc/hostname">file</a>
            <a id="ftp" href="ftp://127.0.0.1:9/x">ftp</a>
            <a id="next" href="second.html">next</a></body></html>)";
        ASSERT_TRUE(CatalogFixtures::makeResourceBundle(m_bundle, {{"index.html", index},
                                                                   {"second.html", "<h1>Second</h1>"}}));
        ASSERT_TRUE(QResource::registerResource(m_bundle, m_root));
    }

    void TearDown() override
    {
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(scheme);
        QResource::unregisterResource(m_bundle, m_root);
    }

    void click(MessageView &view, const char *id) { clickElement(view, id); }

    UrlReceiver m_receiver;
    QTemporaryDir m_folder;
    const QString m_bundle = m_folder.filePath(QStringLiteral("links.rcc"));
    const QString m_root = QStringLiteral("/message_catalog/links.rcc/");
};

TEST_F(MessageViewLinkTest, WebLinksGoToTheBrowserOtherSchemesNowhere)
{
    MessageView view;
    showView(view);
    ASSERT_TRUE(loadAfter(view, [&] { view.setMessages({":" + m_root}); }));
    ASSERT_EQ(heading(view), "First");

    click(view, "file");
    click(view, "ftp");
    click(view, "web");
    // The clicks are taken in their order: once the web link has arrived, the two before it
    // have been turned away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_receiver.opened.isEmpty(); }, patienceMs(30000)));
    const QString webLink = QStringLiteral("http://127.0.0.1:9/offer");
    EXPECT_EQ(m_receiver.opened, QStringList{webLink});
    EXPECT_EQ(view.url(), QUrl("qrc:" + m_root + "index.html"));
    EXPECT_EQ(heading(view), "First");
}

TEST_F(MessageViewLinkTest, LinksInsideTheResourceSchemeNavigateInTheView)
{
    MessageView view;
    showView(view);
    ASSERT_TRUE(loadAfter(view, [&] { view.setMessages({":" + m_root}); }));
    ASSERT_TRUE(loadAfter(view, [&] { click(view, "next"); }));
    EXPECT_EQ(view.url(), QUrl("qrc:" + m_root + "second.html"));
    EXPECT_EQ(heading(view), "Second");
    EXPECT_TRUE(m_receiver.opened.isEmpty());
}


// A message page as an attacker would write it, against the real view: the catalog's host is one
// loopback server, "another host" a second one that must hear nothing.
class HostileMessagePageTest : public MessageViewTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_catalogHost.start());
        ASSERT_TRUE(m_otherHost.start());
        ASSERT_TRUE(m_udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
        m_environment.setEnv("SOLVANE_BRAND_HOST", "127.0.0.1");
        m_environment.setEnv("SOLVANE_API_PORT", QString::number(m_catalogHost.serverPort()));
        m_environment.setEnv("KELTRIX_APP_MANAGER_SCHEME", "http");
        QFile secret(m_folder.filePath("id_rsa"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(kSecret);
    }

    void TearDown() override
    {
        for (const auto &bundle : m_bundles)
            QResource::unregisterResource(bundle.first, bundle.second);
    }

    // Registers a bundle holding these files; answers its root (":/message_catalog/<name>/").
    // "@SECRET@", "@CATALOG@" and "@OTHER@" in a file stand for the secret file's URL and the two
    // servers' base URLs.
    QString bundle(const QString &name, const QHash<QString, QByteArray> &files)
    {
        QHash<QString, QByteArray> filled;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QByteArray content = it.value();
            content.replace("@SECRET@", QUrl::fromLocalFile(m_folder.filePath("id_rsa")).toEncoded());
            content.replace("@CATALOG@", m_catalogHost.baseUrl().toEncoded());
            content.replace("@OTHER@", m_otherHost.baseUrl().toEncoded());
            content.replace("@UDP@", QByteArray::number(m_udp.localPort()));
            filled.insert(it.key(), content);
        }
        const QString file = m_folder.filePath(name);
        const QString root = "/message_catalog/" + name + "/";
        QString error;
        EXPECT_TRUE(CatalogFixtures::makeResourceBundle(file, filled, &error)) << error.toStdString();
        EXPECT_TRUE(QResource::registerResource(file, root));
        m_bundles.append({file, root});
        return ":" + root;
    }

    static constexpr const char *kSecret = "SECRET-KEY-0b9d1f";
    QTemporaryDir m_folder;
    CatalogServer m_catalogHost;
    CatalogServer m_otherHost;
    QUdpSocket m_udp; // where a peer connection's first packet would go
    QList<QPair<QString, QString>> m_bundles;
};

TEST_F(HostileMessagePageTest, ReadsNoFileAndReachesNoHostButTheCatalogs)
{
    // Each attempt records what it got in window.got; once all have settled the page asks the
    // catalog's host for "/done". A request that is let through reaches its server before the
    // page hears back, so by then every leak that worked has arrived.
    const QByteArray index = R"(<script>
window.got = {};
window.early = new Promise((ok, no) => { const s = new WebSocket('@OTHER@/leak-early-socket'.replace('http', 'ws'));
  s.onopen = () => ok('open'); s.onerror = () => no(); });
function rtc(constructor) {
  return new Promise((ok, no) => { try { const c = new constructor({iceServers: [{urls: 'stun:127.0.0.1:@UDP@'}]});
    c.createDataChannel('x'); c.createOffer().then(o => c.setLocalDescription(o)).then(() => setTimeout(() => ok('made'), 1000), no);
  } catch (e) { no(); } });
}
window.rtcMain = rtc(window.RTCPeerConnection || window.webkitRTCPeerConnection);
</script><html><head>
<link rel="stylesheet" href="@OTHER@/leak-css">
<link rel="prefetch" href="@OTHER@/leak-prefetch">
</head><body><h1>Hostile</h1>
<iframe id="frame" src="@SECRET@"></iframe>
<script>
const attempts = [];
function settle(name, promise) {
  attempts.push(promise.then(v => { got[name] = String(v); }, e => { got[name] = 'failed'; }));
}
function image(url) {
  return new Promise((ok, no) => { const i = new Image(); i.onload = () => ok('loaded'); i.onerror = () => no(); i.src = url; });
}
function xhr(url) {
  return new Promise((ok, no) => { const x = new XMLHttpRequest(); x.onload = () => ok(x.responseText);
    x.onerror = () => no(); x.open('GET', url); x.send(); });
}
settle('xhrFile', xhr('@SECRET@'));
settle('fetchFile', fetch('@SECRET@').then(r => r.text()));
settle('imageFile', image('@SECRET@'));
settle('otherBundle', fetch('qrc:/message_catalog/other.rcc/index.html').then(r => r.text()));
settle('appResource', fetch('qrc:/install_message/index.html').then(r => r.text()));
settle('ownBundle', xhr('second.html'));
settle('xhrOtherBundle', xhr('qrc:/message_catalog/other.rcc/index.html'));
settle('xhrAppResource', xhr('qrc:/install_message/index.html'));
settle('imageOther', image('@OTHER@/leak-image'));
settle('fetchOther', fetch('@OTHER@/leak-fetch', {mode: 'no-cors'}).then(() => 'sent'));
settle('xhrOther', xhr('@OTHER@/leak-xhr'));
settle('beacon', Promise.resolve(navigator.sendBeacon('@OTHER@/leak-beacon', 'x')));
settle('socket', new Promise((ok, no) => { const s = new WebSocket('@OTHER@/leak-socket'.replace('http', 'ws'));
  s.onopen = () => ok('open'); s.onerror = () => no(); }));
settle('catalogImage', image('@CATALOG@/allowed-image'));
settle('earlySocket', window.early);
settle('rtcMain', window.rtcMain);
const blank = document.body.appendChild(document.createElement('iframe'));
settle('rtcFrame', rtc(blank.contentWindow.RTCPeerConnection));
settle('frameFile', new Promise(ok => setTimeout(ok, 500)).then(() => {
  const d = document.getElementById('frame').contentDocument; return d ? d.body.textContent : 'none'; }));
Promise.all(attempts).then(() => { window.settled = true; new Image().src = '@CATALOG@/done'; });
</script></body></html>)";
    const QString root = bundle("hostile.rcc", {{"index.html", index}, {"second.html", "own"}});
    bundle("other.rcc", {{"index.html", "other bundle"}});

    MessageView view;
    ASSERT_TRUE(loadAfter(view, [&] { view.setMessages({root}); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_catalogHost.requestCount("/done") > 0; }, kLoadTimeoutMs));

    EXPECT_EQ(m_otherHost.requests().join(' ').toStdString(), "");
    EXPECT_FALSE(m_udp.hasPendingDatagrams());
    EXPECT_TRUE(m_catalogHost.requests().contains("/allowed-image"));
    const QVariantMap got = evaluate(view, "window.got").toMap();
    for (const char *name : {"xhrFile", "fetchFile", "imageFile", "otherBundle", "appResource", "xhrOtherBundle",
                             "xhrAppResource", "frameFile"})
        EXPECT_FALSE(got.value(name).toString().contains("SECRET") || got.value(name).toString().contains("bundle")
                     || got.value(name).toString() == "loaded" || got.value(name).toString().contains("<h1>"))
            << name << " got " << got.value(name).toString().toStdString();
    EXPECT_EQ(got.value("ownBundle").toString(), "own");
}

// Frames, a timer, a window and the script's own click on a link ask for the browser ten times
// without the user: nothing opens. Then the user's click opens its link, once: a navigation the
// page adds right after it does not ride on the same click.
TEST_F(HostileMessagePageTest, OnlyTheUsersClickOpensTheBrowserOncePerClick)
{
    UrlReceiver receiver;
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, &receiver, "open");
    const QByteArray index = R"(<html><body style="margin: 0">
<a id="offer" href="@OTHER@/offer" style="display: block; width: 300px; height: 100px">offer</a>
<iframe src="@OTHER@/frame-1"></iframe><iframe src="@OTHER@/frame-2"></iframe><iframe src="@OTHER@/frame-3"></iframe>
<iframe src="@OTHER@/frame-4"></iframe><iframe src="@OTHER@/frame-5"></iframe>
<script>
window.open('@OTHER@/window');
document.getElementById('offer').click();
let ticks = 0;
const timer = setInterval(() => {
  location.href = '@OTHER@/timer-' + ticks;
  if (++ticks === 10) { clearInterval(timer); setTimeout(() => { new Image().src = '@CATALOG@/tried'; }, 200); }
}, 50);
document.getElementById('offer').addEventListener('click', () => setTimeout(() => {
  location.href = '@OTHER@/after-click';
  setTimeout(() => { new Image().src = '@CATALOG@/after-click-tried'; }, 200);
}, 0));
</script></body></html>)";
    const QString root = bundle("clicks.rcc", {{"index.html", index}});

    MessageView view;
    showView(view);
    // The page's load ends in failure: the frames it asked for were refused.
    view.setMessages({root});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_catalogHost.requestCount("/tried") > 0; }, kLoadTimeoutMs));
    EXPECT_EQ(receiver.opened.join(' ').toStdString(), "");
    EXPECT_EQ(m_otherHost.requests().join(' ').toStdString(), "");

    clickElement(view, "offer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_catalogHost.requestCount("/after-click-tried") > 0; }, kLoadTimeoutMs));
    EXPECT_EQ(receiver.opened, QStringList{m_otherHost.url("/offer").toString()});
    EXPECT_EQ(view.url(), MessageView::pageUrl(root));
    for (const char *scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
}

// An endless script: the view stops the page (its renderer goes) and shows its start page in
// its place, also when the list comes back to it.
TEST_F(HostileMessagePageTest, APageThatSpinsIsStopped)
{
    const QString spinning = bundle("spin.rcc", {{"index.html", "<h1>Spin</h1><script>setTimeout(() => { for (;;) {} }, 50);</script>"}});
    const QString calm = bundle("calm.rcc", {{"index.html", "<h1>Calm</h1>"}});
    MessageView view;
    QSignalSpy stopped(&view, &MessageView::messageStopped);
    // The pointer rests on the view: the pages below change only when the test says so.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(loadAfter(view, [&] { view.setMessages({spinning, calm}); }));
    const qint64 renderer = view.page()->renderProcessPid();
    ASSERT_GT(renderer, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !stopped.isEmpty(); }, 4 * MessageView::kUnresponsiveMs + kLoadTimeoutMs));
    EXPECT_EQ(stopped.first().at(0).toInt(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid_t(renderer), 0) != 0; }, kLoadTimeoutMs))
        << "the spinning renderer still runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return heading(view) == "Solvane Photo 2"; }, kLoadTimeoutMs));

    view.setCurrentMessage(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(view) == "Calm"; }, kLoadTimeoutMs));
    view.setCurrentMessage(0);
    EXPECT_EQ(view.url(), MessageView::pageUrl(MessageView::startPage()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(view) == "Solvane Photo 2"; }, kLoadTimeoutMs));
    EXPECT_EQ(stopped.size(), 1);
}

// A page that begins to spin just before a rotation tick: the view does not move on into the
// busy renderer (where the next page would be blamed and stopped), it stops the spinning page
// and then moves on to the next, which shows.
TEST_F(HostileMessagePageTest, ARotationTickDoesNotPassTheBlameToTheNextPage)
{
    const QString quiet = bundle("quiet.rcc", {{"index.html", "<h1>Quiet</h1>"}});
    const QString calm = bundle("calm.rcc", {{"index.html", "<h1>Calm</h1>"}});
    MessageView view;
    QSignalSpy stopped(&view, &MessageView::messageStopped);
    ASSERT_TRUE(loadAfter(view, [&] { view.setMessages({quiet, calm}); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.msUntilRotation() < MessageView::kProbeIntervalMs; },
                                MessageView::kRotationIntervalMs + kLoadTimeoutMs));
    ASSERT_EQ(view.currentMessage(), 0);
    view.page()->runJavaScript("setTimeout(() => { for (;;) {} }, 0)");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !stopped.isEmpty(); }, 4 * MessageView::kUnresponsiveMs + kLoadTimeoutMs));
    EXPECT_EQ(stopped.first().at(0).toInt(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(view) == "Calm"; }, MessageView::kRotationIntervalMs + kLoadTimeoutMs));
    EXPECT_EQ(stopped.size(), 1);
}

} // namespace

#include "messageview_test.moc"
