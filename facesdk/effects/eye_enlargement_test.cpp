// Eye enlargement: the lens profile and discs, the stage on synthetic faces in every run format,
// strength, statuses and allocation failures.
#include "facesdk/effects/eye_enlargement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/eye_parts.h"
#include "facesdk/engine/testing/face_scene.h"
#include "facesdk/engine/warp_anchor.h"

namespace {

TEST(EyeLens, DiscRadiusFollowsTheGainAndCentreSnaps)
{
    struct Case {
        int32_t strength, radius, expectedRadius;
    } cases[] = {
        {1, 10, 10},     // gain 1.0
        {128, 10, 22},   // 88678 / 40960 x 10 = 21.65 -> 22
        {255, 10, 30},   // 2.996 x 10 = 29.96 -> 30
        {255, 9, 28},    // 26.96 -> 27, up to even
        {100, 0, 0},     // an eye without a radius gets an empty disc
    };
    for (const Case &c : cases) {
        const EyeDisc disc = eyeDiscFor(101, 57, c.radius, c.strength);
        EXPECT_EQ(disc.radius, c.expectedRadius) << c.strength << " " << c.radius;
        EXPECT_EQ(disc.centreX, 100);
        EXPECT_EQ(disc.centreY, 56);
    }
}

TEST(EyeLens, RatioMagnifiesTheCentreAndKeepsTheRim)
{
    const int32_t r = 40;
    for (int32_t strength : {1, 50, 128, 255}) {
        // The rim samples (very nearly) itself; inside, the sampling distance grows with the
        // pixel's own distance and never exceeds it.
        EXPECT_GE(lensRatio(int64_t(r) * r, r, strength), 4080) << strength;
        int64_t previous = 0;
        for (int32_t d = 1; d <= r; ++d) {
            const int32_t ratio = lensRatio(int64_t(d) * d, r, strength);
            EXPECT_LE(ratio, 4096);
            EXPECT_GE(int64_t(d) * ratio, previous) << strength << " at " << d;
            previous = int64_t(d) * ratio;
        }
    }
    // Magnification 1 / ratio a quarter of the way out: about 1.02 at strength 1, 1.2 at 128
    // and 1.3 at 255 (the profile flattens from its centre value toward the rim).
    EXPECT_NEAR(4096.0 / lensRatio(100, r, 1), 1.016, 0.01);
    EXPECT_NEAR(4096.0 / lensRatio(100, r, 128), 1.20, 0.02);
    EXPECT_NEAR(4096.0 / lensRatio(100, r, 255), 1.30, 0.02);
}

// The profile depends on the distance relative to the radius alone: a disc k times larger gives
// the same ratio at k times the distance (within the integer square roots' rounding), for every
// strength, up to discs whose products need more than 64 bits; and on every disc the sampling
// distance grows with the pixel's own distance.
TEST(EyeLens, RatiosFollowTheRelativeDistanceOnDiscsOfAnySize)
{
    constexpr int32_t kBase = 40;
    int mismatches = 0;
    for (int32_t k : {1, 5, 22, 100})
        for (int32_t strength = 1; strength <= 255; ++strength) {
            int64_t previous = 0;
            for (int32_t d = 1; d <= kBase; ++d) {
                const int32_t base = lensRatio(int64_t(d) * d, kBase, strength);
                const int64_t far = int64_t(d) * k;
                const int32_t scaled = lensRatio(far * far, kBase * k, strength);
                if (std::abs(scaled - base) > 2 && ++mismatches <= 5)
                    ADD_FAILURE() << "strength " << strength << ", " << d << " of " << kBase << ": " << base
                                  << ", " << far << " of " << kBase * k << ": " << scaled;
                if ((scaled < 0 || scaled > 4096 || far * scaled < previous) && ++mismatches <= 5)
                    ADD_FAILURE() << "strength " << strength << ", " << far << " of " << kBase * k << ": " << scaled
                                  << " samples nearer the centre than the pixel before";
                previous = far * scaled;
            }
        }
    EXPECT_EQ(mismatches, 0);
}

// The discs of both eyes of the face as its fitted eye part gives them, for the strength.
void fittedEyeDiscs(InnerEngine *inner, const SyntheticFace &face, int32_t strength, EyeDisc discs[2])
{
    const FaceShapeRecord *record = findShapeRecord(inner, face.work.id);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->eyePartReady, 1);
    ASSERT_EQ(faceEyeDiscs(face.work, *record, strength, discs), kResultOk);
}

// A 640 x 480 picture of one synthetic face whose shape records were fitted; the change is
// checked against the eye discs (one pixel of slack for shared chroma samples).
struct EyeEnlargementTest : StageRunFixture {
    SyntheticFace face;
    EyeDisc discs[2];
    bool discsKnown = false;

