// Shine reduction: its curves, strength table and blend rule, and the stage in beautify runs on
// a synthetic face with shiny spots in every run format.
#include "facesdk/effects/shine_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/effects/shine_reduction_map.h"
#include "facesdk/effects/shine_reduction_skin.h"
#include "facesdk/effects/spectacle_frames.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/effects/testing/skin_face.h"
#include "facesdk/effects/testing/spectacles.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/effects/testing/through_jpeg.h"
#include "facesdk/engine/polygon.h"

namespace {

TEST(ShineTables, CurvesPassThroughTheirRowsAndNeverFall)
{
    const struct { ShineCurve curve; int in, out; } rows[] = {
        {ShineCurve::Gain, 1, 3},        {ShineCurve::Gain, 5, 13},       {ShineCurve::Gain, 64, 156},
        {ShineCurve::Gain, 126, 254},    {ShineCurve::Gain, 127, 255},    {ShineCurve::Gain, 200, 255},
        {ShineCurve::LumaLow, 25, 25},   {ShineCurve::LumaLow, 26, 27},   {ShineCurve::LumaLow, 128, 123},
        {ShineCurve::LumaLow, 255, 206}, {ShineCurve::LumaHigh, 92, 92},  {ShineCurve::LumaHigh, 192, 180},
        {ShineCurve::LumaHigh, 255, 224}, {ShineCurve::CrLow, 16, 11},    {ShineCurve::CrLow, 128, 128},
        {ShineCurve::CrLow, 224, 233},   {ShineCurve::CrHigh, 64, 44},    {ShineCurve::CrHigh, 240, 247},
    };
    for (const auto &row : rows)
        EXPECT_EQ(shineCurve(row.curve)[row.in], row.out) << int(row.curve) << " " << row.in;
    for (ShineCurve c : {ShineCurve::Gain, ShineCurve::LumaLow, ShineCurve::LumaHigh,
                         ShineCurve::CrLow, ShineCurve::CrHigh})
        for (int i = 1; i < 256; ++i)
            EXPECT_GE(shineCurve(c)[i], shineCurve(c)[i - 1]) << int(c) << " " << i;
}

TEST(ShineTables, StrengthTableAndBlendRule)
{
    // Strength 255 caps the weights at three quarters of the gain.
    EXPECT_EQ(shineStrengthWeight(255, 255), 191);
    EXPECT_EQ(shineStrengthWeight(255, 100), 75);
    EXPECT_EQ(shineStrengthWeight(34, 255), 25);
    EXPECT_EQ(shineStrengthWeight(0, 255), 0);

    // c, p, w -> luma: only ever darker.
    const struct { int c, p, w, out; } luma[] = {
        {200, 100, 128, 149}, {200, 100, 0, 200}, {100, 200, 200, 100}, {200, 199, 10, 199},
    };
    for (const auto &l : luma)
        EXPECT_EQ(shineBlendLuma(l.c, l.p, l.w), l.out) << l.c << " " << l.p << " " << l.w;
    // c, p, target, w -> chroma moves toward the mean of p and the skin target, rounded.
    EXPECT_EQ(shineBlendChroma(100, 140, 160, 255), 150);
    EXPECT_EQ(shineBlendChroma(100, 140, 160, 0), 100);
    EXPECT_EQ(shineBlendChroma(160, 100, 100, 128), 130);
    EXPECT_EQ(shineBlendChroma(100, 160, 160, 128), 130);
    // Chroma that is already where the blend would take it stays, at every weight.
    for (int c : {0, 60, 128, 200, 255})
        for (int w = 1; w < 256; ++w)
            ASSERT_EQ(shineBlendChroma(c, c, c, w), c) << c << " " << w;
}

// Near-white beside the skin {150, 110, 150}: lit skin keeps its chroma, a white collar and its
// rim have little.
TEST(ShineSkin, NearWhiteShare)
{
    const ShineSkinLevel skin{150, 110, 150};
    const struct {
        YuvColour c;
        int least, most;
    } cases[] = {
        {{190, 112, 148}, 0, 0},      // lit skin, 40 levels up
        {{214, 113, 147}, 0, 0},      // lit skin, 64 up, 0.85 of the chroma
        {{205, 118, 141}, 0, 0},      // 0.57 of the chroma
        {{224, 123, 137}, 255, 255},  // a collar's rim: 0.35
        {{240, 127, 129}, 255, 255},  // white
        {{202, 123, 137}, 120, 140},  // 52 up: half lit
    };
    for (const auto &c : cases) {
        const int share = nearWhiteShare(skin, c.c.y, c.c.u, c.c.v);
        EXPECT_GE(share, c.least) << c.c.y << " " << c.c.u << " " << c.c.v;
        EXPECT_LE(share, c.most) << c.c.y << " " << c.c.u << " " << c.c.v;
    }
}

// Lit skin to the left of a white collar whose rim, coloured like lit skin, weighs as skin by
// colour; a near-white sparkle amid the skin weighs nothing by colour, a broad near-white
// highlight (wider than the closing's square) as skin. The rim beside the open white gets no
// shine weight (it weighed fully), the sparkle keeps the weight the skin about it gives it, the
// highlight and the lit skin their own, down to the picture's bottom edge.
TEST(ShineSkin, NearWhiteWeighsAsTheSkinAboutIt)
{
    CountingAllocator counter;
    EngineAllocator *allocator = counter.allocator();
    constexpr int kW = 64, kH = 40, kRim = 32, kCollar = 34;
    const auto sparkle = [](int x, int y) {
        return std::abs(x - 12) <= 1 && std::abs(y - 12) <= 1;
    };
    const auto broad = [](int x, int y) { return x >= 4 && x < 24 && y >= 22 && y < 36; };
    OwnedImage picture(kW, kH, kFormatYuv444Planar);
    paintYuv(picture.image, [&](int x, int y) {
        if (sparkle(x, y))
            return YuvColour{240, 127, 129};
        if (broad(x, y))
            return YuvColour{232, 122, 138};
        return x < kRim      ? YuvColour{190, 112, 148}
               : x < kCollar ? YuvColour{224, 123, 137}
                             : YuvColour{236, 128, 129};
    });
    ShineSkin skin{};
    ASSERT_EQ(imageAllocate(allocator, &skin.colour.image, kW, kH, kFormatGrey8), kResultOk);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            greyRow(skin.colour.image, y)[x] = x < kCollar && !sparkle(x, y) ? 255 : 0;
    skin.radius = 4;
    skin.edges = PictureEdges{true, true, true, true};
    ASSERT_EQ(imageClone(allocator, &skin.colour.image, &skin.closed), kResultOk);
    ASSERT_EQ(closeWeights(allocator, &skin.closed, skin.radius, skin.edges), kResultOk);
    PixelWeights weights{};
    ASSERT_EQ(
        shineSkinWeights(allocator, picture.image, skin, {0, 0, kW, kH}, {150, 110, 150}, &weights),
        kResultOk);
    for (int y : {2, 20, kH - 1}) {
        EXPECT_EQ(pixelWeightAt(weights, 20, y), 255) << y;
        for (int x = kRim; x < kW; ++x)
            EXPECT_EQ(pixelWeightAt(weights, x, y), 0) << x << " " << y;
    }
    EXPECT_EQ(pixelWeightAt(weights, 12, 12), 255);
    for (int x = 4; x < 24; x += 3)
        EXPECT_EQ(pixelWeightAt(weights, x, 29), 255) << x;
    imageRelease(allocator, &weights.image);
    releaseShineSkin(allocator, &skin);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// The grainy face with a shiny forehead and nose tip.
YuvColour shinyFace(const SyntheticFace &face, int x, int y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    const YuvColour c = grainyFaceColour(face, x, y);
    if (c.u == 110 && c.v == 150) {
        if (u * u + (v + 72) * (v + 72) < 20 * 20 || u * u + (v - 15) * (v - 15) < 10 * 10)
            return {234, 114, 146};
    }
    return c;
}

struct HalfSizeShinyFace;

struct ShineRuns : StageRunFixture {
    int32_t runShine(OwnedImage &image, int strength, int *result = nullptr)
    {
        BeautySettings settings{};
        settings.shineStrength = strength;
        use(settings);
        int32_t status = 0;
        const int answer = run(image, &face, 1, kFeatureShineReduction, &status);
        if (result)
            *result = answer;
        return status;
    }
    // Paints `small` into `original` and `image` and takes the shine off `image` at `strength`.
    void runSmallFace(HalfSizeShinyFace &small, int strength, OwnedImage &original,
                      OwnedImage &image);
    void paintShiny(OwnedImage &image, double roll)
    {
        makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, roll, kWidth, kHeight);
        paintYuv(image.image, [&](int x, int y) { return shinyFace(face, x, y); });
    }
    SyntheticFace face;
};

// Near the face: its 200 x 200 box grown by 50.
bool nearFace(int x, int y)
{
    return std::abs(x - StageRunFixture::kWidth / 2) < 150 && std::abs(y - StageRunFixture::kHeight / 2) < 150;
}

TEST_F(ShineRuns, DarkensTheShineInEveryFormatMoreWithStrength)
{
    for (PixelFormat format : kStageRunFormats) {
        for (double roll : {0.0, 25.0}) {
            OwnedImage original(kWidth, kHeight, format);
            paintShiny(original, roll);
            int64_t previous = 0;
            for (int strength : {90, 255}) {
                OwnedImage image(kWidth, kHeight, format);
                image.copyPixelsFrom(original);
                int result = 0;
                ASSERT_EQ(runShine(image, strength, &result), kResultOk) << std::hex << format;
                EXPECT_EQ(result, kResultOk);
                EXPECT_EQ(image.image.format, format);
                const PixelChange change = compareImages(original.image, image.image, nearFace);
                EXPECT_GT(change.inside, previous) << std::hex << format << " " << roll;
                EXPECT_EQ(change.outside, 0) << std::hex << format;
                previous = change.inside;
                // Luma never rises; the shiny forehead gets darker.
                int64_t darker = 0;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        const int before = pixelAt(original.image, x, y).y, after = pixelAt(image.image, x, y).y;
                        ASSERT_LE(after, before) << x << " " << y;
                        darker += before - after;
                    }
                EXPECT_GT(darker, 0);
            }
        }
    }
}

