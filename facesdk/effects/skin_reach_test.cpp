#include "facesdk/effects/skin_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/effects/skin_tone.h"
#include "facesdk/effects/testing/skin_face.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/effects/testing/through_jpeg.h"

namespace {

// ---- The reach of a face's weights ----------------------------------------------------------

constexpr int32_t kSide = 200;

// A face boxed at (50, 50, 100, 100) as the detector boxes it, or `scale` times that (box and
// picture): its eyes' middle at (100, 78), eye distance 45, its seeds within 35 pixels of
// (100, 100).
struct BoxedFace {
    FacePlace place{};
    FaceSkinColour skin{170, 110, 150, 100, 78, 45};
    explicit BoxedFace(int32_t scale = 1)
    {
        FaceListEntry entry{};
        entry.inUse = 1;
        entry.face.box = {50 * scale, 50 * scale, 100 * scale, 100 * scale};
        skin.cx *= scale, skin.cy *= scale, skin.eyeDistance *= scale;
        EXPECT_TRUE(
            boxPlacedFaceRegion(entry, FaceRegionScales{1024, 1024, 1024, 1024}, &place.region));
    }
};

// Weights of a face's skin, a disc of 40 pixels about (100, 100) (`scale` times both), parted
// from skin-coloured background beyond it by a ring `width` pixels wide of weight `ring`
// (`bridge` pixels of which, right of the disc, weigh 255).
void paintRingedDisc(PixelWeights *w, int32_t ring, int32_t bridge, int32_t scale = 1,
                     int32_t width = 10)
{
    const int32_t side = kSide * scale, c = 100 * scale, disc = 40 * scale;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const double r = std::hypot(x - c, y - c);
            const bool inRing =
                r >= disc && r < disc + width && !(x > c && std::abs(y - c) < bridge / 2.0);
            w->image.planes[0].pixels[size_t(y) * w->image.planes[0].stride + x] =
                uint8_t(inRing ? ring : 255);
        }
}

// The skin within the disc keeps its weight; background behind a ring of no skin, or of
// skin too faint to pass, keeps nothing, even where a bridge of skin a pixel or two wide crosses
// the ring; background behind shaded skin (a ring weighing 160) is skin reached and keeps all;
// behind a ring of half-skin part of it, the same all over.
TEST(SkinReach, KeepsTheSkinTheSeedsReach)
{
    const struct {
        const char *name;
        int32_t ring, bridge, background;
    } cases[] = {
        {"no skin", 0, 0, 0},
        {"too faint", 40, 0, 0},
        {"no skin, a bridge a pixel wide", 0, 1, 0},
        {"no skin, a bridge two pixels wide", 0, 2, 0},
        {"shaded skin", 160, 0, 255},
        {"half skin", 88, 0, 128},
    };
    CountingAllocator counter;
    BoxedFace face;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PixelWeights w{};
        ASSERT_EQ(imageAllocate(counter.allocator(), &w.image, kSide, kSide, kFormatGrey8),
                  kResultOk);
        paintRingedDisc(&w, c.ring, c.bridge);
        ASSERT_EQ(keepToTheReachedSkin(counter.allocator(), EngineImage{}, &face.skin, &face.place, 1, &w),
                  kResultOk);
        for (int32_t y = 0; y < kSide; y += 3)
            for (int32_t x = 0; x < kSide; x += 3) {
                const double r = std::hypot(x - 100, y - 100);
                const bool background = r >= 54 && faceRegionWeight(face.place.region, x, y) == 255;
                if (r < 36 || background) {
                    ASSERT_NEAR(pixelWeightAt(w, x, y), r < 36 ? 255 : c.background, r < 36 ? 0 : 2)
                        << x << "," << y;
                }
            }
        imageRelease(counter.allocator(), &w.image);
    }
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// On a face four times the size (cells of four pixels), a ring of no skin three or four pixels
// wide, no wider than a cell: grey, it parts the skin-coloured background beyond it wholly, as a
// ring ten pixels wide does (behind the narrow ones the background kept nearly all its
// weight); a shadow of the skin's own colour, too dark to weigh anything, parts no more than
// before, as the shadow under a jaw must not part the neck. The skin within keeps all its
// weight.
TEST(SkinReach, NarrowBandsOfOtherColoursPartALargeFace)
{
    constexpr int32_t kScale = 4, kLarge = kSide * kScale;
    const struct {
        const char *name;
        YuvColour ring;
        int32_t width;
        int32_t leastKept, mostKept;  // the background's mean weight, 1/100 level
    } cases[] = {
        {"grey, 3 pixels", {90, 128, 128}, 3, 0, 10},
        {"grey, 4 pixels", {90, 128, 128}, 4, 0, 10},
        {"grey, 10 pixels", {90, 128, 128}, 10, 0, 10},
        {"shadow, 3 pixels", {40, 124, 133}, 3, 25000, 25500},
        {"shadow, 4 pixels", {40, 124, 133}, 4, 25000, 25500},
    };
    CountingAllocator counter;
    BoxedFace face(kScale);
    OwnedImage picture(kLarge, kLarge, kFormatYuv444Planar);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto inRing = [&](int32_t x, int32_t y) {
            const double r = std::hypot(x - 400, y - 400);
            return r >= 160 && r < 160 + c.width;
        };
        paintYuv(picture.image, [&](int x, int y) {
            return inRing(x, y) ? c.ring : YuvColour{170, 110, 150};
        });
        PixelWeights w{};
        ASSERT_EQ(imageAllocate(counter.allocator(), &w.image, kLarge, kLarge, kFormatGrey8),
                  kResultOk);
        paintRingedDisc(&w, 0, 0, kScale, c.width);
        ASSERT_EQ(keepToTheReachedSkin(counter.allocator(), picture.image, &face.skin,
                                       &face.place, 1, &w),
                  kResultOk);
        int64_t skinLost = 0, skinSamples = 0, backgroundKept = 0, backgroundSamples = 0;
        for (int32_t y = 0; y < kLarge; y += 2)
            for (int32_t x = 0; x < kLarge; x += 2) {
                const double r = std::hypot(x - 400, y - 400);
                if (r < 150)
                    skinLost += 255 - pixelWeightAt(w, x, y), ++skinSamples;
                else if (r >= 160 + c.width + 8 &&
                         faceRegionWeight(face.place.region, x, y) == 255)
                    backgroundKept += pixelWeightAt(w, x, y), ++backgroundSamples;
            }
        EXPECT_LE(skinLost * 100 / skinSamples, 1);
        EXPECT_GE(backgroundKept * 100 / backgroundSamples, c.leastKept);
        EXPECT_LE(backgroundKept * 100 / backgroundSamples, c.mostKept);
        imageRelease(counter.allocator(), &w.image);
    }
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// Across a band of half-skin below the face the kept share fades over pixels between,
// falling without rising again: it does not cut.
TEST(SkinReach, FadesAcrossABand)
{
    CountingAllocator counter;
    BoxedFace face;
    PixelWeights w{};
    ASSERT_EQ(imageAllocate(counter.allocator(), &w.image, kSide, kSide, kFormatGrey8), kResultOk);
    const auto inBand = [](int32_t y) { return y >= 150 && y < 160; };
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            w.image.planes[0].pixels[size_t(y) * w.image.planes[0].stride + x] =
                uint8_t(inBand(y) ? 100 : 255);
    ASSERT_EQ(keepToTheReachedSkin(counter.allocator(), EngineImage{}, &face.skin, &face.place, 1, &w), kResultOk);
    int32_t last = 255, between = 0;
    for (int32_t y = 100; y < kSide; ++y) {
        const int32_t kept = pixelWeightAt(w, 100, y) * 255 / (inBand(y) ? 100 : 255);
        EXPECT_LE(kept, last + 1) << y;
        between += kept > 170 && kept < 250;
        last = kept;
    }
    EXPECT_NEAR(last, 166, 2);  // a reach of 100 keeps 0.65
    EXPECT_GE(between, 3);
    imageRelease(counter.allocator(), &w.image);
}

