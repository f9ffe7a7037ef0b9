// Skin tone: its curves by mode, the tint envelope, the weighted mean filter and the masked
// application, and the stage in beautify runs on a synthetic face in every run format.
#include "facesdk/effects/skin_tone.h"

#include <gtest/gtest.h>

#include "facesdk/effects/testing/skin_face.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/polygon.h"

namespace {

TEST(SkinToneCurves, SourceRowsAndModes)
{
    const struct { int curve, in, out; } rows[] = {{0, 128, 181}, {1, 64, 73},  {2, 224, 216},
                                                   {3, 16, 19},   {4, 240, 238}, {5, 160, 171},
                                                   {6, 96, 83},   {7, 224, 188}, {8, 77, 77},
                                                   {9, 192, 196}};
    for (const auto &r : rows)
        EXPECT_EQ(toneSourceCurve(r.curve)[r.in], r.out) << r.curve;

    uint8_t y[256], cb[256], cr[256];
    // Mode 3 at full strength is nearly its source curves.
    buildSkinToneCurves(3, 255, 130 * 4096, 557 * 4096, 128, 128, y, cb, cr);
    EXPECT_EQ(y[128], 123);
    EXPECT_EQ(cb[64], 56);
    EXPECT_EQ(cr[160], 172);
    // Mode 2 weighs chroma above 4096: the curve passes its source.
    buildSkinToneCurves(2, 255, 130 * 4096, 557 * 4096, 128, 128, y, cb, cr);
    EXPECT_EQ(cb[64], 79);
    EXPECT_GT(cb[64], toneSourceCurve(2)[64]);
    // Mode 4 with a chroma distance above 600 leaves Cb unchanged.
    buildSkinToneCurves(4, 200, 130 * 4096, 601 * 4096, 128, 128, y, cb, cr);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(cb[i], i);
    EXPECT_LT(y[128], 128);
    // Mode 5 with a grey target: the envelopes close on the identity, nothing changes.
    buildSkinToneCurves(5, 255, 0, 0, 128, 128, y, cb, cr);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(y[i], i);
        EXPECT_EQ(cb[i], i);
        EXPECT_EQ(cr[i], i);
    }
    // Mode 5 toward a red target pulls Cr up within the high envelope.
    buildSkinToneCurves(5, 255, 0, 0, 100, 180, y, cb, cr);
    EXPECT_GT(cr[128], 128);
    EXPECT_LE(cr[128], 156);
    EXPECT_LT(cb[160], 160);
}

TEST(SkinToneCurves, WeightedMeanFilter)
{
    CountingAllocator counter;
    OwnedImage image(8, 6, kFormatGrey8), weights(8, 6, kFormatGrey8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            image.at(0, x, y) = x == 3 && y == 2 ? 200 : 100;
            weights.at(0, x, y) = x < 4 ? 255 : 0;
        }
    ASSERT_EQ(boxMeanGrey(counter.allocator(), &image.image, 3, &weights.image), kResultOk);
    EXPECT_EQ(image.at(0, 3, 2), 111);  // mean of the 3 x 3 window: 100 + 100 / 9
    EXPECT_EQ(image.at(0, 0, 0), 100);
    EXPECT_EQ(image.at(0, 5, 2), 100);  // weight 0 keeps the pixel
    EXPECT_EQ(counter.liveBlocks(), 0u);
    counter.failAt = counter.allocations + 1;
    EXPECT_EQ(boxMeanGrey(counter.allocator(), &image.image, 3, &weights.image), kResultNoMemory);
}

TEST(SkinToneCurves, MaskedApplicationFollowsTheMask)
{
    OwnedImage image(64, 32, kFormatYuv420Planar), mask(8, 4, kFormatGrey8);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < image.rows(p); ++y)
            for (int x = 0; x < image.image.planes[p].stride; ++x)
                image.at(p, x, y) = 100;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            mask.at(0, x, y) = x < 2 ? 255 : 0;
    uint8_t curve[256];
    for (int i = 0; i < 256; ++i)
        curve[i] = uint8_t(std::min(255, i + 40));
    const EngineRect rect{0, 0, 64, 32};
    ASSERT_EQ(applyToneCurvesMasked(&image.image, &rect, curve, curve, curve, &mask.image), kResultOk);
    EXPECT_EQ(image.at(0, 0, 0), 100 + (40 * 255 >> 8));   // full weight
    EXPECT_EQ(image.at(0, 20, 5), 100);                    // weight 0
    EXPECT_GT(image.at(0, 10, 5), 100);                    // ramp across the block
    EXPECT_LT(image.at(0, 10, 5), 139);
    EXPECT_EQ(image.at(1, 0, 0), 139);
    const EngineRect outside{60, 0, 8, 8};
    EXPECT_EQ(applyToneCurvesMasked(&image.image, &outside, curve, curve, curve, &mask.image),
              kResultBadArgument);
    EXPECT_EQ(applyToneCurvesMasked(&image.image, &rect, curve, curve, curve, nullptr),
              kResultBadArgument);
}