// The face of shinyFace with small near-white sparkles on the forehead and cheeks (4 pixels
// across, centres at sparkles[k]), a highlight on the lower lip, and pale background open
// beside the face's right side, as by a turned photograph's corner.
constexpr double kSparkles[4][2] = {{-40, -75}, {40, -75}, {-30, 25}, {30, 25}};

YuvColour sparklingFace(const SyntheticFace &face, int x, int y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    if (onSyntheticFace(face, x, y)) {
        for (const auto &s : kSparkles)
            if ((u - s[0]) * (u - s[0]) + (v - s[1]) * (v - s[1]) <= 16)
                return {240, 127, 129};
        if (insidePolygon(face.points + 32, 12, x, y) && std::abs(u) < 14 && v > 68)
            return {236, 116, 160};
        if (std::abs(u) < 25 && v > 92 && v < 104)
            return {234, 114, 146};
        return shinyFace(face, x, y);
    }
    return u > 60 ? YuvColour{236, 128, 128} : shinyFace(face, x, y);
}

// Shine reduction keeps to the skin: the lips' fitted outer contour and the pale background
// beside the face keep every pixel, at full strength in every run format, the face fitted or
// not; the near-white sparkles, skin-enclosed, still get darker. The weight map blurred from the
// shiny spots dulled the lip's highlight and painted the skin's colour on the pale background;
// weighed by colour alone, the sparkles (nearly colourless) were left as they were.
TEST_F(ShineRuns, TakesTheShineOffTheSkinOnly)
{
    for (FaceKnown known : {FaceKnown::Fitted, FaceKnown::DetectedEyes})
        for (PixelFormat format : kStageRunFormats) {
            SCOPED_TRACE(testing::Message() << int(known) << " " << std::hex << format);
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
            paintYuv(original.image, [&](int x, int y) { return sparklingFace(face, x, y); });
            image.copyPixelsFrom(original);
            knowFaceAs(image, &face, known);
            ASSERT_EQ(runShine(image, 255), kResultOk);
            const PixelChange pale = compareImages(original.image, image.image, [&](int x, int y) {
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        const int bx = (x & ~1) + i, by = (y & ~1) + j;
                        double u = 0, v = 0;
                        face.toFace(bx, by, &u, &v);
                        if (onSyntheticFace(face, bx, by) || u <= 60)
                            return false;
                    }
                return true;
            });
            EXPECT_EQ(pale.inside, 0);
            if (known == FaceKnown::Fitted) {
                EXPECT_EQ(compareImages(original.image, image.image, [&](int x, int y) {
                              return insidePolygon(face.points + 32, 12, x, y);
                          }).inside,
                          0);
            }
            for (const auto &s : kSparkles) {
                const VXL_POINT c = face.imagePoint(s[0], s[1]);
                EXPECT_LT(pixelAt(image.image, c.x, c.y).y, 236) << s[0] << " " << s[1];
            }
        }
}

