// Contour region stages: the region rectangle and result folding, the three stages on synthetic
// faces in every run format, strength, statuses and allocation failures.
#include "facesdk/effects/contour_regions.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/colour_table_blend.h"
#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/contour_mask.h"
#include "facesdk/engine/template_paint.h"

namespace {

TEST(ContourRegion, RectangleGrowsByAFifthAndStaysInside)
{
    struct Case {
        EngineRect box, expected;
    } cases[] = {
        {{100, 100, 50, 20}, {90, 96, 70, 28}},
        {{5, 3, 50, 20}, {0, 0, 70, 28}},        // clipped at the top left, sizes from 0
        {{600, 460, 50, 30}, {590, 454, 50, 26}},  // clipped at 640 x 480
        {{101, 101, 51, 21}, {90, 96, 70, 28}},  // odd values rounded down to even
    };
    for (const Case &c : cases) {
        const EngineRect r = contourRegionRect(c.box, 640, 480);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

TEST(ContourRegion, TintFractionAndContrastWindow)
{
    EXPECT_EQ(contourTintFraction(255), 3730);
    EXPECT_EQ(contourTintFraction(300), 3730);
    EXPECT_EQ(contourTintFraction(1), 14);
    // At 255 chroma moves 3730/4096 of the way to the colour and luma 1865/4096.
    uint8_t chroma[256], luma[256];
    tintCurve(contourTintFraction(255), chroma, 255);
    tintCurveHalf(contourTintFraction(255), luma, 255);
    EXPECT_EQ(chroma[0], 255 * 3730 / 4096);
    EXPECT_EQ(luma[0], 255 * 1865 / 4096);
    const EngineRect rect = {0, 0, 192, 100};
    EXPECT_EQ(contourContrastWindow(rect, 1), 2);
    EXPECT_EQ(contourContrastWindow(rect, 2), 4);
    EXPECT_EQ(contourContrastWindow(rect, 3), 6);
}

TEST(ContourRegion, OutcomesFoldWithAZeroKeptAgainstALater97)
{
    struct Case {
        int result, outcome, folded;
    } cases[] = {
        {97, 0, 0}, {0, 97, 0}, {97, 97, 97}, {0, -3, -3}, {-3, 0, 0}, {-3, 97, 97},
    };
    for (const Case &c : cases)
        EXPECT_EQ(foldFaceOutcome(c.result, c.outcome), c.folded) << c.result << " " << c.outcome;
}

BeautySettings contourSettings(uint32_t bit, int32_t strength)
{
    BeautySettings s{};
    const int32_t colour = 0xc04080;  // R 0x80, G 0x40, B 0xc0 (low byte R)
    if (bit == kFeatureContourFillTint)
        s.contourFillStrength = strength, s.contourFillColour = colour;
    if (bit == kFeatureContourStrokeTint)
        s.contourStrokeStrength = strength, s.contourStrokeColour = colour;
    if (bit == kFeatureContourContrast)
        s.contourContrastStrength = strength, s.contourContrastLevel = 2;
    return s;
}

// Around the contour region's rectangle, which the planar blend snaps outward to eights, with
// one chroma pair of slack.
bool nearContourRegion(const SyntheticFace &face, int32_t x, int32_t y)
{
    const EngineRect r = contourRegionRect(contourPointsBox(face), 640, 480);
    return x >= (r.x & ~7) - 2 && x < r.x + r.width + 10 && y >= (r.y & ~7) - 2 &&
           y < r.y + r.height + 10;
}

struct ContourRun : StageRunFixture {
    uint32_t bit = kFeatureContourFillTint;
    PixelChange operator()(PixelFormat format, double roll, int32_t strength, int32_t *status,
                           int *result)
    {
        return runOnFace(format, roll, contourSettings(bit, strength), bit, false,
                         syntheticFaceColour, nearContourRegion, status, result);
    }
};

const uint32_t kContourStages[] = {kFeatureContourFillTint, kFeatureContourStrokeTint,
                                   kFeatureContourContrast};

TEST_F(ContourRun, EachStageChangesOnlyAroundTheContourInEveryFormat)
{
    for (uint32_t stage : kContourStages) {
        SCOPED_TRACE(stage);
        bit = stage;
        expectChangeOnlyInside(*this, {0.0, 20.0, -30.0}, 300);
    }
}

TEST_F(ContourRun, StrengthScalesTheChange)
{
    for (uint32_t stage : kContourStages) {
        SCOPED_TRACE(stage);
        bit = stage;
        expectStrengthScales(*this, kFormatYuv420Planar, {60, 255});
    }
}

TEST_F(ContourRun, TheStrokeStageAloneRunsWithoutEyeBoxes)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    OwnedImage image(kWidth, kHeight, kFormatYuv420SemiPlanar);
    paintSyntheticFaces(image.image, &face, 1);
    face.work.eye2Box = {};
    for (uint32_t stage : kContourStages) {
        use(contourSettings(stage, 200));
        int32_t status = 0;
        run(image, &face, 1, stage, &status);
        EXPECT_EQ(status, stage == kFeatureContourStrokeTint ? kResultOk : kResultNothingToDo) << stage;
    }
}

TEST_F(ContourRun, LevelIsClampedAndStoredBack)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
    paintSyntheticFaces(image.image, &face, 1);
    use(contourSettings(kFeatureContourContrast, 200));
    for (auto [level, stored] : {std::pair{0, 1}, std::pair{5, 3}, std::pair{2, 2}}) {
        inner->settings.contourContrast.level = level;
        int32_t status = 0;
        run(image, &face, 1, kFeatureContourContrast, &status);
        EXPECT_EQ(inner->settings.contourContrast.level, stored);
    }
}

// A mouth whose rectangle is below 96 x the level's divisor gets a blur window of 0 or 1, which
// blurs nothing: the contrast step would stretch the luma away from itself. The stage says it
// had nothing to do and leaves the picture as it was.
TEST_F(ContourRun, ContrastWithoutABlurHasNothingToDo)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    OwnedImage original(kWidth, kHeight, kFormatYuv420Planar);
    paintSyntheticFaces(original.image, &face, 1);
    // The synthetic mouth's rectangle is about 110 pixels wide: window 1 at level 1, 3 at 3.
    for (auto [level, expected] : {std::pair{1, kResultNothingToDo}, std::pair{3, kResultOk}}) {
        BeautySettings settings = contourSettings(kFeatureContourContrast, 255);
        settings.contourContrastLevel = level;
        use(settings);
        OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
        image.copyPixelsFrom(original);
        int32_t status = 0;
        run(image, &face, 1, kFeatureContourContrast, &status);
        EXPECT_EQ(status, expected) << level;
        EXPECT_EQ(image.samePixels(original), expected == kResultNothingToDo) << level;
    }
}

