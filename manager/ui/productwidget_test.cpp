/*
 * Exercises ProductWidget with a test environment, a real controller thread and a loopback
 * CatalogServer that serves a product's icon, descriptions and installer. Most tests write fresh
 * resource files first so the card downloads nothing. They then check the action row, the link,
 * the labels and the progress bar as a record's sale kind, installed version and running
 * operations change. ScriptedFactory swaps in operations that succeed or fail on cue, and one test
 * runs the real installer against a full disk, unwritable settings and a read-only cache folder.
 */
#include "manager/ui/productwidget.h"

#include "manager/app/testing/test_environment.h"
#include "manager/operations/controllerthread.h"
#include "manager/operations/operationfactory.h"
#include "manager/operations/productoperation.h"
#include "manager/operations/testing/pictures.h"
#include "manager/ui/testing/widget_test_support.h"
#include "sys/msi/package.h"
#include "tools/catalogserver/catalogserver.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTranslator>

#include <optional>

#include <gtest/gtest.h>

using uitest::actionRow;
using uitest::actionWidget;
using uitest::setInstalledVersion;
using uitest::waitUntil;

namespace {

// An install or uninstall that succeeds (marking the record installed or removed, as the real
// ones do) or fails, after reporting half of its progress.
class ScriptedOperation : public ProductOperation {
public:
    // Passes an empty folder to ProductOperation; install_ chooses the state a success sets, and
    // succeed_ chooses whether it succeeds.
    ScriptedOperation(const QSharedPointer<Product>& product, bool install, bool succeed)
        : ProductOperation(product, QString()), install_(install), succeed_(succeed) {}

    void perform() override {
        // Half the progress is reported before either ending, so both endings follow a progress
        // report.
        reportProgress(0.5f);
        if (!succeed_) {
            // Fails as a download failure with its own text; the card shows that text as the error
            // tooltip and the download sentence as the label.
            failWithText(FailureKind::Download, QStringLiteral("scripted failure"));
            return;
        }
        // The changed working copy is published before done, so the card's record already holds
        // the new state when finished arrives.
        workingProduct().setState(install_ ? ProductInstalled : ProductNotInstalled, true);
        publishProduct();
        done(Success);
    }

private:
    bool install_;
    bool succeed_;
};

class ScriptedFactory : public OperationFactory {
public:
    // made, when given, counts every operation created, so a test can show that a refused request
    // created none.
    explicit ScriptedFactory(bool succeed, int* made = nullptr) : succeed_(succeed), made_(made) {}
    Operation* createInstall(const QSharedPointer<Product>& product, QObject*) override {
        if (made_)
            ++*made_;
        return new ScriptedOperation(product, true, succeed_);
    }
    // The overloads taking a folder forward to the two-argument ones, so each creation is counted
    // once.
    Operation* createInstall(const QSharedPointer<Product>& product, const QString&, QObject* parent) override {
        return createInstall(product, parent);
    }
    Operation* createUninstall(const QSharedPointer<Product>& product, QObject*) override {
        if (made_)
            ++*made_;
        return new ScriptedOperation(product, false, succeed_);
    }
    Operation* createUninstall(const QSharedPointer<Product>& product, const QString&, QObject* parent) override {
        return createUninstall(product, parent);
    }

private:
    bool succeed_;
    int* made_;
};

class ProductCard : public ::testing::Test {
protected:
    // The server answers the icon and both descriptions under the product's help address; a card
    // that downloads gets the 16 x 16 icon and "A tool.".
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.answerBody("/help/tool/resources/icon.png", pngBytes());
        server.answerBody("/help/tool/resources/description.en_US.txt", "A tool.");
        server.answerBody("/help/tool/resources/description.C.txt", "A tool.");
    }