// Shine reduction sees one picture in every run format: a face beside a white wall, placed so
// that its skin search starts on an odd column of the eighth-scale mask or an even one, gets
// its shiny forehead darkened to the same luma in all seven formats, and the two packed 4:2:2
// layouts change what planar 4:2:2 changes. The packed layouts took the mask's column down to
// even with the pixel's, so the skin mask lay 8 pixels left of its samples: the wall's cells
// counted as skin and lifted the threshold of shine above the forehead (nothing darkened), or
// the shine spread a column wider than in the other layouts.
TEST_F(ShineRuns, EveryLayoutDarkensTheSameShine)
{
    for (int shift : {0, 10}) {
        SCOPED_TRACE(shift);
        makeSyntheticFace(&face, 1, kWidth / 2 + shift, kHeight / 2, 0, kWidth, kHeight);
        const VXL_POINT forehead = face.imagePoint(0, -72);
        int expectedLuma = -1;
        int64_t planar422Changed = -1;
        std::vector<int64_t> packedChanged;
        for (PixelFormat format : kStageRunFormats) {
            SCOPED_TRACE(testing::Message() << std::hex << format);
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            paintYuv(original.image, [&](int x, int y) {
                double u = 0, v = 0;
                face.toFace(x, y, &u, &v);
                if (!onSyntheticFace(face, x, y) && u < 0 && std::abs(v) < 120)
                    return YuvColour{250, 128, 128};
                return shinyFace(face, x, y);
            });
            image.copyPixelsFrom(original);
            ASSERT_EQ(runShine(image, 255), kResultOk);
            const int luma = pixelAt(image.image, forehead.x, forehead.y).y;
            EXPECT_LT(luma, pixelAt(original.image, forehead.x, forehead.y).y - 10);
            if (expectedLuma < 0)
                expectedLuma = luma;
            EXPECT_NEAR(luma, expectedLuma, 1);
            const int64_t changed = compareImages(original.image, image.image, nearFace).inside;
            if (format == kFormatYuv422Planar)
                planar422Changed = changed;
            if (format == kFormatYuv422Yuyv || format == kFormatYuv422Uyvy)
                packedChanged.push_back(changed);
        }
        ASSERT_GT(planar422Changed, 0);
        for (int64_t changed : packedChanged)
            EXPECT_NEAR(changed, planar422Changed, planar422Changed / 200);
    }
}

// The face of shinyFace drawn at half size (a face of 100 pixels) on flat skin, with a lit spot
// on its left cheek when asked: its model at full size, its record and points halved, every
// pixel sampled from the model.
struct HalfSizeShinyFace {
    SyntheticFace model, face;
    bool litCheek;
    static constexpr int32_t kSmallWidth = StageRunFixture::kWidth / 2;
    static constexpr int32_t kSmallHeight = StageRunFixture::kHeight / 2;
    static constexpr double kCheek[2] = {-48, 36};

