// The stages that paint about the eyes keep off the spectacles found about them (eye_frames.h).
#include "facesdk/effects/eye_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/spectacles.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/warp_anchor.h"

namespace {

struct EyeStagesBehindSpectacles : StageRunFixture {
    // The template overlay wants the face's refined eyes; where the refinement misses them on a
    // synthetic face the eye part serves as the refined part (as in eye_overlay_test.cpp).
    void refineEyes()
    {
        FaceShapeRecord *record = findShapeRecord(inner, 1);
        ASSERT_NE(record, nullptr);
        if (record->refinedEyeReady != 1) {
            std::memcpy(record->refinedEyePart, record->eyePart, sizeof record->eyePart);
            std::memcpy(record->refinedEyePart + 92, &record->eyePartFaceWidth, 4);
            record->refinedEyeReady = 1;
        }
    }

    // The frame's rims over the skin (the temples left out) keep their colour to within a level,
    // and more than `least` pixels off them change.
    static void expectFrameKeptAndSkinPainted(const EngineImage &before, const EngineImage &after,
                                              const Spectacles &frame, const SyntheticFace &face,
                                              int64_t least)
    {
        int64_t framePixels = 0, moved = 0, painted = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const YuvColour a = pixelAt(before, x, y), b = pixelAt(after, x, y);
                const int change =
                    std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)});
                if (frame.overSkin(face, x, y) && !frame.byTheTemples(face, x, y))
                    ++framePixels, moved += change > 1;
                else
                    painted += change > 0;
            }
        EXPECT_GT(framePixels, 200);
        EXPECT_EQ(moved, 0);
        EXPECT_GT(painted, least);
    }
};

// The settings that run the stage `bit` alone at full strength.
BeautySettings fullStrength(uint32_t bit)
{
    BeautySettings s{};
    switch (bit) {
    case kFeatureEyeTone: s.eyeToneStrength = 255; break;
    case kFeatureUnderEyeBrighten: s.underEyeStrength = 255; break;
    case kFeatureEyeTemplatePairs:
        s.eyePairsStrength = 255, s.eyePairsLevel1 = 1, s.eyePairsLevel2 = 1;
        break;
    case kFeatureEyeDarkTemplate: s.eyeDarkStrength = 255, s.eyeDarkLevel = 1; break;
    case kFeatureTemplateOverlay: s.overlayStrength = 255, s.overlayTemplate = 2; break;
    default: s.eyeEnlargementStrength = 255;
    }
    return s;
}

}  // namespace

// Spectacles over a synthetic face, dark or light, two or three pixels wide, their rims 34 x 24
// pixels about the eyes (across the lids, the corners and the skin under the eyes) or 30 x 20
// (within reach of the eyes' lenses, or aside across the eyes): every stage that paints about the eyes leaves every rim
// and bridge pixel over the skin within a level at full strength, in 4:4:4 and 4:2:0, while it
// still paints the face. Eye tone stretched a dark rim darker and a light one lighter beside the
// lids, under-eye brightening lifted the lower rims, the template overlay lightened the rims its
// patch reached and enlargement bent the rims inside its discs; the eye artwork keeps off these
// rims by the lids' skin weights alone.
TEST_F(EyeStagesBehindSpectacles, FramesKeepTheirColour)
{
    const struct {
        uint32_t bit;
        const char *name;
        bool
            smallIrises;  // skin with small irises inside the lids, where the artwork lands on skin
        bool fitFirst;
        int64_t least;  // pixels the stage changes off the frame at the least
        int frameCount;  // the first of `frames` it is tried with
    } stages[] = {
        {kFeatureEyeTone, "eye tone", false, false, 300, 4},
        {kFeatureUnderEyeBrighten, "under-eye", false, false, 300, 4},
        {kFeatureEyeTemplatePairs, "eye pairs", true, false, 300, 4},
        {kFeatureEyeDarkTemplate, "eye dark", true, false, 300, 4},
        {kFeatureEyeEnlargement, "enlargement", false, true, 100, 3},
        {kFeatureTemplateOverlay, "overlay", false, true, 100, 4},
    };
    // The last frame lies a quarter of the eye distance aside (a face turned aside): a rim's
    // side crosses each eye beside its iris, where the overlay's patch lies. Enlargement leaves
    // eyes so framed alone.
    const Spectacles frames[] = {{3, {40, 128, 130}},
                                 {2, {235, 128, 128}},
                                 {2, {60, 128, 128}, 30, 20},
                                 {2, {60, 128, 128}, 30, 20, 0, 24}};
    for (const auto &stage : stages)
        for (const Spectacles &frame : std::vector<Spectacles>(frames, frames + stage.frameCount))
            for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
                SCOPED_TRACE(testing::Message() << stage.name << " rims " << frame.width << " luma "
                                                << frame.colour.y << " " << std::hex << format);
                SyntheticFace face;
                makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                const auto skin = [&](const SyntheticFace &f, int x, int y) {
                    return stage.smallIrises ? skinWithSmallIrises(f, x, y)
                                             : syntheticFaceColour(f, x, y);
                };
                paintYuv(image.image, [&](int x, int y) { return frame.paint(face, x, y, skin); });
                before.copyPixelsFrom(image);
                use(fullStrength(stage.bit));
                if (stage.fitFirst)
                    fit(image, &face, 1);
                if (stage.bit == kFeatureTemplateOverlay)
                    refineEyes();
                int32_t status = 0;
                run(image, &face, 1, stage.bit, &status);
                EXPECT_EQ(status, kResultOk);
                expectFrameKeptAndSkinPainted(before.image, image.image, frame, face, stage.least);
            }
}