// The contrast weights stand on the mask they come from: a mouth half again as wide as the
// synthetic one is masked at half the working size, and wherever the face lies, no pixel
// changes where the mask sample under it is 0.
TEST_F(ContourRun, ContrastWeightsStandWhereTheMaskIs)
{
    use(contourSettings(kFeatureContourContrast, 255));
    OwnedImage original(kWidth, kHeight, kFormatYuv420Planar);
    // Texture everywhere, so that every weighted pixel is stretched, on the face's colours drawn
    // half again as large, its lips red against its skin.
    SyntheticFace drawn;
    makeSyntheticFace(&drawn, 1, 320, 240, 0, kWidth, kHeight);
    std::mt19937 random(11);
    paintYuv(original.image, [&](int x, int y) {
        YuvColour c = syntheticFaceColour(drawn, 320 + (x - 320) / 1.5, 240 + (y - 240) / 1.5);
        c.y = std::clamp(c.y + int(random() % 61) - 30, 0, 255);
        return c;
    });
    for (int32_t shift = 0; shift < 8; shift += 2) {
        SCOPED_TRACE(shift);
        const int32_t cx = 320 + shift, cy = 240 + shift;
        SyntheticFace face;
        makeSyntheticFace(&face, 1, cx, cy, 0, kWidth, kHeight);
        const auto grow = [](int32_t v, int32_t c) { return c + (v - c) * 3 / 2; };
        for (int k = 0; k < 62; ++k)  // the fitted landmarks
            face.points[k] = {grow(face.points[k].x, cx), grow(face.points[k].y, cy)};
        for (EngineRect *r : {&face.work.box, &face.work.eye1Box, &face.work.eye2Box})
            *r = {grow(r->x, cx), grow(r->y, cy), r->width * 3 / 2, r->height * 3 / 2};
        OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
        image.copyPixelsFrom(original);
        int32_t status = 0;
        run(image, &face, 1, kFeatureContourContrast, &status);
        ASSERT_EQ(status, kResultOk);

        // The mask as the stage drew it, for the run's face.
        FaceListEntry entry{};
        entry.face = face.work;
        entry.inUse = 1;
        entry.landmarksUsable = 1;
        TemplateMesh record{};
        ASSERT_EQ(contourRegionVertexList(inner, &record), kResultOk);
        EngineImage mask{};
        ASSERT_EQ(buildContourFillMask(inner, &entry, &record, &mask), kResultOk);
        const int32_t o = kWidth / mask.width;
        int64_t changed = 0, offMask = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                if (pixelAt(image.image, x, y).y == pixelAt(original.image, x, y).y)
                    continue;
                ++changed;
                const int32_t my = std::min(y / o, mask.height - 1);
                const int32_t mx = std::min(x / o, mask.width - 1);
                offMask += mask.planes[0].pixels[size_t(my) * mask.planes[0].stride + mx] == 0;
            }
        imageRelease(inner->allocator, &mask);
        releaseTemplateMesh(inner, &record);
        EXPECT_EQ(o, 2);
        EXPECT_GT(changed, 1000);
        EXPECT_EQ(offMask, 0);
    }
}

// A smiling face with a beard whose fit strayed off the lips, as fits of real faces do: the
// upper contour on the skin above the lip, the lower one on the beard below it, and the inner
// contour shut along the corner line, so that the band and the strokes cover teeth, skin and
// beard. The tints and the contrast go onto the lips only.
struct StrayedContour {
    SyntheticFace face;