    explicit HalfSizeShinyFace(bool cheek = false) : litCheek(cheek)
    {
        makeSyntheticFace(&model, 1, StageRunFixture::kWidth / 2, StageRunFixture::kHeight / 2, 0,
                          StageRunFixture::kWidth, StageRunFixture::kHeight);
        face = model;
        face.cx /= 2, face.cy /= 2;
        for (VXL_POINT &p : face.points)
            p = {p.x / 2, p.y / 2};
        face.work.points = face.points;
        for (EngineRect *r : {&face.work.box, &face.work.eye1Box, &face.work.eye2Box})
            *r = {r->x / 2, r->y / 2, r->width / 2, r->height / 2};
    }
    YuvColour colour(int x, int y) const
    {
        const double mx = 2 * x + 0.5, my = 2 * y + 0.5;
        double u = 0, v = 0;
        model.toFace(mx, my, &u, &v);
        const YuvColour c = syntheticFaceColour(model, mx, my);
        const auto within = [&](double cu, double cv, double r) {
            return (u - cu) * (u - cu) + (v - cv) * (v - cv) < r * r;
        };
        if (c.y == 170 && c.u == 110 && c.v == 150 &&
            (within(0, -72, 20) || within(0, 15, 10) ||
             (litCheek && within(kCheek[0], kCheek[1], 12))))
            return {234, 114, 146};
        return c;
    }
};

// The largest change in luma between two neighbouring pixels that both pass `flat`.
template <class Flat>
int largestStepBetween(const OwnedImage &original, const OwnedImage &image, Flat &&flat)
{
    const auto change = [&](int x, int y) {
        return pixelAt(original.image, x, y).y - pixelAt(image.image, x, y).y;
    };
    int largest = 0;
    for (int y = 0; y + 1 < original.image.height; ++y)
        for (int x = 0; x + 1 < original.image.width; ++x) {
            if (!flat(x, y))
                continue;
            if (flat(x + 1, y))
                largest = std::max(largest, std::abs(change(x + 1, y) - change(x, y)));
            if (flat(x, y + 1))
                largest = std::max(largest, std::abs(change(x, y + 1) - change(x, y)));
        }
    return largest;
}

void ShineRuns::runSmallFace(HalfSizeShinyFace &small, int strength, OwnedImage &original,
                             OwnedImage &image)
{
    paintYuv(original.image, [&](int x, int y) { return small.colour(x, y); });
    image.copyPixelsFrom(original);
    BeautySettings settings{};
    settings.shineStrength = strength;
    use(settings);
    int32_t status = 0;
    ASSERT_EQ(run(image, &small.face, 1, kFeatureShineReduction, &status), kResultOk);
    ASSERT_EQ(status, kResultOk);
}

// On a face under 128 pixels the blend started at the map's first non-zero row and column and
// stopped a block short of its last ones: the flat skin about the shiny spots darkened in
// rectangles with straight steps of several levels at their sides.
// Between neighbouring pixels of the flat skin the change now steps by at most a level at
// strength 50 and 2 at 255 (3 before), in every run format, and the shine still comes off.
TEST_F(ShineRuns, SmallFaceDarkensWithoutSteps)
{
    HalfSizeShinyFace small;
    const int32_t W = HalfSizeShinyFace::kSmallWidth, H = HalfSizeShinyFace::kSmallHeight;
    const VXL_POINT forehead = small.face.imagePoint(0, -36);
    for (PixelFormat format : kStageRunFormats)
        for (int strength : {50, 255}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << strength);
            OwnedImage original(W, H, format), image(W, H, format);
            ASSERT_NO_FATAL_FAILURE(runSmallFace(small, strength, original, image));
            EXPECT_LT(pixelAt(image.image, forehead.x, forehead.y).y,
                      pixelAt(original.image, forehead.x, forehead.y).y);
            // Flat skin: its own luma, two pixels clear of every other colour.
            const auto flatSkin = [&](int x, int y) {
                for (int v = -2; v <= 2; ++v)
                    for (int u = -2; u <= 2; ++u)
                        if (x + u < 0 || y + v < 0 || x + u >= W || y + v >= H ||
                            pixelAt(original.image, x + u, y + v).y != 170)
                            return false;
                return true;
            };
            EXPECT_LE(largestStepBetween(original, image, flatSkin), strength == 50 ? 1 : 2);
        }
}

