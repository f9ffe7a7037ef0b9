// The eye template stages kFeatureEyeTemplatePairs and kFeatureEyeDarkTemplate on synthetic
// faces in every run format: where they paint, toward what, strength, statuses and allocation
// failures.
#include "facesdk/effects/eye_templates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/stage_run.h"

namespace {

BeautySettings templateSettings(uint32_t bit, int32_t strength, int32_t level1 = 2, int32_t level2 = 4)
{
    BeautySettings s{};
    if (bit == kFeatureEyeTemplatePairs)
        s.eyePairsStrength = strength, s.eyePairsLevel1 = level1, s.eyePairsLevel2 = level2;
    else
        s.eyeDarkStrength = strength, s.eyeDarkLevel = level1;
    return s;
}

// The stages paint the skin around the eyes: most tests run on skin with small irises inside
// the landmark lids, where the artwork lands on skin.
struct EyeTemplateTest : StageRunFixture {
    uint32_t bit = kFeatureEyeTemplatePairs;
    SyntheticFace face;
    PixelChange operator()(PixelFormat format, double roll, int32_t strength, int32_t *status,
                           int *result)
    {
        return runOnFace(format, roll, templateSettings(bit, strength), bit, false,
                         [](const SyntheticFace &f, int x, int y) { return skinWithSmallIrises(f, x, y); },
                         [](const SyntheticFace &f, int32_t x, int32_t y) { return nearEyes(f, x, y); },
                         status, result);
    }
    void prepare(OwnedImage &image, double roll)
    {
        makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
        paintYuv(image.image, [&](int x, int y) { return skinWithSmallIrises(face, x, y); });
    }
};

const uint32_t kTemplateStages[] = {kFeatureEyeTemplatePairs, kFeatureEyeDarkTemplate};

TEST_F(EyeTemplateTest, BothStagesPaintAroundTheEyesInEveryFormat)
{
    for (uint32_t stage : kTemplateStages) {
        SCOPED_TRACE(stage);
        bit = stage;
        expectChangeOnlyInside(*this, {0.0, 20.0, -35.0}, 1000);
    }
}

TEST_F(EyeTemplateTest, OnlyLumaChanges)
{
    for (uint32_t stage : kTemplateStages) {
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
        prepare(image, 15);
        use(templateSettings(stage, 255));
        before.copyPixelsFrom(image);
        int32_t status = 0;
        run(image, &face, 1, stage, &status);
        EXPECT_EQ(status, kResultOk);
        EXPECT_FALSE(image.samePixels(before));
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    ASSERT_EQ(image.at(plane, x, y), before.at(plane, x, y));
    }
}

TEST_F(EyeTemplateTest, StrengthAndLevelsShapeTheChange)
{
    for (uint32_t stage : kTemplateStages) {
        SCOPED_TRACE(stage);
        bit = stage;
        expectStrengthScales(*this, kFormatYuv420Planar, {60, 255});
    }
    // Levels 1 and 6 pick other masks than levels 2 and 4.
    std::vector<uint8_t> results[2];
    for (int k = 0; k < 2; ++k) {
        OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
        prepare(image, 0);
        use(k ? templateSettings(kFeatureEyeTemplatePairs, 200, 1, 6)
              : templateSettings(kFeatureEyeTemplatePairs, 200));
        int32_t status = 0;
        run(image, &face, 1, kFeatureEyeTemplatePairs, &status);
        results[k].assign(image.image.planes[0].pixels,
                          image.image.planes[0].pixels + size_t(kWidth) * kHeight);
    }
    EXPECT_NE(results[0], results[1]);
}

TEST_F(EyeTemplateTest, DarkTemplateMovesAUniformGreyTowardHalfItsLevel)
{
    // A uniform grey of 100, but for the irises of 55 that show the eyes open: the 4 percent of
    // the box around the first eye lies on its iris, and both eyes move toward half of that.
    OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    paintYuv(image.image, [&](int x, int y) {
        return onSyntheticIris(face, x, y) ? YuvColour{55, 128, 128} : YuvColour{100, 128, 128};
    });
    use(templateSettings(kFeatureEyeDarkTemplate, 255, 3));
    int32_t status = 0;
    run(image, &face, 1, kFeatureEyeDarkTemplate, &status);
    EXPECT_EQ(status, kResultOk);
    int darkest = 255, changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (onSyntheticIris(face, x, y))
                continue;
            const int v = image.at(0, x, y);
            EXPECT_LE(v, 100);
            darkest = std::min(darkest, v);
            changed += v != 100;
        }
    EXPECT_GT(changed, 100);
    // The shadow of level 3 is about four fifths dense at its deepest, and the smoothing of the
    // strokes' rims takes a few levels off that: never past 27, most of the way there.
    EXPECT_GE(darkest, 27);
    EXPECT_LE(darkest, 55);
}

