/*
 * Checks the fixed per-face suggestion from end to end: the raw block's header, sizes and enabled
 * features, and the box check's edge cases and argument order. It also checks that
 * engineAnalyzeFaces hands every face the same converted settings while its result follows the
 * last face's box. AnalyseFixture supplies an engine built on a counting allocator and a 640 x 480
 * 4:2:0 planar image. expectedSettings builds the reference settings by running the block through
 * the engine's conversion to settings and back. Buffers are filled with 0xee so that bytes left
 * unwritten stand out.
 */
#include "facesdk/engine/suggested_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/testing/face_scene.h"

namespace {

// The suggestion as the caller receives it: the suggestion's block through the engine's block to
// settings conversion, which must carry every cell there and back.
BeautySettings expectedSettings()
{
    BeautyParams block;
    std::memset(&block, 0, sizeof block);
    writeSuggestionDefaults(&block);
    writeSuggestionStrengths(&block);
    BeautySettings s;
    // Filled with the same 0xee pattern as the analysed output, so a settings field the conversion
    // leaves alone compares equal and does not fail the memcmp.
    std::memset(&s, 0xee, sizeof s);
    paramsToSettings(block, &s);
    BeautyParams back;
    std::memset(&back, 0, sizeof back);
    // back starts from the defaults, so settingsToParams only has to restore what the settings
    // carry; the memcmp then shows that nothing of the suggestion was lost.
    writeSuggestionDefaults(&back);
    settingsToParams(s, &back);
    EXPECT_EQ(std::memcmp(&back, &block, sizeof block), 0) << "the suggestion does not survive the round trip";
    return s;
}

// Each test gets its own engine, which the destructor releases; the image is the valid one that
// box checks and analyses run against.
struct AnalyseFixture {
    CountingAllocator counter;
    BeautyEngine *engine = nullptr;
    OwnedImage image{640, 480, kFormatYuv420Planar};
    AnalyseFixture() { EXPECT_EQ(engineCreateWithAllocator(counter.allocator(), &engine), kResultOk); }
    ~AnalyseFixture() { engineDestroy(engine); }
};

}  // namespace

// The block written for every face: header, every sub-block's size, and the values of the
// suggestion, whatever the face looks like.
TEST(SuggestedSettings, BlockLayout)
{
    BeautyParams block;
    // The 0xee fill shows that writeSuggestionDefaults clears every byte, including the reserved
    // fields checked below.
    std::memset(&block, 0xee, sizeof block);
    writeSuggestionDefaults(&block);
    writeSuggestionStrengths(&block);
    EXPECT_EQ(block.size, 200u);
    EXPECT_EQ(block.flags, 3u);
    EXPECT_EQ(block.quality, 3);
    const uint32_t sizes[] = {block.smoothing.size, block.skinTone.size, block.teethWhitening.size,
                              block.eyeTone.size, block.eyeEnlargement.size,
                              block.shineReduction.size, block.faceWarp.size,
                              block.templateOverlay.size, block.cheekColour.size,
                              block.eyeTemplatePairs.size, block.eyeColourLayers.size,
                              block.contourFillTint.size, block.eyeDarkTemplate.size,
                              block.contourStrokeTint.size, block.contourContrast.size,
                              block.underEyeBrighten.size, block.skinSoftening.size};
    // Expected sizes in the same order as sizes[], one per sub-block, 17 in all.
    const uint32_t expected[] = {16, 20, 8, 8, 8, 8, 8, 12, 8, 8, 16, 12, 8, 12, 8, 8, 8};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(sizes[i], expected[i]) << i;
    EXPECT_EQ(block.reserved, 0u);
    for (uint8_t byte : block.reservedValue)
        EXPECT_EQ(byte, 0);
    // The block is one the parameter check accepts, with the seven features on.
    StageSettings stored{};
    // storeParams must accept the block, and the stored mask must hold exactly the seven features
    // given a nonzero strength.
    ASSERT_EQ(storeParams(&stored, &block), kResultOk);
    EXPECT_EQ(stored.mask, uint32_t(kFeatureSmoothing | kFeatureEyeTone | kFeatureTeethWhitening |
                                    kFeatureSkinTone | kFeatureFaceWarp | kFeatureUnderEyeBrighten |
                                    kFeatureSkinSoftening));
}