    PixelChange operator()(PixelFormat format, double roll, int32_t strength, int32_t *status,
                           int *result)
    {
        BeautySettings settings{};
        settings.eyeEnlargementStrength = strength;
        discsKnown = false;
        return runOnFace(format, roll, settings, kFeatureEyeEnlargement, true, syntheticFaceColour,
                         [&](const SyntheticFace &f, int32_t x, int32_t y) {
                             if (!discsKnown) {
                                 fittedEyeDiscs(inner, f, std::max(strength, 1), discs);
                                 discsKnown = true;
                             }
                             for (const EyeDisc &d : discs)
                                 if (std::abs(x - d.centreX) <= d.radius + 2 &&
                                     std::abs(y - d.centreY) <= d.radius + 2)
                                     return true;
                             return false;
                         },
                         status, result);
    }
    void prepare(OwnedImage &image, double roll, int32_t strength)
    {
        makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
        paintSyntheticFaces(image.image, &face, 1);
        BeautySettings settings{};
        settings.eyeEnlargementStrength = strength;
        use(settings);
        fit(image, &face, 1);
        fittedEyeDiscs(inner, face, strength, discs);
    }
};

TEST_F(EyeEnlargementTest, EnlargesBothEyesInsideTheirDiscsInEveryFormat)
{
    expectChangeOnlyInside(*this, {0.0, 20.0, -35.0}, 1000);
}

TEST_F(EyeEnlargementTest, StrengthScalesTheChange)
{
    expectStrengthScales(*this, kFormatYuv420Planar, {1, 60, 255});
}

// The stage called directly on a run set up by hand (working size = image size).
struct DirectEyeRun : EyeEnlargementTest {
    std::vector<FaceListEntry> list;
    // The spectacles a run keeps for its stages (spectacle_frames.h), let go of as a run's end
    // does: every direct run starts without them.
    void forgetRunSpectacles()
    {
        allocatorFree(inner->allocator, inner->spectacles);
        inner->spectacles = nullptr;
    }
    void setUpRun(OwnedImage &image)
    {
        forgetRunSpectacles();
        inner->runImage = image.image;
        inner->workingWidth = inner->imageWidth = kWidth;
        inner->workingHeight = inner->imageHeight = kHeight;
        FaceListEntry entry{};
        entry.face = face.work;
        entry.inUse = 1;
        entry.landmarksUsable = 1;  // fitted
        list.assign(1, entry);
        inner->faceList = list.data();
        inner->faceListCount = 1;
    }
    // Paints `image` with `paint` (x, y) about the face, keeps that in `before` and enlarges the
    // eyes; answers the stage's status. The fit's shape records are freed after, for the next run.
    template <class Paint>
    int32_t enlargePainted(OwnedImage &image, OwnedImage &before, Paint &&paint)
    {
        paintYuv(image.image, [&](int x, int y) { return paint(x, y); });
        before.copyPixelsFrom(image);
        setUpRun(image);
        const int32_t status = applyEyeEnlargement(inner, nullptr, 0);
        forgetShapeRecords(inner);
        return status;
    }
    void TearDown() override
    {
        inner->faceList = nullptr;
        inner->faceListCount = 0;
        forgetRunSpectacles();
        EyeEnlargementTest::TearDown();
    }
};

TEST_F(DirectEyeRun, AnswersForFacesItCannotUseAndLeavesTheImage)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv420Planar), before(kWidth, kHeight, kFormatYuv420Planar);
    prepare(image, 0, 255);
    before.copyPixelsFrom(image);
    setUpRun(image);

    list[0].inUse = 0;
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultNothingToDo);
    list[0].inUse = 1;
    list[0].landmarksUsable = 0;  // no fit
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultNothingToDo);
    list[0].landmarksUsable = 1;
    list[0].face.eye2Box.width = 0;
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultNothingToDo);
    list[0].face = face.work;
    list[0].face.id = 7;  // no shape record
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultNothingToDo);
    list[0].face = face.work;
    list[0].face.box.x = kWidth - 10;  // the box leaves the image
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultBadArgument);
    EXPECT_TRUE(image.samePixels(before));

    // An eye disc that would cross the border (the second eye fitted at the picture's left
    // edge): -1 before anything changes.
    list[0].face = face.work;
    std::vector<VXL_POINT> points(face.work.points, face.work.points + face.work.pointCount);
    for (int k = kSecondEyePoints; k < kSecondEyePoints + 6; ++k)
        points[k].x -= face.work.points[kSecondEyePoints + 3].x;
    list[0].face.points = points.data();
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultFailed);
    EXPECT_TRUE(image.samePixels(before));

    list[0].face = face.work;
    const FaceShapeRecord *record = findShapeRecord(inner, 1);
    inner->runImage.format = kFormatYuv422Packed3;
    EXPECT_EQ(enlargeFaceEyes(inner, &inner->runImage, list[0], record), kResultBadArgument);
    inner->runImage.format = kFormatGrey8;
    EXPECT_EQ(enlargeFaceEyes(inner, &inner->runImage, list[0], record), kResultUnsupported);
    EXPECT_TRUE(image.samePixels(before));

    // A face without an eye part before a usable one is passed over; the stage answers 0.
    inner->runImage.format = kFormatYuv420Planar;
    FaceListEntry without = list[0];
    without.face.id = 7;
    list.insert(list.begin(), without);
    inner->faceList = list.data();
    inner->faceListCount = 2;
    EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultOk);
    EXPECT_FALSE(image.samePixels(before));
}