TEST(SkinReach, OutOfMemoryLeavesTheWeights)
{
    CountingAllocator counter;
    BoxedFace face;
    PixelWeights w{};
    ASSERT_EQ(imageAllocate(counter.allocator(), &w.image, kSide, kSide, kFormatGrey8), kResultOk);
    paintRingedDisc(&w, 0, 0);
    counter.failAt = counter.allocations + 1;
    EXPECT_EQ(keepToTheReachedSkin(counter.allocator(), EngineImage{}, &face.skin, &face.place, 1, &w),
              kResultNoMemory);
    counter.failAt = 0;
    EXPECT_EQ(pixelWeightAt(w, 190, 100), 255);
    imageRelease(counter.allocator(), &w.image);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// ---- The skin stages ------------------------------------------------------------------------

// The synthetic face with red blotches on its cheeks (for the softening to find) and a patch of
// its own blotchy cheek above its forehead, within its region: rows 100..119, columns 260..379,
// 10 pixels and more above the face's outline. Between them, over columns 240..399 from row 80
// down to the outline, `gap` (the patch joined to the forehead: the face's skin).
struct PatchAboveTheForehead {
    const SyntheticFace &face;
    YuvColour gap;
    bool joined;

    static bool inPatch(int32_t x, int32_t y) { return x >= 260 && x < 380 && y >= 100 && y < 120; }
    YuvColour cheek(int32_t x, int32_t y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        constexpr double kSpots[][2] = {{-50, 15}, {55, 20}};
        for (const auto &spot : kSpots)
            if ((u - spot[0]) * (u - spot[0]) + (v - spot[1]) * (v - spot[1]) < 16)
                return {160, 108, 178};
        return grainyFaceColour(face, x, y);
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (inPatch(x, y))
            return cheek(250 + (x - 260) % 40, 250 + (y - 100) % 40);
        if (x >= 240 && x < 400 && y >= 80 && !onSyntheticFace(face, x, y) && y < 240)
            return joined && x >= 260 && x < 380 && y >= 120
                       ? cheek(250 + (x - 260) % 40, 250 + (y - 100) % 40)
                       : gap;
        return cheek(x, y);
    }
};

// Runs of one skin stage (softening, or skin tone of the mode and variant that change most).
struct SkinStageRuns : StageRunFixture {
    // Skin tone at 255 of a tint far from skin (Cb up, Cr down), whose change follows the
    // pixel's weight closely: see toneWeightAt.
    void useFarTint()
    {
        BeautySettings settings{};
        settings.skinToneStrength = 255;
        settings.skinToneMode = 5;
        settings.skinToneColour = 33 | (152 << 8) | (255 << 16);
        settings.skinToneVariant = 1;
        use(settings);
    }
    // Under useFarTint, the weight of each pixel of a run: weigh(before, image, x, y) gives the
    // change of pixel (x, y) from `before` over the whole tint's, 0..255.
    auto toneWeigher() const
    {
        struct Curves {
            uint8_t y[256], cb[256], cr[256];
        } c;
        buildSkinToneCurves(5, 255, 0, 0, inner->settings.skinTone.cb, inner->settings.skinTone.cr,
                            c.y, c.cb, c.cr);
        return [c](const OwnedImage &before, const OwnedImage &image, int32_t x, int32_t y) {
            const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
            const int32_t whole = std::abs(c.cb[a.u] - a.u) + std::abs(c.cr[a.v] - a.v);
            return (std::abs(b.u - a.u) + std::abs(b.v - a.v)) * 255 / std::max(whole, 1);
        };
    }
    void useSkinStage(uint32_t bit, int32_t strength)
    {
        BeautySettings settings{};
        settings.softeningStrength = bit == kFeatureSkinSoftening ? strength : 0;
        settings.skinToneStrength = bit == kFeatureSkinTone ? strength : 0;
        settings.skinToneMode = 3;
        settings.skinToneVariant = 1;
        use(settings);
    }
    // Paints `image` (and `before`) with `paint`, fits the face on it and runs the stage with
    // the settings in use.
    template <class Paint>
    void runPainted(uint32_t bit, const SyntheticFace &model, const Paint &paint, OwnedImage &image,
                    OwnedImage &before)
    {
        paintYuv(image.image, [&](int x, int y) { return paint(x, y); });
        before.copyPixelsFrom(image);
        SyntheticFace face = model;
        knowFaceAs(image, &face, FaceKnown::Fitted);
        int32_t status = 0;
        EXPECT_EQ(run(image, &face, 1, bit, &status), kResultOk);
        EXPECT_EQ(status, kResultOk);
    }
    // Runs skin tone on the picture `paint` paints, as painted or (saved) back from a JPEG file.
    template <class Paint>
    void runToned(const SyntheticFace &model, const Paint &paint, bool saved, OwnedImage &image,
                  OwnedImage &before);
    // Runs the stage at the strength on the picture `paint` paints, the face fitted; calls
    // changed(x, y) for each pixel the run changed (by `least` levels or more in a channel).
    template <class Paint, class Changed>
    void runOnFittedFace(uint32_t bit, int32_t strength, PixelFormat format,
                         const SyntheticFace &model, Paint &&paint, Changed &&changed,
                         int32_t least = 1)
    {
        useSkinStage(bit, strength);
        OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
        runPainted(bit, model, paint, image, before);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                if (std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)}) >=
                    least)
                    changed(x, y);
            }
    }
};

struct ReachedSkinRuns : SkinStageRuns {
    // Runs the stage at the strength on the face with the patch; answers the patch's change and
    // the rest's.
    PixelChange runWithPatch(uint32_t bit, int32_t strength, FaceKnown known, PixelFormat format,
                             YuvColour gap, bool joined)
    {
        useSkinStage(bit, strength);
        SyntheticFace face;
        makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
        const PatchAboveTheForehead paint{face, gap, joined};
        OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
        paintYuv(image.image, [&](int x, int y) { return paint(x, y); });
        before.copyPixelsFrom(image);
        knowFaceAs(image, &face, known);
        if (known != FaceKnown::BoxOnly)
            face.work.box = {160, 80, 320, 320};  // the work region takes the patch in
        int32_t status = 0;
        EXPECT_EQ(run(image, &face, 1, bit, &status), kResultOk);
        EXPECT_EQ(status, kResultOk);
        return compareImages(before.image, image.image, PatchAboveTheForehead::inPatch);
    }
};

// Skin-coloured background or hair inside a face's region, parted from the face's skin by a
// band of another colour, is no skin of the face: softening and skin tone, at strength 50 and
// 255, in every run format, the face fitted or not, leave the patch above the forehead as it is
// while the face changes; the same patch joined to the forehead is skin and changes. The patch
// has the face's own skin colour and lies within its region: both stages changed it. (A
// sanitizer tree runs each combination in one format, formatsOfCombination.)
TEST_F(ReachedSkinRuns, SkinColouredPatchPartedFromTheFaceIsLeftAlone)
{
    const struct {
        const char *name;
        YuvColour gap;
        bool joined;
    } gaps[] = {
        {"grey background", {90, 128, 128}, false},
        {"dark brown hair", {42, 122, 136}, false},
        {"joined to the forehead", {90, 128, 128}, true},
    };
    size_t combination = 0;
    for (uint32_t bit : {kFeatureSkinSoftening, kFeatureSkinTone})
        for (FaceKnown known : {FaceKnown::Fitted, FaceKnown::DetectedEyes, FaceKnown::BoxOnly})
            for (const auto &gap : gaps)
                for (int32_t strength : {50, 255})
                    for (PixelFormat format : formatsOfCombination(combination++)) {
                        SCOPED_TRACE(testing::Message()
                                     << std::hex << bit << " " << format << std::dec << " known "
                                     << int(known) << " " << gap.name << " " << strength);
                        const PixelChange change =
                            runWithPatch(bit, strength, known, format, gap.gap, gap.joined);
                        // (The softening keeps to the face's core; of the joined patch it finds
                        // a blotch or two, or none.)
                        if (!gap.joined) {
                            EXPECT_EQ(change.inside, 0);
                        } else if (bit == kFeatureSkinTone) {
                            EXPECT_GT(change.inside, 1000);
                        }
                        EXPECT_GT(change.outside, bit == kFeatureSkinTone ? 1000 : 100);
                    }
}

// The synthetic face with ears (a rim of shaded skin in each) and a neck with two folds, and
// stripes of the skin's colour and a shade of it touching the face: blinds beside a cheek, the
// thin lines of a height chart beside the other, or a striped wall over the crown. The stripes
// lie within the face's region and nothing but their repeats parts them from the skin.
struct StripesBesideTheFace {
    const SyntheticFace &face;
    EngineRect area;             // the stripes, where the face and ears leave them
    int32_t period, shadeWidth;  // pixels
    bool downward;               // stripes down the columns, not along the rows

    static constexpr YuvColour kShade{140, 114, 146};
    bool inStripes(int32_t x, int32_t y) const
    {
        return x >= area.x && x < area.x + area.width && y >= area.y &&
               y < area.y + area.height && !onSyntheticFace(face, x, y) && !onEar(x, y);
    }
    // How far out on an ear, 1 at its edge.
    static double earRadius(int32_t x, int32_t y)
    {
        return std::hypot((x - (x < 320 ? 222 : 418)) / 16.0, (y - 225) / 32.0);
    }
    static bool onEar(int32_t x, int32_t y) { return earRadius(x, y) < 1; }
    static bool onNeck(int32_t x, int32_t y) { return x >= 280 && x < 360 && y >= 320; }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (inStripes(x, y))
            return (downward ? x : y) % period < shadeWidth ? kShade : grainySkin(x, y);
        if (onEar(x, y)) {
            const double r = earRadius(x, y);
            return r > 0.6 && r < 0.75 ? kShade : grainySkin(x, y);
        }
        if (onNeck(x, y) && !onSyntheticFace(face, x, y))
            return std::abs(y - 380) < 2 || std::abs(y - 410) < 2 ? kShade : grainySkin(x, y);
        return grainyFaceColour(face, x, y);
    }
};

struct StripeRuns : SkinStageRuns {
    // Pixels changed by a run of the stage on the fitted face beside stripes: of the stripes
    // (those more than the fade of the kept skin, 8 pixels, from the face and its ears apart),
    // of the ears and the neck below the jaw, of the rest.
    struct Change {
        int64_t stripes = 0, stripesApart = 0, earsAndNeck = 0, rest = 0;
    };
    Change runBesideStripes(uint32_t bit, int32_t strength, PixelFormat format,
                            const StripesBesideTheFace &paint)
    {
        Change change;
        runOnFittedFace(bit, strength, format, paint.face, paint, [&](int32_t x, int32_t y) {
            if (paint.inStripes(x, y)) {
                ++change.stripes;
                change.stripesApart += !onSyntheticFace(paint.face, x, y, -8) &&
                                       StripesBesideTheFace::earRadius(x, y) > 1.5;
            } else if (StripesBesideTheFace::onEar(x, y) ||
                       (StripesBesideTheFace::onNeck(x, y) && y > 360)) {
                ++change.earsAndNeck;
            } else {
                ++change.rest;
            }
        });
        return change;
    }
};