// A picture whose sides are off the mask's 8-pixel grid: a rectangle reaching its last whole
// block takes the rows and columns past it too, in every planar format, and one that stops
// inside the picture still stops on the grid.
TEST(SkinToneCurves, MaskedApplicationReachesThePicturesEdgesOffTheGrid)
{
    struct Case {
        PixelFormat format;
        int chromaWidth, chromaHeight;  // the last chroma sample's column + 1 and row + 1
    };
    const Case cases[] = {{kFormatYuv420Planar, 35, 19},
                          {kFormatYuv420SemiPlanar, 70, 19},
                          {kFormatYuv422Planar, 35, 38},
                          {kFormatYuv444Planar, 70, 38}};
    uint8_t curve[256];
    for (int i = 0; i < 256; ++i)
        curve[i] = uint8_t(std::min(255, i + 40));
    const int toned = 100 + (40 * 255 >> 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        OwnedImage image(70, 38, c.format), mask(8, 4, kFormatGrey8);
        for (int p = 0; p < image.planes(); ++p)
            for (int y = 0; y < image.rows(p); ++y)
                for (int x = 0; x < image.image.planes[p].stride; ++x)
                    image.at(p, x, y) = 100;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                mask.at(0, x, y) = 255;
        const EngineRect inside{0, 0, 40, 20};
        ASSERT_EQ(applyToneCurvesMasked(&image.image, &inside, curve, curve, curve, &mask.image), kResultOk);
        EXPECT_EQ(image.at(0, 39, 15), toned);
        EXPECT_EQ(image.at(0, 45, 5), 100);
        EXPECT_EQ(image.at(0, 5, 18), 100);

        const EngineRect whole{0, 0, 70, 38};
        ASSERT_EQ(applyToneCurvesMasked(&image.image, &whole, curve, curve, curve, &mask.image), kResultOk);
        int untouched = 0;
        for (int y = 0; y < 38; ++y)
            for (int x = 0; x < 70; ++x)
                untouched += image.at(0, x, y) == 100;
        EXPECT_EQ(untouched, 0);
        EXPECT_EQ(image.at(0, 69, 37), toned);
        EXPECT_EQ(image.at(1, c.chromaWidth - 1, c.chromaHeight - 1), toned);
        if (image.planes() > 2) {
            EXPECT_EQ(image.at(2, c.chromaWidth - 1, c.chromaHeight - 1), toned);
        }
    }
}

struct SkinToneRuns : StageRunFixture {
    SyntheticFace face;
    int32_t runTone(OwnedImage &image, int strength, int mode, int *result = nullptr,
                    int colour = 0)
    {
        BeautySettings settings{};
        settings.skinToneStrength = strength;
        settings.skinToneMode = mode;
        settings.skinToneVariant = 1;
        settings.skinToneColour = colour;
        use(settings);
        int32_t status = 0;
        const int answer = run(image, &face, 1, kFeatureSkinTone, &status);
        if (result)
            *result = answer;
        return status;
    }
    // The mean weight a tint (mode 5) toward a colour far from skin was applied with, as its
    // change over the whole tint's, over the synthetic face's skin 8 pixels and more inside the
    // outline whose distance across from the face's middle runs from `from` to `to` (negative:
    // the face's left) and down from the eyes' middle from `top` on.
    double meanToneWeight(const OwnedImage &original, const OwnedImage &image, double from,
                          double to, double top) const
    {
        uint8_t curveY[256], curveCb[256], curveCr[256];
        buildSkinToneCurves(5, 255, 0, 0, inner->settings.skinTone.cb, inner->settings.skinTone.cr,
                            curveY, curveCb, curveCr);
        double sum = 0;
        int64_t n = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                double u = 0, v = 0;
                face.toFace(x, y, &u, &v);
                if (u < from || u >= to || v - kEyeOffsetY < top ||
                    !onSyntheticFace(face, x, y, 8) || syntheticFaceColour(face, x, y).y != 170)
                    continue;
                const YuvColour a = pixelAt(original.image, x, y), b = pixelAt(image.image, x, y);
                const int32_t whole = std::abs(curveCb[a.u] - a.u) + std::abs(curveCr[a.v] - a.v);
                sum += (std::abs(b.u - a.u) + std::abs(b.v - a.v)) * 255.0 / std::max(whole, 1);
                ++n;
            }
        return n ? sum / double(n) : 0.0;
    }
    // The change of `image` against `original` (compareImages): `inside` sums it over the pixels
    // 12 and more from the synthetic face's skin (hair, background), `outside` over the rest.
    PixelChange changeAwayFromTheFace(const OwnedImage &original, const OwnedImage &image) const
    {
        return compareImages(original.image, image.image, [&](int x, int y) {
            for (int dy = -12; dy <= 12; dy += 4)
                for (int dx = -12; dx <= 12; dx += 4)
                    if (onSyntheticFace(face, x + dx, y + dy))
                        return false;
            return true;
        });
    }
    void paintFace(OwnedImage &image, double roll)
    {
        makeSyntheticFace(&face, 1, image.image.width / 2, image.image.height / 2, roll,
                          image.image.width, image.image.height);
        paintYuv(image.image, [&](int x, int y) { return grainyFaceColour(face, x, y); });
    }
};

