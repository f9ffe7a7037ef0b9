#include "facesdk/effects/cheek_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <algorithm>

#include <vector>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/skin_face.h"
#include "facesdk/effects/testing/stage_run.h"

namespace {

constexpr int32_t kPink = 230 | (90 << 8) | (130 << 16);  // R, G, B in the low bytes

// Around the face: the box grown by half its width on every side.
bool aroundFace(const SyntheticFace &face, int32_t x, int32_t y)
{
    const EngineRect &b = face.work.box;
    const int32_t grow = b.width / 2;
    return x >= b.x - grow && x < b.x + b.width + grow && y >= b.y - grow &&
           y < b.y + b.height + grow;
}

struct CheekRun : StageRunFixture {
    // The next runs colour the cheeks pink at full strength.
    void usePinkCheeks()
    {
        BeautySettings settings{};
        settings.cheekStrength = 255;
        settings.cheekColour = kPink;
        use(settings);
    }

    PixelChange operator()(PixelFormat format, double roll, int32_t strength, int32_t *status,
                           int *result)
    {
        BeautySettings settings{};
        settings.cheekStrength = strength;
        settings.cheekColour = kPink;
        return runOnFace(format, roll, settings, kFeatureCheekColour, true, syntheticFaceColour,
                         aroundFace, status, result);
    }
};

TEST_F(CheekRun, ColoursOnlyAroundTheCheeksInEveryFormatAndRoll)
{
    expectChangeOnlyInside(*this, {0.0, 20.0, -10.0}, 1000);
}

TEST_F(CheekRun, StrengthScalesTheChange)
{
    expectStrengthScales(*this, kFormatYuv420Planar, {50, 150, 255});
}

// The colour fades out before the edge of the rectangle it is blended in. A face half the
// synthetic one's size, at eight positions, whose skin colour fills the picture around it: a
// skin pixel next to skin that did not change is at most a level or two off, so there is no
// straight edge where the blend stops (the blend's rectangle snaps to eights).
TEST_F(CheekRun, TheColourFadesOutWithoutStraightEdges)
{
    constexpr YuvColour kSkin = {170, 110, 150};
    const auto isSkin = [&](const YuvColour &c) { return c.y == kSkin.y && c.u == kSkin.u && c.v == kSkin.v; };
    usePinkCheeks();
    int32_t atTheEdge = 0;
    for (int32_t shift = 0; shift < 8; ++shift) {
        const int32_t cx = 320 + shift, cy = 240 + shift;
        SyntheticFace face;  // painted from the full-size face, at half its size
        makeSyntheticFace(&face, 1, cx, cy, 0, kWidth, kHeight);
        SyntheticFace half = face;
        const auto shrink = [](int32_t v, int32_t c) { return c + (v - c) / 2; };
        for (int k = 0; k < 62; ++k)  // the fitted landmarks
            half.points[k] = {shrink(face.points[k].x, cx), shrink(face.points[k].y, cy)};
        half.work.points = half.points;
        for (EngineRect *r : {&half.work.box, &half.work.eye1Box, &half.work.eye2Box})
            *r = {shrink(r->x, cx), shrink(r->y, cy), r->width / 2, r->height / 2};
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
        paintYuv(image.image, [&](int x, int y) {
            const YuvColour c = syntheticFaceColour(face, cx + 2 * (x - cx), cy + 2 * (y - cy));
            return c.y == 90 && c.u == 128 && c.v == 128 ? kSkin : c;  // skin for the background
        });
        before.copyPixelsFrom(image);
        fit(image, &half, 1);
        int32_t status = 0;
        run(image, &half, 1, kFeatureCheekColour, &status);
        ASSERT_EQ(status, kResultOk) << shift;
        std::vector<int32_t> change(size_t(kWidth) * kHeight, -1);  // -1: not skin
        int64_t total = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                const int32_t d = std::abs(a.y - b.y) + std::abs(a.u - b.u) + std::abs(a.v - b.v);
                total += d;
                if (isSkin(a))
                    change[size_t(y) * kWidth + x] = d;
            }
        EXPECT_GT(total, 1000) << shift;
        // the largest change of a skin pixel next to skin that did not change
        for (int32_t y = 1; y + 1 < kHeight; ++y)
            for (int32_t x = 1; x + 1 < kWidth; ++x) {
                const size_t at = size_t(y) * kWidth + x;
                for (size_t next : {at - 1, at + 1, at - kWidth, at + kWidth})
                    if (change[next] == 0)
                        atTheEdge = std::max(atTheEdge, change[at]);
            }
    }
    EXPECT_LE(atTheEdge, 2);
}