// Stripes of the skin's own colour and a shade of it, touching the face with no band between,
// are no skin: skin tone and softening, at 50 and 255 in every run format, leave them but for
// the fade beside the outline and beside the brows (where the made head is narrower than the
// face's middle, which never counts as stripes): at most 1,300 pixels change, 400 beyond 8
// pixels of the outline; the face, its ears with their rims and its neck with its folds change
// as they do beside grey. Without their repeats counted, the tone changed 4,000 to 19,600 pixels
// of the stripes (2,500 to 4,700 beyond the fade) and the softening 1,700 to 5,100 (1,000 to
// 4,700).
TEST_F(StripeRuns, StripesTouchingTheSkinAreLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    const struct {
        const char *name;
        EngineRect area;
        int32_t period, shadeWidth;
        bool downward;
    } cases[] = {
        {"blinds", {400, 140, 120, 200}, 12, 4, false},
        {"a height chart", {120, 140, 120, 200}, 8, 2, false},
        {"a striped wall over the crown", {220, 0, 200, 136}, 10, 3, true},
    };
    size_t combination = 0;
    for (uint32_t bit : {kFeatureSkinTone, kFeatureSkinSoftening})
        for (int32_t strength : {50, 255})
            for (PixelFormat format : formatsOfCombination(combination++)) {
                SCOPED_TRACE(testing::Message() << std::hex << bit << " " << format << std::dec
                                                << " " << strength);
                const Change grey =
                    runBesideStripes(bit, strength, format, {face, {0, 0, 0, 0}, 1, 0, false});
                for (const auto &c : cases) {
                    SCOPED_TRACE(c.name);
                    const Change change = runBesideStripes(
                        bit, strength, format, {face, c.area, c.period, c.shadeWidth, c.downward});
                    EXPECT_LE(change.stripesApart, 400);
                    EXPECT_LE(change.stripes, 1300);
                    EXPECT_GE(change.earsAndNeck * 100, grey.earsAndNeck * 97);
                    EXPECT_GE(change.rest * 100, grey.rest * 97);
                }
            }
}

// The synthetic face with a bald scalp over it (its own grainy skin, up to 1.9 eye distances
// above the eye line), before a wall above the shoulders that touches the scalp; or with blond
// hair over the scalp from an eye distance above the eye line, strands down the columns two
// pixels wide and more, lighter and darker at random. The wall's beige and the strands' yellows
// weigh as skin, 0.38 to 0.45 of it: their hue strays toward yellow by half the skin's chroma.
// A lit scalp brightens and yellows smoothly from the forehead up to the crown (see litScalp).
struct CrownOfTheHead {
    const SyntheticFace &face;
    YuvColour wall;
    bool blond;
    bool lit;

    static constexpr YuvColour kLightStrand{180, 96, 147}, kDarkStrand{172, 95, 147};
    // The crown's lowest row, an eye distance above the eye line: the blond hair's hairline.
    static constexpr int32_t kCrown = 110;
    // How far out on the scalp, 1 at its edge; `grown` pixels further out.
    static double scalpRadius(int32_t x, int32_t y, double grown = 0)
    {
        return std::hypot((x - 320) / (95 + grown), (y - 170) / (140 + grown));
    }
    bool offTheFace(int32_t x, int32_t y) const { return !onSyntheticFace(face, x, y); }
    bool onHair(int32_t x, int32_t y) const
    {
        return blond && scalpRadius(x, y) < 1 && offTheFace(x, y) && y < kCrown;
    }
    bool onWall(int32_t x, int32_t y) const
    {
        return y < 260 && scalpRadius(x, y) >= 1 && offTheFace(x, y);
    }
    // Wall or hair of the crown, an eye distance and more above the eye line, more than the
    // fade of the kept skin, 8 pixels, from the skin.
    bool apart(int32_t x, int32_t y) const
    {
        if (y >= kCrown)
            return false;
        return onHair(x, y) ? y < kCrown - 8 : onWall(x, y) && scalpRadius(x, y, 8) >= 1;
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (onHair(x, y))
            return (unsigned(x / 2) * 2654435761u) >> 31 ? kLightStrand : kDarkStrand;
        if (onWall(x, y))
            return wall;
        if (!offTheFace(x, y) || scalpRadius(x, y) >= 1)
            return grainyFaceColour(face, x, y);
        return lit ? litScalp(x, y) : grainySkin(x, y);
    }
    // The scalp lit from above: from the skin's colour at the forehead a smooth gradient up to
    // the crown's middle, 42 levels brighter there with its hue toward yellow (by 0.45 of the
    // skin's chroma: the skin weight takes it as 0.6 of skin), darker again toward the scalp's
    // outline; and a highlight 22 pixels across, nearly white, within it.
    static YuvColour litScalp(int32_t x, int32_t y)
    {
        const double light =
            std::min(1.0, 1.25 * std::max(0.0, 1 - std::hypot((x - 320) / 100.0, (y - 70) / 110.0)));
        const double shine = std::pow(std::max(0.0, 1 - std::hypot(x - 300, y - 50) / 22), 2);
        const double luma = grainySkin(x, y).y + 42 * light, u = 110 - 7 * light,
                     v = 150 - 3 * light;
        return {int(luma + (228 - luma) * shine), int(u + (121 - u) * shine),
                int(v + (135 - v) * shine)};
    }
};

// Above the forehead a wall of a yellowish beige near the skin's colour, flat and touching a
// bald scalp, is no skin, nor is blond hair of skin-like yellows: skin tone and softening, at 50
// and 255 in every run format, leave them in the crown (an eye distance and more above the eye
// line) beyond the fade beside the skin, while the scalp and the face take the tone as they do
// under a grey wall. Reached through the scalp, the tone changed 3,300 pixels of the wall there
// and 6,500 to 6,800 of the hair.
TEST_F(SkinStageRuns, WallAndBlondHairAboveTheForeheadAreLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128}, kBeige{190, 101, 144};
    const struct {
        const char *name;
        YuvColour wall;
        bool blond;
    } cases[] = {
        {"a beige wall", kBeige, false},
        {"blond hair", kGrey, true},
    };
    // Pixels changed: apart from the skin, of the scalp (the skin off the face) and the rest.
    struct Change {
        int64_t apart = 0, scalp = 0, rest = 0;
    };
    const auto runWith = [&](uint32_t bit, int32_t strength, PixelFormat format,
                             const CrownOfTheHead &paint) {
        Change change;
        runOnFittedFace(bit, strength, format, face, paint, [&](int32_t x, int32_t y) {
            if (paint.apart(x, y)) {
                ++change.apart;
            } else if (paint.offTheFace(x, y) && CrownOfTheHead::scalpRadius(x, y) < 1) {
                change.scalp += !paint.onHair(x, y);
            } else if (!paint.onWall(x, y)) {
                ++change.rest;
            }
        });
        return change;
    };
    size_t combination = 0;
    for (uint32_t bit : {kFeatureSkinTone, kFeatureSkinSoftening})
        for (int32_t strength : {50, 255})
            for (PixelFormat format : formatsOfCombination(combination++)) {
                SCOPED_TRACE(testing::Message() << std::hex << bit << " " << format << std::dec
                                                << " " << strength);
                const Change grey = runWith(bit, strength, format, {face, kGrey, false, false});
                for (const auto &c : cases) {
                    SCOPED_TRACE(c.name);
                    const Change change = runWith(bit, strength, format, {face, c.wall, c.blond, false});
                    EXPECT_LE(change.apart, 150);
                    if (bit != kFeatureSkinTone)
                        continue;  // (the softening finds a blotch or two of the face, or none)
                    EXPECT_GE(change.rest * 100, grey.rest * 97);
                    if (!c.blond) {
                        EXPECT_GE(change.scalp * 100, grey.scalp * 97);
                    }
                }
            }
}

// The synthetic face (its skin smooth, as a photographed face's is beside hair) with hair beside
// its forehead and temples on both sides: off the skin, from the eye line up to the crown's
// lowest row (an eye distance above the eye line; the crown is the crown's test's), out to
// 125 pixels from the face's middle, past the region's edge. Blond, its strands are those of
// CrownOfTheHead (down the columns, two pixels wide, lighter and darker at random), weighing as
// skin and touching it; grey, it is flat and weighs nothing.
struct HairBesideTheTemples {
    const SyntheticFace &face;
    bool blond;

    bool onHair(int32_t x, int32_t y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        return !onSyntheticFace(face, x, y) && v < kEyeOffsetY && y >= CrownOfTheHead::kCrown &&
               std::abs(u) < 125;
    }
    // Hair more than the fade of the kept skin, 8 pixels, from the skin.
    bool apart(int32_t x, int32_t y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        return onHair(x, y) &&
               std::hypot(u / (kOutlineRadiusX + 8), v / (kOutlineRadiusY + 8)) >= 1;
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (!onHair(x, y))
            return syntheticFaceColour(face, x, y);
        if (!blond)
            return kHairColours[0].colour;
        return (unsigned(x / 2) * 2654435761u) >> 31 ? CrownOfTheHead::kLightStrand
                                                     : CrownOfTheHead::kDarkStrand;
    }
};

// Blond hair beside the forehead and the temples, touching the skin with no band between, is
// no skin: skin tone and softening, at 50 and 255 in every run format, leave it beyond the fade
// beside the skin, while the face changes as it does beside grey hair. Reached from the
// forehead, both stages changed 8,300 to 8,400 pixels of the hair there.
TEST_F(SkinStageRuns, BlondHairBesideTheTemplesIsLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    struct Change {
        int64_t apart = 0, face = 0;
    };
    const auto runWith = [&](uint32_t bit, int32_t strength, PixelFormat format, bool blond) {
        const HairBesideTheTemples paint{face, blond};
        Change change;
        runOnFittedFace(bit, strength, format, face, paint, [&](int32_t x, int32_t y) {
            change.apart += paint.apart(x, y);
            change.face += onSyntheticFace(face, x, y);
        });
        return change;
    };
    size_t combination = 0;
    for (uint32_t bit : {kFeatureSkinTone, kFeatureSkinSoftening})
        for (int32_t strength : {50, 255})
            for (PixelFormat format : formatsOfCombination(combination++)) {
                SCOPED_TRACE(testing::Message()
                             << std::hex << bit << " " << format << std::dec << " " << strength);
                const Change blond = runWith(bit, strength, format, true);
                EXPECT_LE(blond.apart, 300);
                if (bit != kFeatureSkinTone)
                    continue;  // (the smooth face has no blotch for the softening to find)
                const Change grey = runWith(bit, strength, format, false);
                EXPECT_GT(grey.face, 10000);
                EXPECT_GE(blond.face * 100, grey.face * 97);
            }
}

