/*
 * Checks keepWithinFaceRegions against a reference built from placeFace and facePlaceWeight. Each
 * case makes synthetic faces and fills a patterned mask, then predicts every sample: its value
 * times the largest place weight at its stage pixel, divided by 255. The function then runs on the
 * mask, and the test counts the samples that differ from the prediction. It also checks that only
 * the mask's block stays allocated afterwards.
 */
#include "facesdk/effects/skin_face_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/engine/image.h"
#include "facesdk/engine/testing/synthetic_face.h"

namespace {

// ---- The mask -------------------------------------------------------------------------------

constexpr int32_t kWidth = 640, kHeight = 480;

// A face of the mask's run: the synthetic face at (cx, cy) and `roll`, fitted or only detected
// (its eye boxes `shift` pixels off, or gone).
struct ListedFace {
    double cx, cy, roll;
    bool fitted;
    int32_t eyeShift;  // pixels the detected eyes are moved right; -1: no eye boxes
};

// The test reads only the grid's x0, y0 and step: sample (x, y) sits at stage pixel (x0 + x *
// step, y0 + y * step).
struct MaskCase {
    const char *name;
    std::vector<ListedFace> faces;
    MaskGrid grid;
    int32_t columns, rows;  // the mask's size, in samples
};

// Every sample of the mask, kept within the faces' regions, weighs what the faces' places weigh
// there, sample by sample: the largest weight of any place, times the sample's own.
TEST(KeepWithinFaceRegions, WeighsEverySampleAsItsFacesPlacesDo)
{
    // The two-face case starts its samples at (150, 90), so the mask covers only part of the
    // picture. The coarse case takes every third pixel from (1, 2); its last sample lands at (637,
    // 476), still within 640 x 480.
    const MaskCase cases[] = {
        {"upright fitted face", {{320, 240, 0, true, 0}}, {0, 0, 1, 0}, kWidth, kHeight},
        {"rolled fitted face", {{300, 250, 27, true, 0}}, {0, 0, 1, 0}, kWidth, kHeight},
        {"turned over fitted face", {{330, 230, 180, true, 0}}, {0, 0, 1, 0}, kWidth, kHeight},
        {"detected face, eyes off", {{320, 240, -12, false, 40}}, {0, 0, 1, 0}, kWidth, kHeight},
        {"detected face, box only", {{320, 240, 95, false, -1}}, {0, 0, 1, 0}, kWidth, kHeight},
        {"two faces, a region's corner", {{200, 200, 8, true, 0}, {460, 260, -20, false, 0}},
         {150, 90, 1, 0}, 331, 297},
        {"coarse grid", {{320, 240, 33, true, 0}, {120, 380, 0, false, 12}}, {1, 2, 3, 0}, 213, 159},
    };
    for (const MaskCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SyntheticFace> models(c.faces.size());
        std::vector<FaceListEntry> entries(c.faces.size());
        for (size_t f = 0; f < c.faces.size(); ++f) {
            const ListedFace &listed = c.faces[f];
            makeSyntheticFace(&models[f], int32_t(f + 1), listed.cx, listed.cy, listed.roll, kWidth, kHeight);
            FaceListEntry &entry = entries[f];
            entry.inUse = 1;
            entry.face = models[f].work;
            entry.landmarksUsable = listed.fitted ? 1 : 0;
            // Clearing the eye boxes leaves a detected face with only its box to place it.
            // Shifting them makes the eye-placed region one that the box-placed region has to
            // bound.
            if (listed.eyeShift < 0)
                entry.face.eye1Box = entry.face.eye2Box = EngineRect{};
            else
                entry.face.eye1Box.x += listed.eyeShift, entry.face.eye2Box.x += listed.eyeShift;
        }
        // 1024 is 1.0 in Q10, so stage, run and list pixels coincide.
        const FaceRegionScales scales{1024, 1024, 1024, 1024};
        CountingAllocator counting;
        EngineImage mask{};
        ASSERT_EQ(allocateGreyFilled(counting.allocator(), &mask, c.columns, c.rows, 0), kResultOk);
        EnginePlane &plane = mask.planes[0];
        for (int32_t y = 0; y < c.rows; ++y)
            for (int32_t x = 0; x < c.columns; ++x)
                plane.pixels[size_t(y) * plane.stride + x] = uint8_t((x * 7 + y * 13) % 5 ? 40 + (x + 3 * y) % 216 : 0);
        std::vector<uint8_t> expected(size_t(c.columns) * c.rows);
        std::vector<FacePlace> places;
        for (const FaceListEntry &entry : entries) {
            FacePlace place{};
            // Every listed face has a fit or a box, so each must get a place.
            ASSERT_TRUE(placeFace(entry, scales, &place));
            EXPECT_EQ(place.fitted, entry.landmarksUsable != 0);
            places.push_back(place);
        }
        int32_t full = 0, none = 0;
        for (int32_t y = 0; y < c.rows; ++y)
            for (int32_t x = 0; x < c.columns; ++x) {
                int32_t weight = 0;
                for (const FacePlace &place : places)
                    weight = std::max(weight, facePlaceWeight(place, c.grid.x0 + x * c.grid.step,
                                                              c.grid.y0 + y * c.grid.step));
                full += weight == 255, none += weight == 0;
                // The product is truncated, not rounded, so the function must round the same way.
                // For example, 200 at weight 128 gives 25600 / 255 = 100.
                expected[size_t(y) * c.columns + x] = uint8_t(plane.pixels[size_t(y) * plane.stride + x] * weight / 255);
            }
        // The mask reaches within, across and beyond the regions.
        EXPECT_GT(full, 1000);
        EXPECT_GT(none, 1000);
        EXPECT_GT(c.columns * c.rows - full - none, 1000);

        ASSERT_EQ(keepWithinFaceRegions(counting.allocator(), entries.data(), uint32_t(entries.size()), scales,
                                        c.grid, &mask),
                  kResultOk);
        // The mask is the only block left, so every block the function took from the allocator has
        // been freed.
        EXPECT_EQ(counting.liveBlocks(), 1u);
        int32_t wrong = 0;
        for (int32_t y = 0; y < c.rows; ++y)
            for (int32_t x = 0; x < c.columns; ++x)
                wrong += plane.pixels[size_t(y) * plane.stride + x] != expected[size_t(y) * c.columns + x];
        EXPECT_EQ(wrong, 0);
        imageRelease(counting.allocator(), &mask);
    }
}

}  // namespace