    // A real 16 x 16 red PNG in memory, so a downloaded or cached icon decodes to a pixmap of that
    // size.
    static QByteArray pngBytes() {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // A catalog entry named "Tool" served by the loopback server; installedVersion empty for a
    // product that is not installed.
    Product product(int forSale, const QString& installedVersion = QString(), const QString& store = QString(),
                    const QString& verbose = QString()) {
        // The installed version is stored before the record is built, as the cases with an
        // installed version need for the record to start installed.
        if (!installedVersion.isEmpty())
            setInstalledVersion(QStringLiteral("Tool"), installedVersion);
        return Product(QStringLiteral("Tool"), ProductVersion(2, 1, 0, 0), server.url("/installers/tool.msi"), QUrl(),
                       server.url("/help/tool"), QString(), forSale, store, verbose);
    }

    // Fresh resource files, as a download leaves them, so that a card downloads nothing.
    void writeFreshResources(const Product& record) {
        // Both files get the current modification time, which keeps them fresh until age() moves
        // it back.
        ASSERT_TRUE(QDir().mkpath(record.resourcesDir()));
        QFile icon(record.iconFile());
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.write(pngBytes());
        icon.close();
        QFile description(record.descriptionFile());
        ASSERT_TRUE(description.open(QIODevice::WriteOnly));
        description.write("Cached text.");
    }

    // Moves the file's modification time back by the given seconds, as the staleness cases need.
    static void age(const QString& path, qint64 seconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    }

    TestEnvironment env;
    CatalogServer server;
    ControllerFactory<OperationController> controllerFactory;
    // Declared after controllerFactory, which it takes by address and so needs constructed first.
    ControllerThread controllerThread{&controllerFactory};
};

TEST_F(ProductCard, RowAndLinkFollowStateAndSaleKind) {
    // row lists the object names of the action row's widgets in order, and link says whether
    // "Learn more..." is visible. Kinds 0 and 2 get the link, only kind 2 with a store address
    // gets a buy button, and kind 4 gets an empty row.
    struct Case {
        const char* name;
        int forSale;
        const char* installed;
        const char* store;
        QStringList row;
        bool link;
    } cases[] = {
        {"for sale with store", 2, "", "https://store.example/tool", {"buyButton"}, true},
        {"for sale without store", 2, "", "", {}, true},
        {"free", 0, "", "https://store.example/tool", {"installButton"}, true},
        {"kind 3", 3, "", "https://store.example/tool", {"installButton"}, false},
        {"kind 5", 5, "", "https://store.example/tool", {"installButton"}, false},
        {"kind 4", 4, "", "", {}, false},
        {"kind 1", 1, "", "", {"installButton"}, false},
        {"installed current", 2, "2.1.0.0", "https://store.example/tool", {"versionLabel"}, false},
        {"installed older", 0, "2.0.0.0", "", {"updateButton"}, false},
    };
    for (const Case& c : cases) {
        // The system-scope settings are cleared for each case, so an installed version recorded by
        // one case does not make the next record installed.
        QSettings(QSettings::SystemScope, QCoreApplication::organizationName(), QCoreApplication::applicationName())
            .clear();
        const Product record = product(c.forSale, c.installed, c.store);
        writeFreshResources(record);
        ProductWidget card(record, &controllerThread, false);
        EXPECT_EQ(actionRow(&card), c.row) << c.name;
        auto* link = card.findChild<QToolButton*>("statusLabel");
        // isHidden rather than isVisible, since the card is never shown here.
        EXPECT_EQ(!link->isHidden(), c.link) << c.name;
        if (c.link) {
            EXPECT_EQ(link->text(), "Learn more...") << c.name;
            EXPECT_TRUE(link->isEnabled()) << c.name;
        }
        EXPECT_TRUE(card.findChild<QProgressBar*>("progressBar")->isHidden()) << c.name;
        // The text checks run only when the row holds that widget, so each case checks just its
        // own row.
        if (auto* version = actionWidget<QLabel>(&card, "versionLabel")) {
            EXPECT_EQ(version->text(), "v2.1.0.0\nup to date") << c.name;
        }
        if (auto* install = actionWidget<QPushButton>(&card, "installButton")) {
            EXPECT_EQ(install->text(), "Install") << c.name;
        }
        if (auto* update = actionWidget<QPushButton>(&card, "updateButton")) {
            EXPECT_EQ(update->text(), "Update") << c.name;
        }
        if (auto* buy = actionWidget<QPushButton>(&card, "buyButton")) {
            EXPECT_EQ(buy->text(), "Buy Now") << c.name;
        }
    }
}

TEST_F(ProductCard, TitleIconAndDescriptionComeFromTheRecordAndItsFiles) {
    Product record = product(0, QString(), QString(), "Tool Deluxe");
    {
        ProductWidget card(record, &controllerThread, false);
        EXPECT_EQ(card.findChild<QLabel*>("nameLabel")->text(), "Tool Deluxe");
        // Nothing on disk yet: no icon, no placeholder word, and the description is hidden until
        // the download.
        EXPECT_EQ(card.findChild<QLabel*>("iconLabel")->text(), "");
        EXPECT_TRUE(card.findChild<QLabel*>("descriptionLabel")->isHidden());
        // waitUntil lets the queued download run and the card redraw from the files it leaves.
        ASSERT_TRUE(waitUntil([&] { return !card.findChild<QLabel*>("descriptionLabel")->isHidden(); }));
        EXPECT_EQ(card.findChild<QLabel*>("descriptionLabel")->text(), "A tool.");
        EXPECT_FALSE(card.findChild<QLabel*>("iconLabel")->pixmap(Qt::ReturnByValue).isNull());
    }
    // Without a verbose title the record's name is shown.
    record = product(0);
    ProductWidget plain(record, &controllerThread, false);
    EXPECT_EQ(plain.findChild<QLabel*>("nameLabel")->text(), "Tool");
}

// Titles and descriptions from the server are drawn as plain text: markup shows as written, a
// right-to-left override reorders nothing, and a huge text is cut so the card keeps its shape.
TEST_F(ProductCard, ServerTextsAreDrawnAsPlainTextOfASaneLength) {
    const QString override(QChar(0x202E));
    // The right-to-left override sits inside the title; the expected title below lacks it.
    Product record = product(0, QString(), QString(), "<b>Tool</b> " + override + "gpj.exe");
    // About 200,000 characters that begin with markup, served as both descriptions.
    const QByteArray huge = "<img src=\"x.png\"> " + QByteArray("slow text ").repeated(20000);
    server.answerBody("/help/tool/resources/description.en_US.txt", huge);
    server.answerBody("/help/tool/resources/description.C.txt", huge);
    ProductWidget card(record, &controllerThread, false);
    auto* name = card.findChild<QLabel*>("nameLabel");
    auto* description = card.findChild<QLabel*>("descriptionLabel");
    ASSERT_TRUE(waitUntil([&] { return !description->isHidden(); }));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), "<b>Tool</b> gpj.exe");
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
    EXPECT_TRUE(description->text().startsWith("<img src=\"x.png\"> slow text"));
    // The shown text is cut to at most 1500 characters, and the shown card stays under 2000 pixels
    // high.
    EXPECT_LE(description->text().size(), 1500);
    card.show();
    EXPECT_LT(card.sizeHint().height(), 2000);
}