// A bald scalp lit from above, brighter and yellower toward the crown with a highlight near
// white, is the head's own skin: skin tone at 50 and 255 in every run format changes its crown
// under a beige wall as under a grey one, and leaves the wall beyond the fade beside it alone.
TEST_F(SkinStageRuns, LitBaldScalpKeepsItsTone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128}, kBeige{190, 101, 144};
    // Pixels changed: of the crown's scalp (an eye distance and more above the eye line, more
    // than 8 pixels within its outline), and of the wall apart from the scalp.
    struct Change {
        int64_t scalp = 0, apart = 0;
    };
    const auto runWith = [&](int32_t strength, PixelFormat format, YuvColour wall) {
        CrownOfTheHead paint{face, wall, false, true};
        Change change;
        runOnFittedFace(kFeatureSkinTone, strength, format, face, paint, [&](int32_t x, int32_t y) {
            change.scalp += y < CrownOfTheHead::kCrown && CrownOfTheHead::scalpRadius(x, y, -8) < 1;
            change.apart += paint.apart(x, y);
        });
        return change;
    };
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << " " << strength);
            const Change grey = runWith(strength, format, kGrey);
            const Change beige = runWith(strength, format, kBeige);
            EXPECT_GT(grey.scalp, 2000);
            EXPECT_GE(beige.scalp * 100, grey.scalp * 97);
            EXPECT_LE(beige.apart, 150);
        }
}

// The synthetic face with a bald scalp narrower and lower than the head's ellipse (the fitted
// outline's width; 1.9 eye distances above the eye line), grainy or lit from above, before a
// smooth background of a tan near the skin's colour, flat, yellower than the skin (weighing 0.36
// and 0.41 of skin, but far from it for the crown): the background fills the ellipse's top and
// sides beyond the scalp, which it meets with a step of luma and colour.
struct ScalpBeforeTan {
    const SyntheticFace &face;
    YuvColour background;
    bool lit;

    // How far out on the scalp, 1 at its edge; `grown` pixels further out.
    static double scalpRadius(int32_t x, int32_t y, double grown = 0)
    {
        return std::hypot((x - 320) / (75 + grown), (y - 180) / (120 + grown));
    }
    bool onScalp(int32_t x, int32_t y) const
    {
        return scalpRadius(x, y) < 1 && !onSyntheticFace(face, x, y);
    }
    bool onBackground(int32_t x, int32_t y) const
    {
        return scalpRadius(x, y) >= 1 && !onSyntheticFace(face, x, y);
    }
    // A shaded rim (the scalp's luma falling by up to 36 levels over its outer eighth) and a
    // background blurred out of focus (its luma waving by 8 levels either way).
    bool rim = false, blurred = false;
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (onBackground(x, y)) {
            if (y >= 260)
                return YuvColour{90, 128, 128};
            if (!blurred)
                return background;
            return {background.y + int(8 * std::sin(x / 9.0) * std::sin(y / 7.0)), background.u,
                    background.v};
        }
        if (onScalp(x, y)) {
            YuvColour c = lit ? CrownOfTheHead::litScalp(x, y) : grainySkin(x, y);
            if (rim)
                c.y -= int(36 * std::max(0.0, (scalpRadius(x, y) - 0.875) * 8));
            return c;
        }
        return grainyFaceColour(face, x, y);
    }
};

// Pixels a run of the stage on `paint`'s picture changed in the crown (an eye distance and more
// above the eye line): of the scalp more than 8 pixels within its edge, and of the background
// more than 8 pixels beyond it (`paint` tells its scalp by scalpRadius and its background by
// onBackground).
struct CrownChange {
    int64_t scalp = 0, apart = 0;
};
template <typename Paint>
CrownChange crownChange(SkinStageRuns &test, uint32_t bit, int32_t strength, PixelFormat format,
                        const SyntheticFace &face, const Paint &paint)
{
    CrownChange change;
    test.runOnFittedFace(bit, strength, format, face, paint, [&](int32_t x, int32_t y) {
        if (y >= CrownOfTheHead::kCrown)
            return;
        change.scalp += paint.scalpRadius(x, y, -8) < 1;
        change.apart += paint.scalpRadius(x, y, 8) >= 1 && paint.onBackground(x, y);
    });
    return change;
}

// A smooth background of a tan near the skin's colour, darker or lighter than a bald scalp and
// within the head's ellipse beyond the scalp's edge, is no skin: skin tone and softening, at 50
// and 255 in every run format, leave it in the crown (an eye distance and more above the eye
// line) beyond the fade beside the scalp, while the scalp, grainy or lit from above, takes the
// tone as it does before a grey background. Taken for lit scalp by its smoothness, the tan
// changed 1,900 to 4,300 pixels there. (The softening keeps to the face's core and leaves the
// crown alone either way.)
TEST_F(SkinStageRuns, TanBackgroundBeyondABaldScalpIsLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128};
    const struct {
        const char *name;
        YuvColour background;
    } backgrounds[] = {
        {"a darker tan", {150, 100, 142}},
        {"a lighter tan", {196, 103, 143}},
    };
    size_t combination = 0;
    for (uint32_t bit : {kFeatureSkinTone, kFeatureSkinSoftening})
        for (int32_t strength : {50, 255})
            for (PixelFormat format : formatsOfCombination(combination++))
                for (bool lit : {false, true}) {
                    SCOPED_TRACE(testing::Message() << std::hex << bit << " " << format << std::dec
                                                    << " " << strength << (lit ? " lit" : ""));
                    const CrownChange grey =
                        crownChange(*this, bit, strength, format, face, ScalpBeforeTan{face, kGrey, lit});
                    for (const auto &b : backgrounds) {
                        SCOPED_TRACE(b.name);
                        const CrownChange change = crownChange(
                            *this, bit, strength, format, face, ScalpBeforeTan{face, b.background, lit});
                        EXPECT_LE(change.apart, 150);
                        if (bit == kFeatureSkinTone) {
                            EXPECT_GT(grey.scalp, 1000);
                            EXPECT_GE(change.scalp * 100, grey.scalp * 97);
                        }
                    }
                }
}

// A background of the skin's own hue and luma, flat or blurred, meeting a bald scalp with a shaded
// rim (grainy, or lit from above with a highlight) within the head's ellipse is no skin either:
// the tone leaves it in the crown beyond the fade beside the scalp, at 50 and 255 in every run
// format, while the scalp takes the tone as it does before grey.
TEST_F(SkinStageRuns, OwnHueBackgroundBeyondAShadedScalpIsLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128};
    const struct {
        const char *name;
        YuvColour background;
        bool blurred;
    } backgrounds[] = {
        {"the skin's colour", {170, 110, 150}, false},
        {"the skin's colour, blurred", {170, 110, 150}, true},
        {"the skin's hue, darker", {150, 104, 146}, false},
        {"the skin's hue, darker, blurred", {150, 104, 146}, true},
    };
    // The scalp shaded at its rim.
    const auto runWith = [&](int32_t strength, PixelFormat format, ScalpBeforeTan paint) {
        paint.rim = true;
        return crownChange(*this, kFeatureSkinTone, strength, format, face, paint);
    };
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (PixelFormat format : formatsOfCombination(combination++))
            for (bool lit : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << format << " " << strength << (lit ? " lit" : ""));
                const CrownChange grey = runWith(strength, format, {face, kGrey, lit});
                EXPECT_GT(grey.scalp, 1000);
                for (const auto &b : backgrounds) {
                    SCOPED_TRACE(b.name);
                    ScalpBeforeTan paint{face, b.background, lit};
                    paint.blurred = b.blurred;
                    const CrownChange change = runWith(strength, format, paint);
                    EXPECT_LE(change.apart, 150);
                    EXPECT_GE(change.scalp * 100, grey.scalp * 97);
                }
            }
}

// A bald scalp lit from above with a broad highlight over the crown: from the scalp's own grainy
// skin a smooth rise to `gain` levels brighter, its chroma `pale` paler and its hue turned
// `turn` degrees toward yellow (Cb falling), round about (320, 40) out to 110 pixels, or as a cap
// over the whole crown from row 95 up, full from row 65. The scalp fills the head's ellipse
// (CrownOfTheHead's) or lies within it (ScalpBeforeTan's), before `background` up to row 260.
struct BroadHighlight {
    double gain, pale, turn;
    bool cap;
};
struct BroadlyLitScalp {
    const SyntheticFace &face;
    YuvColour background;
    bool narrow;
    BroadHighlight light;

    double scalpRadius(int32_t x, int32_t y, double grown = 0) const
    {
        return narrow ? ScalpBeforeTan::scalpRadius(x, y, grown)
                      : CrownOfTheHead::scalpRadius(x, y, grown);
    }
    bool onBackground(int32_t x, int32_t y) const
    {
        return scalpRadius(x, y) >= 1 && !onSyntheticFace(face, x, y);
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (onBackground(x, y))
            return y >= 260 ? YuvColour{90, 128, 128} : background;
        if (onSyntheticFace(face, x, y))
            return grainyFaceColour(face, x, y);
        const double t = light.cap ? std::clamp((95 - y) / 30.0, 0.0, 1.0)
                                   : std::max(0.0, 1 - std::hypot(x - 320, y - 40) / 110);
        const double s = t * t * (3 - 2 * t), a = light.turn * s * M_PI / 180;
        const double u = -18 * (1 - light.pale * s), v = 22 * (1 - light.pale * s);
        return {grainySkin(x, y).y + int(light.gain * s),
                int(std::lround(128 + u * std::cos(a) - v * std::sin(a))),
                int(std::lround(128 + u * std::sin(a) + v * std::cos(a)))};
    }
};