    StrayedContour(double roll)
    {
        makeSyntheticFace(&face, 1, 320, 240, roll, 640, 480);
        for (int k = 33; k <= 43; ++k) {
            if (k == 38)
                continue;
            double u = 0, v = 0;
            face.toFace(face.points[k].x, face.points[k].y, &u, &v);
            face.points[k] = face.imagePoint(u, v + (k < 38 ? -8 : 16));
        }
        const double columns[3] = {-30, 0, 30};
        for (int k = 0; k < 3; ++k)
            face.points[62 + k] = face.points[65 + k] = face.imagePoint(columns[k], kMouthOffsetY);
    }

    // Face-frame position of an image point relative to the mouth.
    void mouthFrame(int32_t x, int32_t y, double *u, double *dv) const
    {
        double v = 0;
        face.toFace(x, y, u, &v);
        *dv = v - kMouthOffsetY;
    }
    bool onTeeth(double u, double dv) const { return std::abs(u) < 30 && dv >= -6 && dv <= 7; }
    YuvColour colourAt(int32_t x, int32_t y) const
    {
        double u = 0, dv = 0;
        mouthFrame(x, y, &u, &dv);
        if (onTeeth(u, dv))
            return {200, 124, 136};
        if (std::abs(u) < 40 && dv >= -12 && dv <= 14)
            return {130, 115, 180};  // lips
        if (std::abs(u) < 55 && dv > 14 && dv < 45)
            return {85, 126, 131};  // beard
        return syntheticFaceColour(face, x, y);
    }
    // The lips with a margin of a chroma sample and the mask's softening.
    bool nearLips(int32_t x, int32_t y) const
    {
        double u = 0, dv = 0;
        mouthFrame(x, y, &u, &dv);
        const double m = 4;
        const bool mouth = std::abs(u) < 40 + m && dv >= -12 - m && dv <= 14 + m;
        const bool teeth = std::abs(u) < 30 - m && dv >= -6 + m && dv <= 7 - m;
        return mouth && !teeth;
    }
};

TEST_F(ContourRun, EachStageStaysOnTheLipsWhereTheContourStrays)
{
    for (uint32_t stage : kContourStages)
        for (PixelFormat format : {kFormatYuv420Planar, kFormatYuv422Yuyv})
            for (double roll : {0.0, 12.0}) {
                SCOPED_TRACE(testing::Message() << std::hex << stage << " " << format << std::dec
                                                << " roll " << roll);
                StrayedContour strayed(roll);
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                paintYuv(image.image, [&](int x, int y) { return strayed.colourAt(x, y); });
                before.copyPixelsFrom(image);
                BeautySettings settings = contourSettings(stage, 255);
                settings.contourContrastLevel = 3;
                use(settings);
                int32_t status = 0;
                run(image, &strayed.face, 1, stage, &status);
                EXPECT_EQ(status, kResultOk);
                const PixelChange change = compareImages(
                    before.image, image.image,
                    [&](int32_t x, int32_t y) { return strayed.nearLips(x, y); });
                // The contrast shows at the lips' edges only, the tints all over them.
                EXPECT_GT(change.inside, stage == kFeatureContourContrast ? 100 : 1000);
                EXPECT_EQ(change.outside, 0);
            }
}

// A face for the lip stages whose picture and fitted points a case changes: `colour` paints it
// (the synthetic face where it answers nothing), `points` moves its fitted points in the face
// frame. Runs one stage at 255 and answers the change of every pixel, summed over Y, Cb, Cr.
struct LipCase {
    std::function<bool(double u, double dv, YuvColour *c)> colour;
    std::function<void(int k, double *u, double *v)> points;
};

std::vector<int32_t> lipStageChange(ContourRun &test, uint32_t stage, double roll, const LipCase &c,
                                    int32_t *status, PixelFormat format = kFormatYuv420Planar,
                                    std::vector<YuvColour> *after = nullptr)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, roll, 640, 480);
    if (c.points)
        for (int k = 32; k <= 67; ++k) {
            if (k > 43 && k < 62)
                continue;
            double u = 0, v = 0;
            face.toFace(face.points[k].x, face.points[k].y, &u, &v);
            c.points(k, &u, &v);
            face.points[k] = face.imagePoint(u, v);
        }
    OwnedImage image(640, 480, format), before(640, 480, format);
    paintYuv(image.image, [&](int x, int y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        YuvColour colour{};
        return c.colour && c.colour(u, v - kMouthOffsetY, &colour) ? colour : syntheticFaceColour(face, x, y);
    });
    before.copyPixelsFrom(image);
    BeautySettings settings = contourSettings(stage, 255);
    settings.contourContrastLevel = 3;
    test.use(settings);
    test.run(image, &face, 1, stage, status);
    std::vector<int32_t> change(640 * 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
            change[size_t(y) * 640 + x] = std::abs(a.y - b.y) + std::abs(a.u - b.u) + std::abs(a.v - b.v);
            if (after)
                after->push_back(b);
        }
    return change;
}

