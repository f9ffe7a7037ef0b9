#include "manager/ui/mainwindow.h"

#include "manager/app/testing/test_environment.h"
#include "manager/catalog/messagecatalog.h"
#include "manager/catalog/productcatalog.h"
#include "manager/operations/helpupdateroperation.h"
#include "manager/operations/httpgetoperation.h"
#include "manager/ui/messageview.h"
#include "manager/ui/productwidget.h"
#include "manager/ui/settingsdialog.h"
#include "manager/ui/testing/widget_test_support.h"
#include "sys/msi/msi.h"
#include "sys/sparkle/updatedialog.h"
#include "tools/catalogserver/catalogserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using uitest::actionRow;
using uitest::actionWidget;
using uitest::setInstalledVersion;
using uitest::waitUntil;

namespace {

const QString kProductsPath = QStringLiteral("/products/1.1.0.229/windows/uid");
const QString kMessagesPath = QStringLiteral("/messages/1.1.0.229/");

// Runs the application's event loop until something ends it with QCoreApplication::exit, or
// answers 99 after timeoutMs. Every exit a test provokes must be taken up by such a loop: an exit
// outside one would end the nested loops of later downloads at once.
int runApplicationLoop(int timeoutMs) {
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    fallback.start(timeoutMs);
    return QCoreApplication::exec();
}

// The main window against the demo site on a loopback server; the catalog hosts and the update
// feed point there through the environment.
class MainWindowTest : public ::testing::Test {
protected:
    // The cached product catalog as it stands on disk; empty when there is none.
    static QByteArray cachedCatalog() {
        QFile cache(AppEnvironment::cachePath() + "/product_catalog.json");
        return cache.open(QIODevice::ReadOnly) ? cache.readAll() : QByteArray();
    }

    // The window is online, shows the cached catalog's cards and, above them, the sentence.
    static void expectCachedCardsOnline(MainWindow& window, const QString& sentence) {
        EXPECT_FALSE(window.isOffline());
        EXPECT_TRUE(window.findChild<QPushButton*>("offlineButton")->isHidden());
        EXPECT_EQ(placedCards(window), QStringList({"Solvane Photo 2@5", "Vexilo Norvik@6", "Vexilo Pellume@7"}));
        ASSERT_NE(labelAt(window, 0), nullptr);
        EXPECT_EQ(labelAt(window, 0)->text(), sentence);
    }

    void SetUp() override {
        ASSERT_TRUE(server.start());
        const QString port = QString::number(server.baseUrl().port());
        env.setEnv("SOLVANE_BRAND_HOST", "127.0.0.1");
        env.setEnv("SOLVANE_LEGACY_HOST", "127.0.0.1");
        env.setEnv("SOLVANE_API_PORT", port);
        env.setEnv("SOLVANE_UPDATE_PORT", port);
        env.setEnv("KELTRIX_APP_MANAGER_SCHEME", "http");
        AppEnvironment::prepareFolders();  // as the start-up does
    }

    // A window whose first refresh (0 ms after construction) has finished.
    std::unique_ptr<MainWindow> open(KMCCommand command = CommandNone, const QString& productKey = QString()) {
        const int before = server.requestCount(kProductsPath);
        auto window = std::make_unique<MainWindow>(command, productKey);
        EXPECT_TRUE(waitUntil([&] { return server.requestCount(kProductsPath) > before; }));
        return window;
    }

    static ProductWidget* card(MainWindow& window, const QString& name) {
        for (ProductWidget* card : window.productWidgets()) {
            if (card->product().name() == name)
                return card;
        }
        return nullptr;
    }

    // Row of a widget in the product list, -1 when it is not placed.
    static int rowOf(MainWindow& window, QWidget* widget) {
        const int index = window.productListLayout()->indexOf(widget);
        if (index < 0)
            return -1;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        window.productListLayout()->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return row;
    }

    // Product names of the placed cards with their rows, top to bottom: "name@row". A placed card
    // that would not show with the window is marked "name@row hidden"; a card that would show
    // without a place follows the placed ones as "name unplaced".
    static QStringList placedCards(MainWindow& window) {
        QMap<int, QString> rows;
        QStringList strays;
        for (ProductWidget* card : window.productWidgets()) {
            const int row = rowOf(window, card);
            const bool shown = card->isVisibleTo(&window);
            if (row >= 0)
                rows.insert(row, QStringLiteral("%1@%2%3").arg(card->product().name()).arg(row).arg(shown ? "" : " hidden"));
            else if (shown)
                strays << card->product().name() + " unplaced";
        }
        return rows.values() + strays;
    }

    static QLabel* labelAt(MainWindow& window, int row) {
        QLayoutItem* item = window.productListLayout()->itemAtPosition(row, 0);
        return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    }

    static MessageView* view(MainWindow& window) { return window.findChild<MessageView*>("messages"); }

    static void clearInstalled() {
        QSettings(QSettings::SystemScope, QCoreApplication::organizationName(), QCoreApplication::applicationName())
            .clear();
    }