TEST_F(SkinToneRuns, TonesTheSkinInEveryFormatMoreWithStrength)
{
    const auto nearFace = [](int x, int y) {
        return std::abs(x - kWidth / 2) < 200 && std::abs(y - kHeight / 2) < 200;
    };
    for (PixelFormat format : kStageRunFormats) {
        for (double roll : {0.0, -30.0}) {
            OwnedImage original(kWidth, kHeight, format);
            paintFace(original, roll);
            int64_t previous = 0;
            for (int strength : {60, 255}) {
                OwnedImage image(kWidth, kHeight, format);
                image.copyPixelsFrom(original);
                int result = 0;
                ASSERT_EQ(runTone(image, strength, 3, &result), kResultOk) << std::hex << format;
                EXPECT_EQ(result, kResultOk);
                EXPECT_EQ(image.image.format, format);
                const PixelChange change = compareImages(original.image, image.image, nearFace);
                EXPECT_GT(change.inside, previous) << std::hex << format << " " << roll;
                EXPECT_EQ(change.outside, 0);
                // The skin at the face's cheek got darker (mode 3 darkens).
                const int cx = kWidth / 2 - 50, cy = kHeight / 2 + 20;
                EXPECT_LT(pixelAt(image.image, cx, cy).y, pixelAt(original.image, cx, cy).y);
                previous = change.inside;
            }
        }
    }
}

// Skin tone stays on skin: dark brown hair over the forehead and at the sides, and a blue
// shirt below the chin, keep their colour at full strength while the face's skin is toned (but
// within a block and a half of the mask's grid of the face). The blurred mask reached hair and
// clothes.
TEST_F(SkinToneRuns, HairAndClothesKeepTheirColour)
{
    const auto hairOrShirt = [&](int x, int y, YuvColour *c) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        const bool onFace = onSyntheticFace(face, x, y);
        if (!onFace && v < 40 && std::abs(u) < 125 && v > -150)
            return *c = {60, 120, 138}, true;   // hair
        if (!onFace && v > 100 && std::abs(u) < 160)
            return *c = {90, 160, 110}, true;  // shirt
        return false;
    };
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
        makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
        paintYuv(original.image, [&](int x, int y) {
            YuvColour c{};
            return hairOrShirt(x, y, &c) ? c : grainyFaceColour(face, x, y);
        });
        image.copyPixelsFrom(original);
        int result = 0;
        ASSERT_EQ(runTone(image, 255, 3, &result), kResultOk);
        // The mask has a sample for every 8 x 8 pixels, blended between samples: hair and shirt
        // within a block and a half of the face take a little of its tone, farther out none.
        const PixelChange change = compareImages(original.image, image.image, [&](int x, int y) {
            YuvColour c{};
            for (int dy = -12; dy <= 12; dy += 4)
                for (int dx = -12; dx <= 12; dx += 4)
                    if (!hairOrShirt(x + dx, y + dy, &c))
                        return true;
            return false;
        });
        EXPECT_GT(change.inside, 1000);
        EXPECT_EQ(change.outside, 0);
    }
}