// A description of 1,500 characters keeps the card at the height of a few lines; the whole text
// is its tool tip.
TEST_F(ProductCard, ALongDescriptionTakesAFewLines) {
    // Builds "word0 word1 ..." and cuts it to exactly 1500 characters.
    QString text;
    for (int i = 0; text.size() < 1500; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    text = text.left(1500);
    Product record = product(0);
    writeFreshResources(record);
    // Built before the long file is written, this card shows the cached short text and gives the
    // height to compare against.
    ProductWidget shortCard(record, &controllerThread, false);
    shortCard.show();
    QFile description(record.descriptionFile());
    ASSERT_TRUE(description.open(QIODevice::WriteOnly));
    description.write(text.toUtf8());
    description.close();
    // This card reads the 1500-character file, which needs more lines than the card shows.
    ProductWidget card(record, &controllerThread, false);
    card.show();
    auto* label = card.findChild<QLabel*>("descriptionLabel");
    EXPECT_TRUE(label->text().startsWith("word0 word1"));
    // U+2026 is the ellipsis that elidedText puts at the cut.
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->toolTip().contains(text.left(1400)));
    const int lineHeight = label->fontMetrics().lineSpacing();
    // The label stays within 5 line heights, and the card grows by at most 4 lines over the short
    // one.
    EXPECT_LE(label->sizeHint().height(), 5 * lineHeight);
    EXPECT_LE(card.sizeHint().height(), shortCard.sizeHint().height() + 4 * lineHeight);
}