    TestEnvironment env;
    CatalogServer server{CatalogFixtures::demoSiteFolder()};
};

TEST_F(MainWindowTest, LoadedCatalogShowsCardsInTwoGroupsWithVersionsAndStates) {
    setInstalledVersion("Solvane Photo 2", "2.4.1.310");
    std::unique_ptr<MainWindow> window = open();

    EXPECT_EQ(window->windowTitle(), "Solvane Manager");
    EXPECT_EQ(window->findChild<QLabel*>("versionLabel")->text(), "v1.1.0.229");
    EXPECT_EQ(window->width(), 600);
    EXPECT_TRUE(window->findChild<QFrame*>("headerFrame")->isHidden());
    EXPECT_FALSE(window->isOffline());
    EXPECT_TRUE(window->findChild<QPushButton*>("offlineButton")->isHidden());
    EXPECT_TRUE(window->findChild<QPushButton*>("refreshButton")->isHidden());

    EXPECT_EQ(window->productWidgets().keys(),
              QStringList({"0-Solvane Photo 2", "1-Ambrel Set", "2-Vexilo Norvik", "3-Vexilo Pellume"}));
    EXPECT_EQ(window->installedCount(), 1);
    EXPECT_EQ(placedCards(*window),
              QStringList({"Solvane Photo 2@1", "Vexilo Norvik@5", "Vexilo Pellume@6"}));
    ASSERT_NE(labelAt(*window, 0), nullptr);
    EXPECT_EQ(labelAt(*window, 0)->text(), "Your applications, plug-ins, workflows, and signature editions:");
    ASSERT_NE(labelAt(*window, 3), nullptr);
    EXPECT_EQ(labelAt(*window, 3)->text(), "Tools you might love:");

    // Each card draws its product's state.
    EXPECT_EQ(actionWidget<QLabel>(card(*window, "Solvane Photo 2"), "versionLabel")->text(),
              "v2.4.1.310\nup to date");
    EXPECT_EQ(actionRow(card(*window, "Vexilo Norvik")), QStringList{"installButton"});
    EXPECT_EQ(actionRow(card(*window, "Vexilo Pellume")), QStringList{"buyButton"});
    EXPECT_EQ(card(*window, "Vexilo Pellume")->displayName(), "Vexilo Pellume 3");

    // Online with an installed product: the message pages were synchronised and shown.
    EXPECT_EQ(server.requestCount(kMessagesPath), 1);
    EXPECT_FALSE(window->messageCatalog()->pages().isEmpty());
    EXPECT_EQ(view(*window)->messages(), window->messageCatalog()->pages());
}

TEST_F(MainWindowTest, CardListGroupsByInstallationAndSaleKind) {
    struct Case {
        const char* name;
        QList<QPair<QString, QString>> installed;
        QStringList placed;
        const char* firstHeading;  // null: none
        const char* secondHeading;
    } cases[] = {
        {"nothing installed", {}, {"Solvane Photo 2@4", "Vexilo Norvik@5", "Vexilo Pellume@6"}, nullptr,
         "Tools you might love:"},
        {"photo editor too old", {{"Solvane Photo 2", "2.0.0.9"}}, {"Vexilo Norvik@4", "Vexilo Pellume@5"}, nullptr,
         "Tools you might love:"},
        {"photo editor at the minimum", {{"Solvane Photo 2", "2.0.1.0"}},
         {"Solvane Photo 2@1", "Vexilo Norvik@5", "Vexilo Pellume@6"},
         "Your applications, plug-ins, workflows, and signature editions:", "Tools you might love:"},
        // An installed kind-3 product narrows the second group to kinds 3 and 4: nothing here.
        {"kind 3 installed", {{"Ambrel Set", "1.0.2.5"}}, {"Ambrel Set@1"},
         "Your applications, plug-ins, workflows, and signature editions:", ""},
    };
    for (const Case& c : cases) {
        clearInstalled();
        for (const auto& product : c.installed)
            setInstalledVersion(product.first, product.second);
        server.clearRequests();
        std::unique_ptr<MainWindow> window = open();
        EXPECT_EQ(placedCards(*window), c.placed) << c.name;
        EXPECT_EQ(window->installedCount(), c.firstHeading ? 1 : 0) << c.name;
        QLabel* first = labelAt(*window, 0);
        if (c.firstHeading) {
            ASSERT_NE(first, nullptr) << c.name;
            EXPECT_EQ(first->text(), c.firstHeading) << c.name;
        } else {
            EXPECT_EQ(first, nullptr) << c.name;
            EXPECT_EQ(server.requestCount(kMessagesPath), 0) << c.name;  // no pages without an installed card
        }
        QLabel* second = labelAt(*window, window->installedCount() + 2);
        ASSERT_NE(second, nullptr) << c.name;
        EXPECT_EQ(second->text(), c.secondHeading) << c.name;
        if (QString(c.secondHeading).isEmpty()) {
            EXPECT_EQ(second->sizePolicy().verticalPolicy(), QSizePolicy::Expanding) << c.name;
        }
    }
}

TEST_F(MainWindowTest, ConflictReplacesTheCardsByTheUpdateButtonForGood) {
    server.answerStatus(kProductsPath, 409);
    server.delayAnswer("/windows/appcast.xml", 60000);  // the update feed has not answered yet
    std::unique_ptr<MainWindow> window = open();
    EXPECT_TRUE(window->isOutOfDate());
    EXPECT_TRUE(window->isOffline());
    EXPECT_TRUE(window->findChild<QPushButton*>("offlineButton")->isHidden());
    EXPECT_TRUE(window->findChild<QPushButton*>("refreshButton")->isHidden());

    const auto onlyItemIsTheUpdateButton = [&] {
        QGridLayout* list = window->productListLayout();
        if (list->count() != 1)
            return static_cast<QPushButton*>(nullptr);
        auto* button = qobject_cast<QPushButton*>(list->itemAt(0)->widget());
        EXPECT_NE(button, nullptr);
        if (button) {
            EXPECT_EQ(button->text(), "A new version of Solvane Manager is available.  Click to update.");
            EXPECT_TRUE(button->isVisibleTo(window.get()));
        }
        return button;
    };
    ASSERT_NE(onlyItemIsTheUpdateButton(), nullptr);
    EXPECT_TRUE(window->checkRequestedProduct("Vexilo Norvik"));
    QSignalSpy handedOn(window.get(), &MainWindow::operationStart);
    QMetaObject::invokeMethod(window.get(), "doUpdateProductHelp");
    EXPECT_EQ(handedOn.count(), 0);  // no help updates while out of date

    // A later refresh, even one that succeeds, keeps the button and shows no cards.
    server.clearBehaviours();
    window->findChild<QPushButton*>("refreshButton")->click();
    QPushButton* button = onlyItemIsTheUpdateButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(window->productWidgets().size(), 4);

    // Pressing it asks the update component for a check with its dialog.
    const auto updateDialogShown = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<UpdateDialog*>(widget) && widget->isVisible())
                return true;
        }
        return false;
    };
    EXPECT_FALSE(updateDialogShown());
    emit button->pressed();
    EXPECT_TRUE(updateDialogShown());
    window.reset();  // stopping the self-update closes its dialog
    EXPECT_FALSE(updateDialogShown());
}