// A fitted lower lip lying on a ruddy chin: the mouth the fit gives is no mouth (its lower lip
// nearly two eye distances below the eyes, the mouth nearly one tall), and the lip stages leave
// the face. A pink band and an orange line were painted on the chin.
TEST_F(ContourRun, AFittedLowerLipOnTheChinIsLeftAlone)
{
    LipCase chin;
    chin.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) < 45 && dv > 30 && dv < 80)
            return *c = {160, 110, 162}, true;  // a ruddy chin
        return false;
    };
    chin.points = [](int k, double *, double *v) {
        if ((k >= 39 && k <= 43) || k >= 65)
            *v += 50;
    };
    for (uint32_t stage : kContourStages)
        for (double roll : {0.0, 15.0}) {
            SCOPED_TRACE(testing::Message() << std::hex << stage << std::dec << " roll " << roll);
            int32_t status = 0;
            const std::vector<int32_t> change = lipStageChange(*this, stage, roll, chin, &status);
            EXPECT_EQ(status, kResultNothingToDo);
            EXPECT_EQ(*std::max_element(change.begin(), change.end()), 0);
        }
}

// The change each tint stage makes at 255 on the face of `c` at roll 0 and 20, in 4:4:4 and
// 4:2:0, summed over the lips (|u| < 40, -12 <= dv <= 14 in the mouth's frame) and over the
// pixels `off` says are off them: those keep under a thirtieth of it (the fade beyond the lips).
void expectOnlyLipsChange(ContourRun &test, const LipCase &c, const std::function<bool(double u, double dv)> &off)
{
    for (uint32_t stage : {kFeatureContourFillTint, kFeatureContourStrokeTint})
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar})
            for (double roll : {0.0, 20.0}) {
                SCOPED_TRACE(testing::Message() << std::hex << stage << " " << format << std::dec << " roll " << roll);
                int32_t status = 0;
                const std::vector<int32_t> change = lipStageChange(test, stage, roll, c, &status, format);
                EXPECT_EQ(status, kResultOk);
                SyntheticFace face;
                makeSyntheticFace(&face, 1, 320, 240, roll, 640, 480);
                int64_t onLips = 0, offLips = 0;
                for (int32_t y = 0; y < 480; ++y)
                    for (int32_t x = 0; x < 640; ++x) {
                        double u = 0, v = 0;
                        face.toFace(x, y, &u, &v);
                        const double dv = v - kMouthOffsetY;
                        if (std::abs(u) < 40 && dv >= -12 && dv <= 14)
                            onLips += change[size_t(y) * 640 + x];
                        else if (off(u, dv))
                            offLips += change[size_t(y) * 640 + x];
                    }
                EXPECT_GT(onLips, 1000);
                EXPECT_LE(offLips * 30, onLips) << offLips << " off the lips, " << onLips << " on them";
            }
}

// Stubble above the upper lip: dark hairs on skin a little redder than the cheeks, and the
// fitted upper lip on it, eight pixels above the lip. The tints stay on the lips; they painted
// the stubble pink.
TEST_F(ContourRun, NothingLandsOnStubbleAboveTheLip)
{
    LipCase stubble;
    stubble.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) < 55 && dv > -32 && dv < -12) {
            const int hair = ((int(std::floor(u)) * 7 + int(std::floor(dv)) * 13) % 10 + 10) % 10;
            return *c = hair < 3 ? YuvColour{95, 122, 134} : YuvColour{165, 108, 160}, true;
        }
        return false;
    };
    stubble.points = [](int k, double *, double *v) {
        if (k >= 33 && k <= 37)
            *v -= 8;
    };
    expectOnlyLipsChange(*this, stubble, [](double u, double dv) { return std::abs(u) < 40 && dv < -16; });
}

// Stubble right above the upper lip, the fitted upper lip on it: dark reddish-brown hairs in
// two-pixel dots on skin as light as the cheeks yet nearly as red as the lips. The hairs hold the
// lip's moved outline on the stubble, and the skin between them, which colour alone takes for
// lip, was painted in flecks.
TEST_F(ContourRun, NothingLandsOnRuddySkinBetweenHairsAboveTheLip)
{
    LipCase stubble;
    stubble.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) >= 55 || dv <= -32 || dv >= -12)
            return false;
        const uint32_t cell = uint32_t(int(std::floor(u / 2)) + 64) * 2654435761u ^ uint32_t(int(std::floor(dv / 2)) + 64) * 40503u;
        *c = (cell >> 7) % 10 < 3 ? YuvColour{100, 112, 163} : YuvColour{166, 110, 168};
        return true;
    };
    stubble.points = [](int k, double *, double *v) {
        if (k >= 33 && k <= 37)
            *v -= 8;
    };
    expectOnlyLipsChange(*this, stubble, [](double u, double dv) { return std::abs(u) < 40 && dv < -15; });
}