// On a face under 128 pixels the marks of a lit spot went through the strength table before
// their one blur and each became a flat plateau with straight sides: a lone lit spot on a cheek
// darkened a rectangle about it, stepping at its sides by several levels between neighbouring
// pixels (2 at strength 255 on this face of 100 pixels). Now the change ramps from the spot down
// to nothing by a level at most between neighbours, while the spot loses its shine.
TEST_F(ShineRuns, SmallFacesLitCheekDarkensWithoutAPlateau)
{
    HalfSizeShinyFace small(true);
    const int32_t W = HalfSizeShinyFace::kSmallWidth, H = HalfSizeShinyFace::kSmallHeight;
    const VXL_POINT spot =
        small.model.imagePoint(HalfSizeShinyFace::kCheek[0], HalfSizeShinyFace::kCheek[1]);
    const VXL_POINT cheek{spot.x / 2, spot.y / 2};
    for (PixelFormat format : kStageRunFormats)
        for (int strength : {50, 255}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << strength);
            OwnedImage original(W, H, format), image(W, H, format);
            ASSERT_NO_FATAL_FAILURE(runSmallFace(small, strength, original, image));
            EXPECT_LT(pixelAt(image.image, cheek.x, cheek.y).y,
                      pixelAt(original.image, cheek.x, cheek.y).y);
            // Neighbours both on the cheek's flat skin, 12 pixels about the spot.
            const auto flatNearCheek = [&](int x, int y) {
                return std::abs(x - cheek.x) <= 12 && std::abs(y - cheek.y) <= 12 &&
                       pixelAt(original.image, x, y).y == 170;
            };
            EXPECT_LE(largestStepBetween(original, image, flatNearCheek), 1);
        }
}

// A face filling a close crop top to bottom gets the shine taken off its lower cheeks as off
// its forehead. The marks stopped at as many quarter-scale rows below the box's top as the
// picture has eighth-scale rows, so no cheek below the middle of a close crop was reduced.
TEST_F(ShineRuns, ACloseCropsLowerCheeksLoseTheirShineToo)
{
    constexpr int32_t kCropHeight = 240;
    constexpr double kCheeks[2][2] = {{-48, 42}, {48, 42}};
    makeSyntheticFace(&face, 1, kWidth / 2, kCropHeight / 2, 0, kWidth, kCropHeight);
    const auto colour = [&](int x, int y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        const YuvColour c = shinyFace(face, x, y);
        if (c.u == 110 && c.v == 150)
            for (const auto &s : kCheeks)
                if ((u - s[0]) * (u - s[0]) + (v - s[1]) * (v - s[1]) < 10 * 10)
                    return YuvColour{234, 114, 146};
        return c;
    };
    for (PixelFormat format : kStageRunFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage original(kWidth, kCropHeight, format), image(kWidth, kCropHeight, format);
        paintYuv(original.image, colour);
        image.copyPixelsFrom(original);
        ASSERT_EQ(runShine(image, 255), kResultOk);
        for (const auto &s : kCheeks) {
            const VXL_POINT c = face.imagePoint(s[0], s[1]);
            EXPECT_LT(pixelAt(image.image, c.x, c.y).y, pixelAt(original.image, c.x, c.y).y) << s[0];
        }
    }
}

// A face whose lit neck runs down to the picture's bottom edge between the wings of a white
// collar: the collar keeps every pixel two pixels clear of the neck within a level at full
// strength, in every run format, and within 4 levels where it meets the neck, while the shine
// still comes off the chin and the neck. The skin's closing counted no square past the picture's
// edge, so the collar's last rows passed for a highlight the neck enclosed; and the pale rim
// where the collar blends into the neck, coloured like lit skin, took the most darkening of all.
TEST_F(ShineRuns, KeepsOffAWhiteCollarAtThePicturesEdge)
{
    constexpr int32_t kCollarHeight = 310;  // the bottom edge 109 pixels below the face's middle
    makeSyntheticFace(&face, 1, kWidth / 2, 200, 0, kWidth, kCollarHeight);
    const auto neck = [](double u, double v) { return v > 90 && std::abs(u) < 42; };
    const auto collar = [](double u, double v) { return v >= 98 && std::abs(u) >= 42; };
    const auto colour = [&](int x, int y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        if (u * u + (v - 92) * (v - 92) < 12 * 12)
            return YuvColour{234, 114, 146};  // the chin's shine
        if (collar(u, v))
            return YuvColour{236, 128, 129};
        if (neck(u, v))
            return YuvColour{214, 113, 147};
        return shinyFace(face, x, y);
    };
    for (PixelFormat format : kStageRunFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage original(kWidth, kCollarHeight, format), image(kWidth, kCollarHeight, format);
        paintYuv(original.image, colour);
        image.copyPixelsFrom(original);
        ASSERT_EQ(runShine(image, 255), kResultOk);
        int clear = 0, rim = 0;
        for (int y = 0; y < kCollarHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                double u = 0, v = 0;
                face.toFace(x, y, &u, &v);
                if (!collar(u, v))
                    continue;
                const YuvColour a = pixelAt(original.image, x, y), b = pixelAt(image.image, x, y);
                const int moved =
                    std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)});
                (std::abs(u) >= 44 ? clear : rim) =
                    std::max(std::abs(u) >= 44 ? clear : rim, moved);
            }
        EXPECT_LE(clear, 1);
        EXPECT_LE(rim, 4);
        for (const VXL_POINT p :
             {face.imagePoint(0, 92), face.imagePoint(0, 102), face.imagePoint(30, 104)})
            EXPECT_LT(pixelAt(image.image, p.x, p.y).y, pixelAt(original.image, p.x, p.y).y)
                << p.x << " " << p.y;
    }
}