// A bald scalp under a broad highlight 55 to 70 levels brighter, paler and yellower than the
// face, is toned up to its outline: skin tone at 50 and 255 in every run format changes 95 % at
// least of the pixels of the crown's scalp (an eye distance and more above the eye line, more
// than 8 pixels within its outline) that it changes without the highlight, before grey, a beige
// wall or a tan of the skin's own hue, and leaves the background beyond the fade beside the
// scalp alone. Judged against the chroma the skin would have so near white, the highlight's
// turn of hue read as no skin: 62 to 93 % of those pixels were toned.
TEST_F(SkinStageRuns, BroadHighlightOverABaldScalpIsToned)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128}, kBeige{190, 101, 144}, kOwnHue{150, 104, 146};
    const struct {
        const char *name;
        YuvColour background;
        bool narrow;
        BroadHighlight light;
    } cases[] = {
        {"a cap of light, grey", kGrey, false, {55, 0.3, 15, true}},
        {"a cap of light, a beige wall", kBeige, false, {55, 0.3, 15, true}},
        {"a round highlight, a beige wall", kBeige, false, {70, 0.3, 15, false}},
        {"a round highlight, the skin's hue", kOwnHue, true, {55, 0.1, 25, false}},
    };
    const auto runWith = [&](int32_t strength, PixelFormat format, const BroadlyLitScalp &paint) {
        return crownChange(*this, kFeatureSkinTone, strength, format, face, paint);
    };
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (PixelFormat format : formatsOfCombination(combination++))
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << format << " " << strength << " " << c.name);
                const CrownChange unlit =
                    runWith(strength, format, {face, c.background, c.narrow, {0, 0, 0, false}});
                const CrownChange lit =
                    runWith(strength, format, {face, c.background, c.narrow, c.light});
                EXPECT_GT(unlit.scalp, 2000);
                EXPECT_GE(lit.scalp * 100, unlit.scalp * 95);
                EXPECT_LE(lit.apart, 150);
            }
}
}  // namespace

namespace {

// A bald scalp (CrownOfTheHead's, grainy) before `wall`, reddened by the sun over part of its
// crown: its chroma `rich` times the skin's, its hue turned `turn` degrees toward red (Cr rising,
// Cb toward 128) and its luma `dark` levels lower, fully within a disc of 30 pixels about
// (320, 62) and fading out over 8 pixels beyond it; or (`gradient`) from the skin's colour at
// the crown's lowest row, an eye distance above the eye line, to that colour 70 rows higher up.
struct ReddenedCrown {
    const SyntheticFace &face;
    YuvColour wall;
    double rich, turn, dark;
    bool gradient;

    static constexpr double kPatchX = 320, kPatchY = 62, kPatchRadius = 30;
    static double scalpRadius(int32_t x, int32_t y, double grown = 0)
    {
        return CrownOfTheHead::scalpRadius(x, y, grown);
    }
    bool onBackground(int32_t x, int32_t y) const
    {
        return scalpRadius(x, y) >= 1 && !onSyntheticFace(face, x, y);
    }
    // Within the patch, more than 6 pixels from its edge.
    static bool inPatch(int32_t x, int32_t y)
    {
        return std::hypot(x - kPatchX, y - kPatchY) < kPatchRadius - 6;
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (onBackground(x, y))
            return y >= 260 ? YuvColour{90, 128, 128} : wall;
        if (onSyntheticFace(face, x, y))
            return grainyFaceColour(face, x, y);
        const double t =
            gradient ? std::clamp((CrownOfTheHead::kCrown - y) / 70.0, 0.0, 1.0)
                     : std::clamp((kPatchRadius + 8 - std::hypot(x - kPatchX, y - kPatchY)) / 8, 0.0, 1.0);
        return reddenedSkin(grainySkin(x, y).y, 1 + (rich - 1) * t, turn * t, dark * t);
    }
    // The skin's colour at luma `luma` less `dark`, its chroma `rich` times the skin's and its
    // hue turned `turn` degrees toward red.
    static YuvColour reddenedSkin(int32_t luma, double rich, double turn, double dark)
    {
        const double a = -turn * M_PI / 180, u = -18 * rich, v = 22 * rich;
        return {luma - int(std::lround(dark)),
                int(std::lround(128 + u * std::cos(a) - v * std::sin(a))),
                int(std::lround(128 + u * std::sin(a) + v * std::cos(a)))};
    }
};

}  // namespace

// A bald crown reddened by the sun, its chroma 1.5 to 1.6 times the face's, its hue turned 20
// degrees toward red and a little darker, over a patch or growing toward the top, is the head's
// own skin: skin tone at 50 and 255 in every run format changes 95 % at least of the patch's
// pixels that it changes on the same scalp without the reddening, before grey or a beige wall,
// and leaves the wall beyond the fade beside the scalp alone. Judged against the chroma the skin
// would have at its luma, the turn of hue read as straying across the skin's hue: none of those
// pixels were toned on the darker patch, 88 to 91 % on the others.
TEST_F(SkinStageRuns, SunReddenedCrownIsToned)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128}, kBeige{190, 101, 144};
    const struct {
        const char *name;
        double rich, turn, dark;
        bool gradient;
    } cases[] = {
        {"a patch, 20 levels darker", 1.6, 20, 20, false},
        {"a patch at the skin's luma", 1.5, 18, 0, false},
        {"a gradient to the top, 20 levels darker", 1.6, 20, 20, true},
    };
    // Pixels changed: of the patch, and of the wall apart from the scalp.
    struct Change {
        int64_t patch = 0, apart = 0;
    };
    const auto runWith = [&](int32_t strength, PixelFormat format, const ReddenedCrown &paint) {
        Change change;
        runOnFittedFace(kFeatureSkinTone, strength, format, face, paint, [&](int32_t x, int32_t y) {
            change.patch += ReddenedCrown::inPatch(x, y);
            change.apart += y < CrownOfTheHead::kCrown && ReddenedCrown::scalpRadius(x, y, 8) >= 1 &&
                            paint.onBackground(x, y);
        });
        return change;
    };
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (PixelFormat format : formatsOfCombination(combination++))
            for (YuvColour wall : {kGrey, kBeige}) {
                SCOPED_TRACE(testing::Message() << format << " " << strength << " wall " << wall.y);
                const Change plain = runWith(strength, format, {face, wall, 1, 0, 0, false});
                EXPECT_GT(plain.patch, 1500);
                for (const auto &c : cases) {
                    SCOPED_TRACE(c.name);
                    const Change reddened =
                        runWith(strength, format, {face, wall, c.rich, c.turn, c.dark, c.gradient});
                    EXPECT_GE(reddened.patch * 100, plain.patch * 95);
                    EXPECT_LE(reddened.apart, 150);
                }
            }
}

namespace {

// A bald scalp (CrownOfTheHead's, grainy) before `behind`: a grey wall, or the shirt of someone
// standing behind the head (a dark blue) right of column 380 from row 40 down, and on it a red
// patch (a logo) `rich` times the skin's chroma, its hue turned `turn` degrees toward red and
// its luma `dark` levels under the skin's: a disc of 24 pixels about (420, 90), in the crown
// beside the scalp, which hides its left edge.
struct RedPatchBesideTheHead {
    const SyntheticFace &face;
    YuvColour behind;
    double rich, turn, dark;

    static bool inPatch(int32_t x, int32_t y) { return std::hypot(x - 420, y - 90) < 24; }
    bool onScalp(int32_t x, int32_t y) const
    {
        return CrownOfTheHead::scalpRadius(x, y) < 1 && !onSyntheticFace(face, x, y);
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (onSyntheticFace(face, x, y))
            return grainyFaceColour(face, x, y);
        if (onScalp(x, y))
            return grainySkin(x, y);
        if (inPatch(x, y))
            return ReddenedCrown::reddenedSkin(170, rich, turn, dark);
        return y >= 40 && x >= 380 ? behind : YuvColour{90, 128, 128};
    }
};

}  // namespace

// A saturated red logo on clothing or a wall beside a bald head, touching the scalp in the
// crown, is no skin: skin tone at 50 and 255 in every run format leaves it beyond the fade
// beside the scalp, while the scalp takes the tone. Sun-reddened skin keeps within about 1.6 to
// 1.8 times the face's chroma; the logos are 2 to 3.3 times it. Judged as a reddened scalp
// and reached through the scalp they touch, the logos of twice the chroma were toned (890 to
// 1,270 of their pixels beyond the fade).
TEST_F(SkinStageRuns, SaturatedRedBesideABaldHeadIsLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128}, kShirt{50, 150, 120};
    const struct {
        const char *name;
        double rich, turn, dark;
    } logos[] = {
        {"2 times the chroma, 20 degrees, the skin's luma", 2, 20, 0},
        {"2 times, 20 degrees, 40 darker", 2, 20, 40},
        {"2.5 times, 15 degrees, the skin's luma", 2.5, 15, 0},
        {"2.8 times, 20 degrees, 45 darker", 2.8, 20, 45},
        {"3.3 times, 20 degrees, 75 darker", 3.3, 20, 75},
    };
    size_t combination = 0;
    for (int32_t strength : {50, 255})
        for (PixelFormat format : formatsOfCombination(combination++))
            for (YuvColour behind : {kGrey, kShirt})
                for (const auto &logo : logos) {
                    SCOPED_TRACE(testing::Message() << format << " " << strength << " behind "
                                                    << behind.y << " " << logo.name);
                    const RedPatchBesideTheHead paint{face, behind, logo.rich, logo.turn,
                                                      logo.dark};
                    int64_t patch = 0, scalp = 0;
                    runOnFittedFace(kFeatureSkinTone, strength, format, face, paint,
                                    [&](int32_t x, int32_t y) {
                                        patch += RedPatchBesideTheHead::inPatch(x, y) &&
                                                 CrownOfTheHead::scalpRadius(x, y, 8) >= 1;
                                        scalp += y < CrownOfTheHead::kCrown && paint.onScalp(x, y);
                                    });
                    EXPECT_GT(scalp, 2000);
                    EXPECT_LE(patch, 20);
                }
}