// Hair is no skin: grey and dark brown hair over the head, within the face's region, keep
// every pixel at full strength in every run format, the face fitted or not, while the face's
// skin is toned. Both were toned where the spread mask reaches past the skin's edge, the grey
// hair further: the colour model takes its colour for a quarter of skin.
TEST_F(SkinToneRuns, HairWithinTheRegionKeepsItsColour)
{
    for (const HairColour &hair : kHairColours)
        for (FaceKnown known : {FaceKnown::Fitted, FaceKnown::DetectedEyes})
            for (PixelFormat format : kStageRunFormats) {
                SCOPED_TRACE(testing::Message() << hair.name << " " << int(known) << " " << std::hex << format);
                OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
                makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
                paintYuv(original.image, [&](int x, int y) {
                    return onSyntheticHair(face, x, y) ? hair.colour : grainyFaceColour(face, x, y);
                });
                image.copyPixelsFrom(original);
                knowFaceAs(image, &face, known);
                int result = 0;
                ASSERT_EQ(runTone(image, 255, 3, &result), kResultOk);
                const PixelChange change = compareImages(original.image, image.image, [&](int x, int y) {
                    return blockOnSyntheticHair(face, x, y);
                });
                EXPECT_EQ(change.inside, 0);
                EXPECT_GT(change.outside, 1000);
            }
}

// Whether a pixel of the painted face holds the colour of its lips or of the gap between them
// (a pixel of a subsampled layout may hold its neighbour's, the skin's, chroma).
bool holdsLipOrGap(const EngineImage &image, int32_t x, int32_t y)
{
    const YuvColour c = pixelAt(image, x, y);
    return (c.y == 130 && c.u == 115 && c.v == 180) || (c.y == 60 && c.u == 125 && c.v == 135);
}

// Lips are no skin: at full strength on a fitted face, in every run format, no pixel of the lips
// or of the gap between them inside the lips' fitted outer contour changes while the cheeks are
// toned. The lips were toned with the skin: the colour model takes their red for skin.
TEST_F(SkinToneRuns, LeavesTheFittedLipsAsTheyAre)
{
    for (PixelFormat format : kStageRunFormats)
        for (double roll : {0.0, -30.0}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " roll " << roll);
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            paintFace(original, roll);
            image.copyPixelsFrom(original);
            fit(image, &face, 1);
            int result = 0;
            ASSERT_EQ(runTone(image, 255, 3, &result), kResultOk);
            const PixelChange change = compareImages(original.image, image.image, [&](int x, int y) {
                return insidePolygon(face.points + 32, 12, x, y) && holdsLipOrGap(original.image, x, y);
            });
            EXPECT_EQ(change.inside, 0);
            EXPECT_GT(change.outside, 1000);
        }
}

// The lips' hole begins where the pixels turn to lip: with the fitted upper lip's outline 6 pixels
// up on the skin above the painted lip, that skin is toned as it is with the outline on the lip
// (within a level), in every run format. The hole followed the fit and left a strip of untoned
// skin above the lip.
TEST_F(SkinToneRuns, TonesSkinInsideAHighLipOutline)
{
    // Face-frame points on the skin 8 pixels above the painted upper lip (its top 48 below the
    // face's centre), 2 above the raised outline, and the mean luma of the 5 pixels of the row
    // about one.
    const double aboveLip[][2] = {{-15, 40}, {0, 40}, {15, 40}};
    const auto meanLuma = [&](const EngineImage &image, const double (&p)[2]) {
        const VXL_POINT c = face.imagePoint(p[0], p[1]);
        int sum = 0;
        for (int dx = -2; dx <= 2; ++dx)
            sum += pixelAt(image, c.x + dx, c.y).y;
        return sum / 5.0;
    };
    for (PixelFormat format : kStageRunFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage original(kWidth, kHeight, format);
        paintFace(original, 0);
        double drop[2][3] = {};
        for (int raised : {0, 6}) {
            OwnedImage image(kWidth, kHeight, format);
            image.copyPixelsFrom(original);
            fit(image, &face, 1);
            for (int k = 33; k <= 37; ++k)
                face.points[k].y -= raised;
            ASSERT_EQ(runTone(image, 255, 3), kResultOk);
            for (int p = 0; p < 3; ++p)
                drop[raised > 0][p] = meanLuma(original.image, aboveLip[p]) - meanLuma(image.image, aboveLip[p]);
        }
        for (int p = 0; p < 3; ++p) {
            EXPECT_GT(drop[0][p], 2) << aboveLip[p][0];
            EXPECT_NEAR(drop[1][p], drop[0][p], 1) << aboveLip[p][0];
        }
    }
}

// A patch of skin-coloured background beside the face, rows `top`..379, columns `left` up to
// `right`, and how the run knows the face.
struct BackgroundCase {
    const char *name;
    FaceKnown known;
    int32_t top, left, right;
};