// Stubble all about the mouth, the fit strayed onto it: dark grainy dots over ruddy skin, the
// hairs and the skin between them of one chroma, redder than the cheeks by half the lips' lead
// and more, as a photograph's coarse chroma gives them. Against the cheeks alone the dark hairs
// were lip, and pink ran from the lips onto the stubble above, below and beside them; against the
// skin right about the mouth they are not: the lips are redder than it, or, for stubble dense and
// nearly as red as the lips, lighter than it.
TEST_F(ContourRun, NothingLandsOnStubbleAllAboutTheMouth)
{
    struct Stubble {
        const char *name;
        int hairsInTen;  // how many pixels in ten are hair
        YuvColour hair, skin;
    };
    const Stubble cases[] = {
        {"sparse, ruddy", 4, {95, 110, 164}, {165, 110, 164}},
        {"dense, nearly as red as the lips", 7, {85, 108, 170}, {168, 108, 170}},
    };
    const auto inStubble = [](double u, double dv) {
        const bool lips = std::abs(u) < 40 && dv >= -12 && dv <= 14;
        return !lips && std::abs(u) < 62 && dv > -34 && dv < 40;
    };
    for (const Stubble &stubble : cases) {
        SCOPED_TRACE(stubble.name);
        LipCase face;
        face.colour = [&](double u, double dv, YuvColour *c) {
            if (!inStubble(u, dv))
                return false;
            const uint32_t cell = uint32_t(int(std::floor(u)) + 64) * 2654435761u ^
                                  uint32_t(int(std::floor(dv)) + 64) * 40503u;
            *c = int((cell >> 9) % 10) < stubble.hairsInTen ? stubble.hair : stubble.skin;
            return true;
        };
        // The fitted lips strayed onto the stubble, as fits of stubbled faces do: the upper
        // outline above the lip, the lower one below it and the corners beyond the mouth's.
        face.points = [](int k, double *u, double *v) {
            if (k >= 33 && k <= 37)
                *v -= 8;
            if (k >= 39 && k <= 43)
                *v += 10;
            if (k == 32 || k == 38)
                *u += k == 32 ? -6 : 6;
        };
        expectOnlyLipsChange(*this, face, [&](double u, double dv) {
            return inStubble(u, dv) && (std::abs(u) >= 44 || dv < -16 || dv > 18);
        });
    }
}

// Light stubble right above the upper lip, as light and as red as the lips: dots of hair one or
// two pixels across over skin of the lips' own colour, so that every pixel of it passes for lip
// by its colour and light. Only its grain tells it from the lips, which are smooth. The fitted
// upper lip lies on the lip or strayed onto the stubble. The tints stay on the lips; they left
// pink flecks on the stubble.
TEST_F(ContourRun, NothingLandsOnLightStubbleAsRedAsTheLips)
{
    struct Stubble {
        const char *name;
        int dot;         // pixels across a hair
        int hairsInTen;  // how many dots in ten are hair
        YuvColour hair, skin;
        double fitUp;  // how far above the lip the fitted upper outline lies
    };
    const Stubble cases[] = {
        {"one-pixel hairs, fit on the lip", 1, 4, {112, 116, 174}, {136, 114, 178}, 0},
        {"two-pixel hairs, fit on the lip", 2, 3, {108, 116, 172}, {134, 115, 179}, 0},
        {"two-pixel hairs, fit on the stubble", 2, 3, {108, 116, 172}, {134, 115, 179}, 8},
    };
    for (const Stubble &stubble : cases) {
        SCOPED_TRACE(stubble.name);
        LipCase face;
        face.colour = [&](double u, double dv, YuvColour *c) {
            if (std::abs(u) >= 50 || dv <= -30 || dv >= -12)
                return false;
            const int32_t cu = int(std::floor(u / stubble.dot)),
                          cv = int(std::floor(dv / stubble.dot));
            const uint32_t cell = uint32_t(cu + 64) * 2654435761u ^ uint32_t(cv + 64) * 40503u;
            *c = int((cell >> 9) % 10) < stubble.hairsInTen ? stubble.hair : stubble.skin;
            return true;
        };
        face.points = [&](int k, double *, double *v) {
            if (k >= 33 && k <= 37)
                *v -= stubble.fitUp;
        };
        expectOnlyLipsChange(*this, face,
                             [](double u, double dv) { return std::abs(u) < 40 && dv < -16; });
    }
}