// A catalog in a format newer than this manager reads leaves the cache as it was; its cards stay,
// with a sentence saying why, until the server serves a catalog this manager reads again.
TEST_F(MainWindowTest, NewerCatalogFormatKeepsTheCachedCardsAndSaysWhy) {
    open().reset();  // caches the catalog
    const QByteArray cached = cachedCatalog();
    ASSERT_FALSE(cached.isEmpty());
    server.answerBody(kProductsPath, R"({"ProductCatalog": {"Version": 99, "Products": [{"Product": "Zeta"}]}})");
    std::unique_ptr<MainWindow> window = open();
    expectCachedCardsOnline(*window,
                            "The product catalog on the server is newer than this version of the manager can read. "
                            "The products below are those of the last catalog it could read.");
    EXPECT_EQ(cachedCatalog(), cached);

    server.clearBehaviours();
    window->updateCatalogs();
    EXPECT_EQ(placedCards(*window), QStringList({"Solvane Photo 2@4", "Vexilo Norvik@5", "Vexilo Pellume@6"}));
    EXPECT_FALSE(window->findChild<QLabel*>("noticeLabel")->isVisibleTo(window.get()));
}

// A disk too full to take the downloaded catalog is no lost connection: the window stays online
// with the cached cards and says what happened.
TEST_F(MainWindowTest, ACatalogThatCannotBeSavedKeepsTheCachedCardsAndSaysWhy) {
    open().reset();  // caches the catalog
    const QByteArray cached = cachedCatalog();
    ASSERT_FALSE(cached.isEmpty());

    // The same catalog, padded past what the disk takes.
    server.answerBody(kProductsPath, cached + QByteArray(uitest::kFullDiskBytes + (512 << 10), ' '));
    std::unique_ptr<MainWindow> window;
    {
        uitest::FullDisk full;
        ASSERT_TRUE(full.ok());
        window = open();
    }

    expectCachedCardsOnline(*window,
                            "The product catalog could not be saved on this computer. Check that the disk has free space. "
                            "The products below are those of the last catalog it could read.");
    EXPECT_EQ(cachedCatalog(), cached);
}

// A folder where the cached catalog belongs is no reason to stay offline.
// A server that answers, but not with a usable catalog, is not "offline": the window says what
// happened, keeps the cached cards usable and offers to try again. So does a cache folder that
// cannot be written, which is no full disk.
TEST_F(MainWindowTest, WhatWentWrongWithTheCatalogIsSaidNotOffline) {
    open().reset();  // caches the catalog
    const QByteArray cached = cachedCatalog();
    ASSERT_FALSE(cached.isEmpty());
    const QString later = " The products below are those of the last catalog it could read.";
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString sentence;
        bool retry;
    } cases[] = {
        {"bad gateway", [&] { server.answerStatus(kProductsPath, 502); },
         "The server could not send the product catalog (error 502)." + later, true},
        {"portal page", [&] { server.redirect(kProductsPath, server.url("/portal")); },
         "The server could not send the product catalog (error 302)." + later, true},
        {"not a catalog", [&] { server.answerBody(kProductsPath, "<html>upstream error</html>"); },
         "The server's answer was not a product catalog." + later, true},
        {"no products", [&] { server.answerBody(kProductsPath, R"({"ProductCatalog": {"Version": 1, "Products": []}})"); },
         "The server sent a product catalog without products." + later, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearBehaviours();
        c.arrange();
        std::unique_ptr<MainWindow> window = open();
        expectCachedCardsOnline(*window, c.sentence);
        EXPECT_EQ(!window->findChild<QPushButton*>("refreshButton")->isHidden(), c.retry);
        EXPECT_TRUE(actionWidget<QPushButton>(card(*window, "Vexilo Norvik"), "installButton")->isEnabled());
        EXPECT_EQ(cachedCatalog(), cached);
    }

    server.clearBehaviours();
    std::unique_ptr<MainWindow> window;
    {
        uitest::ReadOnlyFolder readOnly(AppEnvironment::cachePath());
        ASSERT_TRUE(readOnly.ok());
        // Nothing is asked of the server: the download has no place to go.
        window = std::make_unique<MainWindow>(CommandNone, QString());
        ASSERT_TRUE(waitUntil([&] {
            auto* notice = window->findChild<QLabel*>("noticeLabel");
            return notice && notice->isVisibleTo(window.get());
        }));
    }
    expectCachedCardsOnline(*window, "The product catalog could not be saved: the folder " +
                                         QDir::toNativeSeparators(AppEnvironment::cachePath()) +
                                         " cannot be written." + later);
    EXPECT_EQ(cachedCatalog(), cached);
}