// A cached icon that decompresses to 16384 x 16384 is never decoded: the card shows no icon (and
// no placeholder word) and fetches it again; a usable icon from the server then shows.
TEST_F(ProductCard, AnIconOfHugeDimensionsIsNotDecoded) {
    const Product record = product(0);
    writeFreshResources(record);
    QFile icon(record.iconFile());
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write(optest::blackPng(16384, 16384));
    icon.close();
    // Requests are cleared so the count at the end belongs to this card alone.
    server.clearRequests();
    ProductWidget card(record, &controllerThread, false);
    auto* label = card.findChild<QLabel*>("iconLabel");
    // The constructor refused the cached icon: no pixmap and no text, and a download is emitted at
    // once.
    EXPECT_TRUE(label->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(label->text(), "");
    ASSERT_TRUE(waitUntil([&] { return !label->pixmap(Qt::ReturnByValue).isNull(); }));
    EXPECT_EQ(label->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));
    // Exactly one request: the downloaded 16 x 16 icon is accepted, and nothing asks for it again.
    EXPECT_EQ(server.requestCount("/help/tool/resources/icon.png"), 1);
}

TEST_F(ProductCard, ResourcesAreFetchedWhenMissingStaleOrTheProductHasAnUpdate) {
    // Six days old still counts as fresh and just over seven days does not; a fresh cache for a
    // product with an update available is fetched anyway.
    struct Case {
        const char* name;
        const char* installed;
        qint64 ageSeconds;
        bool download;
    } cases[] = {
        {"six days old", "", 6 * 24 * 3600, false},
        {"seven days old", "", 7 * 24 * 3600 + 60, true},
        {"fresh but update available", "2.0.0.0", 60, true},
    };
    for (const Case& c : cases) {
        QSettings(QSettings::SystemScope, QCoreApplication::organizationName(), QCoreApplication::applicationName())
            .clear();
        server.clearRequests();
        const Product record = product(0, c.installed);
        writeFreshResources(record);
        // Both files are aged alike, so each case tests one age.
        age(record.iconFile(), c.ageSeconds);
        age(record.descriptionFile(), c.ageSeconds);
        ProductWidget card(record, &controllerThread, false);
        if (c.download) {
            EXPECT_TRUE(waitUntil([&] { return server.requestCount("/help/tool/resources/icon.png") == 1; })) << c.name;
        } else {
            // Spins the event loop for a while before counting, since only time can show that no
            // download was asked for; meanwhile the cached description shows.
            uitest::spin(300);
            EXPECT_EQ(server.requestCount("/help/tool/resources/icon.png"), 0) << c.name;
            EXPECT_EQ(card.findChild<QLabel*>("descriptionLabel")->text(), "Cached text.") << c.name;
        }
    }
}