// Skin above an upper lip in shade (under the nose's or a moustache's shadow: darker than the
// lips and no redder than the skin), with patches of the lips' own colour along it, seven pixels
// wide every fourteen, as ruddy skin between the hairs of light stubble shows; the fitted upper
// lip lies on them. Each tint stage at 255 changes the patches by under a thirtieth of what it
// changes the lower lip, and the fill covers the lower lip. The patches joined the line where
// the lips meet through the shaded lip's dark and were painted as lip: a row of pink specks
// above an upper lip left unpainted.
TEST_F(ContourRun, NothingLandsOnLipColouredSpecksAboveAShadedUpperLip)
{
    LipCase face;
    face.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) >= 40 || dv >= -2 || dv < -16)
            return false;
        if (dv >= -8)
            return *c = {80, 120, 150}, true;  // the upper lip in shade
        const bool speck = std::abs(u - std::round(u / 14) * 14) < 4;
        return *c = speck ? YuvColour{130, 115, 180} : YuvColour{170, 110, 150}, true;
    };
    face.points = [](int k, double *, double *v) {
        if (k >= 33 && k <= 37)
            *v -= 6;
    };
    for (uint32_t stage : {kFeatureContourFillTint, kFeatureContourStrokeTint})
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar})
            for (double roll : {0.0, 20.0}) {
                SCOPED_TRACE(testing::Message()
                             << std::hex << stage << " " << format << std::dec << " roll " << roll);
                int32_t status = 0;
                const std::vector<int32_t> change =
                    lipStageChange(*this, stage, roll, face, &status, format);
                EXPECT_EQ(status, kResultOk);
                SyntheticFace synthetic;
                makeSyntheticFace(&synthetic, 1, 320, 240, roll, 640, 480);
                int64_t lowerLip = 0, specks = 0;
                for (int32_t y = 0; y < 480; ++y)
                    for (int32_t x = 0; x < 640; ++x) {
                        double u = 0, v = 0;
                        synthetic.toFace(x, y, &u, &v);
                        const double dv = v - kMouthOffsetY;
                        if (std::abs(u) < 40 && dv > 2 && dv <= 14)
                            lowerLip += change[size_t(y) * 640 + x];
                        else if (std::abs(u) < 40 && dv < -8.5)
                            specks += change[size_t(y) * 640 + x];
                    }
                if (stage == kFeatureContourFillTint) {
                    EXPECT_GT(lowerLip, 1000);
                }
                EXPECT_LE(specks * 30, lowerLip)
                    << specks << " on the specks, " << lowerLip << " on the lower lip";
            }
}

// A crease of the lips' colour running on from one corner of the mouth, the fitted corner on it:
// the tints end at the lips' corner. The outline ran on past the corner as a short line.
TEST_F(ContourRun, NothingLandsOnACreaseBeyondTheCorner)
{
    LipCase crease;
    crease.colour = [](double u, double dv, YuvColour *c) {
        if (u >= 40 && u < 64 && std::abs(dv - (u - 40) * 0.2) < 1.5)
            return *c = {122, 114, 176}, true;
        return false;
    };
    crease.points = [](int k, double *u, double *) {
        if (k == 38)
            *u += 12;
        if (k == 37 || k == 39)
            *u += 6;
    };
    expectOnlyLipsChange(*this, crease, [](double u, double dv) { return u > 43 && std::abs(dv) < 10; });
}

// A lower lip fitted low, on a ruddy chin, yet within where the face puts a mouth: the tints
// stay on the lips. The pink band and the line were painted on the chin.
TEST_F(ContourRun, NothingLandsOnTheChinUnderALowFittedLowerLip)
{
    LipCase chin;
    chin.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) < 50 && dv > 14 && dv < 60)
            return *c = {165, 108, 160}, true;  // a ruddy chin
        return false;
    };
    chin.points = [](int k, double *, double *v) {
        if (k >= 39 && k <= 43)
            *v += 20;
    };
    expectOnlyLipsChange(*this, chin, [](double u, double dv) { return std::abs(u) < 40 && dv > 18; });
}

// A dark red beard about the lips, as red as they are, the fit on the lips: nothing lands in the
// beard, which is much darker than the lips however red; the face's skin is its cheeks', not
// the beard's around the mouth.
TEST_F(ContourRun, NothingLandsInABeard)
{
    LipCase beard;
    beard.colour = [](double u, double dv, YuvColour *c) {
        const bool lips = std::abs(u) < 40 && dv >= -12 && dv <= 14;
        if (!lips && std::abs(u) < 60 && dv > -30 && dv < 45)
            return *c = {70, 112, 178}, true;
        return false;
    };
    for (uint32_t stage : kContourStages) {
        SCOPED_TRACE(testing::Message() << std::hex << stage);
        int32_t status = 0;
        SyntheticFace face;
        makeSyntheticFace(&face, 1, 320, 240, 0, 640, 480);
        const std::vector<int32_t> change = lipStageChange(*this, stage, 0, beard, &status);
        EXPECT_EQ(status, kResultOk);
        int64_t onLips = 0, onBeard = 0;
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                double u = 0, v = 0;
                face.toFace(x, y, &u, &v);
                const double dv = v - kMouthOffsetY;
                const bool nearLips = std::abs(u) < 43 && dv >= -15 && dv <= 17;
                (nearLips ? onLips : onBeard) += change[size_t(y) * 640 + x];
            }
        EXPECT_GT(onLips, stage == kFeatureContourContrast ? 100 : 1000);
        EXPECT_EQ(onBeard, 0);
    }
}

