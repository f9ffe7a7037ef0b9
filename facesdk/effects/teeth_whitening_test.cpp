#include "facesdk/effects/teeth_whitening.h"

#include <gtest/gtest.h>

#include <cmath>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/warp_anchor.h"

namespace {

// What shows between the synthetic face's lips.
enum class Mouth { Teeth, LipsOnly, Crease };

// The synthetic face with its lips parted over a row of teeth, or closed: lips only, or lips
// meeting in a crease of the given colour.
YuvColour mouthColour(const SyntheticFace &face, double x, double y, Mouth mouth,
                      YuvColour crease = {})
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    const double dv = v - kMouthOffsetY;
    if (std::abs(u) < 40 && dv >= -12 && dv <= 14) {
        if (mouth == Mouth::Teeth && std::abs(u) < 30 && dv >= -6 && dv <= 7)
            return {150, 112, 144};  // yellowish teeth
        if (mouth == Mouth::Crease && dv >= -2 && dv <= 2)
            return crease;
        if (mouth != Mouth::Teeth)
            return {130, 115, 180};
    }
    return syntheticFaceColour(face, x, y);
}

// Within the face frame's mouth area (the lips with a generous margin for the softened mask).
bool nearMouth(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    return std::abs(u) < 75 && std::abs(v - kMouthOffsetY) < 50;
}

struct TeethRun : StageRunFixture {
    PixelChange whiten(PixelFormat format, double roll, int32_t strength, Mouth mouth,
                       int32_t *status, int *result, YuvColour crease = {})
    {
        BeautySettings settings{};
        settings.teethStrength = strength;
        return runOnFace(format, roll, settings, kFeatureTeethWhitening, true,
                         [&](const SyntheticFace &face, int x, int y) {
                             return mouthColour(face, x, y, mouth, crease);
                         },
                         nearMouth, status, result);
    }
    PixelChange operator()(PixelFormat f, double roll, int32_t s, int32_t *status, int *result)
    {
        return whiten(f, roll, s, Mouth::Teeth, status, result);
    }
    // Runs the stage on `image` (painted as `before`, the face fitted) and expects its teeth
    // whitened and nothing beyond the mouth changed.
    void expectWhitenedAboutTheMouthOnly(OwnedImage *image, const OwnedImage &before, SyntheticFace &face)
    {
        int32_t status = 0;
        EXPECT_EQ(run(*image, &face, 1, kFeatureTeethWhitening, &status), kResultOk);
        EXPECT_EQ(status, kResultOk);
        const PixelChange change = compareImages(before.image, image->image,
                                                 [&](int32_t x, int32_t y) { return nearMouth(face, x, y); });
        EXPECT_GT(change.inside, 2000);
        EXPECT_EQ(change.outside, 0);
    }
};

TEST_F(TeethRun, WhitensOnlyTheMouthInEveryFormatAndRoll)
{
    expectChangeOnlyInside(*this, {0.0, 5.0, 15.0, -20.0}, 2000);
}

TEST_F(TeethRun, StrengthScalesTheChange)
{
    expectStrengthScales(*this, kFormatYuv420SemiPlanar, {30, 100, 255});
}

// With no teeth showing there is nothing to whiten, whatever the lips meet in: the trace marks
// a crease between the lips that is no redder than itself, dark, dim or skin-coloured.
TEST_F(TeethRun, ClosedMouthIsLeftAlone)
{
    const struct {
        Mouth mouth;
        YuvColour crease;
    } mouths[] = {{Mouth::LipsOnly, {}},
                  {Mouth::Crease, {60, 125, 135}},
                  {Mouth::Crease, {100, 120, 150}},
                  {Mouth::Crease, {120, 118, 165}}};
    for (const auto &m : mouths)
        for (double roll : {0.0, 15.0}) {
            SCOPED_TRACE(testing::Message() << "crease " << m.crease.y << " roll " << roll);
            int32_t status = 0;
            int result = 0;
            const PixelChange change =
                whiten(kFormatYuv420Planar, roll, 255, m.mouth, &status, &result, m.crease);
            EXPECT_EQ(status, kResultNothingToDo);
            EXPECT_EQ(result, kResultRunIncomplete);
            EXPECT_EQ(change.inside + change.outside, 0);
        }
}