TEST_F(ShineRuns, NothingToDoWithoutEyesOrSkin)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
    paintShiny(image, 0);
    OwnedImage before(kWidth, kHeight, kFormatYuv420Planar);
    before.copyPixelsFrom(image);
    face.work.eye1Box = EngineRect{};
    int result = 0;
    EXPECT_EQ(runShine(image, 200, &result), kResultNothingToDo);
    EXPECT_EQ(result, kResultRunIncomplete);
    EXPECT_TRUE(image.samePixels(before));

    // Skin darker than the luma floor: no skin sample is marked, so nothing is changed.
    makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
    paintYuv(image.image, [&](int x, int y) {
        const YuvColour c = shinyFace(face, x, y);
        return YuvColour{15, c.u, c.v};
    });
    before.copyPixelsFrom(image);
    EXPECT_EQ(runShine(image, 200), kResultNothingToDo);
    EXPECT_TRUE(image.samePixels(before));
}

TEST_F(ShineRuns, EveryAllocationFailureLeavesTheImageUntouchedAndNoLeak)
{
    OwnedImage original(kWidth, kHeight, kFormatYuv422Yuyv);
    paintShiny(original, 0);
    expectAllocationFailuresKeepPixels(counter, original, [&](OwnedImage &image, int32_t *status) {
        int result = 0;
        *status = runShine(image, 200, &result);
        return result;
    });
}

// ---- Spectacles over the shine ----------------------------------------------------------------

// The shiny face of shinyFace with shine all over its T and on both cheeks: the forehead (a disc
// of 24 pixels), the nose's ridge (12 pixels wide, 0.13 eye distances, from between the eyes to
// the tip) and tip, and a disc of 10 pixels on either cheek below the eye.
YuvColour shinyAllOver(const SyntheticFace &face, int x, int y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    const YuvColour c = grainyFaceColour(face, x, y);
    if (c.u != 110 || c.v != 150)
        return c;
    const auto disc = [&](double cu, double cv, double r) {
        return (u - cu) * (u - cu) + (v - cv) * (v - cv) < r * r;
    };
    if (disc(0, -76, 24) || (std::abs(u) < 6 && v > -50 && v < 10) || disc(0, 15, 10) ||
        disc(-45, -12, 10) || disc(45, -12, 10))
        return {226, 116, 144};
    return c;
}

// Shine reduction leaves spectacle frames as they are: light (white, silver) and dark rims one to
// four pixels wide (0.01 to 0.04 eye distances) over the skin and across the shine of the nose
// and cheeks keep every rim and bridge pixel within a level at full strength, in every run format, as
// painted and back from a JPEG file; the shine away from the frames (6 pixels and more) is taken
// off within 5 % of what it is on the same face without them. Light frames passed for highlights
// the skin encloses and were darkened and tinted toward the skin by up to 60 levels.
TEST_F(ShineRuns, LeavesSpectacleFramesAlone)
{
    makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
    const struct {
        Spectacles frames;
        bool saved;
    } cases[] = {
        {{1, {245, 128, 128}}, false}, {{3, {40, 128, 130}}, false}, {{2, {245, 128, 128}}, true},
        {{4, {200, 127, 129}}, true},
    };
    // The shining skin at least 6 pixels from any frame pixel, the same for every run format.
    const auto awayFromFrames = [&](const Spectacles &frames) {
        std::vector<bool> away(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const YuvColour p = shinyAllOver(face, x, y);
                if (p.y != 226 || p.u != 116)
                    continue;
                bool near = false;
                for (int j = -6; j <= 6 && !near; j += 2)
                    for (int i = -6; i <= 6 && !near; i += 2)
                        near = frames.onFrame(face, x + i, y + j);
                away[size_t(y) * kWidth + x] = !near;
            }
        return away;
    };
    // The mean luma the shine there loses.
    const auto shineTaken = [&](const OwnedImage &before, const OwnedImage &after, const std::vector<bool> &away) {
        int64_t taken = 0, count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (away[size_t(y) * kWidth + x])
                    taken += pixelAt(before.image, x, y).y - pixelAt(after.image, x, y).y, ++count;
        return double(taken) / std::max<int64_t>(count, 1);
    };
    size_t combination = 0;
    for (const auto &c : cases) {
        const std::vector<bool> away = awayFromFrames(c.frames);
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " rims " << c.frames.width
                                            << " luma " << c.frames.colour.y << " saved " << c.saved);
            OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
            paintAsPaintedOrSaved(original.image, [&](int x, int y) { return c.frames.paint(face, x, y, shinyAllOver); },
                                  c.saved);
            image.copyPixelsFrom(original);
            ASSERT_EQ(runShine(image, 255), kResultOk);
            int64_t framePixels = 0, moved = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    if (!c.frames.overSkin(face, x, y) || c.frames.byTheTemples(face, x, y))
                        continue;
                    const YuvColour a = pixelAt(original.image, x, y), b = pixelAt(image.image, x, y);
                    ++framePixels;
                    moved += std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)}) > 1;
                }
            EXPECT_GT(framePixels, 200);
            EXPECT_EQ(moved, 0);

            OwnedImage bare(kWidth, kHeight, format), bareAfter(kWidth, kHeight, format);
            paintAsPaintedOrSaved(bare.image, [&](int x, int y) { return shinyAllOver(face, x, y); }, c.saved);
            bareAfter.copyPixelsFrom(bare);
            ASSERT_EQ(runShine(bareAfter, 255), kResultOk);
            const double withFrames = shineTaken(original, image, away);
            const double without = shineTaken(bare, bareAfter, away);
            EXPECT_GT(without, 10);
            EXPECT_GT(withFrames, 0.95 * without);
        }
    }
}