// Eyes 30 pixels wide, as in many photos, take the template at a twelfth of its size: its
// strokes must still be soft there. On skin with a dark iris (the picture the face was fitted
// on is repainted after fitting), the change rises and falls over several pixels: next to
// each other, two pixels around the eyes (not on the eye itself) differ by less than three
// fifths of the largest change, and the liner darkens every column along the upper lid, with
// no gaps.
TEST_F(EyeTemplateTest, StrokesAreSoftAndUnbrokenAtTheSizeOfEyesInPhotos)
{
    for (auto [stage, level1, level2] : {std::tuple{kFeatureEyeTemplatePairs, 1, 1},
                                         std::tuple{kFeatureEyeTemplatePairs, 6, 6},
                                         std::tuple{kFeatureEyeDarkTemplate, 1, 1},
                                         std::tuple{kFeatureEyeDarkTemplate, 6, 6}}) {
        SCOPED_TRACE(testing::Message() << stage << " levels " << level1 << ", " << level2);
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
        prepare(image, 0);
        fit(image, &face, 1);
        paintYuv(image.image, [&](int x, int y) { return skinWithSmallIrises(face, x, y); });
        before.copyPixelsFrom(image);
        use(templateSettings(stage, 255, level1, level2));
        int32_t status = 0;
        run(image, &face, 1, stage, &status);
        forgetShapeRecords(inner);
        ASSERT_EQ(status, kResultOk);
        std::vector<int32_t> darker(size_t(kWidth) * kHeight);
        int32_t peak = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int32_t d = before.at(0, x, y) - image.at(0, x, y);
                darker[size_t(y) * kWidth + x] = d;
                peak = std::max(peak, d);
            }
        const int32_t steepest = steepestStepOffTheEyes(face, darker, kWidth, kHeight);
        EXPECT_GT(peak, 20);
        EXPECT_LT(5 * steepest, 3 * peak) << steepest << " of " << peak;
        if (stage == kFeatureEyeTemplatePairs) {
            // every column above the middle 24 pixels of each eye is darkened
            for (double side : {-1.0, 1.0})
                for (int dx = -12; dx <= 12; ++dx) {
                    const int x = 320 + int(side * kEyeOffsetX) + dx;
                    int32_t column = 0;
                    for (int y = 240 - 40 - 12; y <= 240 - 40; ++y)
                        column = std::max(column, darker[size_t(y) * kWidth + x]);
                    EXPECT_GT(4 * column, peak) << "column " << x;
                }
        }
    }
}

// On the synthetic face as painted, the landmark eyes lie inside the white of the eyes, as
// fits of photographs often do: at full strength neither stage darkens the white, the iris or
// the catch-light, whose liner and shadow the landmarks put there.
TEST_F(EyeTemplateTest, TheEyeItselfIsNotPaintedWhereTheLandmarksStray)
{
    for (uint32_t stage : kTemplateStages)
        for (double roll : {0.0, 15.0}) {
            SCOPED_TRACE(testing::Message() << std::hex << stage << std::dec << " roll " << roll);
            int32_t status = 0;
            int result = 0;
            const PixelChange change =
                runOnFace(kFormatYuv420Planar, roll, templateSettings(stage, 255, 6, 6), stage,
                          false, syntheticFaceColour, onTheEyeItself, &status, &result);
            EXPECT_EQ(status, kResultOk);
            EXPECT_EQ(change.inside, 0);
        }
}