// The irises measured in a few pixels are kept to the fitted eyes: an eye measured larger than
// the other, or on its corner, still gets a disc of the other's size, centred inside the eye.
TEST_F(DirectEyeRun, DiscsKeepToTheFittedEyesWhateverTheIrisMeasures)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
    prepare(image, 0, 255);
    FaceShapeRecord *record = findShapeRecord(inner, 1);
    const EyePart measured = readEyePart(record->eyePart);
    const VXL_POINT *eye = face.work.points + kSecondEyePoints;
    const int32_t left = std::min(eye[0].x, eye[3].x), right = std::max(eye[0].x, eye[3].x);
    const int32_t width = right - left;
    // The second eye's outer corner in the eye part's units (relative to the face box).
    const int32_t cornerX = (eye[3].x - face.work.box.x) * record->eyePartFaceWidth / face.work.box.width;
    struct Case {
        const char *what;
        int32_t secondRadiusPercent;  // of the first eye's measure
        bool onCorner;                // the second iris measured on its outer corner
    } cases[] = {
        {"second iris measured 1.8 times as large", 180, false},
        {"second iris measured on its outer corner", 100, true},
        {"second iris larger and on its corner", 180, true},
        {"second iris measured far larger than its eye", 2000, false},
    };
    for (const Case &c : cases) {
        EyePart part = measured;
        part.eyes[1].irisRadius = measured.eyes[0].irisRadius * c.secondRadiusPercent / 100;
        if (c.onCorner)
            part.eyes[1].irisX = cornerX;
        writeEyePart(record->eyePart, part);
        EyeDisc discs[2];
        ASSERT_EQ(faceEyeDiscs(face.work, *record, 255, discs), kResultOk) << c.what;
        EXPECT_EQ(discs[0].radius, discs[1].radius) << c.what;
        // At 255 a disc is three iris radii: at most three quarters of the eye's width.
        EXPECT_LE(discs[1].radius, 3 * width / 4 + 2) << c.what;
        // The centre (snapped to a multiple of 4) in the middle half of the fitted eye.
        EXPECT_GE(discs[1].centreX, left + width / 4 - 3) << c.what;
        EXPECT_LE(discs[1].centreX, right - width / 4) << c.what;
    }
}

TEST_F(DirectEyeRun, AllocationFailureLeavesTheEyeUntouchedAndLeaksNothing)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv420SemiPlanar), before(kWidth, kHeight, kFormatYuv420SemiPlanar);
    prepare(image, 15, 180);
    before.copyPixelsFrom(image);
    setUpRun(image);
    const int start = counter.allocations;
    ASSERT_EQ(applyEyeEnlargement(inner, nullptr, 0), kResultOk);
    const int used = counter.allocations - start;
    ASSERT_EQ(used, 3);  // the run's spectacle table, then one block per eye
    OwnedImage enlarged(kWidth, kHeight, kFormatYuv420SemiPlanar);
    enlarged.copyPixelsFrom(image);
    for (int n = 1; n <= used; ++n) {
        image.copyPixelsFrom(before);
        setUpRun(image);
        counter.failAt = counter.allocations + n;
        // Without the table the stage looks for spectacles itself.
        EXPECT_EQ(applyEyeEnlargement(inner, nullptr, 0), n == 1 ? kResultOk : kResultNoMemory);
        counter.failAt = 0;
        if (n == 1)
            EXPECT_TRUE(image.samePixels(enlarged));
        else if (n == 2)
            EXPECT_TRUE(image.samePixels(before));
        else
            EXPECT_FALSE(image.samePixels(before));  // the first eye keeps its change
    }
}

} // namespace