// Three faces, the first partly outside the image: the answer follows the last face only, and
// every face's settings hold the suggestion.
TEST(SuggestedSettings, EveryFaceGetsTheSuggestion)
{
    AnalyseFixture f;
    // The first box ends at x 700, past the 640-wide image, yet the call succeeds because only the
    // last box decides the result.
    VXL_FACE faces[3] = {faceSceneRecord({500, 100, 200, 200}, 1),
                         faceSceneRecord({100, 100, 150, 150}, 2),
                         faceSceneRecord({300, 200, 120, 160}, 3)};
    for (VXL_FACE &face : faces)
        ASSERT_EQ(ensureFaceBuffers(f.engine->allocator, &face), kResultOk);  // as fitted faces
    BeautySettings settings[3];
    std::memset(settings, 0xee, sizeof settings);
    ASSERT_EQ(engineAnalyzeFaces(f.engine, &f.image.image, faces, 3, settings), kResultOk);
    const BeautySettings expected = expectedSettings();
    // Every face, including the failing first one, receives identical settings.
    for (const BeautySettings &s : settings)
        EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    EXPECT_EQ(f.engine->inner->operationsUsed & kInnerUsedAnalyze, uint32_t(kInnerUsedAnalyze));

    // The last face partly outside: -4, and nothing converted.
    std::swap(faces[0], faces[2]);
    // Refilled so that any write by the failing call would show.
    std::memset(settings, 0xee, sizeof settings);
    EXPECT_EQ(engineAnalyzeFaces(f.engine, &f.image.image, faces, 3, settings), kResultBadArgument);
    for (const BeautySettings &s : settings)
        EXPECT_EQ(s.smoothingStrength, int32_t(0xeeeeeeee));
    // Buffers from ensureFaceBuffers go back through the engine's allocator before the fixture
    // destroys the engine.
    for (VXL_FACE &face : faces)
        freeFaceBuffers(f.engine->allocator, &face);
}

TEST(SuggestedSettings, BoxChecksAndArguments)
{
    AnalyseFixture f;
    // Each case sets the image format before the check, because the inner rect's adjustment
    // depends on it. {600, 0, 41, 100} ends at x 641 and {0, 400, 100, 81} at y 481, one past each
    // edge.
    struct Case {
        PixelFormat format;
        EngineRect box;
        int result;
    } cases[] = {
        {kFormatYuv420Planar, {0, 0, 640, 480}, kResultOk},
        {kFormatYuv420Planar, {-1, 0, 100, 100}, kResultBadArgument},
        {kFormatYuv420Planar, {600, 0, 41, 100}, kResultBadArgument},
        {kFormatYuv420Planar, {0, 400, 100, 81}, kResultBadArgument},
        {kFormatYuv420Planar, {10, 10, 0, 100}, kResultBadArgument},
        {kFormatYuv444Planar, {10, 10, 1, 100}, kResultBadArgument},  // inner width 1 - 50
        {kFormatYuv444Planar, {10, 10, 3, 3}, kResultOk},              // q 1: inner 2 x 2
        {kFormatYuv420Planar, {10, 10, 3, 3}, kResultOk},              // rounded up to 2 x 2
        {kFormatYuv444Planar, {10, 10, 1, 1}, kResultOk},              // q 0: itself
    };
    for (const Case &c : cases) {
        f.image.image.format = c.format;
        EXPECT_EQ(checkSuggestionBox(&f.image.image, c.box), c.result)
            << c.box.x << " " << c.box.y << " " << c.box.width << " " << c.box.height;
    }
    // Back to 4:2:0 planar for the analysis calls below.
    f.image.image.format = kFormatYuv420Planar;
    // A zero-initialised image fails imageValid, so every box is rejected against it.
    EngineImage invalid{};
    EXPECT_EQ(checkSuggestionBox(&invalid, {0, 0, 10, 10}), kResultBadArgument);

    InnerEngine *inner = f.engine->inner;
    FaceWork face{};
    face.box = {10, 10, 100, 100};
    BeautyParams block;
    // A null inner fails before the operation bit is set, while a null faces pointer fails after
    // it; the two bit checks tell these cases apart.
    EXPECT_EQ(innerAnalyzeFaces(nullptr, &f.image.image, &face, 1, &block), kResultBadArgument);
    EXPECT_EQ(inner->operationsUsed & kInnerUsedAnalyze, 0u);
    EXPECT_EQ(innerAnalyzeFaces(inner, &f.image.image, nullptr, 1, &block), kResultBadArgument);
    EXPECT_EQ(inner->operationsUsed & kInnerUsedAnalyze, uint32_t(kInnerUsedAnalyze));
    EXPECT_EQ(innerAnalyzeFaces(inner, &f.image.image, &face, 0, &block), kResultBadArgument);
    EXPECT_EQ(innerAnalyzeFaces(inner, &f.image.image, &face, 1, nullptr), kResultBadArgument);
    // An invalid image fails the box check, yet the block is written.
    std::memset(&block, 0, sizeof block);
    EXPECT_EQ(innerAnalyzeFaces(inner, &invalid, &face, 1, &block), kResultBadArgument);
    EXPECT_EQ(block.smoothing.strength, 105);
    // With the valid image, the 100 x 100 box gives q 50 and the inner rect {35, 35, 50, 50}
    // before the format adjustment, so the call succeeds.
    EXPECT_EQ(innerAnalyzeFaces(inner, &f.image.image, &face, 1, &block), kResultOk);
}