// A fit that puts an eye's points high, towards the brow (its upper lid on the lid's skin, the
// iris still between its lids), lays the liner and the shadow over the lid's skin and opens the
// meshes onto it: where the picture is flat (skin, brow) the strokes still fade in and out over
// a few pixels, at the meshes' opening too: neighbouring pixels that were alike differ by less
// than half the largest change. (Darkened skin meeting the brow or the lashes, darker still,
// shows no edge.) An eye fitted wholly onto the brow shows no iris between its lids and gets no
// artwork at all (ClosedEyesGetNoArtwork).
TEST_F(EyeTemplateTest, StrokesStaySoftWhereTheEyeIsFittedOnTheBrow)
{
    for (auto [stage, level1, level2] : {std::tuple{kFeatureEyeTemplatePairs, 1, 1},
                                         std::tuple{kFeatureEyeTemplatePairs, 6, 6},
                                         std::tuple{kFeatureEyeDarkTemplate, 1, 1},
                                         std::tuple{kFeatureEyeDarkTemplate, 6, 6}}) {
        SCOPED_TRACE(testing::Message() << std::hex << stage << std::dec << " levels " << level1);
        makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
        paintYuv(image.image, [&](int x, int y) { return skinWithSmallIrisesAndBrows(face, x, y); });
        before.copyPixelsFrom(image);
        raiseEyePoints(&face, 3);
        use(templateSettings(stage, 255, level1, level2));
        int32_t status = 0;
        run(image, &face, 1, stage, &status);
        ASSERT_EQ(status, kResultOk);
        int32_t peak = 0;
        const std::vector<int32_t> change = changeMap(before.image, image.image, &peak);
        const int32_t steepest = steepestStepOnFlatParts(before.image, change);
        EXPECT_GT(peak, 40);
        EXPECT_LT(2 * steepest, peak) << steepest << " of " << peak;
    }
}

TEST_F(EyeTemplateTest, FacesWithoutASecondEyeBoxAreSkipped)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv422Yuyv), before(kWidth, kHeight, kFormatYuv422Yuyv);
    prepare(image, 0);
    face.work.eye2Box.width = 0;
    before.copyPixelsFrom(image);
    for (uint32_t bit : {kFeatureEyeTemplatePairs, kFeatureEyeDarkTemplate}) {
        use(templateSettings(bit, 200));
        int32_t status = 0;
        EXPECT_EQ(run(image, &face, 1, bit, &status), kResultRunIncomplete);
        EXPECT_EQ(status, kResultNothingToDo);
    }
    EXPECT_TRUE(image.samePixels(before));
}

TEST_F(EyeTemplateTest, EveryAllocationFailureLeaksNothing)
{
    makeSyntheticFace(&face, 1, 320, 240, 10, kWidth, kHeight);
    const auto paint = [&](OwnedImage &image) { paintSyntheticFaces(image.image, &face, 1); };
    for (uint32_t stage : kTemplateStages) {
        use(templateSettings(stage, 200));
        // Meshes that cannot be built paint nothing; the stage still answers 0.
        statusesUnderEveryAllocationFailure(kFormatYuv420SemiPlanar, paint, &face, 1, stage, true);
    }
}

} // namespace

namespace {

// The three stages that paint artwork around the eyes, at full strength.
const uint32_t kEyeArtworkStages[] = {kFeatureEyeTemplatePairs, kFeatureEyeDarkTemplate, kFeatureEyeColourLayers};

BeautySettings artworkSettings(uint32_t bit)
{
    if (bit != kFeatureEyeColourLayers)
        return templateSettings(bit, 255);
    BeautySettings s{};
    s.eyeLayersStrength = 255;
    s.eyeLayersStyle = 1;
    const uint8_t colours[9] = {200, 60, 60, 60, 200, 60, 60, 60, 200};
    std::copy(colours, colours + 9, s.eyeLayersColours);
    return s;
}

// Paints `image` with `paint` (x, y) about the test's face, keeps that in `before`, runs the
// artwork `stage` at full strength on it and answers the stage's status.
template <class Paint>
int32_t runArtwork(EyeTemplateTest &test, uint32_t stage, OwnedImage &image, OwnedImage &before, Paint &&paint)
{
    paintYuv(image.image, [&](int x, int y) { return paint(x, y); });
    before.copyPixelsFrom(image);
    test.use(artworkSettings(stage));
    int32_t status = 0;
    test.run(image, &test.face, 1, stage, &status);
    return status;
}

} // namespace

// A closed or downcast eye gets no artwork: the fit that closes its lids, or lids fitted open
// over an eye that shows no iris, both leave it. An almond outline above the lid, pink over it
// and a red arc were drawn there.
TEST_F(EyeTemplateTest, ClosedEyesGetNoArtwork)
{
    for (bool fitClosed : {true, false})
        for (uint32_t stage : kEyeArtworkStages)
            for (double roll : {0.0, 14.0}) {
                SCOPED_TRACE(testing::Message() << std::hex << stage << std::dec << " roll " << roll
                                                << (fitClosed ? " lids fitted shut" : " lids fitted open"));
                makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
                if (fitClosed)
                    shutFittedLids(&face);
                OwnedImage image(kWidth, kHeight, kFormatYuv420Planar), before(kWidth, kHeight, kFormatYuv420Planar);
                EXPECT_EQ(runArtwork(*this, stage, image, before, [&](int x, int y) { return closedEyes(face, x, y); }),
                          kResultNothingToDo);
                EXPECT_TRUE(image.samePixels(before));
            }
}