// Lips lit unevenly, the left half paler and less red than the right: the tints cover both
// halves alike, not the redder half alone ending in a step where the light changes.
TEST_F(ContourRun, UnevenlyLitLipsAreTintedWhole)
{
    LipCase uneven;
    uneven.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) < 40 && dv >= -12 && dv <= 14 && !(dv >= -2 && dv <= 2) && u < 0)
            return *c = {150, 114, 168}, true;
        return false;
    };
    for (uint32_t stage : {kFeatureContourFillTint, kFeatureContourStrokeTint})
        for (double roll : {0.0, -20.0}) {
            SCOPED_TRACE(testing::Message() << std::hex << stage << std::dec << " roll " << roll);
            int32_t status = 0;
            const std::vector<int32_t> change = lipStageChange(*this, stage, roll, uneven, &status);
            EXPECT_EQ(status, kResultOk);
            SyntheticFace face;
            makeSyntheticFace(&face, 1, 320, 240, roll, 640, 480);
            int64_t halves[2] = {};
            for (int32_t y = 0; y < 480; ++y)
                for (int32_t x = 0; x < 640; ++x) {
                    double u = 0, v = 0;
                    face.toFace(x, y, &u, &v);
                    const double dv = v - kMouthOffsetY;
                    if (std::abs(u) > 6 && std::abs(u) < 40 && dv >= -12 && dv <= 14)
                        halves[u < 0 ? 0 : 1] += change[size_t(y) * 640 + x];
                }
            EXPECT_GT(halves[1], 1000);
            EXPECT_GE(10 * halves[0], 7 * halves[1]);
        }
}

// A dark beard under the lower lip, of the lips' hue, the fitted lower lip on it: the tints keep
// to the lip and do not run on into the beard as into a lower lip in shade.
TEST_F(ContourRun, NothingLandsOnABeardUnderTheLowerLip)
{
    LipCase beard;
    beard.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) < 50 && dv > 14 && dv < 40)
            return *c = {84, 120, 160}, true;
        return false;
    };
    beard.points = [](int k, double *, double *v) {
        if (k >= 39 && k <= 43)
            *v += 8;
    };
    expectOnlyLipsChange(*this, beard, [](double u, double dv) { return std::abs(u) < 40 && dv > 18; });
}

// Runs the lip fill on the case's picture at the roll in the format, and answers the mean share
// (1/256) of the way to the fill colour's Cb that it moved the pixels, painted `colour`, of the
// face frame's box |u| < halfWidth, from < dv < to below the mouth's middle.
int64_t fillShareOver(ContourRun &test, double roll, PixelFormat format, const LipCase &lips,
                      const YuvColour &colour, double halfWidth, double from, double to)
{
    int32_t status = 0;
    std::vector<YuvColour> after;
    lipStageChange(test, kFeatureContourFillTint, roll, lips, &status, format, &after);
    EXPECT_EQ(status, kResultOk);
    const int32_t target = test.inner->settings.contourFill.colour.cb;
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, roll, 640, 480);
    int64_t share = 0, count = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            double u = 0, v = 0;
            face.toFace(x, y, &u, &v);
            const double dv = v - kMouthOffsetY;
            if (std::abs(u) < halfWidth && dv > from && dv < to) {
                share += (after[size_t(y) * 640 + x].u - colour.u) * 256 / (target - colour.u);
                ++count;
            }
        }
    EXPECT_GT(count, 0);
    return count ? share / count : 0;
}

// A lower lip partly in shade: the upper lip's shadow across its top, or its own lower half
// darker or paler, each no redder than the skin (Cr against Cb) yet of the lips' hue. The fill
// moves the shaded part towards its colour as far as it moves that part of a lip lit all over;
// it left the shaded part out, and the paint ended in an edge across the lip.
TEST_F(ContourRun, ShadedLowerLipsAreTintedWhole)
{
    struct Shade {
        const char *name;
        double from, to;  // rows of the lower lip in shade (dv)
        YuvColour colour;
    };
    const Shade shades[] = {
        {"its lower half in shade", 7, 14, {104, 119, 163}},
        {"the upper lip's shadow", 2, 10, {104, 119, 163}},
        {"its lower half darker and paler", 6, 14, {104, 121, 158}},
    };
    for (const Shade &shade : shades)
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar})
            for (double roll : {0.0, 20.0}) {
                SCOPED_TRACE(testing::Message() << shade.name << " " << format << " roll " << roll);
                // The mean share of the way to the colour's Cb (1/256) over the shaded rows, away
                // from the lips' edges and corners, with and without the shade.
                int64_t shares[2] = {};
                for (int shaded = 0; shaded < 2; ++shaded) {
                    LipCase lips;
                    const YuvColour lit{130, 115, 180}, colour = shaded ? shade.colour : lit;
                    lips.colour = [&](double u, double dv, YuvColour *c) {
                        if (std::abs(u) < 40 && dv > shade.from && dv <= shade.to)
                            return *c = colour, true;
                        return false;
                    };
                    shares[shaded] =
                        fillShareOver(*this, roll, format, lips, colour, 30, shade.from + 2, shade.to - 2);
                }
                EXPECT_GT(shares[0], 32);
                EXPECT_GE(shares[1] * 10, shares[0] * 4) << shares[1] << " in the shade, " << shares[0] << " lit";
            }
}