namespace {

template <class Paint>
void SkinStageRuns::runToned(const SyntheticFace &model, const Paint &paint, bool saved,
                             OwnedImage &image, OwnedImage &before)
{
    if (saved)
        runPainted(kFeatureSkinTone, model, ThroughJpeg420(paint, kWidth, kHeight, 75), image,
                   before);
    else
        runPainted(kFeatureSkinTone, model, paint, image, before);
}

// A bald head lit from above (CrownOfTheHead's scalp, smooth, before grey) whose skin grows paler
// up the forehead: from just above the eyes (row 210) to the crown's lowest rows (row 90) 25
// levels brighter, its chroma falling to `palest` of the skin's (through the weight's band of
// paleness) and its hue turned 8 degrees toward yellow; with blotches of chroma (2.5 levels
// either way at most, between random values 10 pixels apart) that a JPEG file's blocks flatten.
struct PalingForehead {
    const SyntheticFace &face;
    double palest;

    static double scalpRadius(int32_t x, int32_t y, double grown = 0)
    {
        return CrownOfTheHead::scalpRadius(x, y, grown);
    }
    bool onBackground(int32_t x, int32_t y) const
    {
        return scalpRadius(x, y) >= 1 && !onSyntheticFace(face, x, y);
    }
    static double blotch(int32_t x, int32_t y, unsigned channel)
    {
        constexpr int32_t kApart = 10;
        const auto at = [&](int32_t i, int32_t j) {
            const unsigned h = (unsigned(i) * 73856093u) ^ (unsigned(j) * 19349663u) ^ (channel * 83492791u);
            return ((h * 2654435761u) >> 16 & 1023) / 511.5 - 1;
        };
        const int32_t i = x / kApart, j = y / kApart;
        const double fx = double(x % kApart) / kApart, fy = double(y % kApart) / kApart;
        return 2.5 * ((at(i, j) * (1 - fx) + at(i + 1, j) * fx) * (1 - fy) +
                      (at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx) * fy);
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (onBackground(x, y))
            return {90, 128, 128};
        const YuvColour c = grainyFaceColour(face, x, y);
        if (onSyntheticFace(face, x, y) && (c.u != 110 || c.v != 150))
            return c;  // the eyes and lips
        const double t = std::clamp((210 - y) / 120.0, 0.0, 1.0);
        const double s = t * t * (3 - 2 * t), a = 8 * s * M_PI / 180, k = 1 - (1 - palest) * s;
        const double u = -18 * k + blotch(x, y, 0), v = 22 * k + blotch(x, y, 1);
        return {170 + (grainySkin(x, y).y - 170) / 4 + int(25 * s),
                int(std::lround(128 + u * std::cos(a) - v * std::sin(a))),
                int(std::lround(128 + u * std::sin(a) + v * std::cos(a)))};
    }
};

// A bald head whose skin grows paler up the forehead (PalingForehead), as it comes back from a
// JPEG file of 4:2:0 chroma at quality 75: skin tone at 255 (a tint, whose change follows its
// weight closely) fades up the forehead with no step at the file's blocks. Along columns and
// rows of the scalp above the eyes, the weight the tone was applied with (its change over the
// whole tint's, the mean over 16 lines across) steps across the 8-pixel block edges by no more
// than 1.2 times, and 2 levels, what it steps there on the picture unsaved (the smoothed chroma:
// 10 to 22 levels, unsaved 12 to 25). Weighed by each pixel's own chroma, the file's flat
// blocks stepped it by 20 to 39 levels where the picture unsaved stepped by 11 to 23.
TEST_F(SkinStageRuns, ToneFadesAcrossTheBlocksOfAJpegFile)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    const auto stepsAtTheEdges = [&](PixelFormat format, const SyntheticFace &model, const auto &paint) {
        OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
        runPainted(kFeatureSkinTone, model, paint, image, before);
        const auto weigh = toneWeigher();
        const auto weight = [&](int32_t x, int32_t y) { return weigh(before, image, x, y); };
        const auto inside = [](int32_t x, int32_t y) { return PalingForehead::scalpRadius(x, y, -6) < 1; };
        // The largest step of the applied weight (x 16) at the block edges.
        int32_t steepest = 0;
        const auto step = [&](int32_t a, int32_t b, int32_t at) {
            if (at % 8 == 0)
                steepest = std::max(steepest, std::abs(b - a));
        };
        // Down bands of 16 columns and across bands of 16 rows, above the eyes.
        for (int32_t band = 224; band < 416; band += 16)
            for (int32_t y = 40; y < 190; ++y) {
                if (!inside(band, y) || !inside(band + 15, y) || !inside(band, y + 1) || !inside(band + 15, y + 1))
                    continue;
                int32_t a = 0, b = 0;
                for (int32_t k = 0; k < 16; ++k)
                    a += weight(band + k, y), b += weight(band + k, y + 1);
                step(a, b, y + 1);
            }
        for (int32_t band = 48; band < 192; band += 16)
            for (int32_t x = 220; x < 420; ++x) {
                if (!inside(x, band) || !inside(x + 1, band) || !inside(x, band + 15) || !inside(x + 1, band + 15))
                    continue;
                int32_t a = 0, b = 0;
                for (int32_t k = 0; k < 16; ++k)
                    a += weight(x, band + k), b += weight(x + 1, band + k);
                step(a, b, x + 1);
            }
        return steepest;
    };
    size_t combination = 0;
    for (double palest : {0.5, 0.35})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << " palest " << palest);
            const PalingForehead paint{face, palest};
            const int32_t unsaved = stepsAtTheEdges(format, face, paint);
            const int32_t saved = stepsAtTheEdges(format, face, ThroughJpeg420(paint, kWidth, kHeight, 75));
            EXPECT_LE(saved * 10, unsaved * 12 + 2 * 16 * 10);
        }
}

// A bald head lit from above (CrownOfTheHead's scalp, before grey) whose scalp grows brighter and
// paler toward its top as the photographed crowns do: from row `from` up to row `top` (the eye
// line is row 200, an eye distance 90 pixels) `gain` levels brighter, its chroma falling to
// `palest` of what the skin would have at that luma and its hue turned `turn` degrees toward
// red; above `top` it stays so up to the scalp's top (row 30). Measured on a photographed lit
// crown: the chroma along the skin's from about the skin's own at 0.85 eye distances above the
// eye line to half of it at 1.25 and none at 1.4, 50 levels brighter there, turned 10 to 20
// degrees toward red.
struct PalingCrown {
    const SyntheticFace &face;
    double palest, gain, turn;
    int32_t from, top;

    static double scalpRadius(int32_t x, int32_t y, double grown = 0)
    {
        return CrownOfTheHead::scalpRadius(x, y, grown);
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        if (scalpRadius(x, y) >= 1 && !onSyntheticFace(face, x, y))
            return {90, 128, 128};
        const YuvColour c = grainyFaceColour(face, x, y);
        if (onSyntheticFace(face, x, y) && (c.u != 110 || c.v != 150))
            return c;  // the eyes and lips
        const double t = std::clamp(double(from - y) / (from - top), 0.0, 1.0);
        const double s = t * t * (3 - 2 * t), a = -turn * s * M_PI / 180;
        const int32_t luma = std::min(grainySkin(x, y).y + int(gain * s), 250);
        // The skin's chroma at that luma (lit skin fades toward white), then paler.
        const double lit = luma <= 170 ? 1 : (255.0 - luma) / 85, k = lit * (1 - (1 - palest) * s);
        const double u = -18 * k + PalingForehead::blotch(x, y, 0),
                     v = 22 * k + PalingForehead::blotch(x, y, 1);
        return {luma, int(std::lround(128 + u * std::cos(a) - v * std::sin(a))),
                int(std::lround(128 + u * std::sin(a) + v * std::cos(a)))};
    }
};

// A bald crown growing brighter and paler toward its top (PalingCrown: as measured on a
// photograph and paling faster, to white or to a fifth of the skin's chroma, as it is and back
// from a JPEG file) lets the tone fade out up the scalp rather than stop: skin tone at 255 (a
// tint, whose change follows its weight closely) in every run format. Down bands of 32 columns
// of the scalp, the weight the tone was applied with (its change over the whole tint's, 0..255,
// the band's mean) rises by no more than 72 over 8 rows anywhere above the eyes, where the
// mask's fade and the pixel weights' paleness band stopped the tone within a few rows (a rise of
// 100 to 168 over 8 rows); the forehead keeps at least half of it up to 0.75 eye distances above
// the eyes (0.78 to 0.86 now, 0.98 to 1.02 before: the fade is longer).
TEST_F(SkinStageRuns, ToneFadesOutOverAPalingCrown)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    const struct {
        const char *name;
        double palest, gain, turn;
        int32_t from, top;
        bool saved;
    } cases[] = {
        {"as measured, saved", 0, 50, 15, 125, 70, true},
        {"faster, saved", 0, 50, 15, 110, 95, true},
        {"faster, to white", 0, 60, 0, 115, 100, false},
        {"faster, to a fifth", 0.2, 50, 0, 110, 100, false},
    };
    size_t combination = 0;
    for (const auto &c : cases)
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << c.name << " " << format);
            const PalingCrown paint{face, c.palest, c.gain, c.turn, c.from, c.top};
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            runToned(face, paint, c.saved, image, before);
            const auto weigh = toneWeigher();
            // The band's mean weight on row y, or -1 where the band leaves the scalp.
            const auto bandWeight = [&](int32_t band, int32_t y) {
                int32_t sum = 0;
                for (int32_t x = band; x < band + 32; ++x) {
                    if (PalingCrown::scalpRadius(x, y, -6) >= 1)
                        return -1;
                    sum += weigh(before, image, x, y);
                }
                return sum / 32;
            };
            int32_t steepest = 0, halfUpTo = 200;
            for (int32_t band : {272, 304, 336})
                for (int32_t y = 40; y + 8 <= 190; ++y) {
                    const int32_t upper = bandWeight(band, y), lower = bandWeight(band, y + 8);
                    if (upper >= 0 && lower >= 0)
                        steepest = std::max(steepest, lower - upper);
                }
            while (halfUpTo > 40 && bandWeight(304, halfUpTo - 1) >= 128)
                --halfUpTo;
            EXPECT_LE(steepest, 72);
            EXPECT_LE(halfUpTo, 200 - 67);
        }
}