// In every language the action row shows its words whole: the buttons and the version label
// are as wide as their text needs ("Aktualisieren" does not fit the usual width).
TEST_F(ProductCard, ActionRowShowsItsWordsWholeInEveryLanguage) {
    // The application's own style sheet is applied, since its font and padding change the widths
    // measured.
    QFile sheet(":/Style/ZyrStylesheet.css");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // Each language is loaded from its translation resource, tried with no install, an older
    // install and a current install, and removed again at the end.
    for (const char* code : {"en", "de", "fr", "es", "zh", "ru", "ko", "ja", "nl", "pt"}) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(QString(":/translations/language_%1.qm").arg(code)));
        QCoreApplication::installTranslator(&translator);
        for (const char* installed : {"", "2.0.0.0", "2.1.0.0"}) {
            QSettings(QSettings::SystemScope, QCoreApplication::organizationName(), QCoreApplication::applicationName())
                .clear();
            const Product record = product(0, installed);
            writeFreshResources(record);
            ProductWidget card(record, &controllerThread, false);
            card.show();
            // Processing events lets the shown card's layout give its widgets their real widths.
            QCoreApplication::processEvents();
            auto* row = card.findChild<QHBoxLayout*>(QStringLiteral("buttonLayout"));
            for (int i = 0; i < row->count(); ++i) {
                QWidget* widget = row->itemAt(i)->widget();
                if (auto* button = qobject_cast<QPushButton*>(widget)) {
                    EXPECT_GE(button->width(), button->sizeHint().width()) << code << " " << button->text().toStdString();
                } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                    for (const QString& line : label->text().split('\n'))
                        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(line)) << code << " " << line.toStdString();
                }
            }
        }
        QCoreApplication::removeTranslator(&translator);
    }
    // The style sheet is dropped again so that later tests see the default style.
    qApp->setStyleSheet(QString());
}

TEST_F(ProductCard, OfflineDisablesButtonsAndLinkAndAnUnchangedFlagDoesNotRedraw) {
    const Product record = product(2, QString(), "https://store.example/tool");
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false);
    QSignalSpy relayed(&card, &ProductWidget::connectionChanged);
    QPushButton* buy = actionWidget<QPushButton>(&card, "buyButton");
    ASSERT_NE(buy, nullptr);

    card.onConnectionChanged(false);  // unchanged: same widgets, still relayed
    EXPECT_EQ(actionWidget<QPushButton>(&card, "buyButton"), buy);
    ASSERT_EQ(relayed.count(), 1);
    EXPECT_FALSE(relayed.at(0).at(0).toBool());

    // Offline disables the buy button and the link; back online both come back enabled, and every
    // call is relayed, three in all.
    card.onConnectionChanged(true);
    EXPECT_FALSE(actionWidget<QPushButton>(&card, "buyButton")->isEnabled());
    EXPECT_FALSE(card.findChild<QToolButton*>("statusLabel")->isEnabled());
    EXPECT_TRUE(card.isOffline());
    card.onConnectionChanged(false);
    EXPECT_TRUE(actionWidget<QPushButton>(&card, "buyButton")->isEnabled());
    EXPECT_TRUE(card.findChild<QToolButton*>("statusLabel")->isEnabled());
    EXPECT_EQ(relayed.count(), 3);

    // The installed version is no button: offline leaves it as it is.
    setInstalledVersion("Tool", "2.1.0.0");
    // This card is built offline from the start, yet its version label stays enabled.
    ProductWidget installed(product(0), &controllerThread, true);
    EXPECT_TRUE(actionWidget<QLabel>(&installed, "versionLabel")->isEnabled());
}

TEST_F(ProductCard, ProgressIsAPercentageTruncated) {
    const Product record = product(0);
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false);
    auto* bar = card.findChild<QProgressBar*>("progressBar");
    // Pairs of fraction and the percent the bar must show; 0.999 shows the truncation.
    const std::pair<float, int> cases[] = {{0.5f, 50}, {1.0f, 100}, {0.999f, 99}, {0.0f, 0}};
    for (const auto& [fraction, percent] : cases) {
        card.onOperationProgress(fraction);
        EXPECT_EQ(bar->value(), percent) << fraction;
    }
}