// Spectacles the finder misses (no bridge between the rims), dark or light, two pixels wide:
// eye tone and under-eye brightening fade their change out on the rims' thin lines, so every
// rim pixel over the skin stays within a level at full strength, in 4:4:4 and 4:2:0, while the
// skin about the rims is still painted. Eye tone stretched a dark rim darker and a light one
// lighter beside the lids; under-eye brightening lifted the lower rims into a grey smear.
TEST_F(EyeStagesBehindSpectacles, MissedFramesKeepTheirColour)
{
    const struct {
        uint32_t bit;
        const char *name;
        int64_t least;  // pixels the stage changes off the frame at the least
    } stages[] = {{kFeatureEyeTone, "eye tone", 300}, {kFeatureUnderEyeBrighten, "under-eye", 300}};
    Spectacles dark{2, {40, 128, 130}}, light{2, {235, 128, 128}};
    dark.bridged = light.bridged = false;
    for (const auto &stage : stages)
        for (const Spectacles &frame : {dark, light})
            for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
                SCOPED_TRACE(testing::Message() << stage.name << " rims luma " << frame.colour.y
                                                << " " << std::hex << format);
                SyntheticFace face;
                makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                paintYuv(image.image, [&](int x, int y) {
                    return frame.paint(face, x, y, syntheticFaceColour);
                });
                before.copyPixelsFrom(image);
                SpectacleFrame found{};
                findSpectacleFrame(image.image, face.points, &found);
                ASSERT_EQ(found.found, 0);
                use(fullStrength(stage.bit));
                int32_t status = 0;
                run(image, &face, 1, stage.bit, &status);
                EXPECT_EQ(status, kResultOk);
                expectFrameKeptAndSkinPainted(before.image, image.image, frame, face, stage.least);
            }
}