// A bald crown lit from above that pales gradually toward white as the photographed crowns do
// (PalingCrown as measured: the scalp keeps 0.86 of the skin's chroma along its hue 0.98 eye
// distances above the eye line, 0.77 at 1.02 and 0.56 at 1.11), as it is and back from a JPEG
// file: skin tone at 255 (a tint, whose change follows its weight closely) in every run format
// follows the scalp up as far as it keeps most of the skin's chroma and fades out above. Down
// bands of 32 columns of the scalp, the weight the tone was applied with (0..255, the band's
// mean) is at least 80 on row 108 (1.02 eye distances above the eye line) and at least 40 on row
// 100 (1.11). The pixel weights' paleness band cut the scalp off where its chroma fell under
// 0.45 to 0.7 of the skin's, and the mask faded out half an eye distance below that: 37 to 57
// on row 108 and 2 to 5 on row 100 (now 85 to 106 and 52 to 69).
TEST_F(SkinStageRuns, ToneFollowsAGraduallyPalingCrownUp)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    size_t combination = 0;
    for (bool saved : {false, true})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << (saved ? " saved" : ""));
            const PalingCrown paint{face, 0, 50, 15, 125, 70};
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            runToned(face, paint, saved, image, before);
            const auto weigh = toneWeigher();
            for (int32_t band : {272, 304, 336}) {
                const auto bandWeight = [&](int32_t y) {
                    int32_t sum = 0;
                    for (int32_t x = band; x < band + 32; ++x)
                        sum += weigh(before, image, x, y);
                    return sum / 32;
                };
                EXPECT_GE(bandWeight(108), 80) << "band " << band;
                EXPECT_GE(bandWeight(100), 40) << "band " << band;
            }
        }
}

// A bald head wider and taller than the face's box (CrownOfTheHead: the scalp from 1.9 eye
// distances above the eye line, as wide as the fitted outline), grainy or lit from above, before
// grey: skin tone at 255 (a tint, whose change follows its weight closely) in every run format
// reaches its crown and temples as it does the middle of the face. The mean weight the tone was
// applied with (its change over the whole tint's, 0..255): over the crown's scalp (rows 40 to
// 110, more than 12 pixels within its edge) at least 220, lit (its lit and yellower top weighing
// less as skin) 140; over the temples (rows 130 to 190, from 60 pixels beside the middle out to
// 6 pixels within the edge) 215. The face's box, blurred, faded the tone out from the forehead
// up (the crown's mean 90, lit 67) and over the outer half eye distance of the head's sides (the
// temples' 178 to 187); now 241 to 242, lit 163 to 175, and 236 to 237.
TEST_F(SkinStageRuns, ToneReachesTheCrownAndTemplesOfABaldHead)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    size_t combination = 0;
    for (bool lit : {false, true})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << (lit ? " lit" : " grainy"));
            const CrownOfTheHead paint{face, {90, 128, 128}, false, lit};
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            runPainted(kFeatureSkinTone, face, paint, image, before);
            const auto weigh = toneWeigher();
            int64_t crown = 0, crownPixels = 0, temples = 0, templePixels = 0;
            for (int32_t y = 40; y < 190; ++y)
                for (int32_t x = 200; x < 440; ++x) {
                    if (y < 110 && CrownOfTheHead::scalpRadius(x, y, -12) < 1)
                        crown += weigh(before, image, x, y), ++crownPixels;
                    if (y >= 130 && std::abs(x - 320) >= 60 &&
                        CrownOfTheHead::scalpRadius(x, y, -6) < 1)
                        temples += weigh(before, image, x, y), ++templePixels;
                }
            EXPECT_GE(crown, (lit ? 140 : 220) * crownPixels);
            EXPECT_GE(temples, 215 * templePixels);
        }
}

// The same bald head shaded toward one side (its luma and chroma falling together to `shade` of
// theirs from 20 to 90 pixels right of the middle, the skin's hue kept), as a head lit from the
// other side is: skin tone at 255 in every run format tones the shaded temple (rows 130 to 190,
// from 60 pixels right of the middle out to 6 pixels within the edge) with a mean weight of 165
// at least. The colour model's likelihood, spread into the mask, fell there where the pixel
// weights still took the skin as skin: 112 to 126 at 0.7, 47 to 52 at 0.55 (now 186 to 193 and
// 172 to 176, the eye's surroundings left as they were).
TEST_F(SkinStageRuns, ToneReachesAShadedTemple)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    const CrownOfTheHead head{face, {90, 128, 128}, false, false};
    size_t combination = 0;
    for (double shade : {0.7, 0.55})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << " shade " << shade);
            const auto paint = [&](int32_t x, int32_t y) {
                const YuvColour c = head(x, y);
                if (CrownOfTheHead::scalpRadius(x, y) >= 1 && !onSyntheticFace(face, x, y))
                    return c;
                const double t = std::clamp((x - 340) / 70.0, 0.0, 1.0);
                const double k = 1 - (1 - shade) * t * t * (3 - 2 * t);
                return YuvColour{int(c.y * k), int(std::lround(128 + (c.u - 128) * k)),
                                 int(std::lround(128 + (c.v - 128) * k))};
            };
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            runPainted(kFeatureSkinTone, face, paint, image, before);
            const auto weigh = toneWeigher();
            int64_t temple = 0, pixels = 0;
            for (int32_t y = 130; y < 190; ++y)
                for (int32_t x = 380; x < 440; ++x)
                    if (CrownOfTheHead::scalpRadius(x, y, -6) < 1)
                        temple += weigh(before, image, x, y), ++pixels;
            EXPECT_GE(temple, 165 * pixels);
        }
}

// Strands of hair down over the forehead of a bald head (CrownOfTheHead's grainy scalp, before
// grey): `count` strands `width` pixels wide, `apart` pixels from one another about the middle,
// from the scalp (row 80) down to row 176 (a quarter of an eye distance above the eye line),
// each swinging 4 pixels to either side on its way down, in `hair`'s colour.
struct StrandsOverTheForehead {
    const SyntheticFace &face;
    YuvColour hair;
    int32_t count;
    double width, apart;

    static constexpr int32_t kTop = 124, kBottom = 176;
    // How far pixel (x, y) lies from the nearest strand's middle, pixels (large off them).
    double fromAStrand(int32_t x, int32_t y) const
    {
        if (y < kTop || y >= kBottom || count == 0)
            return 1e9;
        double nearest = 1e9;
        for (int32_t k = 0; k < count; ++k) {
            const double middle =
                320 + (k - (count - 1) / 2.0) * apart + 4 * std::sin((y - kTop) / 16.0 + k);
            nearest = std::min(nearest, std::abs(x + 0.5 - middle));
        }
        return nearest;
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        const YuvColour skin = CrownOfTheHead{face, {90, 128, 128}, false, false}(x, y);
        // Drawn with a soft edge a pixel wide, as a photograph has it.
        const double cover = std::clamp(width / 2 + 0.5 - fromAStrand(x, y), 0.0, 1.0);
        const auto mix = [&](int a, int b) { return int(std::lround(a + (b - a) * cover)); };
        return {mix(skin.y, hair.y), mix(skin.u, hair.u), mix(skin.v, hair.v)};
    }
};

