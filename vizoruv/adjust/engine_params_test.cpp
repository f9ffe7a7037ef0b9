/*
 * Tests the engine side of a render: the parameter block built from a layer, pixel-format codes,
 * the automatic sharpening strength, the box fit, the adjust, sharpen and scaled-copy calls, and
 * the channel swaps and 16-to-8-bit copy. Block tests go from quietBlock through blockOf, which
 * turns a VXLParams into a layer and the layer into an engine block, then read single words of
 * that block. Call tests run against FakeEngine, whose entry points are plain functions that count
 * calls in static members. Each FakeEngine's constructor resets those statics, so every call test
 * builds its own before calling.
 */
#include "vizoruv/adjust/engine_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "editing/model/vxl_params.h"

namespace {

// A block of the general defaults with every group and feature switch off, and a full opacity.
VXLParams quietBlock()
{
    VXLParams p;
    defaultParams(&p, false);
    // Clears every field laid out from bGroupTone through bGroupBlackWhite; the span is counted in
    // elements of bGroupTone's type, and the plus one makes bGroupBlackWhite itself part of it.
    std::memset(&p.bGroupTone, 0, size_t(&p.bGroupBlackWhite - &p.bGroupTone) + 1);
    // Every feature switch goes off as well, so that in each row only the edit under test can
    // change a word of the block.
    p.ASSOn = p.exposureOn = p.contrastOn = p.sharpenOn = p.noiseRemovalOn = p.tintOn = p.TCCOn = false;
    p.skinToneCorrectionOn = p.skinDepthOn = p.DCFOn = p.lightDiffusionOn = p.bSelectiveColor = false;
    p.bSelectiveColor2 = p.bSplitColor = p.bPortraitLight = false;
    // Opacity matters to the block: the noise-removal row shows that opacity 0 turns the engine
    // off even with a feature on.
    p.vexoOpacity = 100;
    return p;
}

VxlEngineParams blockOf(const VXLParams& p)
{
    AdjustmentLayer layer;
    initLayerDefaults(&layer);
    fillLayerFromParams(&layer, p);
    VxlEngineParams block;
    // Because of the 0x5a fill, any word that buildEngineBlock leaves unwritten keeps a non-zero
    // pattern and fails a zero check in the tests below.
    std::memset(&block, 0x5a, sizeof block);  // every byte must be written
    buildEngineBlock(&block, layer);
    return block;
}

// A selective-colour or black-and-white record of the engine block (seven words each) read with
// the names of the layer's record, whose words it carries in the same order.
SelectiveColorRecord recordOf(const int32_t (&words)[7])
{
    // The memcpy below reads seven engine words with the layer record's field names, which only
    // works when both have the same size.
    static_assert(sizeof(SelectiveColorRecord) == sizeof words, "seven words a record");
    SelectiveColorRecord record;
    std::memcpy(&record, words, sizeof record);
    return record;
}

TEST(EngineBlock, AQuietLayerSendsZerosWhereTheLayerHasNothingToSay)
{
    // With no group or feature on, the engine's enable word is 0.
    const VxlEngineParams block = blockOf(quietBlock());
    EXPECT_EQ(block.enable, 0);
    // The reserved stretches are always zero, every word of them.
    std::vector<int32_t> reserved = {block.reserved60, block.reserved120, block.reserved760};
    reserved.insert(reserved.end(), std::begin(block.reserved128), std::end(block.reserved128));
    reserved.insert(reserved.end(), std::begin(block.reserved140), std::end(block.reserved140));
    reserved.insert(reserved.end(), std::begin(block.reserved612), std::end(block.reserved612));
    // The stretches are checked in the order they were appended (reserved60, reserved120,
    // reserved760, then the three arrays), so a failing index k locates the word.
    for (size_t k = 0; k < reserved.size(); ++k)
        EXPECT_EQ(reserved[k], 0) << k;
    EXPECT_EQ(block.exposureStrength, 0);
    EXPECT_EQ(block.autoExposure, 0);
    EXPECT_EQ(block.skinDepthBias, 0);
    EXPECT_EQ(block.skinDepth, 0.0f);
}

using WordReader = std::function<int32_t(const VxlEngineParams&)>;

// Wraps a pointer to an int32_t member so that plain fields and the lambdas that read record words
// fit the same WordReader column of the table.
WordReader word(int32_t VxlEngineParams::*field)
{
    return [field](const VxlEngineParams& block) { return block.*field; };
}

// Each row switches on one thing in a quiet block and reads one word of the engine block.
struct BlockCase {
    const char* name;
    std::function<void(VXLParams&)> edit;
    WordReader read;
    int32_t expected;
};

TEST(EngineBlock, ValuesSwitchesAndGroupGating)
{
    // The rows show the gating rules: a feature switch without its group sends 0, and automatic
    // exposure sends strength 0 but sets autoExposure. Contrast 0.456 arrives as 45, so 45.6 is
    // truncated, not rounded. Dynamic range mode 1 needs exposure or contrast on, mode 2 sends 0
    // even with exposure, and mode 3 sends 1 on its own.
    const BlockCase cases[] = {
        {"exposure by strength", [](VXLParams& p) { p.bGroupTone = p.exposureOn = true; p.strength = 80; }, word(&VxlEngineParams::exposureStrength), 80},
        {"exposure by strength is on", [](VXLParams& p) { p.bGroupTone = p.exposureOn = true; }, word(&VxlEngineParams::enable), 1},
        {"automatic exposure sends no strength",
         [](VXLParams& p) { p.bGroupTone = p.exposureOn = p.ASSOn = true; p.strength = 80; }, word(&VxlEngineParams::exposureStrength), 0},
        {"automatic exposure asks the engine",
         [](VXLParams& p) { p.bGroupTone = p.exposureOn = p.ASSOn = true; }, word(&VxlEngineParams::autoExposure), 1},
        {"exposure gated by Tone", [](VXLParams& p) { p.exposureOn = true; p.strength = 80; }, word(&VxlEngineParams::exposureStrength), 0},
        {"exposure gated: not on", [](VXLParams& p) { p.exposureOn = true; }, word(&VxlEngineParams::enable), 0},
        {"contrast 0.456 is 45", [](VXLParams& p) { p.bGroupTone = p.contrastOn = true; p.contrast = 0.456f; }, word(&VxlEngineParams::contrast), 45},
        {"contrast switch", [](VXLParams& p) { p.bGroupTone = p.contrastOn = true; }, word(&VxlEngineParams::contrastOn), 1},
        {"tint gated by Color", [](VXLParams& p) { p.tintOn = true; }, word(&VxlEngineParams::tintOn), 0},
        {"tint", [](VXLParams& p) { p.bGroupColor = p.tintOn = true; p.tintMethod = 3; }, word(&VxlEngineParams::tintMethod), 3},
        {"vibrance", [](VXLParams& p) { p.bGroupColor = p.TCCOn = true; p.TCC = 40; }, word(&VxlEngineParams::tcc), 40},
        {"noise removal alone turns the engine on", [](VXLParams& p) { p.bGroupDetails = p.noiseRemovalOn = true; }, word(&VxlEngineParams::enable), 1},
        {"noise removal at opacity 0 is off",
         [](VXLParams& p) { p.bGroupDetails = p.noiseRemovalOn = true; p.vexoOpacity = 0; }, word(&VxlEngineParams::enable), 0},
        {"noise strength", [](VXLParams& p) { p.bGroupDetails = p.noiseRemovalOn = true; p.noiseStrength = 33; }, word(&VxlEngineParams::noiseStrength), 33},
        {"dynamic range mode 1 without exposure or contrast", [](VXLParams& p) { p.iDynamicRangeMode = 1; }, word(&VxlEngineParams::dynamicRange), 0},
        {"dynamic range mode 1 with exposure",
         [](VXLParams& p) { p.iDynamicRangeMode = 1; p.bGroupTone = p.exposureOn = true; }, word(&VxlEngineParams::dynamicRange), 1},
        {"dynamic range mode 2", [](VXLParams& p) { p.iDynamicRangeMode = 2; p.bGroupTone = p.exposureOn = true; }, word(&VxlEngineParams::dynamicRange), 0},
        {"dynamic range mode 3", [](VXLParams& p) { p.iDynamicRangeMode = 3; }, word(&VxlEngineParams::dynamicRange), 1},
        {"skin depth bias", [](VXLParams& p) { p.bGroupSkintone = p.skinDepthOn = true; p.skinDepthBias = 7; }, word(&VxlEngineParams::skinDepthBias), 7},
        {"skin depth bias gated", [](VXLParams& p) { p.skinDepthOn = true; p.skinDepthBias = 7; }, word(&VxlEngineParams::skinDepthBias), 0},
        {"highlight preservation", [](VXLParams& p) { p.bHighlightPreservation = true; }, word(&VxlEngineParams::highlightPreservationOn), 1},
        {"face-aware exposure", [](VXLParams& p) { p.bFAE = true; }, word(&VxlEngineParams::faceAwareExposure), 1},
        {"minimum strength", [](VXLParams& p) { p.MinStrength = 12; }, word(&VxlEngineParams::minStrength), 12},
        {"skin-tone exposure", [](VXLParams& p) { p.bGroupSkintone = p.bSkintone = true; p.iSkintoneStrengthExposure = 9; }, word(&VxlEngineParams::skintoneStrengthExposure), 9},
        {"local contrast value", [](VXLParams& p) { p.iLocalContrast = 21; }, word(&VxlEngineParams::localContrast), 21},
        {"selective colour switch", [](VXLParams& p) { p.bGroupSelectiveColor = p.bSelectiveColor = true; }, word(&VxlEngineParams::selectiveColorOn), 1},
        {"selective colour record 2 hue",
         [](VXLParams& p) { p.selectiveColor[2].hue = -17; }, [](const VxlEngineParams& b) { return recordOf(b.selectiveColor[2]).hue; }, -17},
        {"black and white switch", [](VXLParams& p) { p.bGroupBlackWhite = p.bSelectiveColor2 = true; }, word(&VxlEngineParams::blackWhiteOn), 1},
        {"black and white record 7 lightness",
         [](VXLParams& p) { p.blackWhite[7].lightness = 23; }, [](const VxlEngineParams& b) { return recordOf(b.blackWhite[7]).lightness; }, 23},
        {"AI colour density", [](VXLParams& p) { p.dp2_iDensity = 5; }, word(&VxlEngineParams::dp2Density), 5},
        {"AI colour enable", [](VXLParams& p) { p.dp2_bEnable = true; }, word(&VxlEngineParams::dp2Enable), 1},
        {"AI colour automatic", [](VXLParams& p) { p.dp2_bAuto = true; }, word(&VxlEngineParams::dp2Auto), 1},
    };
    for (const BlockCase& c : cases) {
        // A fresh quiet block for every row keeps one row's edit from leaking into the next.
        VXLParams p = quietBlock();
        c.edit(p);
        EXPECT_EQ(c.read(blockOf(p)), c.expected) << c.name;
    }
}

// The engine reads its float settings as fractions: a percent of the layer arrives divided by
// 100 (0 and 100 included, and past 100 where the layer allows it), a scale the layer already
// holds as a float arrives as it is, and a switched-off setting arrives as 0.
TEST(EngineBlock, FloatsAreScaledAsTheEngineReadsThem)
{
    struct Case {
        const char* name;
        std::function<void(VXLParams&)> edit;
        float VxlEngineParams::*field;
        float expected;
    };
    // Turns on the skin-tone group and the skin-depth switch together, since the switched-off row
    // shows that a depth alone arrives as 0.
    const auto skinDepth = [](int percent) {
        return [percent](VXLParams& p) {
            p.bGroupSkintone = p.skinDepthOn = true;
            p.skinDepth = percent;
        };
    };
    const Case cases[] = {
        {"skin depth 35 %", skinDepth(35), &VxlEngineParams::skinDepth, 35 / 100.0f},
        {"skin depth 0 %", skinDepth(0), &VxlEngineParams::skinDepth, 0.0f},
        {"skin depth 100 %", skinDepth(100), &VxlEngineParams::skinDepth, 1.0f},
        {"skin depth switched off", [](VXLParams& p) { p.skinDepth = 35; }, &VxlEngineParams::skinDepth, 0.0f},
        {"light diffusion 40 %", [](VXLParams& p) { p.iLightDiffusion = 40; }, &VxlEngineParams::lightDiffusion,
         40 / 100.0f},
        {"light diffusion 7 %", [](VXLParams& p) { p.iLightDiffusion = 7; }, &VxlEngineParams::lightDiffusion,
         7 / 100.0f},
        {"fidelity 250 %", [](VXLParams& p) { p.iFidelity = 250; }, &VxlEngineParams::fidelity, 250 / 100.0f},
        {"fidelity 33 %", [](VXLParams& p) { p.iFidelity = 33; }, &VxlEngineParams::fidelity, 33 / 100.0f},
        {"sharpen scale", [](VXLParams& p) { p.shrp_scal_1 = 0.75f; }, &VxlEngineParams::sharpenScale, 0.75f},
        {"AI colour gamma", [](VXLParams& p) { p.dp2_fGamma = 1.25f; }, &VxlEngineParams::dp2Gamma, 1.25f},
    };
    for (const Case& c : cases) {
        VXLParams p = quietBlock();
        c.edit(p);
        // EXPECT_FLOAT_EQ allows a few units of rounding difference between the engine's division
        // and the expected 35 / 100.0f.
        EXPECT_FLOAT_EQ(blockOf(p).*c.field, c.expected) << c.name;
    }
}

TEST(EngineBlock, TheDefaultBlocksTurnTheEngineOnWithTheirDefaults)
{
    // Both default blocks are checked. The expected enable is derived from hasEngineEffect and an
    // opacity of at least 1, so the test does not fix which defaults switch the engine on.
    for (bool photo : {false, true}) {
        VXLParams p;
        defaultParams(&p, photo);
        AdjustmentLayer layer;
        initLayerDefaults(&layer);
        fillLayerFromParams(&layer, p);
        VxlEngineParams block;
        buildEngineBlock(&block, layer);
        EXPECT_EQ(block.enable, hasEngineEffect(layer) && layer.vexoOpacity >= 1 ? 1 : 0) << photo;
        EXPECT_EQ(block.aggressive, layer.aggressive);
        EXPECT_EQ(block.governor, layer.governor);
        EXPECT_EQ(block.noiseDetail, layer.noiseDetail);
    }
}

// ---- Pixel formats ----

ImageView viewOf(int format, int width, int rowBytes)
{
    // Only width, row bytes and format decide the codes, so the rest of the view stays zero and
    // the height is 1.
    ImageView v{};
    v.format = format;
    v.width = width;
    v.height = 1;
    v.rowBytes = rowBytes;
    return v;
}

// Width is 100, so 400 row bytes is 4 bytes a pixel. That is four channels for 8-bit samples but
// below 8 x 100 for 16-bit ones, which is why the last row reads as three channels.
TEST(EnginePixels, FormatCodesFollowSampleSizeRowBytesAndChannelOrder)
{
    struct Case {
        int format, rowBytes;
        bool bgr;
        int32_t code;
        bool four;
    } const cases[] = {
        {kImageFormat8, 400, false, 2, true},  {kImageFormat8, 400, true, 5, true},
        {kImageFormat8, 300, false, 1, false}, {kImageFormat8, 300, true, 0, false},
        {kImageFormat16, 800, false, 7, true}, {kImageFormat16, 800, true, 4, true},
        {kImageFormat16, 600, false, 6, false}, {kImageFormat16, 600, true, 3, false},
        {kImageFormat16, 400, false, 6, false},  // 4 bytes a pixel of 16-bit samples: three channels
    };
    for (const Case& c : cases) {
        const ImageView v = viewOf(c.format, 100, c.rowBytes);
        EXPECT_EQ(engineFormatCode(v, c.bgr), c.code) << c.format << " " << c.rowBytes << " " << c.bgr;
        EXPECT_EQ(isFourChannel(v), c.four);
    }
    // The table is indexed by the codes the rows above produce. For example, 2 and 5, the 8-bit
    // four-channel codes, take 4 bytes.
    const int bytes[8] = {3, 3, 4, 6, 8, 4, 6, 8};
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(engineBytesPerPixel(code), bytes[code]) << code;
    // A code outside the known ones falls back to 3 bytes.
    EXPECT_EQ(engineBytesPerPixel(99), 3);
}

// ---- Sharpening and the scaled copy ----

TEST(EngineSharpen, AutomaticStrengthBendsTheAmountTowards150OrZero)
{
    // Amount 60 with strength 50 moves halfway to 150: 60 + 90 x 0.5 = 105. With -50 it moves
    // halfway to 0: 60 - 30 = 30. Strengths of 100 and -100 reach 150 and 0, and 0 leaves 60.
    EXPECT_EQ(automaticSharpenStrength(60, 50), 105);
    EXPECT_EQ(automaticSharpenStrength(60, -50), 30);
    EXPECT_EQ(automaticSharpenStrength(60, 100), 150);
    EXPECT_EQ(automaticSharpenStrength(60, -100), 0);
    EXPECT_EQ(automaticSharpenStrength(60, 0), 60);
}

TEST(EngineScaledCopy, AFitKeepsTheAspectInsideASquareBox)
{
    struct Case {
        int sw, sh, bw, bh, w, h;
    } const cases[] = {
        {4000, 3000, 1000, 1000, 1000, 750},
        {3000, 4000, 1000, 1000, 750, 1000},
        {1000, 1000, 500, 500, 500, 500},
    };
    for (const Case& c : cases) {
        // The box goes in through w and h, and the fitted size comes back in them.
        int w = c.bw, h = c.bh;
        // For example, 4000 x 3000 in a 1000 box is scaled by 1000 / 4000 = 0.25, which gives 1000
        // x 750.
        fitIntoBox(c.sw, c.sh, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// A stand-in engine with call records, for the calls that need no real pixels.
struct FakeEngine {
    // The statics are inline so the capture-less functions below, which are stored as plain
    // entry-point pointers, can record into them.
    static inline int applies = 0, sharpens = 0, resizes = 0, lastStrength = 0;
    static inline void* handedRecord = nullptr;
    static inline int32_t answer = VXL_OK;

    static int32_t apply(const VxlEngineImage*, VxlEngineHandle, const VxlProfile*, VxlEngineParams* params, void*,
                         int32_t, void*)
    {
        ++applies;
        // Writing 123 into the block lets the test see that engineAdjust reports the strength from
        // the block the engine left.
        params->exposureStrength = 123;
        return answer;
    }
    static int32_t sharpen(const VxlEngineImage*, int32_t strength, float, int32_t)
    {
        ++sharpens;
        lastStrength = strength;
        return answer;
    }
    static int32_t autoSharpness(const VxlEngineImage*, int32_t, float* amount, int32_t*, int32_t*, int32_t)
    {
        *amount = 60.0f;
        return VXL_OK;
    }
    static int32_t resize(const VxlEngineImage*, const VxlEngineImage* target)
    {
        ++resizes;
        // Filling the whole target with 7 lets the test check the last allocated byte and so the
        // target's size.
        std::memset(target->pixels, 7, size_t(target->rowBytes) * target->height);
        return answer;
    }
    static int32_t crop(const VxlEngineImage*, VxlEngineImage*, int32_t*, int32_t*) { return VXL_OK; }
    static void setFilterRecord(void* record) { handedRecord = record; }

    FakeEngine()
    {
        applies = sharpens = resizes = lastStrength = 0;
        handedRecord = nullptr;
        answer = VXL_OK;
        entries.VXL_Apply = apply;
        entries.VXL_Sharpen = sharpen;
        entries.VXL_CalcAutoSharpness = autoSharpness;
        entries.VXL_Resize = resize;
        entries.VXL_CropToFill = crop;
        entries._SetFilterRecord = setFilterRecord;
    }
    // A null engine handle is enough because the fake functions never read it.
    EngineCalls calls(bool handOver = true) const { return EngineCalls{&entries, nullptr, handOver}; }

    // Every entry point the constructor does not set stays null, as in a library that lacks it.
    EngineEntryPoints entries;
};

TEST(EngineAdjust, RunsOnlyWithAProfileAndReportsTheStrengthOnRequest)
{
    FakeEngine fake;
    uint8_t pixels[12] = {};
    ImageView image = viewOf(kImageFormat8, 4, 12);
    image.data[0] = pixels;
    AdjustmentLayer layer;
    initLayerDefaults(&layer);
    // The profile only has to be non-null; the fake apply never reads it.
    const VxlProfile* profile = reinterpret_cast<const VxlProfile*>(pixels);  // opaque to the platform
    int strength = -1;
    int host = 0;

    // With no profile the call fails before VXL_Apply, yet the host record has already been handed
    // over.
    EXPECT_FALSE(engineAdjust(fake.calls(), layer, image, nullptr, &host, true, &strength, false));
    EXPECT_EQ(FakeEngine::applies, 0);
    EXPECT_EQ(FakeEngine::handedRecord, &host);  // the host record goes over before anything else

    // Without reportStrength, strengthOut is left at -1.
    EXPECT_TRUE(engineAdjust(fake.calls(), layer, image, profile, nullptr, false, &strength, false));
    EXPECT_EQ(strength, -1);
    // 123 is the value the fake apply wrote into the block.
    EXPECT_TRUE(engineAdjust(fake.calls(), layer, image, profile, nullptr, true, &strength, false));
    EXPECT_EQ(strength, 123);

    FakeEngine::handedRecord = nullptr;
    // After an engine error the call answers false and the strength stays -1. With the hand-over
    // not allowed, the host record is not passed on.
    FakeEngine::answer = VXL_ERR_FORMAT;
    strength = -1;
    EXPECT_FALSE(engineAdjust(fake.calls(false), layer, image, profile, &host, true, &strength, false));
    EXPECT_EQ(strength, -1);
    EXPECT_EQ(FakeEngine::handedRecord, nullptr);  // the platform did not allow the hand-over
}

TEST(EngineSharpen, DisabledMissingAndAutomatic)
{
    FakeEngine fake;
    const VxlEngineImage image{};
    // A disabled sharpen answers true without reaching the engine.
    EXPECT_TRUE(sharpen(fake.calls(), image, false, false, 50, 1.0f, 0));
    EXPECT_EQ(FakeEngine::sharpens, 0);
    // Automatic mode takes the fake's amount of 60 and bends it by 50, giving 105.
    EXPECT_TRUE(sharpen(fake.calls(), image, true, true, 50, 1.0f, 0));
    EXPECT_EQ(FakeEngine::lastStrength, 105);
    // Without automatic mode the caller's strength goes to the engine as it is.
    EXPECT_TRUE(sharpen(fake.calls(), image, true, false, 50, 1.0f, 0));
    EXPECT_EQ(FakeEngine::lastStrength, 50);
    FakeEngine::answer = VXL_ERR_ARGUMENT;
    EXPECT_FALSE(sharpen(fake.calls(), image, true, false, 50, 1.0f, 0));
    // With the entry point removed as well, the call still answers false.
    fake.entries.VXL_CalcAutoSharpness = nullptr;
    EXPECT_FALSE(sharpen(fake.calls(), image, true, false, 50, 1.0f, 0));
}

TEST(EngineScaledCopy, AllocatesTheFittedTargetAndFreesItOnFailure)
{
    FakeEngine fake;
    // The source has no pixels; the fake resize never reads them.
    VxlEngineImage source{4000, 3000, 4000 * 4, VXL_PIXEL_RGBA8, nullptr};
    VxlEngineImage target{};
    // A 4000 x 3000 source fitted into a 100 box becomes 100 x 75, with 100 x 4 = 400 row bytes
    // for RGBA8.
    ASSERT_TRUE(scaledCopy(fake.calls(), source, &target, 100, 100, false));
    EXPECT_EQ(target.width, 100);
    EXPECT_EQ(target.height, 75);
    EXPECT_EQ(target.rowBytes, 400);
    EXPECT_EQ(target.format, VXL_PIXEL_RGBA8);
    ASSERT_NE(target.pixels, nullptr);
    // Index 400 x 75 - 1 = 29999 is the last byte of the target, written by the fake resize.
    EXPECT_EQ(static_cast<uint8_t*>(target.pixels)[400 * 75 - 1], 7);
    // The target's pixels were allocated with malloc and belong to the test.
    std::free(target.pixels);

    FakeEngine::answer = VXL_ERR_MEMORY;
    // An engine failure answers false and leaves no pixels in the target.
    EXPECT_FALSE(scaledCopy(fake.calls(), source, &target, 100, 100, false));
    EXPECT_EQ(target.pixels, nullptr);
    FakeEngine::answer = VXL_OK;
    EXPECT_FALSE(scaledCopy(fake.calls(), source, &target, 0, 100, false));
    EXPECT_FALSE(scaledCopy(fake.calls(), source, &target, -5, -5, true));
    fake.entries.VXL_CropToFill = nullptr;
    EXPECT_FALSE(scaledCopy(fake.calls(), source, &target, 100, 100, false));
    // Only the first two calls reached VXL_Resize. The box without area, the negative box and the
    // library without VXL_CropToFill all fail before it.
    EXPECT_EQ(FakeEngine::resizes, 2);
}

// ---- Channel swaps and copies ----

TEST(EngineSwaps, AnEightBitViewIsSwappedOnceAndMarkedBlueFirst)
{
    uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ImageView v = viewOf(kImageFormat8, 2, 8);
    v.bytesPerPixel = 4;
    v.data[0] = pixels;
    swapRedBlue8Once(&v);
    // The second call changes nothing because the first one set the host flag, so the pixels are
    // swapped exactly once: 1, 2, 3, 4 becomes 3, 2, 1, 4.
    swapRedBlue8Once(&v);
    const uint8_t once[8] = {3, 2, 1, 4, 7, 6, 5, 8};
    EXPECT_EQ(std::memcmp(pixels, once, 8), 0);
    EXPECT_EQ(v.hostOrder, 1);

    uint16_t wide[3] = {1, 2, 3};
    ImageView w = viewOf(kImageFormat16, 1, 6);
    w.bytesPerPixel = 6;
    w.data[0] = reinterpret_cast<uint8_t*>(wide);
    // A 16-bit view is neither swapped nor flagged.
    swapRedBlue8Once(&w);
    EXPECT_EQ(wide[0], 1);
    EXPECT_EQ(w.hostOrder, 0);
}

TEST(EngineSwaps, SixteenBitSwapOnlyForFourChannelBlueFirstAndItsOwnInverse)
{
    uint16_t pixels[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    // Sixteen row bytes for a width of 2 make 8 bytes a pixel, which isFourChannel counts as four
    // 16-bit channels.
    ImageView v = viewOf(kImageFormat16, 2, 16);
    v.bytesPerPixel = 8;
    v.data[0] = reinterpret_cast<uint8_t*>(pixels);
    // Without bgrOrder the pixels stay as they are.
    swapRedBlue16(v, false);
    EXPECT_EQ(pixels[0], 10);
    swapRedBlue16(v, true);
    const uint16_t swapped[8] = {30, 20, 10, 40, 70, 60, 50, 80};
    EXPECT_EQ(std::memcmp(pixels, swapped, sizeof pixels), 0);
    // Swapping again restores the original order.
    swapRedBlue16(v, true);
    EXPECT_EQ(pixels[0], 10);
    EXPECT_EQ(pixels[6], 70);

    uint16_t three[3] = {1, 2, 3};
    ImageView t = viewOf(kImageFormat16, 1, 6);
    t.data[0] = reinterpret_cast<uint8_t*>(three);
    // Six row bytes for a width of 1 is a three-channel 16-bit pixel, so it stays unswapped even
    // in bgrOrder.
    swapRedBlue16(t, true);
    EXPECT_EQ(three[0], 1);
}

TEST(EngineSwaps, TheEightBitCopyKeepsTheHighBytesOfThreeSamples)
{
    // With alpha each pixel is four samples. The first pixel keeps the high bytes 0x12, 0xab and
    // 0xff and drops 0x9999; the second gives 0x01, 0x02 and 0x03.
    const uint16_t pixels[8] = {0x1234, 0xabcd, 0xff00, 0x9999, 0x0100, 0x0200, 0x0300, 0x0400};
    ImageView source = viewOf(kImageFormat16, 2, 16);
    source.hasAlpha = 1;
    source.data[0] = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(pixels));
    // Left uninitialised, because copy16To8 sets every field checked below.
    ImageView copy;
    ASSERT_TRUE(copy16To8(&copy, source));
    EXPECT_EQ(copy.format, kImageFormat8);
    EXPECT_EQ(copy.rowBytes, 6);
    EXPECT_EQ(copy.bytesPerPixel, 3);
    EXPECT_EQ(copy.hasAlpha, 0);
    const uint8_t expected[6] = {0x12, 0xab, 0xff, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(copy.data[0], expected, 6), 0);
    std::free(copy.data[0]);

    ImageView eight = viewOf(kImageFormat8, 2, 6);
    eight.data[0] = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(pixels));
    // An 8-bit source fails, and the target is cleared, so data[0] reads null.
    EXPECT_FALSE(copy16To8(&copy, eight));
    EXPECT_EQ(copy.data[0], nullptr);
}

}  // namespace