// What a missed frame leaves over the skin about the eyes that is no thin line: rims three
// times a thin line's width (dark plastic, grey metal; 38 x 30 pixels about the eyes, clear of
// the skin under the lower lids) and a lens's glare, a pale band lighter
// than the skin below and beside each eye. Eye tone and under-eye brightening keep every such
// pixel within a level at full strength, in 4:4:4 and 4:2:0, while the skin about them is still
// painted. Eye tone stretched the wide rims darker or lighter and the glare lighter; under-eye
// brightening lifted the lower rims.
TEST_F(EyeStagesBehindSpectacles, MissedWideRimsAndGlareKeepTheirColour)
{
    const struct {
        uint32_t bit;
        const char *name;
    } stages[] = {{kFeatureEyeTone, "eye tone"}, {kFeatureUnderEyeBrighten, "under-eye"}};
    Spectacles dark{6, {40, 128, 130}, 34, 30}, metal{6, {150, 128, 128}, 34, 30};
    dark.bridged = metal.bridged = false;
    // The glare: an ellipse 24 x 8 pixels below each eye's outer half, half way to white (a
    // little blue), over skin only.
    const auto onGlare = [](const SyntheticFace &face, int x, int y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        const double du = std::abs(u) - kEyeOffsetX - 14, dv = v - kEyeOffsetY - 16;
        return du * du / 144 + dv * dv / 16 < 1;
    };
    const struct {
        const char *name;
        const Spectacles *frame;  // null: the glare alone
    } looks[] = {{"dark wide rims", &dark}, {"metal wide rims", &metal}, {"glare", nullptr}};
    for (const auto &stage : stages)
        for (const auto &look : looks)
            for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
                SCOPED_TRACE(testing::Message()
                             << stage.name << " " << look.name << " " << std::hex << format);
                SyntheticFace face;
                makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                const auto kept = [&](int x, int y) {
                    return look.frame ? look.frame->overSkin(face, x, y) &&
                                            !look.frame->byTheTemples(face, x, y)
                                      : onGlare(face, x, y);
                };
                paintYuv(image.image, [&](int x, int y) {
                    if (look.frame)
                        return look.frame->paint(face, x, y, syntheticFaceColour);
                    const YuvColour skin = syntheticFaceColour(face, x, y);
                    return onGlare(face, x, y) ? YuvColour{(skin.y + 235) / 2, (skin.u + 134) / 2,
                                                           (skin.v + 124) / 2}
                                               : skin;
                });
                before.copyPixelsFrom(image);
                if (look.frame) {
                    SpectacleFrame found{};
                    findSpectacleFrame(image.image, face.points, &found);
                    ASSERT_EQ(found.found, 0);
                }
                use(fullStrength(stage.bit));
                int32_t status = 0;
                run(image, &face, 1, stage.bit, &status);
                EXPECT_EQ(status, kResultOk);
                int64_t keptPixels = 0, moved = 0, painted = 0;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        const YuvColour a = pixelAt(before.image, x, y),
                                        b = pixelAt(image.image, x, y);
                        const int change = std::max(
                            {std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)});
                        if (kept(x, y))
                            ++keptPixels, moved += change > 1;
                        else
                            painted += change > 0;
                    }
                EXPECT_GT(keptPixels, 200);
                EXPECT_EQ(moved, 0);
                // Dark rims pull the mean of the region under the eyes below the skin's luma, and
                // under-eye brightening then lifts only what is darker than that: no skin.
                if (stage.bit != kFeatureUnderEyeBrighten || look.frame != &dark) {
                    EXPECT_GT(painted, 300);
                }
            }
}

// Light patches within the zones about the fitted eyes that keep an eye's white cut by the
// fitted lids, off the fitted openings (each eye's iris and whites, 200 levels, within the fitted
// lids), at full strength in 4:4:4 and 4:2:0:
// - a lens's glare over the lids' skin above the openings (a band from their middles up, 10
//   pixels beyond them, the skin 0.55 of the way to white, 0.45 of its chroma left): eye tone
//   keeps every glare pixel two pixels or more off the openings within a level. It stretched
//   the glare within the zones lighter, as it would an eye's white.
// - the whites lit brighter below the irises than within the fitted lids (grey, 235, 9 pixels
//   below the eyes' middles and 10 to either side): eye tone paints every one whose 2 x 2 block
//   lies on them (a 4:2:0 sample shared with the skin beside them takes the skin's hue), as
//   lighter than the whites within the openings but not of the skin's hue they are no glare.
// Either way eye tone still paints the openings.
TEST_F(EyeStagesBehindSpectacles, LightPatchesBesideTheOpenings)
{
    // Face frame about each eye: within its fitted points (corners 15 to either side, lids 5 up
    // and down), grown by `grow` pixels.
    const auto inOpening = [](double du, double dv, double grow) {
        return std::abs(dv) < 4.5 + grow && std::abs(dv) < (14.5 + 2 * grow - std::abs(du)) / 2;
    };
    const auto eyeOf = [](const SyntheticFace &face, int x, int y, double *du, double *dv) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        *du = std::abs(u) - kEyeOffsetX, *dv = v - kEyeOffsetY;
    };
    const struct {
        const char *name;
        YuvColour colour;
        bool (*onPatch)(double du, double dv);
        bool painted;  // false: kept within a level two pixels or more off the openings; true:
                       // painted
    } patches[] = {
        {"glare",
         {211, 120, 138},
         [](double du, double dv) { return std::abs(du) < 24 && dv < 0 && dv > -15; },
         false},
        {"lit whites",
         {235, 128, 128},
         [](double du, double dv) { return std::abs(du) < 10 && dv > 0 && dv < 9; },
         true},
    };
    for (const auto &patch : patches)
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
            SCOPED_TRACE(testing::Message() << patch.name << " " << std::hex << format);
            SyntheticFace face;
            makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            paintYuv(image.image, [&](int x, int y) {
                double du = 0, dv = 0;
                eyeOf(face, x, y, &du, &dv);
                if (inOpening(du, dv, 0))
                    return du * du + dv * dv <= 16 ? YuvColour{45, 120, 135}
                                                   : YuvColour{200, 128, 128};
                if (patch.onPatch(du, dv))
                    return patch.colour;
                return std::abs(du) < 24 && std::abs(dv) < 14 ? YuvColour{170, 110, 150}
                                                              : syntheticFaceColour(face, x, y);
            });
            before.copyPixelsFrom(image);
            use(fullStrength(kFeatureEyeTone));
            int32_t status = 0;
            run(image, &face, 1, kFeatureEyeTone, &status);
            EXPECT_EQ(status, kResultOk);
            int64_t patchPixels = 0, moved = 0, openingPixels = 0, painted = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                    const int change =
                        std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)});
                    double du = 0, dv = 0;
                    eyeOf(face, x, y, &du, &dv);
                    // Of the lit whites, those whose 2 x 2 block lies on them: a 4:2:0 sample
                    // shared with the skin beside them takes the skin's hue.
                    bool onPatch =
                        patch.onPatch(du, dv) && !inOpening(du, dv, patch.painted ? 0 : 2);
                    for (int k = 0; k < 4 && patch.painted && onPatch; ++k) {
                        double bu = 0, bv = 0;
                        eyeOf(face, (x & ~1) + (k & 1), (y & ~1) + (k >> 1), &bu, &bv);
                        onPatch = patch.onPatch(bu, bv) && !inOpening(bu, bv, 0);
                    }
                    if (onPatch)
                        ++patchPixels, moved += patch.painted ? change == 0 : change > 1;
                    else if (inOpening(du, dv, 0))
                        ++openingPixels, painted += change > 0;
                }
            EXPECT_GT(patchPixels, 80);
            EXPECT_EQ(moved, 0) << (patch.painted ? "pixels left as they were" : "pixels moved");
            EXPECT_GT(painted, openingPixels / 2);
        }
}