// A closed mouth with something pale where the trace looks: a highlight on the lips where they
// meet, a grey moustache and beard hugging the lips. Neither is teeth, and a few samples of it,
// raised to full strength, made a white patch above the upper lip or in the beard. Teeth must
// show between the fitted lips, in numbers for the mouth's size.
TEST_F(TeethRun, PaleThingsAroundAClosedMouthAreLeftAlone)
{
    enum class Pale { Highlight, Beard };
    for (Pale pale : {Pale::Highlight, Pale::Beard})
        for (double roll : {0.0, 12.0}) {
            SCOPED_TRACE(testing::Message() << (pale == Pale::Highlight ? "highlight" : "beard") << " roll " << roll);
            int32_t status = 0;
            int result = 0;
            BeautySettings settings{};
            settings.teethStrength = 255;
            const PixelChange change = runOnFace(
                kFormatYuv420Planar, roll, settings, kFeatureTeethWhitening, true,
                [&](const SyntheticFace &face, int x, int y) {
                    double u = 0, v = 0;
                    face.toFace(x, y, &u, &v);
                    const double dv = v - kMouthOffsetY;
                    if (pale == Pale::Highlight && std::abs(u - 6) < 4 && std::abs(dv) <= 2)
                        return YuvColour{235, 126, 131};
                    const bool lips = std::abs(u) < 40 && dv >= -12 && dv <= 14;
                    if (pale == Pale::Beard && !lips && std::abs(u) < 55 && dv >= -26 && dv <= 34)
                        return YuvColour{200, 127, 130};
                    return mouthColour(face, x, y, Mouth::LipsOnly);
                },
                nearMouth, &status, &result);
            EXPECT_EQ(status, kResultNothingToDo);
            EXPECT_EQ(change.inside + change.outside, 0);
        }
}

// On a wide smile the curve the record traced along a lip may run over the teeth for much of
// the mouth. Read there, that "lip" was as bright as the teeth, no tooth was brighter than both
// lips and the stage skipped teeth it had just counted between the fitted lips (97). The lower
// curve laid halfway to the upper one, onto the teeth and the dark between them, over its whole
// width or over the mouth's middle half: in every run format and at either roll the teeth are
// whitened and nothing beyond the mouth changes.
TEST_F(TeethRun, ALipCurveOnTheTeethStillLetsThemBeWhitened)
{
    BeautySettings settings{};
    settings.teethStrength = 255;
    use(settings);
    const struct {
        const char *name;
        int32_t share;  // of the curve's columns moved onto the teeth, about its middle, in percent
    } cases[] = {{"whole curve", 100}, {"middle half", 50}};
    for (PixelFormat format : kStageRunFormats)
        for (double roll : {0.0, 12.0})
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " roll "
                                                << roll << " " << c.name);
                SyntheticFace face;
                makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                paintYuv(image.image,
                         [&](int x, int y) { return mouthColour(face, x, y, Mouth::Teeth); });
                before.copyPixelsFrom(image);
                forgetShapeRecords(inner);
                fit(image, &face, 1);
                FaceShapeRecord *record = findShapeRecord(inner, face.work.id);
                ASSERT_TRUE(record && record->curvesReady == 1);
                const int32_t first = record->curveFirstColumn, last = record->curveLastColumn;
                const int32_t from = first + (last - first) * (100 - c.share) / 200;
                const int32_t to = last - (last - first) * (100 - c.share) / 200;
                for (int32_t i = from; i <= to; ++i)
                    record->lowerCurveLower[i] =
                        (record->lowerCurveUpper[i] + record->lowerCurveLower[i]) / 2;
                expectWhitenedAboutTheMouthOnly(&image, before, face);
            }
}

// Wide smiles the run misread. A fit placed one lip too high: its upper lip outline on the
// skin above the lip, its lower one across the teeth, so the teeth's lower edge lay beyond the
// fitted lower lip, where the run did not look for it; the opening's lower edge came from the
// corners, above its upper edge, and the mouth counted as lips crossed. Lips no redder than
// the skin about them (only darker), the redness climbing from the teeth to the nose and the
// chin with no peak between: the lips' colour curves found no red band beside the teeth and
// were not built. Both answered 97. In every run format and at either roll the teeth are
// whitened, and nothing beyond the mouth changes.
TEST_F(TeethRun, MisreadWideSmilesAreWhitened)
{
    BeautySettings settings{};
    settings.teethStrength = 255;
    use(settings);
    const YuvColour lip{130, 115, 180}, paleLip{140, 110, 150};
    const struct {
        const char *name;
        double top, teethTop, teethBottom, bottom;  // below the mouth's line, in the face frame
        YuvColour upperLip, lowerLip, teeth;
        bool ruddier;  // the skin about the mouth
    } cases[] = {
        // The fitted lips span -12..14 about the mouth's line.
        {"fit one lip too high", -2, 8, 22, 34, lip, lip, {150, 112, 144}, false},
        {"lips as red as the skin", -12, -6, 7, 14, paleLip, paleLip, {175, 122, 136}, true},
    };
    for (const auto &c : cases)
        for (PixelFormat format : kStageRunFormats)
            for (double roll : {0.0, 12.0}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << format << std::dec << " roll "
                                                << roll);
                SyntheticFace face;
                makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                paintYuv(image.image, [&](int x, int y) {
                    double u = 0, v = 0;
                    face.toFace(x, y, &u, &v);
                    const double dv = v - kMouthOffsetY;
                    // Lips and skin redder away from the teeth: quickly over the lips, then
                    // slowly on to the nose and the chin.
                    const double away = std::max({c.teethTop - dv, dv - c.teethBottom, 0.0});
                    const auto ruddy = [&](YuvColour colour) {
                        if (c.ruddier)
                            colour.v = uint8_t(colour.v - 10 + std::lround(1.5 * std::min(away, 8.0) +
                                                                           std::max(away - 8, 0.0) / 5));
                        return colour;
                    };
                    if (std::abs(u) < 44 && dv >= c.top && dv <= c.bottom) {
                        if (std::abs(u) < 36 && dv >= c.teethTop && dv <= c.teethBottom)
                            return c.teeth;
                        return ruddy(dv < c.teethTop ? c.upperLip : c.lowerLip);
                    }
                    const YuvColour skin = syntheticFaceColour(face, x, y);
                    return skin.y == 170 && skin.u == 110 && skin.v == 150 && std::abs(u) < 70 ? ruddy(skin) : skin;
                });
                before.copyPixelsFrom(image);
                expectWhitenedAboutTheMouthOnly(&image, before, face);
            }
}

