// Spectacles found as one object: on synthetic faces behind light and dark frames, and never on
// bare faces whose lids, eye bags and wrinkles run in lines about the eyes.
#include "facesdk/effects/spectacle_frames.h"

#include <gtest/gtest.h>

#include "facesdk/effects/testing/skin_face.h"
#include "facesdk/effects/testing/spectacles.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/effects/testing/through_jpeg.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

// Frames one to four pixels wide, light and dark, upright and rolled, as painted and back from a
// JPEG file, are found in every run format, and the pixels the finder keeps the stages off hold
// every painted rim and bridge pixel over the skin but few else (the frame's edges and a margin).
// The temples are kept too where they show from the rims on; these tests hold no promise for them.
// A face turned aside shows one rim narrower than the other (the last cases: 40 and 31 pixels
// wide about eyes 90 pixels apart). A frame sits in front of the eyes, and on a face turned aside
// both its lenses lie to one side of them (the last two cases: 18 pixels, a fifth of the eyes'
// distance); before, such a frame was not found. Nose pads darker than a grey frame, against
// its rims at the eyes' height below the bridge (the last two cases), stand out more than the
// bridge in the columns across them; before, the bridge was read wandering down onto them there,
// and the first of those frames was not found.
TEST(SpectacleFrames, FoundAboutTheEyesAndCoverTheirRims)
{
    const struct {
        Spectacles frames;
        double roll;
        bool saved;
    } cases[] = {
        {{1, {245, 128, 128}}, 0, false},
        {{2, {200, 127, 129}}, 15, false},
        {{4, {245, 128, 128}}, -20, true},
        {{2, {40, 128, 130}}, 0, true},
        {{1, {60, 126, 132}}, 10, false},
        {{3, {150, 126, 131}}, 0, true},
        {{2, {245, 128, 128}}, 0, true},
        {{2, {40, 128, 130}, 40, 24, 31}, 0, false},
        {{2, {220, 128, 128}, 40, 24, 31}, 10, true},
        {{3, {40, 128, 130}, 40, 24, 0, 18}, 0, false},
        {{2, {40, 128, 130}, 40, 24, 0, -18}, 10, true},
        {{1, {150, 128, 130}, 34, 24, 0, 0, true, 8, 3, {30, 128, 130}}, 0, false},
        {{2, {130, 128, 130}, 34, 24, 0, 0, true, 14, 3, {30, 128, 130}}, 10, false},
    };
    size_t combination = 0;
    for (const auto &c : cases)
        for (PixelFormat format : formatsOfCombination(combination++)) {
            if (format == kFormatYuv420SemiPlanarCrFirst)
                continue;  // a run swaps it into Cb-first order before any stage reads it
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " rims " << c.frames.width << " luma "
                                            << c.frames.colour.y << " roll " << c.roll << " saved " << c.saved);
            SyntheticFace face;
            makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, c.roll, kWidth, kHeight);
            OwnedImage image(kWidth, kHeight, format);
            const auto colourAt = [&](int x, int y) { return c.frames.paint(face, x, y, grainyFaceColour); };
            paintAsPaintedOrSaved(image.image, colourAt, c.saved);
            SpectacleFrame frame{};
            findSpectacleFrame(image.image, face.points, &frame);
            ASSERT_EQ(frame.found, 1) << frame.confidence;
            int64_t rim = 0, missed = 0, kept = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const bool on = onSpectacleFrame(frame, x, y);
                    kept += on;
                    if (!c.frames.overSkin(face, x, y) || c.frames.byTheTemples(face, x, y))
                        continue;
                    ++rim;
                    missed += !on;
                }
            EXPECT_GT(rim, 150);
            EXPECT_EQ(missed, 0);
            EXPECT_LT(kept, 8 * rim + 2000);
        }
}

// Bare faces, and faces whose lids, eye bags and wrinkles run in lines as long as a frame's rims,
// bright or dark, hold no spectacles.
TEST(SpectacleFrames, NotFoundOnBareSkin)
{
    const SkinLines lines[] = {{0, {0, 0, 0}},       {2, {240, 118, 142}}, {3, {240, 118, 142}},
                               {2, {120, 114, 150}}, {4, {232, 116, 144}}, {1, {250, 120, 140}}};
    size_t combination = 0;
    for (const SkinLines &l : lines)
        for (double roll : {0.0, 15.0})
            for (bool saved : {false, true})
                for (PixelFormat format : formatsOfCombination(combination++)) {
                    if (format == kFormatYuv420SemiPlanarCrFirst)
                        continue;
                    SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " lines " << l.width
                                                    << " luma " << l.colour.y << " roll " << roll);
                    SyntheticFace face;
                    makeSyntheticFace(&face, 1, kWidth / 2, kHeight / 2, roll, kWidth, kHeight);
                    OwnedImage image(kWidth, kHeight, format);
                    const auto colourAt = [&](int x, int y) { return l.paint(face, x, y, grainyFaceColour); };
                    paintAsPaintedOrSaved(image.image, colourAt, saved);
                    SpectacleFrame frame{};
                    findSpectacleFrame(image.image, face.points, &frame);
                    EXPECT_EQ(frame.found, 0) << frame.confidence;
                    EXPECT_LT(frame.confidence, 128);
                }
}

}  // namespace
