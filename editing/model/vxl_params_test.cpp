#include "editing/model/vxl_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editing/model/hue_tables.h"
#include "editing/model/params_fields.h"
#include "manager/app/environment.h"

namespace {

VXLParams defaults(bool photo)
{
    VXLParams block;
    defaultParams(&block, photo);
    return block;
}

// One field of a default block against the table's column: numbers and switches as given, kNoLut
// as the all-zero identifier, a LUT key as its identifier, kPresetVersion as the editing model's
// current format version; kHueRanges has tests of its own below.
template <typename Field, typename Value>
void expectDefault(const char* name, const Field& field, const Value& value)
{
    EXPECT_EQ(field, static_cast<Field>(value)) << name;
}
template <typename Field>
void expectDefault(const char* name, const Field& field, NoLut)
{
    EXPECT_TRUE(field.isZero()) << name;
}
template <typename Field>
void expectDefault(const char* name, const Field& field, const char* key)
{
    EXPECT_EQ(field, parseGuidHex(key)) << name;
}
template <typename Field>
void expectDefault(const char*, const Field&, HueRanges)
{
}
template <typename Field>
void expectDefault(const char* name, const Field& field, PresetVersion)
{
    EXPECT_EQ(field, AppEnvironment::currentPresetVersion()) << name;
}

template <typename General, typename Photo>
const Photo& photoColumn(const General&, const Photo& photo)
{
    return photo;
}
template <typename General>
const General& photoColumn(const General& general, SameAsGeneral)
{
    return general;
}

class DefaultSets : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        restoreHueTable(false);
        restoreHueTable(true);
    }
};

} // namespace