// One eye open and one closed: the open eye is painted, the closed one left as it is.
TEST_F(EyeTemplateTest, OnlyTheOpenEyeOfAWinkIsPainted)
{
    for (uint32_t stage : kEyeArtworkStages) {
        SCOPED_TRACE(testing::Message() << std::hex << stage);
        makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
        EXPECT_EQ(runArtwork(*this, stage, image, before, [&](int x, int y) {
                      return onFirstEyesSide(face, x, y) ? skinWithSmallIrises(face, x, y) : closedEyes(face, x, y);
                  }),
                  kResultOk);
        const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
            return onFirstEyesSide(face, x, y);
        });
        EXPECT_GT(change.inside, 500);
        EXPECT_EQ(change.outside, 0);
    }
}

// A smile or a squint narrows both eyes alike, and one of them may read shut beside the other
// read narrowed but open: neither gets artwork (the other eye alone was drawn on, faintly). A
// plainly open eye beside a shut one, a wink, still gets it.
TEST_F(EyeTemplateTest, ANarrowedEyeBesideAShutOneGetsNoArtwork)
{
    const struct Case {
        const char *secondEye;
        EyeMiddle look;
        bool painted;
    } cases[] = {
        {"narrowed less: a darker low band", {70, 7, true}, false},
        {"plainly open: a dark iris (a wink)", {45, 4, false}, true},
    };
    for (const Case &c : cases)
        for (uint32_t stage : kEyeArtworkStages) {
            SCOPED_TRACE(testing::Message() << c.secondEye << ", stage " << std::hex << stage);
            makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
            OwnedImage image(kWidth, kHeight, kFormatYuv420Planar), before(kWidth, kHeight, kFormatYuv420Planar);
            EXPECT_EQ(runArtwork(*this, stage, image, before,
                                 [&](int x, int y) { return shutEyeBeside(face, x, y, c.look); }),
                      c.painted ? kResultOk : kResultNothingToDo);
            const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                return !onFirstEyesSide(face, x, y);
            });
            EXPECT_EQ(change.outside, 0);
            if (c.painted)
                EXPECT_GT(change.inside, 500);
            else
                EXPECT_EQ(change.inside, 0);
        }
}

namespace {

// The sum of the changes of the three planes of a 4:4:4 picture over the pixels `where` holds.
template <class Where>
int64_t changeSum(const EngineImage &before, const EngineImage &after, Where &&where)
{
    int64_t sum = 0;
    for (int32_t y = 0; y < before.height; ++y)
        for (int32_t x = 0; x < before.width; ++x)
            if (where(x, y))
                for (int k = 0; k < 3; ++k) {
                    const size_t at = size_t(y) * before.planes[k].stride + x;
                    sum += std::abs(int32_t(after.planes[k].pixels[at]) - before.planes[k].pixels[at]);
                }
    return sum;
}

} // namespace

// The two eyes of a face are drawn alike, as the less open one is: an eye narrowed by a smile
// beside one that reads plainly open gives both its faint trace (the open one was drawn in full
// beside it).
TEST_F(EyeTemplateTest, BothEyesTakeTheArtworkOfTheLessOpenOne)
{
    const EyeMiddle open{45, 4, false}, narrowed{70, 7, true};
    for (uint32_t stage : kEyeArtworkStages) {
        SCOPED_TRACE(testing::Message() << "stage " << std::hex << stage);
        // The change on the second eye, plainly open, with the first eye `first`.
        const auto secondEyeChange = [&](const EyeMiddle &first) {
            makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
            OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
            EXPECT_EQ(runArtwork(*this, stage, image, before, [&](int x, int y) {
                          return eyeMiddle(face, x, y, onFirstEyesSide(face, x, y) ? first : open);
                      }),
                      kResultOk);
            return changeSum(before.image, image.image,
                             [&](int32_t x, int32_t y) { return !onFirstEyesSide(face, x, y); });
        };
        const int64_t besideOpen = secondEyeChange(open), besideNarrowed = secondEyeChange(narrowed);
        EXPECT_GT(besideOpen, 0);
        EXPECT_LT(besideNarrowed * 4, besideOpen * 3);
        EXPECT_GT(besideNarrowed, 0);
    }
}