// A group in mixed light: a face in warm light on the left and, on the right, a face in cool
// shade before a wall of the warm face's skin colour. Each face's cheeks take the colour where
// its own skin is, under its own light: in every run format, at 50 and 255, the shaded face's
// cheeks change as the lit face's do (half as many pixels at least), and the wall beside it
// barely changes. Judged by the lit face's skin colour alone, the colour went on the wall
// beside the shaded face (3,000 pixels and more) and hardly on its cheeks.
TEST_F(CheekRun, EachFaceOfAGroupInMixedLightIsColouredOnItsOwnCheeks)
{
    constexpr YuvColour kGrey = {90, 128, 128}, kWarmSkin = {170, 110, 150};
    SyntheticFace faces[2];
    makeSyntheticFace(&faces[0], 1, 160, 240, 0, kWidth, kHeight);
    makeSyntheticFace(&faces[1], 2, 480, 240, 0, kWidth, kHeight);
    // The shaded face's colours: darker, and bluer (Cb up, Cr down).
    const auto shaded = [](const YuvColour &c) {
        return YuvColour{c.y * 3 / 5, std::min(255, c.u + 14), std::max(0, c.v - 16)};
    };
    const auto paint = [&](int x, int y) {
        const SyntheticFace &face = faces[x < kWidth / 2 ? 0 : 1];
        const YuvColour c = syntheticFaceColour(face, x, y);
        const bool ground = c.y == kGrey.y && c.u == kGrey.u && c.v == kGrey.v;
        if (x < kWidth / 2)
            return c;
        return ground ? kWarmSkin : shaded(c);
    };
    // On a cheek of a face: within 22 pixels of the middle of its cheek square.
    const auto onCheek = [](const SyntheticFace &face, int32_t x, int32_t y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        return std::hypot(std::abs(u) - kEyeOffsetX, v - 5) < 22;
    };
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << " " << strength);
            BeautySettings settings{};
            settings.cheekStrength = strength;
            settings.cheekColour = kPink;
            use(settings);
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            paintYuv(image.image, paint);
            before.copyPixelsFrom(image);
            fit(image, faces, 2);
            int32_t status = 0;
            ASSERT_EQ(run(image, faces, 2, kFeatureCheekColour, &status), kResultOk);
            ASSERT_EQ(status, kResultOk);
            int64_t litCheeks = 0, shadedCheeks = 0, wall = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                    if (std::abs(a.y - b.y) + std::abs(a.u - b.u) + std::abs(a.v - b.v) < 2)
                        continue;
                    litCheeks += onCheek(faces[0], x, y);
                    shadedCheeks += onCheek(faces[1], x, y);
                    wall += x >= kWidth / 2 && !onSyntheticFace(faces[1], x, y, -4);
                }
            EXPECT_GT(litCheeks, 1000);
            EXPECT_GE(shadedCheeks * 2, litCheeks);
            EXPECT_LE(wall, 150);
        }
}

// The colour keeps within the face's fitted outline, fading out inside it, even where nothing
// but the outline parts the cheeks from what lies beyond: a face rolled 0, 20 and -10 degrees
// before a background of its own skin colour, in every run format at 50 and 255, changes no
// pixel a pixel or more beyond its outline. Kept to the skin colour alone, the blurred cheeks
// ran past the outline at the sides: 3,300 levels of change and more there.
TEST_F(CheekRun, TheColourKeepsWithinTheFittedOutline)
{
    constexpr YuvColour kGrey = {90, 128, 128}, kSkin = {170, 110, 150};
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (double roll : {0.0, 20.0, -10.0})
            for (PixelFormat format : formatsOfCombination(combination++)) {
                SCOPED_TRACE(testing::Message() << format << " " << strength << " " << roll);
                BeautySettings settings{};
                settings.cheekStrength = strength;
                settings.cheekColour = kPink;
                int32_t status = 0;
                int result = 0;
                const PixelChange change = runOnFace(
                    format, roll, settings, kFeatureCheekColour, true,
                    [&](const SyntheticFace &face, int x, int y) {
                        const YuvColour c = syntheticFaceColour(face, x, y);
                        return c.y == kGrey.y && c.u == kGrey.u && c.v == kGrey.v ? kSkin : c;
                    },
                    [](const SyntheticFace &face, int32_t x, int32_t y) {
                        return onSyntheticFace(face, x, y, -1);
                    },
                    &status, &result);
                EXPECT_EQ(result, kResultOk);
                EXPECT_EQ(status, kResultOk);
                EXPECT_GT(change.inside, 1000);
                EXPECT_EQ(change.outside, 0);
            }
}