// The cached catalog's cards show first; when the server's catalog arrives with a newer version
// of an installed product, its card offers the update. A forwarded install is then no longer
// bypassed as up to date, and a "checkupdate" start that opens the window for the update shows it.
TEST_F(MainWindowTest, CardsTakeTheDownloadedCatalogsRecords) {
    setInstalledVersion("Vexilo Norvik", "1.8.0.0");
    open().reset();  // caches the catalog, which offers 1.8
    QFile demo(CatalogFixtures::demoSiteFolder() + kProductsPath);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    QByteArray newer = demo.readAll().replace("@BASE@", server.baseUrl().toEncoded());
    ASSERT_TRUE(newer.contains(R"("Version": [1, 8])"));
    newer.replace(R"("Version": [1, 8])", R"("Version": [1, 9])");
    server.answerBody(kProductsPath, newer);
    server.answerStatus("/installers/vexilo-norvik.msi", 404);

    for (const char* start : {"plain", "checkupdate", "forwarded install"}) {
        SCOPED_TRACE(start);
        server.clearRequests();
        const bool checkupdate = QByteArray(start) == "checkupdate";
        auto window = std::make_unique<MainWindow>(checkupdate ? CommandCheckUpdate : CommandNone,
                                                   checkupdate ? QStringLiteral("Vexilo Norvik") : QString());
        if (checkupdate) {
            EXPECT_TRUE(window->checkRequestedProduct("Vexilo Norvik"));
        }
        if (QByteArray(start) == "forwarded install") {
            QObject::connect(&server, &CatalogServer::requestReceived, window.get(), [&window](const QString& target) {
                if (target == kProductsPath)
                    window->doCommand(CommandInstall, "Vexilo Norvik");
            });
            ASSERT_TRUE(waitUntil([&] { return server.requestCount("/installers/vexilo-norvik.msi") == 1; }));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return server.requestCount(kProductsPath) == 1 && window->isOffline() == false; }));
        ProductWidget* norvik = card(*window, "Vexilo Norvik");
        ASSERT_TRUE(norvik);
        ASSERT_TRUE(waitUntil([&] { return norvik->product().catalogVersion() == ProductVersion(1, 9, 0, 0); }));
        EXPECT_EQ(norvik->product().productState(), ProductUpdateAvailable);
        EXPECT_EQ(actionRow(norvik), QStringList{"updateButton"});
        EXPECT_EQ(norvik->product().installedVersion(), ProductVersion(1, 8, 0, 0));
    }
}

TEST_F(MainWindowTest, FolderInThePlaceOfTheCachedCatalogIsRepaired) {
    ASSERT_TRUE(QDir().mkpath(AppEnvironment::cachePath() + "/product_catalog.json/leftover"));
    std::unique_ptr<MainWindow> window = open();
    EXPECT_FALSE(window->isOffline());
    EXPECT_EQ(window->productWidgets().size(), 4);
    EXPECT_TRUE(QFileInfo(AppEnvironment::cachePath() + "/product_catalog.json").isFile());
}

// A catalog of a thousand products: the first pass makes and places a batch of cards only (and
// only they fetch their icons); a scroll to the end places the next batch below them. Every card
// keeps its height, and none lies over another.
TEST_F(MainWindowTest, LargeCatalogPlacesItsCardsABatchAtATime) {
    QByteArray catalog = R"({"ProductCatalog": {"Version": 1, "Products": [)";
    for (int i = 0; i < 1000; ++i) {
        catalog += QStringLiteral(R"(%1{"Product": "Tool %2", "forSale": "0", "HelpURL": "%3/help/tool-%2"})")
                       .arg(i ? "," : "")
                       .arg(i, 4, 10, QLatin1Char('0'))
                       .arg(server.baseUrl().toString())
                       .toUtf8();
    }
    server.answerBody(kProductsPath, catalog + "]}}");
    std::unique_ptr<MainWindow> window = open();
    window->resize(600, 700);
    window->show();
    QCoreApplication::processEvents();

    const auto placed = [&] {
        QList<ProductWidget*> cards;
        for (ProductWidget* card : window->productWidgets()) {
            if (rowOf(*window, card) >= 0 && card->isVisibleTo(window.get()))
                cards << card;
        }
        std::sort(cards.begin(), cards.end(), [&](ProductWidget* a, ProductWidget* b) { return rowOf(*window, a) < rowOf(*window, b); });
        return cards;
    };
    const auto keepTheirLayout = [&](const QList<ProductWidget*>& cards) {
        for (int i = 0; i < cards.size(); ++i) {
            if (cards[i]->height() < cards[i]->minimumHeight())
                return false;
            if (i > 0 && cards[i]->y() < cards[i - 1]->geometry().bottom())
                return false;
        }
        return true;
    };
    QList<ProductWidget*> cards = placed();
    EXPECT_EQ(cards.size(), 200);
    EXPECT_EQ(window->productWidgets().size(), 200);
    EXPECT_EQ(cards.first()->product().name(), "Tool 0000");
    EXPECT_EQ(cards.last()->product().name(), "Tool 0199");
    EXPECT_TRUE(keepTheirLayout(cards));

    auto* scrollBar = window->findChild<QScrollArea*>("scrollArea")->verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());
    QCoreApplication::processEvents();
    cards = placed();
    EXPECT_EQ(cards.size(), 400);
    EXPECT_EQ(window->productWidgets().size(), 400);
    EXPECT_EQ(cards.last()->product().name(), "Tool 0399");
    EXPECT_TRUE(keepTheirLayout(cards));
    int iconRequests = 0;
    for (const QString& target : server.requests())
        iconRequests += target.endsWith("/resources/icon.png") ? 1 : 0;
    EXPECT_LE(iconRequests, 400);
}

// The out-of-date message stays inside the list in every language: a long one takes two lines.
TEST_F(MainWindowTest, UpdateButtonMessageFitsTheListInEveryLanguage) {
    QFile sheet(":/Style/ZyrStylesheet.css");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    server.answerStatus(kProductsPath, 409);
    for (const char* code : {"en", "de", "fr", "es", "zh", "ru", "ko", "ja", "nl", "pt"}) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(QString(":/translations/language_%1.qm").arg(code)));
        QCoreApplication::installTranslator(&translator);
        std::unique_ptr<MainWindow> window = open();
        window->show();
        QCoreApplication::processEvents();
        auto* button = qobject_cast<QPushButton*>(window->productListLayout()->itemAt(0)->widget());
        ASSERT_NE(button, nullptr) << code;
        EXPECT_EQ(button->text().remove('\n').remove(' '),
                  translator.translate("MainWindow", "A new version of Solvane Manager is available.  Click to update.")
                      .remove(' '))
            << code;
        EXPECT_GE(button->width(), button->sizeHint().width()) << code;
        EXPECT_LE(button->geometry().right(), window->findChild<QWidget*>("scrollAreaWidgetContents")->width()) << code;
        QCoreApplication::removeTranslator(&translator);
    }
    qApp->setStyleSheet(QString());
}