// A pale middle of the lower lip, lit or worn: of the lips' hue, lighter and less red than the
// lips (no redder than the skin, Cr against Cb), between lip on both sides and under it. The
// fill moves it towards its colour nearly as far as it moves the lip around it; it left it out,
// and the paint faded round a pale patch in the lip's middle.
TEST_F(ContourRun, APaleLowerLipMiddleIsTinted)
{
    const YuvColour lit{130, 115, 180}, pale{158, 118, 160};
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar})
        for (double roll : {0.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << format << " roll " << roll);
            // The mean share of the way to the colour's Cb (1/256) over the patch's inside, with
            // and without the pale patch.
            int64_t shares[2] = {};
            for (int paled = 0; paled < 2; ++paled) {
                LipCase lips;
                const YuvColour colour = paled ? pale : lit;
                lips.colour = [&](double u, double dv, YuvColour *c) {
                    if (std::abs(u) < 20 && dv > 3 && dv <= 10)
                        return *c = colour, true;
                    return false;
                };
                shares[paled] = fillShareOver(*this, roll, format, lips, colour, 16, 5, 8);
            }
            EXPECT_GT(shares[0], 32);
            EXPECT_GE(shares[1] * 10, shares[0] * 6) << shares[1] << " pale, " << shares[0] << " lit";
        }
}

// A clean-shaven mouth in a grainy photograph: noise of up to 8 levels of luma on every pixel
// about the mouth, the lips and the skin alike. The lips are as grainy as the skin around them,
// and the fill covers them nearly as far as it covers the same lips without the noise.
TEST_F(ContourRun, GrainyLipsOfACleanShavenMouthAreFilled)
{
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar})
        for (double roll : {0.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << format << " roll " << roll);
            int64_t shares[2] = {};
            for (int noisy = 0; noisy < 2; ++noisy) {
                LipCase lips;
                lips.colour = [&](double u, double dv, YuvColour *c) {
                    if (std::abs(u) >= 70 || dv <= -40 || dv >= 40)
                        return false;
                    const bool lip = std::abs(u) < 40 && dv >= -12 && dv <= 14;
                    *c = lip ? YuvColour{130, 115, 180} : YuvColour{170, 110, 150};
                    const uint32_t cell = uint32_t(int(std::floor(u)) + 128) * 2654435761u ^
                                          uint32_t(int(std::floor(dv)) + 128) * 40503u;
                    c->y += noisy ? int((cell >> 11) % 33) - 16 : 0;
                    return true;
                };
                shares[noisy] =
                    fillShareOver(*this, roll, format, lips, {130, 115, 180}, 30, -10, -3);
            }
            EXPECT_GT(shares[0], 32);
            EXPECT_GE(shares[1] * 10, shares[0] * 8)
                << shares[1] << " grainy, " << shares[0] << " smooth";
        }
}

// Lips whose ends fade into the skin towards the corners, as lips do: from |u| = 14 their colour
// runs evenly to the skin's at |u| = 30. Along each lip's middle row the tints' change rises
// from nothing at its end to its full over some pixels, no one pixel's step more than a fifth of
// it (4:4:4; a third in 4:2:0, whose chroma steps a pair of pixels at a time). The change started
// where a pixel passed the lip test, a quarter to a third of it in one pixel.
TEST_F(ContourRun, LipsFadeInAtTheirEnds)
{
    LipCase fading;
    fading.colour = [](double u, double dv, YuvColour *c) {
        if (std::abs(u) < 14 || std::abs(u) >= 40 || dv < -12 || dv > 14 || (dv >= -2 && dv <= 2))
            return false;
        const double t = std::min((std::abs(u) - 14) / 16, 1.0);  // 0 on the lip, 1 from |u| = 30
        *c = {int(std::lround(130 + 40 * t)), int(std::lround(115 - 5 * t)),
              int(std::lround(180 - 30 * t))};
        return true;
    };
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar}) {
        SCOPED_TRACE(testing::Message() << format);
        int32_t status = 0;
        const std::vector<int32_t> change =
            lipStageChange(*this, kFeatureContourFillTint, 0, fading, &status, format);
        EXPECT_EQ(status, kResultOk);
        SyntheticFace face;
        makeSyntheticFace(&face, 1, 320, 240, 0, 640, 480);
        const int32_t parts = format == kFormatYuv444Planar ? 5 : 3;
        for (double dv : {-6.0, 6.0}) {
            const int32_t y = int32_t(std::lround(face.cy + kMouthOffsetY + dv));
            const int32_t *row = change.data() + size_t(y) * 640;
            int32_t most = 0, step = 0;
            for (int32_t x = int32_t(face.cx) - 46; x <= int32_t(face.cx) + 46; ++x)
                most = std::max(most, row[x]), step = std::max(step, std::abs(row[x + 1] - row[x]));
            EXPECT_GT(most, 40) << "row " << dv;
            EXPECT_LE(step * parts, most)
                << "row " << dv << ": a step of " << step << " in " << most;
        }
    }
}

TEST_F(ContourRun, EveryAllocationFailureIsReportedWithoutLeaks)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 5, kWidth, kHeight);
    const auto paint = [&](OwnedImage &image) { paintSyntheticFaces(image.image, &face, 1); };
    for (uint32_t stage : kContourStages) {
        use(contourSettings(stage, 200));
        const std::vector<int32_t> statuses =
            statusesUnderEveryAllocationFailure(kFormatYuv422Yuyv, paint, &face, 1, stage, true);
        EXPECT_GE(std::count(statuses.begin(), statuses.end(), kResultNoMemory), 1) << stage;
    }
}

} // namespace