// Lines of bare skin about the eyes as long as a frame's rims (a lid's fold, an eye bag's edge,
// wrinkles), shining or dark, hold no spectacles: the stage takes their shine off as it does
// without them, the same in every run format as painted and back from a JPEG file.
TEST_F(ShineRuns, LinesOfBareSkinAreNoSpectacles)
{
    makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, 0, kWidth, kHeight);
    const struct {
        SkinLines lines;
        bool saved;
    } cases[] = {
        {{2, {240, 118, 142}}, false}, {{3, {240, 118, 142}}, true}, {{2, {150, 114, 150}}, false},
        {{4, {232, 116, 144}}, true},
    };
    size_t combination = 0;
    for (const auto &c : cases)
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " lines " << c.lines.width
                                            << " luma " << c.lines.colour.y << " saved " << c.saved);
            OwnedImage image(kWidth, kHeight, format), original(kWidth, kHeight, format);
            const auto colourAt = [&](int x, int y) { return c.lines.paint(face, x, y, shinyAllOver); };
            paintAsPaintedOrSaved(image.image, colourAt, c.saved);
            original.copyPixelsFrom(image);
            SpectacleFrame frame{};
            findSpectacleFrame(image.image, face.points, &frame);
            EXPECT_EQ(frame.found, 0) << frame.confidence;
            ASSERT_EQ(runShine(image, 255), kResultOk);
            int64_t darker = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    if (c.lines.onLine(face, x, y))
                        darker += pixelAt(original.image, x, y).y - pixelAt(image.image, x, y).y;
            if (c.lines.colour.y > 200) {
                EXPECT_GT(darker, 0);
            }
        }
}

// ---- Faces side by side ----------------------------------------------------------------------

// Two faces of a group photograph, a lighter and a darker one, side by side in the picture of
// the stage runs (their areas overlap): each a synthetic face of its own skin, with a grain of
// +-grain levels, shiny on the forehead and the nose tip where it has a shine colour (luma 0:
// none) and, given `cheekShine`, on the cheek toward the other face. painted(x, y) draws the
// face whose centre is nearer across, or the lighter face where it lies in front.
struct GroupSkin {
    YuvColour skin, shine;
    int grain;
};

struct FacePair {
    SyntheticFace faces[2];
    GroupSkin skins[2];
    bool lighterInFront = false;  // faces[0] lighter, drawn over its neighbour
    double cheekShine = 0;        // radius of faces[0]'s cheek shine, 0: none

    FacePair(double leftX, double rightX, const GroupSkin &left, const GroupSkin &right)
        : skins{left, right}
    {
        makeSyntheticFace(&faces[0], 1, leftX, StageRunFixture::kHeight / 2, 0,
                          StageRunFixture::kWidth, StageRunFixture::kHeight);
        makeSyntheticFace(&faces[1], 2, rightX, StageRunFixture::kHeight / 2, 0,
                          StageRunFixture::kWidth, StageRunFixture::kHeight);
    }
    int faceAt(int x, int y) const
    {
        if (lighterInFront && onSyntheticFace(faces[0], x, y))
            return 0;
        return std::abs(x - faces[0].cx) <= std::abs(x - faces[1].cx) ? 0 : 1;
    }
    YuvColour painted(int x, int y) const
    {
        const int k = faceAt(x, y);
        const SyntheticFace &f = faces[k];
        const YuvColour c = syntheticFaceColour(f, x, y);
        if (c.y != 170 || c.u != 110 || c.v != 150)
            return c;
        double u = 0, v = 0;
        f.toFace(x, y, &u, &v);
        const auto disc = [&](double cu, double cv, double r) {
            return (u - cu) * (u - cu) + (v - cv) * (v - cv) < r * r;
        };
        if (skins[k].shine.y > 0 && (disc(0, -72, 20) || disc(0, 15, 10) ||
                                     (k == 0 && cheekShine > 0 && disc(58, 10, cheekShine))))
            return skins[k].shine;
        YuvColour s = skins[k].skin;
        if (skins[k].grain > 0) {
            const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
            s.y += int((h >> 7) % unsigned(2 * skins[k].grain + 1)) - skins[k].grain;
        }
        return s;
    }
};

constexpr GroupSkin kLighterSkin{{190, 110, 150}, {240, 118, 140}, 8};
constexpr GroupSkin kDarkerSkin{{110, 114, 146}, {180, 118, 140}, 8};

// What the stage did to one face's pixels: the summed change (Y, Cb and Cr) of its ordinary skin
// and the mean luma its shine lost.
struct FaceChange {
    int64_t ordinary = 0;
    double shineTaken = 0;
};

FaceChange changeOfFace(const FacePair &pair, int k, const OwnedImage &before,
                        const OwnedImage &after)
{
    FaceChange change;
    int64_t taken = 0, shine = 0;
    const GroupSkin &s = pair.skins[k];
    for (int y = 0; y < before.image.height; ++y)
        for (int x = 0; x < before.image.width; ++x) {
            if (pair.faceAt(x, y) != k || !onSyntheticFace(pair.faces[k], x, y))
                continue;
            const YuvColour c = pair.painted(x, y), a = pixelAt(before.image, x, y),
                            b = pixelAt(after.image, x, y);
            if (c.u == s.skin.u && c.v == s.skin.v && std::abs(c.y - s.skin.y) <= s.grain)
                change.ordinary += std::abs(a.y - b.y) + std::abs(a.u - b.u) + std::abs(a.v - b.v);
            else if (s.shine.y > 0 && c.y == s.shine.y && c.u == s.shine.u)
                taken += a.y - b.y, ++shine;
        }
    change.shineTaken = double(taken) / std::max<int64_t>(shine, 1);
    return change;
}