// Closed eyes are not enlarged: the fit that shuts their lids, or lids fitted open over eyes
// that show no iris, both leave them (the lens magnified the line of their lashes). Of a wink,
// the open eye alone is enlarged.
// The lens bends no brow: with dark brows low over the eyes, their lower edges fitted 13 pixels
// above the eye centres (8 above the upper lids), the eyes are still enlarged at full strength
// and nothing of the brows or above them changes, at roll 0 and 20. Discs of three iris radii
// reached into the brows and bent their lower edges.
TEST_F(DirectEyeRun, TheLensBendsNoBrow)
{
    constexpr double kBrowBottom = kEyeOffsetY - 13, kBrowTop = kEyeOffsetY - 22;
    for (double roll : {0.0, 20.0}) {
        SCOPED_TRACE(roll);
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar),
            before(kWidth, kHeight, kFormatYuv444Planar);
        prepare(image, roll, 255);
        // The lower edges: inner end, two points, outer end, from the middle outward.
        const int edges[2][4] = {{0, 1, 2, 3}, {6, 11, 10, 9}};
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < 4; ++k) {
                const double u = (side ? 1 : -1) * (kEyeOffsetX - 20 + 14 * k);
                face.points[edges[side][k]] = face.imagePoint(u, kBrowBottom);
            }
        const auto onBrowOrAbove = [&](int32_t x, int32_t y) {
            double u = 0, v = 0;
            face.toFace(x, y, &u, &v);
            return v < kBrowBottom;
        };
        EXPECT_EQ(enlargePainted(image, before,
                                 [&](int x, int y) {
                                     double u = 0, v = 0;
                                     face.toFace(x, y, &u, &v);
                                     if (v >= kBrowTop && v < kBrowBottom && std::abs(u) > 15 &&
                                         std::abs(u) < 75)
                                         return YuvColour{60, 125, 132};
                                     return syntheticFaceColour(face, x, y);
                                 }),
                  kResultOk);
        const PixelChange change = compareImages(
            before.image, image.image, [&](int32_t x, int32_t y) { return !onBrowOrAbove(x, y); });
        EXPECT_GT(change.inside, 500);
        EXPECT_EQ(change.outside, 0);
    }
}

TEST_F(DirectEyeRun, OnlyEyesThatShowOpenAreEnlarged)
{
    const struct Case {
        const char *what;
        bool fitShut;     // the lids fitted shut
        bool firstOpen;   // the first eye (at the picture's left) painted open
        int32_t status;
    } cases[] = {
        {"shut eyes fitted shut", true, false, kResultNothingToDo},
        {"shut eyes fitted open", false, false, kResultNothingToDo},
        {"a wink", false, true, kResultOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedImage image(kWidth, kHeight, kFormatYuv420Planar), before(kWidth, kHeight, kFormatYuv420Planar);
        prepare(image, 0, 255);
        if (c.fitShut)
            shutFittedLids(&face);
        EXPECT_EQ(enlargePainted(image, before,
                                 [&](int x, int y) {
                                     return c.firstOpen && onFirstEyesSide(face, x, y) ? syntheticFaceColour(face, x, y)
                                                                                      : closedEyes(face, x, y);
                                 }),
                  c.status);
        const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
            return onFirstEyesSide(face, x, y);
        });
        EXPECT_EQ(change.outside, 0);
        if (c.firstOpen)
            EXPECT_GT(change.inside, 100);
        else
            EXPECT_EQ(change.inside, 0);
    }
}

// A smile or a squint narrows both eyes alike, and one of them may read shut beside the other
// read narrowed but open: neither is enlarged (the other eye alone was, and the face looked
// lopsided). A plainly open eye beside a shut one, a wink, still is.
TEST_F(DirectEyeRun, ANarrowedEyeBesideAShutOneIsNotEnlarged)
{
    const struct Case {
        const char *secondEye;
        EyeMiddle look;
        bool enlarged;
    } cases[] = {
        {"narrowed: a pale low band", {95, 9, true}, false},
        {"narrowed less: a darker low band", {70, 7, true}, false},
        {"plainly open: a dark iris (a wink)", {45, 4, false}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secondEye);
        OwnedImage image(kWidth, kHeight, kFormatYuv420Planar), before(kWidth, kHeight, kFormatYuv420Planar);
        prepare(image, 0, 255);
        EXPECT_EQ(enlargePainted(image, before, [&](int x, int y) { return shutEyeBeside(face, x, y, c.look); }),
                  c.enlarged ? kResultOk : kResultNothingToDo);
        const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
            return !onFirstEyesSide(face, x, y);
        });
        EXPECT_EQ(change.outside, 0);
        if (c.enlarged)
            EXPECT_GT(change.inside, 100);
        else
            EXPECT_EQ(change.inside, 0);
    }
}