// A fitted face may reach the stage without eye boxes: the caller gave none, or the run
// cleared boxes under 16 pixels (a small face of a group photo). Its fit places them: in every
// run format, with either face of two without its boxes, the stage answers 0 and the picture
// comes out byte for byte as with both faces' boxes given. It answered -4 and left that face's
// teeth as they were.
TEST_F(TeethRun, AFittedFaceWithoutEyeBoxesIsPlacedByItsFit)
{
    const struct {
        const char *name;
        int32_t side;  // of the boxes the face comes with, about its eyes; 0: none
    } cases[] = {{"no eye boxes", 0}, {"eye boxes under 16 pixels", 10}};
    BeautySettings settings{};
    settings.teethStrength = 255;
    use(settings);
    for (PixelFormat format : kStageRunFormats) {
        SyntheticFace faces[2];
        makeSyntheticFace(&faces[0], 1, 160, 240, 0, kWidth, kHeight);
        makeSyntheticFace(&faces[1], 2, 480, 240, 0, kWidth, kHeight);
        OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format), boxed(kWidth, kHeight, format);
        paintYuv(image.image, [&](int x, int y) {
            return mouthColour(faces[x < kWidth / 2 ? 0 : 1], x, y, Mouth::Teeth);
        });
        before.copyPixelsFrom(image);
        fit(image, faces, 2);
        int32_t status = 0;
        boxed.copyPixelsFrom(before);
        ASSERT_EQ(run(boxed, faces, 2, kFeatureTeethWhitening, &status), kResultOk);
        ASSERT_EQ(status, kResultOk);
        for (const auto &c : cases)
            for (int eyeless : {0, 1}) {
                SCOPED_TRACE(testing::Message() << std::hex << format << " " << c.name << " face " << eyeless);
                SyntheticFace list[2] = {faces[0], faces[1]};
                for (EngineRect *box : {&list[eyeless].work.eye1Box, &list[eyeless].work.eye2Box}) {
                    const int32_t cx = box->x + box->width / 2, cy = box->y + box->height / 2;
                    *box = c.side ? EngineRect{cx - c.side / 2, cy - c.side / 2, c.side, c.side} : EngineRect{};
                }
                image.copyPixelsFrom(before);
                EXPECT_EQ(run(image, list, 2, kFeatureTeethWhitening, &status), kResultOk);
                EXPECT_EQ(status, kResultOk);
                const PixelChange change = compareImages(boxed.image, image.image, [](int32_t, int32_t) { return true; });
                EXPECT_EQ(change.inside, 0);
                EXPECT_GT(compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                              return nearMouth(list[eyeless], x, y);
                          }).inside,
                          2000);
            }
    }
}

TEST_F(TeethRun, EveryAllocationFailureIsReportedWithoutLeaks)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 10, kWidth, kHeight);
    BeautySettings settings{};
    settings.teethStrength = 200;
    use(settings);
    const auto paint = [&](OwnedImage &image) {
        paintYuv(image.image, [&](int x, int y) { return mouthColour(face, x, y, Mouth::Teeth); });
    };
    {
        OwnedImage image(kWidth, kHeight, kFormatYuv422Uyvy);
        paint(image);
        fit(image, &face, 1);
    }
    const std::vector<int32_t> statuses =
        statusesUnderEveryAllocationFailure(kFormatYuv422Uyvy, paint, &face, 1, kFeatureTeethWhitening, true);
    EXPECT_GT(std::count(statuses.begin(), statuses.end(), kResultNoMemory), 2);
}