TEST_F(MainWindowTest, FailedDownloadWorksOfflineFromTheCachedCatalogAndOffersToReconnect) {
    setInstalledVersion("Solvane Photo 2", "2.4.1.310");
    open().reset();  // caches the catalog

    // A connection cut mid-answer: no catalog came from the server.
    server.cutBody(kProductsPath);
    server.clearRequests();
    std::unique_ptr<MainWindow> window = open();
    EXPECT_TRUE(window->isOffline());
    EXPECT_FALSE(window->isOutOfDate());
    EXPECT_EQ(placedCards(*window), QStringList({"Solvane Photo 2@1", "Vexilo Norvik@5", "Vexilo Pellume@6"}));
    EXPECT_EQ(server.requestCount(kMessagesPath), 0);
    auto* offlineButton = window->findChild<QPushButton*>("offlineButton");
    EXPECT_FALSE(offlineButton->isHidden());
    EXPECT_EQ(offlineButton->text(), "offline, click to re-connect");
    EXPECT_FALSE(window->findChild<QPushButton*>("refreshButton")->isHidden());
    ProductWidget* norvik = card(*window, "Vexilo Norvik");
    EXPECT_TRUE(norvik->isOffline());
    EXPECT_FALSE(actionWidget<QPushButton>(norvik, "installButton")->isEnabled());

    // The offer re-runs the refresh; the cards hear the new connection state.
    server.clearBehaviours();
    QSignalSpy changed(window.get(), &MainWindow::connectionChanged);
    offlineButton->click();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    EXPECT_FALSE(window->isOffline());
    EXPECT_TRUE(offlineButton->isHidden());
    EXPECT_FALSE(norvik->isOffline());
    EXPECT_TRUE(actionWidget<QPushButton>(norvik, "installButton")->isEnabled());
    EXPECT_EQ(server.requestCount(kMessagesPath), 1);

    // The refresh button does the same, and a failure takes the window offline again.
    server.cutBody(kProductsPath);
    window->findChild<QPushButton*>("refreshButton")->click();
    ASSERT_EQ(changed.count(), 2);
    EXPECT_TRUE(changed.at(1).at(0).toBool());
    EXPECT_TRUE(norvik->isOffline());
}

TEST_F(MainWindowTest, InstallCommands) {
    enum Outcome { Unchanged, CatalogPages, InstallStarted };
    struct Case {
        const char* name;
        const char* key;
        Outcome outcome;
    } cases[] = {
        {"empty key", "", Unchanged},
        {"installed and current", "Solvane Photo 2", CatalogPages},
        {"not in the catalog", "Vexilo Benchly v3", CatalogPages},
        {"card not installed", "Vexilo Norvik", InstallStarted},
    };
    setInstalledVersion("Solvane Photo 2", "2.4.1.310");
    server.answerStatus("/installers/vexilo-norvik.msi", 404);
    std::unique_ptr<MainWindow> window = open();
    const QStringList catalogPages = window->messageCatalog()->pages();
    ASSERT_FALSE(catalogPages.isEmpty());
    const QStringList sentinel{":/default_message/"};

    for (const Case& c : cases) {
        view(*window)->setMessages(sentinel);
        ProductWidget* norvik = card(*window, "Vexilo Norvik");
        QSignalSpy failed(norvik, &ProductWidget::productInstallFailed);
        window->doCommand(CommandInstall, c.key);
        switch (c.outcome) {
        case Unchanged:
            EXPECT_EQ(view(*window)->messages(), sentinel) << c.name;
            break;
        case CatalogPages:
            EXPECT_EQ(view(*window)->messages(), catalogPages) << c.name;
            break;
        case InstallStarted:
            EXPECT_EQ(view(*window)->messages(), QStringList{":/install_message/"}) << c.name;
            EXPECT_TRUE(norvik->installRequested()) << c.name;
            EXPECT_EQ(rowOf(*window, norvik), 5) << c.name;
            EXPECT_EQ(actionRow(norvik), QStringList{"versionLabel"}) << c.name;  // "Downloading..."
            ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; })) << c.name;
            EXPECT_EQ(server.requestCount("/installers/vexilo-norvik.msi"), 1) << c.name;
            EXPECT_FALSE(norvik->installRequested()) << c.name;
            EXPECT_EQ(actionRow(norvik), QStringList{"installButton"}) << c.name;
            // The card says what failed; the page announcing the install goes.
            EXPECT_EQ(norvik->failureText(), "The download failed. Check the connection and try again.") << c.name;
            EXPECT_FALSE(norvik->findChild<QLabel*>("errorLabel")->isHidden()) << c.name;
            EXPECT_EQ(view(*window)->messages(), catalogPages) << c.name;
            break;
        }
        if (c.outcome != InstallStarted) {
            EXPECT_EQ(server.requestCount("/installers/vexilo-norvik.msi"), 0) << c.name;
        }
    }
    EXPECT_EQ(window->productWidgets().size(), 4);
}

// The start's own install command is carried out by every refresh until an install finishes,
// but never while one runs: a refresh meanwhile starts no second download.
TEST_F(MainWindowTest, PendingInstallRunsOnceAtATimeAndAgainAfterAFailure) {
    server.answerStatus("/installers/vexilo-norvik.msi", 404);
    server.delayAnswer("/installers/vexilo-norvik.msi", 1000);
    std::unique_ptr<MainWindow> window = open(CommandInstall, "Vexilo Norvik");
    ProductWidget* norvik = card(*window, "Vexilo Norvik");
    QSignalSpy failed(norvik, &ProductWidget::productInstallFailed);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/installers/vexilo-norvik.msi") == 1; }));
    window->findChild<QPushButton*>("refreshButton")->click();
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(server.requestCount("/installers/vexilo-norvik.msi"), 1);
    EXPECT_EQ(window->pendingCommand(), CommandInstall);

    window->findChild<QPushButton*>("refreshButton")->click();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/installers/vexilo-norvik.msi") == 2; }));
    EXPECT_EQ(window->pendingCommand(), CommandInstall);

    window->doTrackProductInstalled(nullptr);
    EXPECT_EQ(window->pendingCommand(), CommandNone);
}