namespace {

// A hooded open eye: a dark band of lid and lashes 4 rows tall over the iris with the
// white of the eye beside it; or that band broken by glints.
constexpr EyeMiddle kHoodedEye{60, 7, false, 35, 4, 0, true};
constexpr EyeMiddle kHoodedEyeBrokenBand{60, 7, false, 35, 4, 2, true};

// A smile's narrowed eye, its lids fitted as wide as an open eye's: two thin dark lines of
// lashes, 2 rows each, along the lids (3 rows above the eye centre and 1 below it), the upper one
// broken by `glints` (1 or 2) glints of white (glintAt), and between them a slit 2 rows tall:
// a mid-dark iris in the middle, the white of the eye beside it in the lids' shade.
YuvColour smilingEyes(const SyntheticFace &face, int32_t x, int32_t y, int32_t glints)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0}) {
        const double du = u - side * kEyeOffsetX, dv = v - kEyeOffsetY;
        if (std::abs(du) >= 14 || dv < -3 || dv >= 3)
            continue;
        if (dv < -1)
            return glintAt(du, glints) ? YuvColour{215, 127, 130} : YuvColour{35, 124, 132};
        if (dv >= 1)
            return {35, 124, 132};
        return std::abs(du) < 5 ? YuvColour{110, 120, 135} : YuvColour{135, 127, 128};
    }
    return {170, 110, 150};
}

} // namespace

// The lids fitted open around eyes that show open, narrowed and shut: a narrowed eye shows the
// lower part of its iris as a low band, shaded by the lid and so hardly darker than half the
// skin, and a dark line of lashes along its lid or, shut, nothing but that line. It gets no
// artwork (a full almond outline was drawn around it, above the lid); an open eye's pupil is
// near black or its iris about as tall as wide, pale (blue) or not, and it keeps it, below dark
// lashes too. A smile narrows an eye to a thin dark line of lashes and iris, broken by short
// glints of its white: however dark, it gets none; a hooded open eye, a dark lid band over an
// iris with white beside it, keeps it, and so does a pale iris half hidden by a low lid, clear of
// the corners, where a narrowed eye's band runs on into them.
TEST_F(EyeTemplateTest, NarrowedEyesGetNoArtworkOpenOnesKeepIt)
{
    const struct Case {
        const char *eye;
        EyeMiddle look;
        bool painted;
        int32_t smile = 0;  // glints of a smile's eye (smilingEyes) in place of `look`
    } cases[] = {
        {"narrowed: pale low band", {95, 9, true}, false},
        {"narrowed, paler still", {120, 9, true}, false},
        {"narrowed: pale low band under dark lashes", {95, 9, true, 35}, false},
        {"shut: a thick line of dark lashes", {35, 0, false, 35, 5}, false},
        {"narrowed, smiling: a glint of white breaks the lashes", {}, false, 1},
        {"narrowed, smiling: two glints of white break the lashes", {}, false, 2},
        {"open: dark iris", {45, 4, false}, true},
        {"open: pale round iris", {95, 7, false}, true},
        {"open, soft: a pale iris blurred into its white", {80, 8, false, 0, 2, 0, true, true}, true},
        {"open: dark low pupil band", {40, 9, true}, true},
        {"open: dark low pupil band under dark lashes", {40, 9, true, 35}, true},
        {"open: dark iris under dark lashes", {45, 4, false, 35}, true},
        {"open, hooded: a dark lid band over the iris, white beside it", kHoodedEye, true},
        {"open, hooded: the lid band broken by glints", kHoodedEyeBrokenBand, true},
        {"open, hooded: a pale iris under a low lid, white beside it, clear of the corners",
         {95, 7.5, true, 0, 2, 0, true, false, -2}, true},
        {"narrowed: that band running on up into the corners", {95, 7.5, true, 0, 2, 0, false, false, -2, true}, false},
    };
    for (const Case &c : cases)
        for (uint32_t stage : kEyeArtworkStages)
            for (double roll : {0.0, 14.0}) {
                SCOPED_TRACE(testing::Message() << c.eye << ", stage " << std::hex << stage << std::dec
                                                << ", roll " << roll);
                makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, kFormatYuv420Planar), before(kWidth, kHeight, kFormatYuv420Planar);
                EXPECT_EQ(runArtwork(*this, stage, image, before, [&](int x, int y) {
                              return c.smile ? smilingEyes(face, x, y, c.smile) : eyeMiddle(face, x, y, c.look);
                          }),
                          c.painted ? kResultOk : kResultNothingToDo);
                const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                    return nearEyes(face, x, y);
                });
                if (c.painted)
                    EXPECT_GT(change.inside, 500);
                else
                    EXPECT_EQ(change.inside, 0);
                EXPECT_EQ(change.outside, 0);
            }
}