TEST(TeethCurves, BlendTablesAndTheWorkedToothPixel)
{
    uint8_t tY[256], tCb[256], tCr[256];
    teethBlendTable(teethLumaCurve.data(), 255, tY);
    teethBlendTable(teethCbCurve.data(), 255, tCb);
    teethBlendTable(teethCrCurve.data(), 255, tCr);
    EXPECT_EQ(tY[128], 188);
    EXPECT_EQ(tCb[112], 128);
    EXPECT_EQ(tCr[144], 132);
    teethBlendTable(teethLumaCurve.data(), 0, tY);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(tY[i], i);
    for (const auto *c : {&teethLumaCurve, &teethCbCurve, &teethCrCurve})
        EXPECT_TRUE(std::is_sorted(c->begin(), c->end()));
    EXPECT_EQ(teethLumaCurve[16], 6);
    EXPECT_EQ(teethCbCurve[160], 160);
    EXPECT_EQ(teethCrCurve[192], 183);

    // A uniform tooth (Y 128, Cb 112, Cr 144) under full weight, mask at the image's scale and
    // at half of it.
    teethBlendTable(teethLumaCurve.data(), 255, tY);
    for (PixelFormat format : kStageRunFormats) {
        if (format == kFormatYuv420SemiPlanarCrFirst)
            continue;
        for (int32_t scale : {1, 2}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " scale " << scale);
            OwnedImage image(32, 32, format);
            paintYuv(image.image, [](int, int) { return YuvColour{128, 112, 144}; });
            const std::vector<uint8_t> mask(size_t(8 / scale) * (8 / scale), 255);
            ASSERT_EQ(blendTeethMask(&image.image, {8, 8, 8, 8}, scale, tY, tCb, tCr, mask.data(),
                                     8 / scale, 8 / scale),
                      kResultOk);
            const YuvColour in = pixelAt(image.image, 10, 10), out = pixelAt(image.image, 20, 20);
            EXPECT_EQ(in.y, 187);
            EXPECT_EQ(in.u, 127);
            EXPECT_EQ(in.v, 132);
            EXPECT_EQ(out.y, 128);
            EXPECT_EQ(out.u, 112);
        }
    }
}

TEST(TeethCurves, UnscaledMaskOnFourTwoZeroStartsAtTheEvenColumnBelow)
{
    OwnedImage image(32, 32, kFormatYuv420Planar);
    paintYuv(image.image, [](int, int) { return YuvColour{128, 112, 144}; });
    uint8_t tY[256], identity[256];
    teethBlendTable(teethLumaCurve.data(), 255, tY);
    for (int i = 0; i < 256; ++i)
        identity[i] = uint8_t(i);
    const std::vector<uint8_t> mask(64, 255);
    ASSERT_EQ(blendTeethMask(&image.image, {9, 9, 8, 8}, 1, tY, identity, identity, mask.data(), 8, 8),
              kResultOk);
    EXPECT_EQ(pixelAt(image.image, 8, 8).y, 187);
    EXPECT_EQ(pixelAt(image.image, 15, 15).y, 187);
    EXPECT_EQ(pixelAt(image.image, 16, 8).y, 128);
    EXPECT_EQ(pixelAt(image.image, 7, 8).y, 128);
}

TEST(TeethCurves, MaskAtHalfScaleIsInterpolatedAcrossCells)
{
    OwnedImage image(16, 16, kFormatYuv444Planar);
    paintYuv(image.image, [](int, int) { return YuvColour{128, 128, 128}; });
    uint8_t tY[256];
    for (int i = 0; i < 256; ++i)
        tY[i] = 255;
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = uint8_t(i);
    const uint8_t mask[4] = {0, 256 - 1, 0, 255};  // 2 x 2: weight rises to the right
    ASSERT_EQ(blendTeethMask(&image.image, {0, 0, 4, 4}, 2, tY, identity, identity, mask, 2, 2),
              kResultOk);
    // Column 0: weight 0; column 1: half of 255; columns 2 and 3: 255 (the last cell repeats).
    EXPECT_EQ(pixelAt(image.image, 0, 0).y, 128);
    EXPECT_EQ(pixelAt(image.image, 1, 0).y, 128 + ((127 * 127) >> 8));
    EXPECT_EQ(pixelAt(image.image, 2, 0).y, 128 + ((127 * 255) >> 8));
    EXPECT_EQ(pixelAt(image.image, 3, 1).y, 128 + ((127 * 255) >> 8));
    EXPECT_EQ(blendTeethMask(&image.image, {14, 0, 4, 4}, 2, tY, identity, identity, mask, 2, 2),
              kResultBadArgument);
}

} // namespace