// A command forwarded twice while the first install downloads, a refresh and a connection change
// meanwhile: one download, one installer run, and the card shows the download throughout. When
// it has installed, the card is among the installed ones and the catalog's pages are back.
TEST_F(MainWindowTest, ForwardedInstallRunsOnceAndEndsAmongTheInstalledProducts) {
    setInstalledVersion("Solvane Photo 2", "2.4.1.310");
    server.delayAnswer("/installers/vexilo-norvik.msi", 1000);
    std::unique_ptr<MainWindow> window = open();
    const QStringList catalogPages = window->messageCatalog()->pages();
    ASSERT_FALSE(catalogPages.isEmpty());
    ProductWidget* norvik = card(*window, "Vexilo Norvik");
    QSignalSpy installed(norvik, &ProductWidget::productInstalled);

    window->doCommand(CommandInstall, "Vexilo Norvik");
    EXPECT_EQ(view(*window)->messages(), QStringList{":/install_message/"});
    window->doCommand(CommandInstall, "Vexilo Norvik");
    window->findChild<QPushButton*>("refreshButton")->click();
    emit window->connectionChanged(true);
    emit window->connectionChanged(false);
    EXPECT_EQ(actionRow(norvik), QStringList{"versionLabel"});  // "Downloading...", no Install button
    EXPECT_EQ(actionWidget<QLabel>(norvik, "versionLabel")->text(), "Downloading...");

    ASSERT_TRUE(waitUntil([&] { return installed.count() == 1; }));
    uitest::spin(200);
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(server.requestCount("/installers/vexilo-norvik.msi"), 1);
    char16_t code[kMsiProductCodeLength + 1];
    EXPECT_EQ(MsiEnumProductsW(0, code), ERROR_SUCCESS);
    EXPECT_EQ(MsiEnumProductsW(1, code), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(norvik->product().productState(), ProductInstalled);
    EXPECT_EQ(actionWidget<QLabel>(norvik, "versionLabel")->text(), "v1.8.0.0\nup to date");
    EXPECT_EQ(placedCards(*window), QStringList({"Solvane Photo 2@1", "Vexilo Norvik@2", "Vexilo Pellume@6"}));
    EXPECT_EQ(labelAt(*window, 4)->text(), "Tools you might love:");
    EXPECT_EQ(view(*window)->messages(), catalogPages);
}

// The first product installed by a command: the message catalog has no pages yet, and the view
// goes back to its start page instead of keeping the install page.
TEST_F(MainWindowTest, InstallPageGivesWayToTheStartPageWithoutCatalogPages) {
    std::unique_ptr<MainWindow> window = open();
    ASSERT_TRUE(window->messageCatalog()->pages().isEmpty());
    ProductWidget* norvik = card(*window, "Vexilo Norvik");
    QSignalSpy installed(norvik, &ProductWidget::productInstalled);
    window->doCommand(CommandInstall, "Vexilo Norvik");
    EXPECT_EQ(view(*window)->messages(), QStringList{":/install_message/"});
    ASSERT_TRUE(waitUntil([&] { return installed.count() == 1; }));
    EXPECT_EQ(view(*window)->messages(), QStringList{":/solvane_message/"});
    EXPECT_EQ(placedCards(*window), QStringList({"Vexilo Norvik@1", "Solvane Photo 2@5", "Vexilo Pellume@6"}));
}

// Several catalog names share one key (every "Servra" name has the key of "Vexilo Deskra"): an
// install command for the key starts the product the key belongs to, or the only product that
// carries it, and nothing when it is shared by products none of which it belongs to. The order
// of the card map never decides.
TEST_F(MainWindowTest, InstallCommandStartsExactlyTheProductOfItsKey) {
    const struct Case {
        QStringList names;
        const char* installed;  // the installer fetched; null: none
    } cases[] = {
        {{"Vexilo Deskra", "Servra Studio", "Servra Lite"}, "/installers/vexilo-deskra.msi"},
        {{"Servra Lite"}, "/installers/servra-lite.msi"},
        {{"Servra Studio", "Servra Lite"}, nullptr},
    };
    const QByteArray entry = R"({"Product": "%1", "Version": [1, 0], "URL": "@BASE@/installers/%2.msi",
                                 "HelpURL": "@BASE@/help/%2", "sha1": "0000000000000000000000000000000000000000",
                                 "forSale": "0"})";
    for (const Case& c : cases) {
        const QString name = c.names.join(", ");
        QStringList entries;
        for (const QString& product : c.names)
            entries << QString::fromUtf8(entry).arg(product, product.toLower().replace(' ', '-'));
        server.answerBody(kProductsPath, (R"({"ProductCatalog": {"Version": 1, "Products": [)" + entries.join(',') + "]}}")
                                             .toUtf8()
                                             .replace("@BASE@", server.baseUrl().toString().toUtf8()));
        // Each case starts without the catalog the case before cached: its cards would show too.
        QFile::remove(AppEnvironment::cachePath() + "/product_catalog.json");
        std::unique_ptr<MainWindow> window = open();
        ASSERT_EQ(window->productWidgets().size(), c.names.size()) << name.toStdString();
        int failures = 0;
        for (ProductWidget* each : window->productWidgets())
            QObject::connect(each, &ProductWidget::productInstallFailed, [&failures] { ++failures; });
        const int before = server.requests().size();

        window->doCommand(CommandInstall, "Vexilo Deskra v3");
        if (c.installed) {
            ASSERT_TRUE(waitUntil([&] { return failures == 1; })) << name.toStdString();
        } else {
            for (ProductWidget* each : window->productWidgets())
                EXPECT_FALSE(each->isBusy() || each->installRequested()) << name.toStdString();
            EXPECT_NE(view(*window)->messages(), QStringList{":/install_message/"}) << name.toStdString();
        }
        QStringList fetched;
        for (const QString& request : server.requests().mid(before)) {
            if (request.startsWith("/installers/"))
                fetched << request;
        }
        EXPECT_EQ(fetched, c.installed ? QStringList{c.installed} : QStringList()) << name.toStdString();
    }
}

