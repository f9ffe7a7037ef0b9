/*
 * Checks the manager's built-in resources: the style, image, message-page and font files, and the
 * compiled translations for ten languages. It checks that registering the resources twice changes
 * nothing and that German renders known texts. It runs lupdate over the sources and checks that
 * every text found is in the English list and translated by each language. It checks that both
 * bundled fonts load into a QGuiApplication.
 */
#include "manager/resources/resources.h"
#include "testing/patience.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

// The test calls no registration itself, so every path must already resolve when it starts.
TEST(BuiltinResources, EveryBundleIsRegisteredBeforeMain) {
    const char* files[] = {
        ":/Style/ZyrStylesheet.css",       ":/Style/stylesheet.css",          ":/Style/Fonts/Gilroy-Light.ttf",
        ":/Style/Fonts/Inconsolata-Light.ttf", ":/Style/Images/KivoMgrTitle.png", ":/Style/Images/dot-grey.svg",
        ":/Style/Images/dot-orange.svg",   ":/default_message/index.html",    ":/default_message/background.svg",
        ":/solvane_message/index.html",    ":/solvane_message/background.svg", ":/install_message/index.html",
        ":/install_message/background.svg",
    };
    for (const char* file : files)
        EXPECT_TRUE(QFile::exists(file)) << file;
    // Each code must have a loadable .qm file under the resource path language_<code>.qm.
    for (const char* code : {"en", "de", "fr", "es", "zh", "ru", "ko", "ja", "nl", "pt"}) {
        QTranslator translator;
        EXPECT_TRUE(translator.load(QString(":/translations/language_%1.qm").arg(code))) << code;
    }
}

TEST(BuiltinResources, RegisteringAgainChangesNothing) {
    // Calling the registration twice must leave the resources readable: the install page still
    // opens and still refers to its background image.
    registerBuiltinResources();
    registerBuiltinResources();
    QFile page(":/install_message/index.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("background.svg"));
}

TEST(BuiltinResources, GermanTranslatesTheCardAndWindowTexts) {
    QTranslator german;
    ASSERT_TRUE(german.load(":/translations/language_de.qm"));
    EXPECT_EQ(german.translate("Product", "Install"), "Installieren");
    EXPECT_EQ(german.translate("ProductWidget", "v%1\nup to date"), "v%1\naktuell");
    EXPECT_EQ(german.translate("MainWindow", "Tools you might love:"), QString::fromUtf8("Werkzeuge, die Ihnen gefallen könnten:"));
    EXPECT_EQ(german.translate("AppEnvironment", "Favorites"), "Favoriten");
}

// (context, source text) of every message of a translation source file.
QSet<QPair<QString, QString>> messagesOf(const QString& tsFile) {
    QFile file(tsFile);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << tsFile.toStdString();
    QSet<QPair<QString, QString>> messages;
    QXmlStreamReader xml(&file);
    QString context;
    // Each <name> element sets the context, and every <source> read after it is paired with that
    // context until the next <name>.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            messages.insert({context, xml.readElementText()});
    }
    // A parse error fails the test, but the messages read before the error are still returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return messages;
}

// Every text the manager's windows and dialogs show, as the translation tool finds it in the
// sources, is in the English list, and every language translates every one of them.
TEST(BuiltinResources, EveryLanguageTranslatesEveryText) {
    // The source tree location comes from the environment, and the test fails at once when it is
    // unset.
    const QString source = qEnvironmentVariable("SOLVANE_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir work;
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // With these options lupdate writes no source locations and drops obsolete entries, so the
    // file holds only current (context, source) pairs.
    QStringList arguments{"-locations", "none", "-no-obsolete"};
    for (const char* folder : {"manager/app", "manager/ui", "manager/product", "manager/catalog", "manager/operations",
                               "sys/sparkle"})
        arguments << QDir(source).filePath(folder);
    lupdate.start(QStringLiteral(SOLVANE_LUPDATE_EXECUTABLE), arguments << "-ts" << work.filePath("found.ts"));
    ASSERT_TRUE(lupdate.waitForFinished(patienceMs(120000)) && lupdate.exitCode() == 0) << lupdate.readAll().constData();
    const QSet<QPair<QString, QString>> found = messagesOf(work.filePath("found.ts"));
    const QSet<QPair<QString, QString>> english = messagesOf(source + "/manager/resources/translations/language_en.ts");
    // The scan must find more than 40 messages, so that a scan that finds nothing cannot pass the
    // loop below trivially.
    ASSERT_GT(found.size(), 40);
    for (const auto& message : found)
        EXPECT_TRUE(english.contains(message)) << message.first.toStdString() << ": " << message.second.toStdString();

    for (const char* code : {"en", "de", "fr", "es", "zh", "ru", "ko", "ja", "nl", "pt"}) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(QString(":/translations/language_%1.qm").arg(code))) << code;
        for (const auto& message : found) {
            // QTranslator::translate returns an empty string when a language has no translation
            // for the pair, and this fails the test for that language and message.
            EXPECT_FALSE(translator.translate(message.first.toUtf8(), message.second.toUtf8()).isEmpty())
                << code << " " << message.first.toStdString() << ": " << message.second.toStdString();
        }
    }
}

TEST(BuiltinResources, FontsLoad) {
    int argc = 1;
    char name[] = "resources_test";
    char* argv[] = {name, nullptr};
    // The font database needs a QGuiApplication. argc is passed by reference and must outlive the
    // application object.
    QGuiApplication app(argc, argv);
    const int light = QFontDatabase::addApplicationFont(":/Style/Fonts/Gilroy-Light.ttf");
    const int mono = QFontDatabase::addApplicationFont(":/Style/Fonts/Inconsolata-Light.ttf");
    // addApplicationFont returns -1 when the file cannot be loaded as a font.
    ASSERT_NE(light, -1);
    ASSERT_NE(mono, -1);
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(light).isEmpty());
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(mono).isEmpty());
}

}  // namespace