// A fitted outline that stays out on the background beside the face (as the far side's often
// does on a face turned aside, where the cheek narrows to a strip beside the eye) does not carry
// the colour off the face: the outline fitted a quarter wider than the face, before a
// background of the face's skin colour, rolled 0 and 20 degrees, and the face's own outline
// still bounds the change. Kept to the fitted outline alone, the cheeks ran on past the face's
// sides: over 9,000 levels of change there.
TEST_F(CheekRun, AnOutlineFittedWideOfTheFaceKeepsTheColourOnIt)
{
    constexpr YuvColour kGrey = {90, 128, 128}, kSkin = {170, 110, 150};
    for (double roll : {0.0, 20.0}) {
        SCOPED_TRACE(roll);
        SyntheticFace face;
        makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar),
            before(kWidth, kHeight, kFormatYuv444Planar);
        paintYuv(image.image, [&](int x, int y) {
            const YuvColour c = syntheticFaceColour(face, x, y);
            return c.y == kGrey.y && c.u == kGrey.u && c.v == kGrey.v ? kSkin : c;
        });
        before.copyPixelsFrom(image);
        usePinkCheeks();
        fit(image, &face, 1);
        for (int k = kOutlineFirst; k < kOutlineFirst + kOutlinePoints; ++k) {
            double u = 0, v = 0;
            face.toFace(face.points[k].x, face.points[k].y, &u, &v);
            face.points[k] = face.imagePoint(u * 1.25, v);
        }
        int32_t status = 0;
        EXPECT_EQ(run(image, &face, 1, kFeatureCheekColour, &status), kResultOk);
        EXPECT_EQ(status, kResultOk);
        const PixelChange change =
            compareImages(before.image, image.image,
                          [&](int32_t x, int32_t y) { return onSyntheticFace(face, x, y, -1); });
        EXPECT_GT(change.inside, 1000);
        EXPECT_EQ(change.outside, 0);
        forgetShapeRecords(inner);
    }
}

// The nose and the lips are never coloured: on a face turned aside the far cheek's rectangle
// lies over the nose, whose skin has the cheek's colour, and a cheek's blurred mask reaches the
// lip corner. Each feature's fitted outline (the nose's: the top of the bridge, the wings and the
// base; the outer lips) laid over the first cheek as an ellipse, rolled 0 and 20 degrees: nothing
// well inside it changes, the cheeks still do. The cheek's colour covered them: about 3,000
// levels of change inside the nose.
TEST_F(CheekRun, TheFittedNoseAndLipsAreNeverColoured)
{
    const struct Feature {
        const char *name;
        std::vector<int> outline;  // its points in order round the outline
    } features[] = {
        {"nose", {24, 27, 28, 29, 30, 31}},
        {"lips", {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43}},
    };
    // The ellipse about the first cheek, face units, and a box well inside it.
    constexpr double kCentreU = -40, kCentreV = 8, kRadiusU = 12, kRadiusV = 18;
    const auto wellInside = [&](const SyntheticFace &face, int32_t x, int32_t y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        return std::abs(u - kCentreU) <= 6 && std::abs(v - kCentreV) <= 9;
    };
    for (const Feature &feature : features)
        for (double roll : {0.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << feature.name << " " << roll);
            SyntheticFace face;
            makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
            OwnedImage image(kWidth, kHeight, kFormatYuv444Planar),
                before(kWidth, kHeight, kFormatYuv444Planar);
            paintYuv(image.image, [&](int x, int y) { return syntheticFaceColour(face, x, y); });
            before.copyPixelsFrom(image);
            usePinkCheeks();
            fit(image, &face, 1);
            const size_t n = feature.outline.size();
            for (size_t k = 0; k < n; ++k) {
                const double t = 2 * M_PI * double(k) / double(n);
                face.points[feature.outline[k]] = face.imagePoint(
                    kCentreU + kRadiusU * std::cos(t), kCentreV + kRadiusV * std::sin(t));
            }
            int32_t status = 0;
            EXPECT_EQ(run(image, &face, 1, kFeatureCheekColour, &status), kResultOk);
            EXPECT_EQ(status, kResultOk);
            const PixelChange change =
                compareImages(before.image, image.image,
                              [&](int32_t x, int32_t y) { return !wellInside(face, x, y); });
            EXPECT_GT(change.inside, 1000);
            EXPECT_EQ(change.outside, 0);
            forgetShapeRecords(inner);
        }
}