// An install command that comes before the window has built its list (forwarded while the window
// is made), or while the first catalog download runs, waits for the list: the cached catalog
// already has the product, and it is installed and current, so nothing is installed again.
TEST_F(MainWindowTest, InstallCommandBeforeTheListWaitsForItAndBypassesAnInstalledProduct) {
    setInstalledVersion("Solvane Photo 2", "2.4.1.310");
    server.answerStatus("/installers/solvane-photo-2.msi", 404);
    server.answerStatus("/installers/vexilo-norvik.msi", 404);
    open().reset();  // caches the catalog
    for (const bool whileDownloading : {false, true}) {
        auto window = std::make_unique<MainWindow>(CommandNone, QString());
        if (whileDownloading) {
            QObject::connect(&server, &CatalogServer::requestReceived, window.get(), [&window](const QString& target) {
                if (target == kProductsPath)
                    window->doCommand(CommandInstall, "Solvane Photo 2");
            });
        } else {
            window->doCommand(CommandInstall, "Solvane Photo 2");
        }
        ASSERT_TRUE(waitUntil([&] { return card(*window, "Vexilo Norvik") != nullptr; })) << whileDownloading;
        ProductWidget* photo = card(*window, "Solvane Photo 2");
        ASSERT_TRUE(photo);
        EXPECT_FALSE(photo->isBusy() || photo->installRequested()) << whileDownloading;
        EXPECT_NE(view(*window)->messages(), QStringList{":/install_message/"}) << whileDownloading;

        // The controller runs operations in order: once a later install has failed, an earlier
        // one would have asked for its installer.
        QSignalSpy failed(card(*window, "Vexilo Norvik"), &ProductWidget::productInstallFailed);
        window->doCommand(CommandInstall, "Vexilo Norvik");
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; })) << whileDownloading;
        EXPECT_EQ(server.requestCount("/installers/solvane-photo-2.msi"), 0) << whileDownloading;
        EXPECT_EQ(photo->product().productState(), ProductInstalled) << whileDownloading;
    }
}

// A catalog server that accepts and never answers, or drips its answer: the cached catalog's cards
// show while the download runs, and the window falls back to them within the time limit and
// offers to reconnect.
TEST_F(MainWindowTest, StalledCatalogFallsBackToTheCacheAndOffersToReconnect) {
    open().reset();  // caches the catalog
    for (const bool drip : {false, true}) {
        SCOPED_TRACE(drip ? "dripping" : "silent");
        server.clearBehaviours();
        if (drip)
            server.dripBody(kProductsPath, 50);
        else
            server.stallAnswer(kProductsPath);
        const HttpGetOperation::Timeouts saved = HttpGetOperation::setDefaultTimeouts({500, 500, 1500});
        std::unique_ptr<MainWindow> window;
        QStringList shownWhileDownloading;
        bool updatingShown = false;
        const QMetaObject::Connection watch =
            QObject::connect(&server, &CatalogServer::requestReceived, [&](const QString& target) {
                if (!window || QUrl(target).path() != kProductsPath)
                    return;
                shownWhileDownloading = placedCards(*window);
                for (QLabel* label : window->findChildren<QLabel*>())
                    updatingShown = updatingShown || (label->isVisibleTo(window.get()) && label->text() == "Updating...");
            });
        window = std::make_unique<MainWindow>(CommandNone, QString());
        ASSERT_TRUE(waitUntil([&] { return window->isOffline(); }));
        QObject::disconnect(watch);
        HttpGetOperation::setDefaultTimeouts(saved);
        EXPECT_EQ(shownWhileDownloading, QStringList({"Solvane Photo 2@4", "Vexilo Norvik@5", "Vexilo Pellume@6"}));
        EXPECT_FALSE(updatingShown);
        EXPECT_EQ(placedCards(*window), QStringList({"Solvane Photo 2@4", "Vexilo Norvik@5", "Vexilo Pellume@6"}));
        EXPECT_FALSE(window->findChild<QPushButton*>("offlineButton")->isHidden());
        EXPECT_FALSE(window->findChild<QPushButton*>("refreshButton")->isHidden());

        server.clearBehaviours();
        window->findChild<QPushButton*>("offlineButton")->click();
        EXPECT_FALSE(window->isOffline());
    }
}

TEST_F(MainWindowTest, RequestedCardIsShownWhateverItsKindAndScrolledTo) {
    server.answerStatus("/installers/ambrel-set.msi", 404);
    std::unique_ptr<MainWindow> window = open();
    window->resize(600, 560);
    window->show();
    ProductWidget* ambrel = card(*window, "Ambrel Set");
    EXPECT_EQ(rowOf(*window, ambrel), -1);  // kind 3 is not offered while nothing is installed
    auto* scrollBar = window->findChild<QScrollArea*>("scrollArea")->verticalScrollBar();
    EXPECT_EQ(scrollBar->value(), 0);

    QSignalSpy failed(ambrel, &ProductWidget::productInstallFailed);
    window->doCommand(CommandInstall, "Ambrel Set");
    EXPECT_EQ(placedCards(*window),
              QStringList({"Solvane Photo 2@4", "Ambrel Set@5", "Vexilo Norvik@6", "Vexilo Pellume@7"}));
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    // The failure sentence makes the card taller; once the list has laid it out again, the card
    // is brought into view whole. Waited for as a state: the scroll follows a timer, which a busy
    // machine may run late.
    QWidget* viewport = window->findChild<QScrollArea*>("scrollArea")->viewport();
    const auto inView = [&] {
        const QRect visible(QPoint(0, scrollBar->value()), viewport->size());
        return ambrel->height() >= ambrel->minimumSizeHint().height() && visible.contains(ambrel->geometry());
    };
    EXPECT_FALSE(ambrel->findChild<QLabel*>("errorLabel")->isHidden());
    EXPECT_TRUE(waitUntil(inView)) << scrollBar->value();
    EXPECT_GT(scrollBar->value(), 0);

    // Once the install has failed, the next pass follows the ordinary rules again.
    window->findChild<QPushButton*>("refreshButton")->click();
    EXPECT_EQ(placedCards(*window), QStringList({"Solvane Photo 2@4", "Vexilo Norvik@5", "Vexilo Pellume@6"}));
}