TEST_F(ProductCard, InstallShowsDownloadingThenTheInstalledVersion) {
    const Product record = product(0);
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false, new ScriptedFactory(true));
    QSignalSpy installed(&card, &ProductWidget::productInstalled);
    QSignalSpy failed(&card, &ProductWidget::productInstallFailed);
    // Set so the test can see the card clear it once the install succeeds.
    card.setInstallRequested(true);

    // A click goes through onInstallPressed and startInstall; the row turns into the single
    // downloading label at once, before the operation has run.
    actionWidget<QPushButton>(&card, "installButton")->click();
    EXPECT_EQ(actionRow(&card), QStringList{"versionLabel"});
    EXPECT_EQ(actionWidget<QLabel>(&card, "versionLabel")->text(), "Downloading...");
    EXPECT_FALSE(card.findChild<QProgressBar*>("progressBar")->isHidden());
    // track reset the percent, so the bar starts at 0.
    EXPECT_EQ(card.findChild<QProgressBar*>("progressBar")->value(), 0);

    ASSERT_TRUE(waitUntil([&] { return installed.count() == 1; }));
    EXPECT_EQ(failed.count(), 0);
    // The signal carries the address of the card's own record.
    EXPECT_EQ(installed.at(0).at(0).value<const Product*>(), &card.product());
    EXPECT_EQ(card.product().productState(), ProductInstalled);
    EXPECT_FALSE(card.installRequested());
    EXPECT_TRUE(card.findChild<QProgressBar*>("progressBar")->isHidden());
    EXPECT_EQ(actionRow(&card), QStringList{"versionLabel"});
    // With the record now installed at the catalog version, the redraw shows the version label
    // instead of a button.
    EXPECT_EQ(actionWidget<QLabel>(&card, "versionLabel")->text(), "v2.1.0.0\nup to date");
}

// With the real installer: a disk that takes no installer, and settings that take no record,
// say so on the card; neither leaves the card saying "up to date".
TEST_F(ProductCard, AFullDiskIsNamedAndAnUnrecordedInstallIsNotUpToDate) {
    // A real package whose product name and version match the record, with 64 KiB of payload.
    msipackage::Manifest manifest;
    manifest.productCode = QStringLiteral("{22222222-3333-4444-5555-666666666666}");
    manifest.productName = QStringLiteral("Tool");
    manifest.publisher = QStringLiteral("Solvane Vizoruv Labs");
    manifest.productVersion = QStringLiteral("2.1.0.0");
    manifest.installFolder = QStringLiteral("Solvane Vizoruv Labs/Tool");
    QTemporaryDir packages;
    QString error;
    ASSERT_TRUE(msipackage::writePackage(packages.filePath("tool.msi"), manifest,
                                         {{QStringLiteral("tool"), QByteArray(64 * 1024, 't')}}, &error));
    QFile packageFile(packages.filePath("tool.msi"));
    ASSERT_TRUE(packageFile.open(QIODevice::ReadOnly));
    const QByteArray package = packageFile.readAll();
    // The record's checksum field holds the SHA-1 of the package, so the served package matches
    // it; sale kind 1.
    const Product record(QStringLiteral("Tool"), ProductVersion(2, 1, 0, 0), server.url("/installers/tool.msi"), QUrl(),
                         server.url("/help/tool"),
                         QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha1).toHex()), 1,
                         QString(), QString());
    writeFreshResources(record);

    // The settings case makes a folder at this path, where the settings file should be.
    const QString settingsFile = QSettings().fileName();
    const struct {
        const char* name;
        bool fullDisk;      // the download is larger than the disk takes
        bool lockSettings;  // a folder where the settings file should be
        bool readOnlyCache; // the installer's folder cannot be written
        QString text;
    } cases[] = {
        {"full disk", true, false, false,
         "The installer could not be saved. Check that the disk has free space and try again."},
        {"settings not writable", false, true, false,
         "The settings could not be written, so the change was not recorded. Check that the disk has free space."},
        {"cache folder read-only", false, false, true,
         "The installer could not be saved: the folder " + QDir::toNativeSeparators(AppEnvironment::cachePath()) +
             " cannot be written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductWidget card(record, &controllerThread, false);
        QSignalSpy failed(&card, &ProductWidget::productInstallFailed);
        if (c.lockSettings) {
            ASSERT_TRUE(QDir().mkpath(settingsFile));
        }
        server.answerBody("/installers/tool.msi",
                          c.fullDisk ? QByteArray(uitest::kFullDiskBytes + (512 << 10), 'x') : package);
        std::optional<uitest::FullDisk> full;
        if (c.fullDisk) {
            full.emplace();
            ASSERT_TRUE(full->ok());
        }
        std::optional<uitest::ReadOnlyFolder> readOnly;
        if (c.readOnlyCache) {
            readOnly.emplace(AppEnvironment::cachePath());
            ASSERT_TRUE(readOnly->ok());
        }
        // The card was built without a ScriptedFactory, so the real factory creates this install.
        card.startInstall();
        const bool ended = waitUntil([&] { return failed.count() == 1; });
        // The full disk and the read-only folder are undone before the assertion, so a timeout
        // still restores them.
        full.reset();
        readOnly.reset();
        ASSERT_TRUE(ended);
        EXPECT_EQ(card.failureText(), c.text);
        // No case leaves the record installed, so the row offers Install again rather than the
        // up-to-date label.
        EXPECT_EQ(card.product().productState(), ProductNotInstalled);
        EXPECT_EQ(actionRow(&card), QStringList{"installButton"});
        // Removes the folder the settings case put where the settings file goes; other cases have
        // none to remove.
        QDir(settingsFile).removeRecursively();
    }
}