// Thin strands of brown hair over the forehead are hair, not shaded skin: their hue is the
// skin's and their chroma falls with their luma, as a shadow's does, and the pixel weights took
// them as skin. Skin tone at 255 (a tint, whose change follows its weight closely) in every run
// format, as painted and back from a JPEG file: over the strands' middles (rows 124 to 170, the
// pixels within 0.5 of a strand's middle) the mean weight the tone was applied with is at most
// 20 of 255 (it was 32 to 57 on dark brown strands, 208 to 245 on the others), while the skin
// between the strands (3.5 pixels and more from their middles) keeps at least 0.97 of the
// weight it has without the strands (it kept 0.90 to 0.99: the colour model's samples on the
// strands left a hole in the mask between them).
TEST_F(SkinStageRuns, StrandsOfHairOverTheForeheadAreLeftAlone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    const struct {
        const char *name;
        YuvColour hair;
        double width, apart;
    } cases[] = {
        {"dark brown, 3 pixels", {60, 122, 136}, 3, 18},
        {"brown, 3 pixels", {90, 119, 140}, 3, 18},
        {"light brown, 4 pixels", {115, 116, 143}, 4, 22},
        {"brown, 2 pixels, close", {90, 119, 140}, 2, 12},
    };
    size_t combination = 0;
    for (bool saved : {false, true})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            // The weights without strands, then with each.
            const auto runWith = [&](const StrandsOverTheForehead &paint) {
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                runToned(face, paint, saved, image, before);
                const auto weigh = toneWeigher();
                std::vector<int32_t> weights(size_t(kWidth) * kHeight);
                for (int32_t y = StrandsOverTheForehead::kTop; y < 170; ++y)
                    for (int32_t x = 240; x < 400; ++x)
                        weights[size_t(y) * kWidth + x] = weigh(before, image, x, y);
                return weights;
            };
            const std::vector<int32_t> bare = runWith({face, {}, 0, 0, 0});
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message()
                             << c.name << " " << format << (saved ? " saved" : ""));
                const StrandsOverTheForehead paint{face, c.hair, 6, c.width, c.apart};
                const std::vector<int32_t> weights = runWith(paint);
                int64_t strand = 0, strandPixels = 0, between = 0, bareBetween = 0;
                for (int32_t y = StrandsOverTheForehead::kTop; y < 170; ++y)
                    for (int32_t x = 240; x < 400; ++x) {
                        const double from = paint.fromAStrand(x, y);
                        const size_t i = size_t(y) * kWidth + x;
                        if (from <= 0.5)
                            strand += weights[i], ++strandPixels;
                        else if (from >= 3.5 && from < c.apart && bare[i] > 0)
                            between += weights[i], bareBetween += bare[i];
                    }
                ASSERT_GT(strandPixels, 0);
                ASSERT_GT(bareBetween, 0);
                EXPECT_LE(strand / strandPixels, 20);
                EXPECT_GE(between * 100, bareBetween * 97);
            }
        }
}

// Stubble over a shaved scalp (CrownOfTheHead's grainy scalp, before grey): brown dots two
// pixels square, one in each cell of 5 x 5 pixels at random, from row 60 down to 0.3 eye
// distances above the eye line. A dot is no strand: skin tone at 255 (a tint) in every run
// format, as painted and back from a JPEG file, tones the dots' pixels (their summed weight) at
// least 0.6 as much as the same pixels of the bare scalp (0.67 to 0.84 before strands were
// left untoned, 0.80 to 0.92 now). Closed over as strands are, the dots kept 0.005 of it and
// the stubble stood out darker on the toned scalp.
TEST_F(SkinStageRuns, StubbleOverAShavedScalpKeepsItsTone)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    useFarTint();
    const CrownOfTheHead head{face, {90, 128, 128}, false, false};
    const auto onDot = [](int32_t x, int32_t y) {
        if (y < 60 || y >= 173)
            return false;
        const unsigned h = (unsigned(x / 5) * 73856093u) ^ (unsigned(y / 5) * 19349663u);
        const int32_t dx = int32_t(h >> 8 & 3), dy = int32_t(h >> 12 & 3);
        return x % 5 >= dx && x % 5 < dx + 2 && y % 5 >= dy && y % 5 < dy + 2;
    };
    const auto onScalp = [&](int32_t x, int32_t y) {
        return CrownOfTheHead::scalpRadius(x, y, -8) < 1 && !onSyntheticIris(face, x, y);
    };
    size_t combination = 0;
    for (bool saved : {false, true})
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << format << (saved ? " saved" : ""));
            // The dots' pixels' summed weight, bare or with the dots.
            const auto runWith = [&](bool dots) {
                const auto paint = [&](int32_t x, int32_t y) {
                    return dots && onScalp(x, y) && onDot(x, y) ? YuvColour{90, 119, 140}
                                                                : head(x, y);
                };
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                runToned(face, paint, saved, image, before);
                const auto weigh = toneWeigher();
                int64_t sum = 0;
                for (int32_t y = 60; y < 173; ++y)
                    for (int32_t x = 200; x < 440; ++x)
                        if (onScalp(x, y) && onDot(x, y))
                            sum += weigh(before, image, x, y);
                return sum;
            };
            const int64_t bare = runWith(false), dotted = runWith(true);
            ASSERT_GT(bare, 0);
            EXPECT_GE(dotted * 100, bare * 60);
        }
}

// A bald head lit from above (CrownOfTheHead's lit scalp) taller than the head's ellipse, up to
// row 10 (2.1 eye distances above the eye line), and as wide as the fitted outline or wider
// (95 or 110 pixels to either side), before grey or a beige wall.
struct TallLitCrown {
    const SyntheticFace &face;
    YuvColour wall;
    double wide;

    double scalpRadius(int32_t x, int32_t y, double grown = 0) const
    {
        return std::hypot((x - 320) / (wide + grown), (y - 170) / (160 + grown));
    }
    YuvColour operator()(int32_t x, int32_t y) const
    {
        const bool off = !onSyntheticFace(face, x, y);
        if (off && y < 260 && scalpRadius(x, y) >= 1)
            return wall;
        if (!off || scalpRadius(x, y) >= 1)
            return grainyFaceColour(face, x, y);
        return CrownOfTheHead::litScalp(x, y);
    }
};

// A lit bald crown that runs on beyond the head's ellipse (TallLitCrown) is toned up to where
// the scalp ends, fading smoothly: skin tone at 255 (a tint, whose change follows its weight
// closely) in every run format. Down bands of 16 columns of the scalp (6 pixels and more within
// its edge), the weight the tone was applied with (0..255, the band's mean) rises by no more
// than 72 over 8 rows anywhere; the mask, held up the crown only within the ellipse, fell to the
// colour model's likelihood where the ellipse ended (a rise of 84 to 106 over 8 rows). The wall
// beyond 8 pixels of the scalp keeps its colour at 50 and 255 (pixels changed by 3 levels or
// more: none before, none now).
TEST_F(SkinStageRuns, ToneFadesSmoothlyUpATallLitCrown)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    constexpr YuvColour kGrey{90, 128, 128}, kBeige{190, 101, 144};
    size_t combination = 0;
    for (double wide : {95.0, 110.0})
        for (YuvColour wall : {kGrey, kBeige})
            for (PixelFormat format : formatsOfCombination(combination++)) {
                SCOPED_TRACE(testing::Message()
                             << format << " wide " << wide << " wall " << wall.y);
                const TallLitCrown paint{face, wall, wide};
                useFarTint();
                OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
                runPainted(kFeatureSkinTone, face, paint, image, before);
                const auto weigh = toneWeigher();
                // The band's mean weight on row y, or -1 where the band leaves the scalp.
                const auto bandWeight = [&](int32_t band, int32_t y) {
                    int32_t sum = 0;
                    for (int32_t x = band; x < band + 16; ++x) {
                        if (paint.scalpRadius(x, y, -6) >= 1)
                            return -1;
                        sum += weigh(before, image, x, y);
                    }
                    return sum / 16;
                };
                int32_t steepest = 0;
                for (int32_t band = 224; band < 416; band += 16)
                    for (int32_t y = 0; y + 8 <= 190; ++y) {
                        const int32_t upper = bandWeight(band, y), lower = bandWeight(band, y + 8);
                        if (upper >= 0 && lower >= 0)
                            steepest = std::max(steepest, lower - upper);
                    }
                EXPECT_LE(steepest, 72);
                for (int32_t strength : {50, 255}) {
                    int64_t apart = 0;
                    runOnFittedFace(
                        kFeatureSkinTone, strength, format, face, paint,
                        [&](int32_t x, int32_t y) {
                            apart += y < CrownOfTheHead::kCrown && paint.scalpRadius(x, y, 8) >= 1;
                        },
                        3);
                    EXPECT_EQ(apart, 0) << strength;
                }
            }
}

// A face above a tall lit crown (the crown's face in the lower half of a picture twice as tall,
// the other in the upper half, their eyes 480 rows apart) is toned as it is alone: skin tone at
// 255 in every run format changes the upper face's pixels (by 3 levels or more) as many times
// within a hundredth: a crown followed past the head's ellipse is faded within its own face's
// region only (cleared above its scalp's end up to the picture's top, the upper face lost 70 %
// of its toned pixels).
TEST_F(SkinStageRuns, AFaceAboveATallCrownKeepsItsTone)
{
    constexpr int32_t kTall = 2 * kHeight;
    SyntheticFace lone, lower, painted;
    makeSyntheticFace(&lone, 1, 320, 240, 0, kWidth, kTall);
    makeSyntheticFace(&lower, 2, 320, 240 + kHeight, 0, kWidth, kTall);
    makeSyntheticFace(&painted, 2, 320, 240, 0, kWidth, kHeight);
    const TallLitCrown crown{painted, {190, 101, 144}, 110};
    const auto paint = [&](int x, int y) {
        return y < kHeight ? grainyFaceColour(lone, x, y) : crown(x, y - kHeight);
    };
    useSkinStage(kFeatureSkinTone, 255);
    size_t combination = 0;
    for (PixelFormat format : formatsOfCombination(combination++)) {
        SCOPED_TRACE(testing::Message() << format);
        // The upper half's pixels changed, with the lower face or without it.
        const auto upperChanged = [&](bool both) {
            OwnedImage image(kWidth, kTall, format), before(kWidth, kTall, format);
            paintYuv(image.image, paint);
            before.copyPixelsFrom(image);
            SyntheticFace faces[2] = {lone, lower};
            fit(image, faces, both ? 2 : 1);
            int32_t status = 0;
            EXPECT_EQ(run(image, faces, both ? 2 : 1, kFeatureSkinTone, &status), kResultOk);
            int64_t changed = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                    changed += std::max({std::abs(a.y - b.y), std::abs(a.u - b.u),
                                         std::abs(a.v - b.v)}) >= 3;
                }
            return changed;
        };
        const int64_t alone = upperChanged(false), both = upperChanged(true);
        EXPECT_GT(alone, 2000);
        EXPECT_GE(both * 100, alone * 99);
        EXPECT_LE(both * 100, alone * 101);
    }
}
}  // namespace
