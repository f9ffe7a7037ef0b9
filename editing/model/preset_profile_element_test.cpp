/*
 * Checks how one profile element of preset XML becomes a shared preset, mostly through
 * preset_test::profileFromXml. Its second argument asks for names only, its third lets icons be
 * read, and its fourth receives the error text. Each test builds a small profile, reads it and
 * compares the preset's names, descriptions, flags, icons, correction blocks and version. The last
 * test calls readPreset directly on a reader already standing on the profile's start tag, so that
 * the reader's own error state can be checked after a broken document.
 */
#include "editing/model/preset_profile_element.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "editing/model/testing/preset_environment.h"

namespace {

using preset_test::profileFromXml;

// Inside names and descriptions each entry is stored under its lang attribute; the top-level name
// and description go under the key user, and unknown elements are passed over even when they have
// children.
TEST(ProfileElement, NamesDescriptionsAndFlags)
{
    const SharedPreset preset = profileFromXml(QStringLiteral(
        "<profile>"
        "<names><name lang='en'>Warm</name><name>no language</name><name lang='de'>Warm DE</name>"
        "<other lang='fr'>x</other></names>"
        "<name>Mine</name>"
        "<descriptions><description lang='en'>A warm look</description></descriptions>"
        "<description>My own</description>"
        "<uid>1203</uid><mapto>x</mapto><current>True</current><readonly>true</readonly>"
        "<readonly4>TRUE</readonly4><readonly5>true</readonly5><pristine>true</pristine>"
        "<unknown><nested/></unknown>"
        "</profile>"));
    // QMap keys come sorted; the name without a lang attribute and the other element leave no key
    // of their own.
    EXPECT_EQ(preset->names.keys(), (QStringList{"de", "en", "user"}));
    EXPECT_EQ(preset->names.value("de"), "Warm DE");
    EXPECT_EQ(preset->descriptions.value("en"), "A warm look");
    EXPECT_EQ(preset->descriptions.value("user"), "My own");
    EXPECT_EQ(preset->uid, 1203);
    EXPECT_EQ(preset->mapTo, 0); // not a number
    EXPECT_FALSE(preset->current); // profile flags need the exact text "true"
    EXPECT_TRUE(preset->readOnly);
    EXPECT_FALSE(preset->readOnly4);
    EXPECT_TRUE(preset->readOnly5);
    EXPECT_TRUE(preset->pristine);
    // With no VexoVersion element the preset takes the current format version.
    EXPECT_EQ(preset->version, AppEnvironment::currentPresetVersion());
}

TEST(ProfileElement, IconsNeedAFormatAndTheCallersConsent)
{
    const QString xml = QStringLiteral(
        "<profile><icons><icon>AAAA</icon><icon format='png'>aGVsbG8=</icon><other format='x'/>"
        "<icon format='jpg'>d29ybGQ=</icon></icons></profile>");
    // An icon needs a format attribute, so the first icon and the other element are dropped; the
    // text is base64, so aGVsbG8= reads as hello.
    const SharedPreset with = profileFromXml(xml, false, true);
    ASSERT_EQ(with->icons.size(), 2);
    EXPECT_EQ(with->icons[0].format, "png");
    EXPECT_EQ(with->icons[0].data, QByteArray("hello"));
    EXPECT_EQ(with->icons[1].data, QByteArray("world"));
    // With the third argument false no icon is kept, not even the two with a format.
    EXPECT_TRUE(profileFromXml(xml, false, false)->icons.isEmpty());
}

// Names-only reading leaves params null, yet elements after the skipped settings, such as uid, are
// still read.
TEST(ProfileElement, NamesOnlySkipsEverySetting)
{
    const SharedPreset preset = profileFromXml(
        QStringLiteral("<profile><name>N</name><redeye>0</redeye><correction><strength>5</strength></correction>"
                       "<correctionLayer1><iFinishTemp>3</iFinishTemp></correctionLayer1><uid>4</uid></profile>"),
        true);
    EXPECT_EQ(preset->params, nullptr);
    EXPECT_EQ(preset->uid, 4);
    // Without a group the first use gives the default stack.
    EXPECT_EQ(preset->layerParams(1).iFinishTemp, 0);
}

// The correction element fills block 0, redeye included, and correctionLayer3 fills block 3; block
// 1, not named in the XML, keeps its group switch off.
TEST(ProfileElement, FullReadingFillsLayersAndRedEye)
{
    const SharedPreset preset = profileFromXml(QStringLiteral(
        "<profile><redeye>0</redeye><correction><strength>5</strength></correction>"
        "<correctionLayer3><iFinishTint>8</iFinishTint></correctionLayer3></profile>"));
    ASSERT_NE(preset->params, nullptr);
    EXPECT_EQ(preset->params->blocks[0].redeye, 0);
    EXPECT_EQ(preset->params->blocks[0].strength, 5);
    EXPECT_EQ(preset->params->blocks[3].iFinishTint, 8);
    EXPECT_FALSE(preset->params->blocks[1].bGroupFinishing);
}

// Older presets become read-only and have their skin switches moved to the Skintone grouping.
TEST(ProfileElement, OlderVersionsAreUpgraded)
{
    // Each case gives the correction XML of a version 5 preset and the three switches expected in
    // layer 0 after the upgrade; in these cases the Skintone group ends up on exactly when one of
    // the two skin switches survives.
    const struct {
        const char* correction;
        bool skinToneOn, skinDepthOn, skintoneGroup;
    } cases[] = {
        // Skin group off: skin-tone correction does not survive; Tone on keeps skin depth.
        {"<skinToneCorrectionOn>true</skinToneCorrectionOn><bGroupSkin>false</bGroupSkin>"
         "<skinDepthOn>true</skinDepthOn><bGroupTone>true</bGroupTone>", false, true, true},
        {"<skinToneCorrectionOn>true</skinToneCorrectionOn><bGroupSkin>true</bGroupSkin>"
         "<skinDepthOn>false</skinDepthOn><bGroupTone>true</bGroupTone>", true, false, true},
        {"<skinToneCorrectionOn>true</skinToneCorrectionOn><bGroupSkin>false</bGroupSkin>"
         "<skinDepthOn>true</skinDepthOn><bGroupTone>false</bGroupTone>", false, false, false},
    };
    for (const auto& c : cases) {
        const SharedPreset preset = profileFromXml(
            QStringLiteral("<profile><VexoVersion>5</VexoVersion><correction>%1</correction></profile>")
                .arg(QString::fromLatin1(c.correction)));
        EXPECT_EQ(preset->version, 5);
        EXPECT_TRUE(preset->readOnly);
        const VXLParams& p = preset->layerParams(0);
        EXPECT_EQ(p.skinToneCorrectionOn, c.skinToneOn) << c.correction;
        EXPECT_EQ(p.skinDepthOn, c.skinDepthOn) << c.correction;
        EXPECT_EQ(p.bGroupSkintone, c.skintoneGroup) << c.correction;
    }

    // The current version and a preset without a version are neither read-only nor migrated.
    for (const char* version : {"<VexoVersion>6</VexoVersion>", ""}) {
        // bGroupSkin false would drop skinToneCorrectionOn under the upgrade, so its surviving
        // shows that no migration ran.
        const SharedPreset preset = profileFromXml(QStringLiteral(
            "<profile>%1<correction><skinToneCorrectionOn>true</skinToneCorrectionOn><bGroupSkin>false</bGroupSkin>"
            "</correction></profile>").arg(QString::fromLatin1(version)));
        EXPECT_FALSE(preset->readOnly) << version;
        EXPECT_TRUE(preset->layerParams(0).skinToneCorrectionOn) << version;
    }
}

// A version above the current one makes the reader report an error, yet uid, which comes after
// VexoVersion, is still read into the preset.
TEST(ProfileElement, TooNewVersionStopsTheStream)
{
    QString error;
    const SharedPreset preset =
        profileFromXml(QStringLiteral("<profile><VexoVersion>7</VexoVersion><uid>3</uid></profile>"), false, true, &error);
    ASSERT_TRUE(preset); // built all the same; the caller drops it
    EXPECT_EQ(preset->uid, 3);
    EXPECT_EQ(error, "Skipping Too New Preset");
}

// Whatever breaks the XML inside a profile ends the element there: the reader holds the error
// that says what broke, what came before stays read, and nothing after it is taken (the uid 4).
TEST(ProfileElement, MalformedXmlEndsTheElementWithAnError)
{
    // Each case gives the text after the valid prefix and the reader error it must cause.
    const struct {
        const char *rest;  // what follows <uid>3</uid><redeye>0</redeye>
        QXmlStreamReader::Error error;
    } cases[] = {
        {"<name>a<b>c</b></name><uid>4</uid></profile>", QXmlStreamReader::UnexpectedElementError},
        {"<name>a</nam><uid>4</uid></profile>", QXmlStreamReader::NotWellFormedError},
        {"<name>&nothing;</name><uid>4</uid></profile>", QXmlStreamReader::NotWellFormedError},
        {"<name>a<</name><uid>4</uid></profile>", QXmlStreamReader::NotWellFormedError},
        // Cut inside a text, and between two elements.
        {"<name>a", QXmlStreamReader::PrematureEndOfDocumentError},
        {"<name>a</name>", QXmlStreamReader::PrematureEndOfDocumentError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rest);
        QXmlStreamReader reader(QStringLiteral("<profile><uid>3</uid><redeye>0</redeye>") + QString::fromLatin1(c.rest));
        // readPreset expects the reader on the profile's start tag, which this call moves to.
        ASSERT_TRUE(reader.readNextStartElement());
        const SharedPreset preset = readPreset(reader, false, false, true);
        ASSERT_TRUE(preset);
        // readPreset still returns a preset; the failure shows only in the reader's error state.
        EXPECT_EQ(reader.error(), c.error) << reader.errorString().toStdString();
        EXPECT_FALSE(reader.errorString().isEmpty());
        // uid 3 and redeye 0 come before the broken part, so they are kept.
        EXPECT_EQ(preset->uid, 3);
        ASSERT_NE(preset->params, nullptr);
        EXPECT_EQ(preset->params->blocks[0].redeye, 0);
    }
}

} // namespace