TEST_F(ProductCard, UpdateRunsTheSameInstall) {
    setInstalledVersion("Tool", "2.0.0.0");
    const Product record = product(0);
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false, new ScriptedFactory(true));
    QSignalSpy installed(&card, &ProductWidget::productInstalled);
    actionWidget<QPushButton>(&card, "updateButton")->click();
    ASSERT_TRUE(waitUntil([&] { return installed.count() == 1; }));
    EXPECT_EQ(actionWidget<QLabel>(&card, "versionLabel")->text(), "v2.1.0.0\nup to date");
}

TEST_F(ProductCard, FailedInstallOrUninstallBringsTheRowBackAndReportsInstallFailed) {
    const Product record = product(0);
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false, new ScriptedFactory(false));
    QSignalSpy failed(&card, &ProductWidget::productInstallFailed);
    QSignalSpy uninstalled(&card, &ProductWidget::productUninstalled);
    card.setInstallRequested(true);
    // The scripted operation fails as a download failure.
    card.startInstall();
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    // A failure clears the request just as success does.
    EXPECT_FALSE(card.installRequested());
    EXPECT_EQ(actionRow(&card), QStringList{"installButton"});
    EXPECT_TRUE(card.findChild<QProgressBar*>("progressBar")->isHidden());
    EXPECT_EQ(card.product().productState(), ProductNotInstalled);
    // What went wrong stays on the card, whatever redraws it, until the next attempt.
    auto* error = card.findChild<QLabel*>("errorLabel");
    // The two connection changes redraw the card twice; the failure text comes back on each
    // redraw.
    card.onConnectionChanged(true);
    card.onConnectionChanged(false);
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "The download failed. Check the connection and try again.");
    // The tooltip is escaped markup; turning it back into plain text yields the operation's own
    // error text.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(error->toolTip()).toPlainText(), "scripted failure");

    // An uninstall disables the row while it runs; its failure is an install failure too.
    QMetaObject::invokeMethod(&card, "onUninstallPressed");
    // Checked right after the call, before the uninstall ends: the button was disabled in place,
    // and track hid the error.
    EXPECT_FALSE(actionWidget<QPushButton>(&card, "installButton")->isEnabled());
    EXPECT_TRUE(error->isHidden());
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 2; }));
    EXPECT_EQ(uninstalled.count(), 0);
    // After the second failure the redraw brings the install button back, enabled.
    EXPECT_TRUE(actionWidget<QPushButton>(&card, "installButton")->isEnabled());
}