// Background right of the face's region (1.15 eye distances beside the eyes' middle, fading
// over half of one), whether the face is fitted or not; background beside a fitted face's jaw
// and neck (from 120 pixels below the eye line down), within the outline's widest reach and its
// margins but beyond the jaw's; and background left of the region the face's box places, where
// eyes misplaced to the left would place it. (Beside the cheeks the tone's work rectangle keeps
// it off the background the outline's reach would add; the softening test covers that.)
constexpr BackgroundCase kBackgroundCases[] = {
    {"fitted, beyond the region", FaceKnown::Fitted, 100, 480, 640},
    {"fitted, beside the jaw and neck", FaceKnown::Fitted, 320, 430, 640},
    {"unfitted, placed by its eyes", FaceKnown::DetectedEyes, 100, 480, 640},
    {"unfitted, its eyes misplaced to the left", FaceKnown::MisplacedEyes, 100, 0, 170},
    {"unfitted, placed by its box", FaceKnown::BoxOnly, 100, 480, 640},
};

// Skin-coloured background beside a head is no skin of the face: at full strength, in every
// run format, a patch tiled from the face's own cheek keeps every pixel while the face is
// toned. The colour model took it for skin; it was toned beside a fitted face's jaw and neck
// while the region reached the outline's widest point at every height, anywhere once a face was
// left unfitted, and beside the head where the detector misplaced the eyes.
TEST_F(SkinToneRuns, LeavesSkinColouredBackgroundBesideTheHeadAlone)
{
    for (const BackgroundCase &c : kBackgroundCases)
        for (PixelFormat format : kStageRunFormats) {
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << format);
            const auto inPatch = [&](int32_t x, int32_t y) {
                return x >= c.left && x < c.right && y >= c.top && y < 380;
            };
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
            paintYuv(original.image, [&](int x, int y) {
                return inPatch(x, y) ? grainyFaceColour(face, 250 + (x - c.left) % 40, 235 + (y - c.top) % 40)
                                     : grainyFaceColour(face, x, y);
            });
            image.copyPixelsFrom(original);
            knowFaceAs(image, &face, c.known);
            int result = 0;
            ASSERT_EQ(runTone(image, 255, 3, &result), kResultOk);
            const PixelChange change = compareImages(original.image, image.image, inPatch);
            EXPECT_EQ(change.inside, 0);
            EXPECT_GT(change.outside, 1000);
        }
}

// A small face's region ends where its own reach ends, not a mask block further: on a face a
// quarter of the size of the others (eye distance 22 pixels, fading over 11), left unfitted, a
// skin-coloured patch painted from within the region's fade keeps every pixel from the region's
// edge on (1.65 eye distances right of the eyes' middle) in every run format while the face is
// toned. The mask's samples, 8 pixels
// apart, carried the weight of the last ones within the fade up to a block and a half past it.
TEST_F(SkinToneRuns, ASmallFacesToneEndsAtItsRegionsEdge)
{
    constexpr int32_t kScale = 4, cx = kWidth / 2, cy = kHeight / 2;
    SyntheticFace large;
    makeSyntheticFace(&large, 1, cx * kScale, cy * kScale, 0, kWidth * kScale, kHeight * kScale);
    face = large;
    FaceWork &w = face.work;
    w.points = nullptr, w.pointCount = 0;
    for (EngineRect *r : {&w.box, &w.eye1Box, &w.eye2Box})
        *r = {r->x / kScale, r->y / kScale, r->width / kScale, r->height / kScale};
    const int32_t painted = cx + 28, edge = cx + 38;
    const auto inPatch = [&](int32_t x, int32_t y) { return x >= edge && std::abs(y - cy) < 40; };
    for (PixelFormat format : kStageRunFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
        paintYuv(original.image, [&](int x, int y) {
            return x >= painted && std::abs(y - cy) < 40
                       ? grainyFaceColour(large, (cx - 10 + (x - painted) % 12) * kScale, (cy + y % 12) * kScale)
                       : grainyFaceColour(large, x * kScale, y * kScale);
        });
        image.copyPixelsFrom(original);
        int result = 0;
        ASSERT_EQ(runTone(image, 255, 3, &result), kResultOk);
        const PixelChange change = compareImages(original.image, image.image, inPatch);
        EXPECT_EQ(change.inside, 0);
        EXPECT_GT(change.outside, 100);
    }
}