// Behind spectacles the finder finds, each allocation of a run failing in turn: under-eye
// brightening answers -3 or finishes, and leaves no block behind (the frame's weights about the
// first eye were kept when the second eye's weights ran out of memory).
TEST_F(EyeStagesBehindSpectacles, UnderEyeLeavesNothingBehindOnEveryAllocationFailure)
{
    const Spectacles frame{3, {40, 128, 130}};
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    use(fullStrength(kFeatureUnderEyeBrighten));
    const auto paint = [&](OwnedImage &image) {
        paintYuv(image.image,
                 [&](int x, int y) { return frame.paint(face, x, y, syntheticFaceColour); });
    };
    const std::vector<int32_t> statuses = statusesUnderEveryAllocationFailure(
        kFormatYuv420Planar, paint, &face, 1, kFeatureUnderEyeBrighten, true);
    EXPECT_GT(std::count(statuses.begin(), statuses.end(), kResultNoMemory), 0);
}

// On a bare face the thin lines the eye stages fade out on are the lids' own; the rest keeps its
// painting at full strength, in 4:4:4 and 4:2:0: eye tone every pixel of the eyes' openings
// (iris and whites, within the fitted points) but the highlight, under-eye brightening the skin
// under the lower lids.
TEST_F(EyeStagesBehindSpectacles, BareFaceKeepsItsPainting)
{
    // Within the fitted eye (face frame): corners 15 to either side, lids 5 up and down.
    const auto inOpening = [](double du, double dv) {
        return std::abs(dv) < 4.5 && std::abs(dv) < (14.5 - std::abs(du)) / 2;
    };
    const auto underLid = [](double du, double dv) {
        return std::abs(du) < 8 && dv > 15.5 && dv < 21;
    };
    const struct {
        uint32_t bit;
        const char *name;
        bool (*region)(double du, double dv);
    } stages[] = {{kFeatureEyeTone, "eye tone", +inOpening},
                  {kFeatureUnderEyeBrighten, "under-eye", +underLid}};
    for (const auto &stage : stages)
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
            SCOPED_TRACE(testing::Message() << stage.name << " " << std::hex << format);
            SyntheticFace face;
            makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            paintSyntheticFaces(image.image, &face, 1);
            before.copyPixelsFrom(image);
            use(fullStrength(stage.bit));
            int32_t status = 0;
            run(image, &face, 1, stage.bit, &status);
            EXPECT_EQ(status, kResultOk);
            int64_t pixels = 0, painted = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double u = 0, v = 0;
                    face.toFace(x, y, &u, &v);
                    const double du = std::abs(u) - kEyeOffsetX, dv = v - kEyeOffsetY;
                    const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                    if (!stage.region(du, dv) || a.y == 255)
                        continue;
                    ++pixels;
                    painted += a.y != b.y || a.u != b.u || a.v != b.v;
                }
            EXPECT_GT(pixels, 100);
            EXPECT_EQ(painted, pixels);
        }
}

