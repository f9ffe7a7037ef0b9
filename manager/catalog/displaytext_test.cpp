/*
 * Checks that displayText keeps markup as plain text, drops bidirectional and other control
 * characters, and cuts over-long texts with an ellipsis. It then checks that the product catalog
 * parser applies the title limit and refuses names too long for a file.
 */
#include "manager/catalog/displaytext.h"

#include "manager/catalog/productcatalog.h"
#include "manager/catalog/safefilename.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(DisplayText, DropsReorderingControlsAndCutsLongTexts)
{
    const QString ellipsis(QChar(0x2026));
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // Each case gives the input, the limit in characters, whether line breaks survive, and the
    // expected text. In "one more", "abcdef" at a limit of 5 becomes four letters plus the
    // ellipsis, five in all. In "no cut inside a pair", a fourth unit would split the surrogate
    // pair, so only "abc" and the ellipsis remain.
    struct Case {
        const char *name;
        QString text;
        int maxChars;
        bool keepLineBreaks;
        QString shown;
    } cases[] = {
        {"markup stays text", "<b>Bold</b> <img src=x>", 40, false, "<b>Bold</b> <img src=x>"},
        {"right-to-left override", QString("Norvik ") + QChar(0x202E) + "exe.txt", 40, false, "Norvik exe.txt"},
        {"isolates and embeddings", QString(QChar(0x2067)) + "a" + QChar(0x2069) + QChar(0x202B) + "b" + QChar(0x202C),
         40, false, "ab"},
        {"controls and breaks in a title", "A\tB\r\nC\x07", 40, false, "A B C"},
        {"breaks kept in a description", "one\ntwo\x01", 40, true, "one\ntwo"},
        {"exactly the limit", "abcde", 5, false, "abcde"},
        {"one more", "abcdef", 5, false, "abcd" + ellipsis},
        {"no cut inside a pair", "abc" + face + "def", 5, false, "abc" + ellipsis},
        {"right-to-left script stays", QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), 40, false,
         QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(displayText(c.text, c.maxChars, c.keepLineBreaks), c.shown) << c.name;
}

// A catalog of huge texts: titles are cut when read, names too long for a file are refused.
TEST(DisplayText, CatalogCutsHugeTitlesAndRefusesHugeNames)
{
    // 7 << 20 is 7,340,032 characters, far beyond any title limit.
    const QString huge(7 << 20, QLatin1Char('W'));
    QJsonArray products;
    products.append(QJsonObject{{"Product", "Vexilo Norvik"}, {"fsProductVerbose", huge}});
    products.append(QJsonObject{{"Product", QString(300, QLatin1Char('n'))}});
    const QJsonDocument document(
        QJsonObject{{"ProductCatalog", QJsonObject{{"Version", 1}, {"Products", products}}}});
    // The second product's 300-character name is refused as a file name, so only the first product
    // is read.
    const QList<Product> read = ProductCatalog::parseProductCatalog(document);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].fsProductVerbose().size(), kMaxTitleChars);
    EXPECT_TRUE(read[0].fsProductVerbose().endsWith(QChar(0x2026)));
    QString why;
    EXPECT_FALSE(isSafeFileName(QString(200, QChar(0x00E9)), &why)); // 400 bytes in UTF-8
    EXPECT_EQ(why, "name too long");
}