// While an install runs the card shows it, whatever redraws the card, and starts nothing else:
// a second request, a connection change or an uninstall leave the one operation alone.
TEST_F(ProductCard, OneOperationAtATimeStaysOnTheCardWhateverRedrawsIt) {
    const Product record = product(0);
    writeFreshResources(record);
    int made = 0;
    ProductWidget card(record, &controllerThread, false, new ScriptedFactory(true, &made));
    QSignalSpy installed(&card, &ProductWidget::productInstalled);
    ASSERT_TRUE(card.startInstall());
    EXPECT_TRUE(card.isBusy());
    const auto showsTheDownload = [&] {
        return actionRow(&card) == QStringList{"versionLabel"} &&
               actionWidget<QLabel>(&card, "versionLabel")->text() == "Downloading..." &&
               !card.findChild<QProgressBar*>("progressBar")->isHidden();
    };
    // A second start is refused while the first runs.
    EXPECT_FALSE(card.startInstall());
    // A connection change redraws the card, yet the downloading row stays.
    card.onConnectionChanged(true);
    EXPECT_TRUE(showsTheDownload());
    card.onConnectionChanged(false);
    EXPECT_TRUE(showsTheDownload());
    // The uninstall request is ignored while the install runs, and a direct updateState still
    // shows the download.
    QMetaObject::invokeMethod(&card, "onUninstallPressed");
    card.updateState();
    EXPECT_TRUE(showsTheDownload());

    ASSERT_TRUE(waitUntil([&] { return installed.count() == 1; }));
    // Spinning for a while after the first finish gives any second operation time to end and be
    // counted.
    uitest::spin(100);
    // One operation was created for all the requests.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(installed.count(), 1);
    EXPECT_FALSE(card.isBusy());
    EXPECT_EQ(actionRow(&card), QStringList{"versionLabel"});
    EXPECT_EQ(actionWidget<QLabel>(&card, "versionLabel")->text(), "v2.1.0.0\nup to date");
}

TEST_F(ProductCard, SuccessfulUninstallReportsUninstalled) {
    setInstalledVersion("Tool", "2.1.0.0");
    const Product record = product(0);
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false, new ScriptedFactory(true));
    QSignalSpy uninstalled(&card, &ProductWidget::productUninstalled);
    // Called through invokeMethod, since no widget on the card starts an uninstall.
    QMetaObject::invokeMethod(&card, "onUninstallPressed");
    ASSERT_TRUE(waitUntil([&] { return uninstalled.count() == 1; }));
    EXPECT_EQ(card.product().productState(), ProductNotInstalled);
    // Once uninstalled, the free product offers Install again.
    EXPECT_EQ(actionRow(&card), QStringList{"installButton"});
}

TEST_F(ProductCard, BuyAndLearnMoreOpenTheirAddresses) {
    // The recorder handles http and https links in place of the desktop, so opened lists each
    // address asked for in order.
    uitest::UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    QDesktopServices::setUrlHandler("http", &recorder, "open");

    const Product record = product(2, QString(), "https://store.example/tool?ref=manager");
    writeFreshResources(record);
    ProductWidget card(record, &controllerThread, false);
    actionWidget<QPushButton>(&card, "buyButton")->click();
    card.findChild<QToolButton*>("statusLabel")->click();
    ASSERT_EQ(recorder.opened.size(), 2);
    EXPECT_EQ(recorder.opened[0], QUrl("https://store.example/tool?ref=manager"));
    EXPECT_EQ(recorder.opened[1], Product::learnMoreUrl("Tool"));

    // A store address that is not a web address opens nothing.
    ProductWidget other(product(2, QString(), "store:tool"), &controllerThread, false);
    actionWidget<QPushButton>(&other, "buyButton")->click();
    EXPECT_EQ(recorder.opened.size(), 2);

    // Without the link shown, a click on the status label opens nothing.
    ProductWidget free(product(1), &controllerThread, false);
    // Kind 1 gets no link, so the direct call finds the link not shown and opens nothing.
    free.on_statusLabel_clicked();
    EXPECT_EQ(recorder.opened.size(), 2);

    // The handlers are removed so that later tests open links normally.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

}  // namespace