// The fade on thin lines, on one luma pattern each over a 96 x 96 picture of skin (eye distance
// 90): a pixel on a thin line keeps no weight, skin a few pixels off it all of its weight;
// edges, broad bands, a band lighter than unlike sides (a lid's skin between the lash line and
// its fold), shading and faint lines are no thin lines; a line within the eye openings handed
// over keeps its weight.
TEST(ThinLineFade, FadesOnlyThinLinesOffTheEyes)
{
    constexpr int kSide = 96;
    // An eye opening about (48, 48): corners 20 to either side, lids 6 up and down.
    VXL_POINT points[kSecondEyePoints + 6] = {};
    const VXL_POINT opening[6] = {{28, 48}, {38, 42}, {58, 42}, {68, 48}, {58, 54}, {38, 54}};
    std::copy(opening, opening + 6, points + kFirstEyePoints);
    std::copy(opening, opening + 6, points + kSecondEyePoints);
    const struct {
        const char *name;
        int (*luma)(int x, int y);
        bool (*onLine)(int x, int y);   // pixels that must keep no weight
        bool (*offLine)(int x, int y);  // pixels that must keep all of it
        bool eyes;                      // the opening handed over
    } cases[] = {
        {"dark line", [](int, int y) { return y / 2 == 20 ? 60 : 170; },
         [](int, int y) { return y / 2 == 20; }, [](int, int y) { return std::abs(y - 40) > 4; },
         false},
        {"light diagonal", [](int x, int y) { return std::abs(x - y) <= 1 ? 235 : 170; },
         [](int x, int y) { return std::abs(x - y) <= 1 && x > 8 && x < 88; },
         [](int x, int y) { return std::abs(x - y) > 5; }, false},
        {"edge", [](int x, int) { return x < 48 ? 60 : 170; }, [](int, int) { return false; },
         [](int, int) { return true; }, false},
        {"broad band", [](int, int y) { return std::abs(y - 48) < 12 ? 60 : 170; },
         [](int, int) { return false; }, [](int, int) { return true; }, false},
        {"lid between lashes and fold", [](int, int y) { return y < 44   ? 40
                                                                : y < 50 ? 170
                                                                         : 120; },
         [](int, int) { return false; }, [](int, int) { return true; }, false},
        {"shading", [](int x, int y) { return 100 + x + y / 2; }, [](int, int) { return false; },
         [](int, int) { return true; }, false},
        {"faint line", [](int x, int) { return x / 2 == 24 ? 166 : 170; },
         [](int, int) { return false; }, [](int, int) { return true; }, false},
        {"lashes in the opening", [](int, int y) { return y / 2 == 24 ? 40 : 170; },
         [](int x, int y) { return y / 2 == 24 && (x < 24 || x > 72); },
         [](int x, int y) { return std::abs(y - 48) > 5 || (x > 32 && x < 64); }, true},
    };
    for (const auto &c : cases)
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420SemiPlanar}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << format);
            OwnedImage image(kSide, kSide, format);
            paintYuv(image.image, [&](int x, int y) { return YuvColour{c.luma(x, y), 110, 150}; });
            CountingAllocator counter;
            PixelWeights weights{};
            const EyeLines lines = {90, c.eyes ? points : nullptr};
            ASSERT_EQ(fadeWeightsOnThinLines(counter.allocator(), image.image, {0, 0, kSide, kSide},
                                             lines, &weights),
                      kResultOk);
            ASSERT_TRUE(eyeFrameWeightsHold(weights));
            int64_t faded = 0, kept = 0, onLines = 0, offs = 0;
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const int32_t w = pixelWeightAt(weights, x, y);
                    if (c.onLine(x, y))
                        ++onLines, faded += w == 0;
                    if (c.offLine(x, y))
                        ++offs, kept += w == 255;
                }
            EXPECT_EQ(faded, onLines);
            EXPECT_EQ(kept, offs);
            imageRelease(counter.allocator(), &weights.image);
            EXPECT_EQ(counter.liveBlocks(), 0u);
        }
}