TEST_F(MainWindowTest, ShowCheckUpdateAndUploadEventsCommands) {
    const KMCCommand none = CommandNone;
    struct Case {
        const char* name;
        KMCCommand started;  // the window's own command line, carried out by its refresh
        KMCCommand then;     // a later doCommand, CommandNone for none
        KMCCommand pending;  // the pending command afterwards
        int exits;           // how many times the event loop is ended with 0, a second later
    } cases[] = {
        {"show", none, CommandShow, none, 0},
        {"checkupdate start", CommandCheckUpdate, none, none, 0},
        {"checkupdate later", none, CommandCheckUpdate, none, 0},
        {"uploadevents start", CommandUploadEvents, none, CommandUploadEvents, 1},
        {"uploadevents later", none, CommandUploadEvents, CommandUploadEvents, 1},
        // The upload start armed its exit, and the checkupdate one more, before clearing it.
        {"checkupdate after uploadevents", CommandUploadEvents, CommandCheckUpdate, none, 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MainWindow> window = open(c.started, QString());
        QElapsedTimer timer;
        timer.start();
        // Two exits armed at nearly the same moment could end one loop together; space them.
        if (c.exits > 1)
            uitest::spin(400);
        if (c.then != CommandNone)
            window->doCommand(c.then, "Vexilo Norvik");
        EXPECT_EQ(window->pendingCommand(), c.pending) << c.name;
        EXPECT_FALSE(card(*window, "Vexilo Norvik")->installRequested()) << c.name;
        for (int i = 0; i < c.exits; ++i)
            EXPECT_EQ(runApplicationLoop(patienceMs(30000)), 0) << c.name;
        if (c.exits > 0) {
            EXPECT_GE(timer.elapsed(), 900) << c.name;
        }
        EXPECT_EQ(runApplicationLoop(c.exits > 0 ? 300 : 1300), 99) << c.name;  // and no more
    }
}

TEST_F(MainWindowTest, CheckRequestedProductAnswersForProductsWithAnUpdate) {
    std::unique_ptr<MainWindow> window = open();
    EXPECT_FALSE(window->checkRequestedProduct("Vexilo Norvik"));  // not installed
    EXPECT_FALSE(window->checkRequestedProduct("Unknown Product"));
    setInstalledVersion("Vexilo Norvik", "1.8");
    EXPECT_FALSE(window->checkRequestedProduct("Vexilo Norvik"));  // current
    setInstalledVersion("Vexilo Norvik", "1.7");
    EXPECT_TRUE(window->checkRequestedProduct("Vexilo Norvik"));
}

TEST_F(MainWindowTest, HelpUpdateIsHandedToTheControllerWithTheCatalogsProducts) {
    setInstalledVersion("Vexilo Norvik", "1.8");
    std::unique_ptr<MainWindow> window = open();
    QSignalSpy handedOn(window.get(), &MainWindow::operationStart);
    QMetaObject::invokeMethod(window.get(), "doUpdateProductHelp");
    ASSERT_EQ(handedOn.count(), 1);
    EXPECT_NE(qobject_cast<HelpUpdaterOperation*>(handedOn.at(0).at(0).value<QSharedPointer<Operation>>().data()),
              nullptr);
    // The controller runs it: the installed, current product's help bundle is fetched.
    EXPECT_TRUE(waitUntil([&] { return server.requestCount("/help/vexilo-norvik/version.txt") == 1; }));
}

TEST_F(MainWindowTest, StatusBarSettingsButtonRunsTheDialogAndRedrawsTheCards) {
    std::unique_ptr<MainWindow> window = open();
    ProductWidget* norvik = card(*window, "Vexilo Norvik");
    QPointer<QPushButton> install = actionWidget<QPushButton>(norvik, "installButton");
    bool dialogRan = false;
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        dialogRan = dialog && dialog->parentWidget() == window.get();
        if (dialog)
            dialog->reject();
    });
    window->findChild<QPushButton*>("settingsButton2")->click();
    EXPECT_TRUE(dialogRan);
    EXPECT_TRUE(install.isNull());  // redrawn
    EXPECT_NE(actionWidget<QPushButton>(norvik, "installButton"), nullptr);
    EXPECT_TRUE(window->findChildren<SettingsDialog*>().isEmpty());         // and deleted
}

TEST_F(MainWindowTest, FinishedUploadEndsAHiddenUploadStartAtOnce) {
    std::unique_ptr<MainWindow> window = open(CommandUploadEvents);
    window->setTransientInstance(true);
    // Nothing in the manager makes one; a finished upload is all the window looks at.
    struct Upload : UploadFilesOperation {
        void perform() override { done(Success); }
    };
    QSharedPointer<Operation> upload(new Upload);
    QTimer::singleShot(0, [&] { window->onOperationFinished(upload); });
    // Two exits, each ending a loop of its own: the finished upload's, then the one-second exit
    // of the command itself, which still comes. Had the upload not ended the first loop, the
    // command's exit would have, and the second loop would wait in vain.
    EXPECT_EQ(runApplicationLoop(patienceMs(30000)), 0);
    EXPECT_EQ(runApplicationLoop(patienceMs(30000)), 0);
}

}  // namespace