// The synthetic face under a hard light from its left: the nose's shadow on the cheek beside
// it (from `kEdge` to `kFar` pixels right of the face's middle, from 25 above its middle to 45
// below) is deep, its skin's luma and chroma falling to a quarter of theirs within a pixel (the
// skin's hue kept). Under 0.3 of the cheeks' luma the shadowed skin weighs as dark hair does.
struct NoseShadow {
    const SyntheticFace &face;
    static constexpr int32_t kEdge = 8, kFar = 44;
    YuvColour operator()(int32_t x, int32_t y) const
    {
        const YuvColour c = grainyFaceColour(face, x, y);
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        if (u < kEdge || u >= kFar || v < -25 || v >= 45)
            return c;
        const auto shade = [](int c) { return int(std::lround(128 + (c - 128) * 0.25)); };
        return {int(std::lround(c.y * 0.25)), shade(c.u), shade(c.v)};
    }
};

// A hard shadow's edges on the face show no line of tone: at full strength, in run formats of
// each chroma layout, the tone's change (Y, Cb and Cr summed, averaged over the cheek's rows
// beside the nose) steps by no more than a fifth of its change on the lit cheek from one column
// to the next, across the shadow and its two edges, while the lit cheek is toned (dark hair
// keeps its colour: HairWithinTheRegionKeepsItsColour). The shadowed skin, under 0.3 of the
// cheeks' luma, took no tone and the lit skin beside it all that the mask gave it: the change
// stepped by a third of the lit cheek's within a pixel at the shadow's far edge (6.1 of 18
// levels; now at most 3.0 at either edge).
TEST_F(SkinToneRuns, ToneFadesAcrossAHardShadowsEdges)
{
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv422Yuyv, kFormatYuv420SemiPlanar}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
        const NoseShadow paint{face};
        OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
        paintYuv(original.image, [&](int x, int y) { return paint(x, y); });
        image.copyPixelsFrom(original);
        fit(image, &face, 1);
        ASSERT_EQ(runTone(image, 255, 3), kResultOk);
        // Columns from 32 left of the face's middle to 60 right of it, over rows 15 above its
        // middle to 40 below it.
        constexpr int32_t kFirst = -32, kColumns = 92, kTop = -15, kRows = 55;
        double column[kColumns] = {};
        for (int32_t i = 0; i < kColumns; ++i) {
            for (int32_t j = 0; j < kRows; ++j) {
                const int32_t x = kWidth / 2 + kFirst + i, y = kHeight / 2 + kTop + j;
                const YuvColour a = pixelAt(original.image, x, y), b = pixelAt(image.image, x, y);
                column[i] += std::abs(a.y - b.y) + std::abs(a.u - b.u) + std::abs(a.v - b.v);
            }
            column[i] /= kRows;
        }
        const double lit = (column[0] + column[1] + column[2] + column[3]) / 4;
        EXPECT_GT(lit, 8);
        double steepest = 0;
        for (int32_t i = 1; i < kColumns; ++i)
            steepest = std::max(steepest, std::abs(column[i] - column[i - 1]));
        EXPECT_LE(steepest, lit / 5);
    }
}

// The synthetic face, with dark brown hair over its head (onSyntheticHair), under a hard light
// from its left: everything from `edge` pixels right of the face's middle on, skin, hair and
// background, keeps `shade` of its luma and of its chroma (hue kept), a hard edge down the
// outer cheek, jaw and temple (0.7 from 50 pixels), or down beside the nose (deep shade).
struct SideLitFace {
    const SyntheticFace &face;
    double shade = 0.7;
    int32_t edge = 50;
    YuvColour operator()(int32_t x, int32_t y) const
    {
        const YuvColour c =
            onSyntheticHair(face, x, y) ? kHairColours[1].colour : grainyFaceColour(face, x, y);
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        if (u < edge)
            return c;
        const auto dim = [&](int value) { return int(std::lround(128 + (value - 128) * shade)); };
        return {int(std::lround(c.y * shade)), dim(c.u), dim(c.v)};
    }
};