// Faces of darker and lighter skin side by side, their areas overlapping, each listed first or
// second, the darker one shiny or not: each face's ordinary skin changes as much as when the
// stage runs on it alone (within 5 %) and its shine loses as much (within a level). Their
// overlapping areas were merged and the whole judged by one face's skin level and curves: the
// lighter face's ordinary skin, judged by the darker face's, changed by nearly twice as much and
// its shine lost five times the luma, or the darker face's shine, judged by the lighter face's,
// lost half its darkening.
TEST_F(ShineRuns, EachFaceOfAPairIsJudgedByItsOwnSkin)
{
    size_t combination = 0;
    for (const bool lighterFirst : {true, false})
        for (const bool darkerShiny : {true, false}) {
            GroupSkin darker = kDarkerSkin;
            if (!darkerShiny)
                darker.shine = {0, 0, 0};
            const FacePair pair(200, 440, lighterFirst ? kLighterSkin : darker,
                                lighterFirst ? darker : kLighterSkin);
            for (PixelFormat format : formatsOfCombination(combination++)) {
                SCOPED_TRACE(testing::Message()
                             << std::hex << format << std::dec << " lighter first " << lighterFirst
                             << " darker shiny " << darkerShiny);
                OwnedImage original(kWidth, kHeight, format);
                paintYuv(original.image, [&](int x, int y) { return pair.painted(x, y); });
                BeautySettings settings{};
                settings.shineStrength = 255;
                use(settings);
                // Listed: both faces (-1), or face k alone.
                const auto runOn = [&](int listed, OwnedImage &image) {
                    image.copyPixelsFrom(original);
                    SyntheticFace faces[2] = {pair.faces[0], pair.faces[1]};
                    int32_t status = 0;
                    ASSERT_EQ(run(image, listed < 0 ? faces : &faces[listed], listed < 0 ? 2 : 1,
                                  kFeatureShineReduction, &status),
                              kResultOk);
                    ASSERT_EQ(status, kResultOk);
                };
                OwnedImage both(kWidth, kHeight, format);
                ASSERT_NO_FATAL_FAILURE(runOn(-1, both));
                for (int k = 0; k < 2; ++k) {
                    SCOPED_TRACE(k);
                    OwnedImage alone(kWidth, kHeight, format);
                    ASSERT_NO_FATAL_FAILURE(runOn(k, alone));
                    const FaceChange inPair = changeOfFace(pair, k, original, both);
                    const FaceChange own = changeOfFace(pair, k, original, alone);
                    EXPECT_LE(inPair.ordinary, own.ordinary * 21 / 20 + 50);
                    EXPECT_GE(inPair.ordinary, own.ordinary * 19 / 20 - 50);
                    EXPECT_NEAR(inPair.shineTaken, own.shineTaken, 1.0);
                    if (pair.skins[k].shine.y > 0) {
                        EXPECT_GT(own.shineTaken, 5);
                    }
                }
            }
        }
}

// A lighter face in front of a darker one, its cheek reaching past the middle between them and
// shiny near it: the cheek's flat skin, judged by the lighter face near it and by the darker face
// past the middle, changes by at most a level between neighbouring pixels at full strength, in
// every run format: the judgement fades from one face to the other and leaves no seam.
TEST_F(ShineRuns, NoSeamWhereTwoFacesJudgementsMeet)
{
    GroupSkin lighter = kLighterSkin, darker = kDarkerSkin;
    lighter.grain = darker.grain = 0;
    FacePair pair(230, 390, lighter, darker);
    pair.lighterInFront = true;
    pair.cheekShine = 12;
    for (PixelFormat format : kStageRunFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage original(kWidth, kHeight, format), image(kWidth, kHeight, format);
        paintYuv(original.image, [&](int x, int y) { return pair.painted(x, y); });
        image.copyPixelsFrom(original);
        BeautySettings settings{};
        settings.shineStrength = 255;
        use(settings);
        SyntheticFace faces[2] = {pair.faces[0], pair.faces[1]};
        int32_t status = 0;
        ASSERT_EQ(run(image, faces, 2, kFeatureShineReduction, &status), kResultOk);
        ASSERT_EQ(status, kResultOk);
        // The lighter cheek's flat skin beside its shine (y 232 to 260) two pixels clear of every
        // other colour, x 302 to 315 about the middle (310), where the two faces share the
        // judgement.
        const auto flatCheek = [&](int x, int y) {
            if (x < 302 || x > 315 || y < 232 || y > 260)
                return false;
            for (int v = -2; v <= 2; ++v)
                for (int u = -2; u <= 2; ++u)
                    if (pixelAt(original.image, x + u, y + v).y != lighter.skin.y)
                        return false;
            return true;
        };
        EXPECT_GT(pixelAt(original.image, 310, 240).y - pixelAt(image.image, 310, 240).y, 2);
        EXPECT_LE(largestStepBetween(original, image, flatCheek), 1);
    }
}

}  // namespace