TEST_F(CheekRun, EveryAllocationFailureIsReportedWithoutLeaks)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 10, kWidth, kHeight);
    BeautySettings settings{};
    settings.cheekStrength = 200;
    settings.cheekColour = kPink;
    use(settings);
    const auto paint = [&](OwnedImage &image) { paintSyntheticFaces(image.image, &face, 1); };
    {
        OwnedImage image(kWidth, kHeight, kFormatYuv422Yuyv);
        paint(image);
        fit(image, &face, 1);
    }
    const std::vector<int32_t> statuses =
        statusesUnderEveryAllocationFailure(kFormatYuv422Yuyv, paint, &face, 1, kFeatureCheekColour, true);
    EXPECT_GT(std::count(statuses.begin(), statuses.end(), kResultNoMemory), 3);
}

TEST(CheekParts, RegionsMergeIntoTheLargerOne)
{
    struct Case {
        const char *name;
        EngineRect a, b;
        int32_t validA, validB;
        EngineRect merged;  // of the surviving one
    } cases[] = {
        {"overlapping, b larger", {0, 0, 10, 10}, {5, 5, 20, 20}, 0, 1, {0, 0, 25, 25}},
        {"touching, equal: the later", {0, 0, 10, 10}, {10, 0, 10, 10}, 0, 1, {0, 0, 20, 10}},
        {"a larger", {0, 0, 30, 30}, {20, 20, 5, 5}, 1, 0, {0, 0, 30, 30}},
        {"apart", {0, 0, 10, 10}, {11, 0, 10, 10}, 1, 1, {11, 0, 10, 10}},
    };
    for (const Case &c : cases) {
        CheekRegion regions[2] = {{0, c.a, 1}, {1, c.b, 1}};
        mergeCheekRegions(regions, 2);
        EXPECT_EQ(regions[0].valid, c.validA) << c.name;
        EXPECT_EQ(regions[1].valid, c.validB) << c.name;
        const EngineRect &r = regions[c.validB ? 1 : 0].rect;
        EXPECT_EQ(r.x, c.merged.x) << c.name;
        EXPECT_EQ(r.width, c.merged.width) << c.name;
        EXPECT_EQ(r.height, c.merged.height) << c.name;
    }
}

TEST(CheekParts, NormaliseAndLikelihoodBlocks)
{
    uint8_t bytes[4] = {50, 100, 150, 50};
    normaliseGrey(bytes, 4);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[2], 255);
    uint8_t flat[3] = {9, 9, 9};
    normaliseGrey(flat, 3);
    EXPECT_EQ(flat[1], 9);

    OwnedImage mask(5, 4, kFormatGrey8), likelihood(2, 2, kFormatGrey8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            mask.at(0, x, y) = 200;
    likelihood.at(0, 0, 0) = 128, likelihood.at(0, 1, 0) = 0;
    likelihood.at(0, 0, 1) = 255, likelihood.at(0, 1, 1) = 64;
    multiplyByLikelihood(&mask.image, &likelihood.image);
    EXPECT_EQ(mask.at(0, 1, 1), 100);
    EXPECT_EQ(mask.at(0, 3, 0), 0);
    EXPECT_EQ(mask.at(0, 0, 3), 199);
    EXPECT_EQ(mask.at(0, 2, 2), 50);
    EXPECT_EQ(mask.at(0, 4, 2), 200);  // past the last whole block
}

} // namespace