// Shaded skin is skin: on SideLitFace, under a tint toward a colour far from skin at full
// strength (whose change over the whole tint's is the weight the tone was applied with), in run
// formats of each chroma layout, the skin beyond the shadow's edge (from 8 pixels past it, 8
// pixels and more inside the outline) takes at least 0.8 of the mean weight the same skin
// mirrored on the lit side takes, and so does the part of it from the mouth down; the hair and
// the background, lit and shaded, keep every pixel 12 pixels (a block and a half of the mask's
// grid) and more from the skin. The colour model's likelihood, learnt on the mostly lit face,
// gave the shaded skin under half the lit skin's, and the mask spread from it left the shaded
// side 0.77 of the lit side's weight, 0.68 to 0.71 from the mouth down (now 0.82, and 0.86 to
// 0.89).
TEST_F(SkinToneRuns, ShadedSkinTakesTheToneOfLitSkin)
{
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv422Yuyv, kFormatYuv420SemiPlanar}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
        const SideLitFace paint{face};
        OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
        paintYuv(original.image, [&](int x, int y) { return paint(x, y); });
        image.copyPixelsFrom(original);
        fit(image, &face, 1);
        const int32_t tint = 33 | (152 << 8) | (255 << 16);
        ASSERT_EQ(runTone(image, 255, 5, nullptr, tint), kResultOk);
        uint8_t curveY[256], curveCb[256], curveCr[256];
        buildSkinToneCurves(5, 255, 0, 0, inner->settings.skinTone.cb, inner->settings.skinTone.cr,
                            curveY, curveCb, curveCr);
        const auto meanWeight = [&](double from, double to, double top) {
            return meanToneWeight(original, image, from, to, top);
        };
        constexpr double kFrom = 50 + 8, kTo = 100;
        for (double top : {-200.0, kMouthOffsetY - kEyeOffsetY - 10}) {
            const double lit = meanWeight(-kTo, -kFrom, top);
            EXPECT_GT(lit, 200) << top;
            EXPECT_GE(meanWeight(kFrom, kTo, top), 0.8 * lit) << top;
        }
        const PixelChange change = changeAwayFromTheFace(original, image);
        EXPECT_EQ(change.inside, 0);
        EXPECT_GT(change.outside, 1000);
    }
}

// Deep shade is skin too: on SideLitFace shaded to 0.35 and 0.4 of its luma and chroma from 40
// pixels right of the face's middle (a hard side light whose shadow covers the far cheek and the
// jaw), under the tint of ShadedSkinTakesTheToneOfLitSkin, in run formats of each chroma layout,
// the shaded skin (from 8 pixels past the shadow's edge) takes at least 0.6 of the mean weight of
// the same skin mirrored on the lit side, and so does the part of it from the mouth down; the
// hair over the head, lit and shaded, and the background keep every pixel 12 pixels and more
// from the skin. Darker than half the cheeks' luma, the shade weighed as dark hair does and took
// none of the lit side's weight (now 0.63 to 0.65, and 0.72 to 0.74 from the mouth down).
TEST_F(SkinToneRuns, DeepShadeTakesTheToneOfLitSkin)
{
    for (const double shade : {0.35, 0.4})
        for (PixelFormat format :
             {kFormatYuv444Planar, kFormatYuv422Yuyv, kFormatYuv420SemiPlanar}) {
            SCOPED_TRACE(testing::Message() << shade << " " << std::hex << format);
            makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
            const SideLitFace paint{face, shade, 40};
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            paintYuv(original.image, [&](int x, int y) { return paint(x, y); });
            image.copyPixelsFrom(original);
            fit(image, &face, 1);
            ASSERT_EQ(runTone(image, 255, 5, nullptr, 33 | (152 << 8) | (255 << 16)), kResultOk);
            constexpr double kFrom = 40 + 8, kTo = 100;
            for (double top : {-200.0, kMouthOffsetY - kEyeOffsetY - 10}) {
                const double lit = meanToneWeight(original, image, -kTo, -kFrom, top);
                const double shaded = meanToneWeight(original, image, kFrom, kTo, top);
                EXPECT_GT(lit, 200) << top;
                EXPECT_GE(shaded, 0.6 * lit) << top;
            }
            const PixelChange change = changeAwayFromTheFace(original, image);
            EXPECT_EQ(change.inside, 0);
            EXPECT_GT(change.outside, 1000);
        }
}

// Grey hair beside the temples and down the sideburns: strands two pixels wide of a light,
// slightly warm grey (the skin's colour carried into it), lighter and darker at random, from 78
// pixels beside the face's middle out to 125, from 120 above its middle down to 10 above it,
// over the face's own outline, touching its skin with no band between (the skin smooth, as a
// photographed face's is beside hair: see HairBesideTheTemples). Lighter than the skin,
// where the skin's expected chroma fades toward white, its little chroma weighs as skin's.
struct GreyTemples {
    const SyntheticFace &face;
    YuvColour grey;
    bool onHair(int32_t x, int32_t y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        return std::abs(u) >= 78 && std::abs(u) < 125 && v > -120 && v < -10;
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (!onHair(x, y))
            return syntheticFaceColour(face, x, y);
        const int32_t lighter = ((unsigned(x / 2) * 2654435761u) >> 29) % 5;
        return {grey.y + 6 * lighter - 12, grey.u, grey.v};
    }
};