// Each member of the block, read by its name (not through the table's offsets and sizes), holds
// the value of the table's column.
TEST_P(DefaultSets, EveryFieldHoldsItsColumnsValue)
{
    const bool photo = GetParam();
    const VXLParams block = defaults(photo);
#define EXPECT_FIELD_DEFAULT(field, general, photoValue, ...)              \
    if (photo)                                                              \
        expectDefault(#field, block.field, photoColumn(general, photoValue)); \
    else                                                                    \
        expectDefault(#field, block.field, general);
    CORRECTION_FIELDS(EXPECT_FIELD_DEFAULT)
#undef EXPECT_FIELD_DEFAULT
}

TEST_P(DefaultSets, PaddingAndUnnamedBytesAreZeroWhateverTheBlockHeldBefore)
{
    VXLParams dirty;
    std::memset(static_cast<void*>(&dirty), 0xCD, sizeof dirty);
    defaultParams(&dirty, GetParam());
    const VXLParams clean = defaults(GetParam());
    EXPECT_EQ(std::memcmp(&dirty, &clean, sizeof dirty), 0);
}

TEST_P(DefaultSets, GroupSwitchesOffAndMainCorrectionsOn)
{
    const VXLParams p = defaults(GetParam());
    const bool groups[] = {p.bGroupTone,      p.bGroupColor,      p.bGroupDetails,   p.bGroupFace,
                           p.bGroupEyes,      p.bGroupSkin,       p.bGroupMakeup,    p.bGroupLooks,
                           p.bGroupPreprocess, p.bGroupQuickCorrect, p.bGroupFinishing, p.bGroupSkintone,
                           p.bGroupSelectiveColor, p.bGroupBlackWhite};
    for (bool on : groups)
        EXPECT_FALSE(on);
    EXPECT_TRUE(p.ASSOn && p.exposureOn && p.contrastOn && p.sharpenOn && p.noiseRemovalOn && p.fbSmoothOn && p.bFAE);
    EXPECT_EQ(p.redeye, 1);
    EXPECT_TRUE(p.inLUT.isZero() && p.outLUT.isZero() && p.guidBuiltinInlutSky.isZero());
}

INSTANTIATE_TEST_SUITE_P(VXLParams, DefaultSets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Photo" : "General"; });

// Degrees from `from` to `to` going up the hue circle, 0..359.
int degreesUpFrom(int from, int to)
{
    return ((to - from) % 360 + 360) % 360;
}

// The general identity's eight default ranges stand round the eight hues of its table, in the
// table's order: each range 15 degrees wide with its hue in the middle (8 degrees in, the odd
// width rounding up), a feather of 15 degrees on either side, every handle on the circle
// (0..359), so that a range near the red at 0 wraps past 359; nothing adjusted yet. The
// black-and-white ranges are the same ranges, each taking its colours to grey.
TEST(VXLParamsDefaults, GeneralHueRangesFollowTheEightHueTable)
{
    restoreHueTable(false);
    ASSERT_EQ(hueTableSize(false), kSelectiveColorRecords);
    const VXLParams p = defaults(false);
    int wrapping = 0;
    for (int i = 0; i < kSelectiveColorRecords; ++i) {
        SCOPED_TRACE(i);
        const int hue = hueTable(false)[i];
        const SelectiveColorRecord& r = p.selectiveColor[i];
        for (int handle : {r.featherStart, r.rangeStart, r.rangeEnd, r.featherEnd}) {
            EXPECT_GE(handle, 0);
            EXPECT_LT(handle, 360);
        }
        EXPECT_EQ(degreesUpFrom(r.featherStart, r.rangeStart), 15);
        EXPECT_EQ(degreesUpFrom(r.rangeStart, r.rangeEnd), 15);
        EXPECT_EQ(degreesUpFrom(r.rangeEnd, r.featherEnd), 15);
        EXPECT_EQ(degreesUpFrom(r.rangeStart, hue), 8);
        EXPECT_EQ(r.hue, 0);
        EXPECT_EQ(r.saturation, 0);
        EXPECT_EQ(r.lightness, 0);
        // A range and its feathers span hue - 23 to hue + 22: across 0 its handles wrap.
        const bool acrossZero = hue - 23 < 0 || hue + 22 >= 360;
        EXPECT_EQ(r.featherEnd < r.featherStart, acrossZero);
        wrapping += acrossZero;
        if (i > 0) {
            EXPECT_GT(hue, hueTable(false)[i - 1]) << "the table runs round the circle once";
        }
        SelectiveColorRecord grey = r;
        grey.saturation = -100;
        EXPECT_EQ(p.blackWhite[i], grey);
    }
    EXPECT_GT(wrapping, 0);  // the red at 0 at least
}

TEST(VXLParamsDefaults, PhotoHueRangesRepeatTheLastOfSixHues)
{
    restoreHueTable(true);
    const VXLParams p = defaults(true);
    EXPECT_EQ(p.selectiveColor[1], (SelectiveColorRecord{37, 52, 67, 82, 0, 0, 0}));
    EXPECT_EQ(p.selectiveColor[5], (SelectiveColorRecord{277, 292, 307, 322, 0, 0, 0}));
    EXPECT_EQ(p.selectiveColor[6], (SelectiveColorRecord{277, 292, 307, 322, 0, 0, 0}));
    EXPECT_EQ(p.selectiveColor[7], (SelectiveColorRecord{277, 292, 307, 322, 0, 0, 0}));
}

TEST(VXLParamsDefaults, LaterDefaultsFollowAnEditedHueTableUntilItIsRestored)
{
    restoreHueTable(false);
    hueTable(false)[1] = 200;
    EXPECT_EQ(defaults(false).selectiveColor[1], (SelectiveColorRecord{177, 192, 207, 222, 0, 0, 0}));
    EXPECT_EQ(defaults(true).selectiveColor[1].featherStart, 37) << "the photo table is a table of its own";
    restoreHueTable(false);
    EXPECT_EQ(defaults(false).selectiveColor[1].featherStart, 357);
}

TEST(VXLParamsDefaults, WithoutAnIdentityArgumentTheApplicationIdentityChooses)
{
    VXLParams block;
    AppEnvironment::setAppIdentity(QStringLiteral("Solvane Photo 2"));
    defaultParams(&block);
    EXPECT_FLOAT_EQ(block.tintScale, 0.375f);
    AppEnvironment::setAppIdentity(QStringLiteral("Solvane Manager"));
    defaultParams(&block);
    EXPECT_FLOAT_EQ(block.tintScale, 0.0f);
    AppEnvironment::clearAppIdentity();
}

TEST(HueRangeAround, WrapsAroundZeroAndLimitsTheIndex)
{
    restoreHueTable(false);
    restoreHueTable(true);
    struct Case {
        bool photo;
        int index, width, feather;
        HueHandles expected;
    } const cases[] = {
        {false, 0, 15, 15, {337, 352, 7, 22}},
        {false, 3, 15, 15, {97, 112, 127, 142}},
        {false, 99, 15, 15, {297, 312, 327, 342}}, // past the end: the last entry (320)
        {false, -1, 15, 15, {337, 352, 7, 22}},    // below the start: the first entry
        {true, 6, 15, 15, {277, 292, 307, 322}},
        {false, 0, 0, 0, {0, 0, 0, 0}},
        {false, 0, 30, 20, {325, 345, 15, 35}},
    };
    for (const Case& c : cases) {
        const HueHandles h = hueRangeAround(c.photo, c.index, c.width, c.feather);
        EXPECT_EQ(h.featherStart, c.expected.featherStart) << c.index;
        EXPECT_EQ(h.rangeStart, c.expected.rangeStart) << c.index;
        EXPECT_EQ(h.rangeEnd, c.expected.rangeEnd) << c.index;
        EXPECT_EQ(h.featherEnd, c.expected.featherEnd) << c.index;
    }
}

TEST(IsGroupEnabled, DerivesEachGroupFromItsMembers)
{
    const VXLParams base = defaults(false);
    struct Case {
        const char* group;
        void (*change)(VXLParams&);
        bool expected;
    } const cases[] = {
        {"Eyes", [](VXLParams&) {}, true}, // redeye is 1
        {"Looks", [](VXLParams&) {}, false},
        {"Skintone", [](VXLParams&) {}, true}, // automatic skin tone is off
        {"Tone", [](VXLParams&) {}, true},
        {"Details", [](VXLParams&) {}, true},
        {"Skin", [](VXLParams&) {}, true},
        {"Color", [](VXLParams&) {}, false},
        {"Face", [](VXLParams&) {}, false},
        {"Makeup", [](VXLParams&) {}, false},
        {"Preprocess", [](VXLParams&) {}, false},
        {"QuickCorrect", [](VXLParams&) {}, false},
        {"QuickCorrect", [](VXLParams& p) { p.iDeltaB = -1; }, true},
        {"Eyes", [](VXLParams& p) { p.redeye = 2; }, false},
        {"Eyes", [](VXLParams& p) { p.redeye = 0; p.fbCatchlightOn = true; }, true},
        {"Looks", [](VXLParams& p) { p.boutLUT = true; }, true},
        {"Color", [](VXLParams& p) { p.bBuiltinInLutFoliage = true; }, true},
        {"Face", [](VXLParams& p) { p.bPortraitLight = true; }, true},
        {"Makeup", [](VXLParams& p) { p.fbSkinToningOn = true; }, true},
        {"Preprocess", [](VXLParams& p) { p.binLUT = true; }, true},
        {"Skintone", [](VXLParams& p) { p.bSkintoneAuto = true; }, false},
        {"Skintone", [](VXLParams& p) { p.bSkintoneAuto = true; p.iSkintoneStrengthLut = 5; }, true},
        {"Details", [](VXLParams& p) { p.noiseRemovalOn = p.sharpenOn = false; }, false},
        // Since format version 6 the skin-tone switches belong to Skintone only.
        {"Tone", [](VXLParams& p) { p.exposureOn = p.contrastOn = false; p.skinDepthOn = true; }, false},
        {"Skin", [](VXLParams& p) { p.fbSmoothOn = false; p.skinToneCorrectionOn = true; }, false},
        {"tone", [](VXLParams&) {}, false}, // names match exactly
        {"Finishing", [](VXLParams& p) { p.bFinishTemp = true; }, false},
    };
    for (const Case& c : cases) {
        VXLParams p = base;
        c.change(p);
        EXPECT_EQ(isGroupEnabled(c.group, p), c.expected) << c.group;
    }
    EXPECT_FALSE(isGroupEnabled(nullptr, base));
}