// Grey hair at the temples is no skin: at full strength, in run formats of each chroma layout,
// the hair's pixels 12 pixels and more from the skin (the grain's square and the kept skin's
// fade) keep their colour, white hair at 215 and a lighter grey at 200, each a little warm,
// while the face's skin is toned. Judged against the chroma the skin would have at the hair's
// luma, fading toward white, the hair weighed as skin and the tone coloured it pinkish grey
// (the hair's change over all of it 4,800 to 9,400, now 1,800 to 2,300 within the margin; the
// rest of the picture's as before within 0.2 %).
TEST_F(SkinToneRuns, GreyHairAtTheTemplesKeepsItsColour)
{
    for (const YuvColour grey : {YuvColour{215, 123, 134}, YuvColour{200, 122, 136}})
        for (PixelFormat format :
             {kFormatYuv444Planar, kFormatYuv422Yuyv, kFormatYuv420SemiPlanar}) {
            SCOPED_TRACE(testing::Message() << grey.y << " " << std::hex << format);
            makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
            const GreyTemples paint{face, grey};
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            paintYuv(original.image, [&](int x, int y) { return paint(x, y); });
            image.copyPixelsFrom(original);
            fit(image, &face, 1);
            ASSERT_EQ(runTone(image, 255, 3), kResultOk);
            const PixelChange change =
                compareImages(original.image, image.image, [&](int x, int y) {
                    for (int dy = -12; dy <= 12; dy += 4)
                        for (int dx = -12; dx <= 12; dx += 4)
                            if (!paint.onHair(x + dx, y + dy))
                                return false;
                    return true;
                });
            EXPECT_EQ(change.inside, 0);
            EXPECT_GT(change.outside, 1000);
        }
}

TEST_F(SkinToneRuns, GreyFaceGreyTargetAndLargeFace)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv420SemiPlanar);
    makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
    paintYuv(image.image, [&](int x, int y) {
        const YuvColour c = grainyFaceColour(face, x, y);
        return YuvColour{c.y, 128, 128};
    });
    OwnedImage before(kWidth, kHeight, kFormatYuv420SemiPlanar);
    before.copyPixelsFrom(image);
    int result = 0;
    EXPECT_EQ(runTone(image, 200, 1, &result), kResultNothingToDo);  // no skin colour to learn
    EXPECT_EQ(result, kResultRunIncomplete);
    EXPECT_TRUE(image.samePixels(before));

    // Mode 5 toward grey: the curves are the identity.
    paintFace(image, 0);
    before.copyPixelsFrom(image);
    EXPECT_EQ(runTone(image, 255, 5, nullptr, 0x808080), kResultOk);
    EXPECT_TRUE(image.samePixels(before));
    EXPECT_EQ(inner->settings.skinTone.variant, 1);

    // A face of at least four tenths of the longer side switches to variant 2.
    OwnedImage small(400, 300, kFormatYuv420Planar);
    paintFace(small, 0);
    EXPECT_EQ(runTone(small, 200, 2), kResultOk);
    EXPECT_EQ(inner->settings.skinTone.variant, 2);
}

TEST_F(SkinToneRuns, EveryAllocationFailureLeavesTheImageUntouchedAndNoLeak)
{
    OwnedImage original(kWidth, kHeight, kFormatYuv422Planar);
    paintFace(original, 0);
    expectAllocationFailuresKeepPixels(counter, original, [&](OwnedImage &image, int32_t *status) {
        int result = 0;
        *status = runTone(image, 200, 1, &result);
        return result;
    });
}

// The same on a fitted face lit from one side, whose deep shade the stage weighs as skin
// (DeepShadeTakesTheToneOfLitSkin): that step's blocks fail and are freed as the others'.
TEST_F(SkinToneRuns, EveryAllocationFailureOnASideLitFaceLeavesTheImageUntouched)
{
    makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
    const SideLitFace paint{face, 0.35, 40};
    OwnedImage original(kWidth, kHeight, kFormatYuv420SemiPlanar);
    paintYuv(original.image, [&](int x, int y) { return paint(x, y); });
    fit(original, &face, 1);
    expectAllocationFailuresKeepPixels(counter, original, [&](OwnedImage &image, int32_t *status) {
        int result = 0;
        *status = runTone(image, 255, 3, &result);
        return result;
    });
}

}  // namespace
