// The synthetic face of facesdk/engine/testing/synthetic_face.h with a fine luma grain on its
// skin, so that the skin stages have texture to smooth and bright spots to find; and the sweep
// of allocation failures through a stage run.
//
// Header only: the skin stage tests include it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/synthetic_face.h"

// The synthetic face's skin with the grain it has at (x, y).
inline YuvColour grainySkin(int x, int y)
{
    const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
    return {170 + int((h >> 7) % 17) - 8, 110, 150};
}

inline YuvColour grainyFaceColour(const SyntheticFace &face, int x, int y)
{
    const YuvColour c = syntheticFaceColour(face, x, y);
    return c.y == 170 && c.u == 110 && c.v == 150 ? grainySkin(x, y) : c;
}

// Hair over the head of a synthetic face, within the skin stages' region of it: off the skin,
// from 20 pixels above the eye line to 160 above it (the region reaches 144 above), and no
// further to either side than 110 pixels.
inline bool onSyntheticHair(const SyntheticFace &face, int x, int y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    return !onSyntheticFace(face, x, y) && v > -200 && v < -60 && std::abs(u) < 110;
}

// A pixel whose 2 x 2 block is all hair: its chroma is hair's in every run format.
inline bool blockOnSyntheticHair(const SyntheticFace &face, int x, int y)
{
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            if (!onSyntheticHair(face, (x & ~1) + i, (y & ~1) + j))
                return false;
    return true;
}

// Hair of colours no skin stage is to change beside the skin {170, 110, 150}: grey (the skin's
// luma and little of its chroma) and dark brown (near the skin's hue at a quarter of its luma).
struct HairColour {
    const char *name;
    YuvColour colour;
};
constexpr HairColour kHairColours[] = {{"grey", {150, 126, 134}}, {"dark brown", {42, 122, 136}}};

// Fails every allocation of a stage run in turn (the N-th for N up to the count of a clean
// run). No block outlives a run; a run whose stage finished gives the clean run's pixels, and
// any other leaves the original pixels, with the stage out of memory or never reached. At least
// one failure must reach the stage. run(image, &status) answers the run result.
template <class Run>
void expectAllocationFailuresKeepPixels(CountingAllocator &counter, OwnedImage &original, Run &&run)
{
    const EngineImage &o = original.image;
    OwnedImage reference(o.width, o.height, o.format);
    reference.copyPixelsFrom(original);
    int32_t status = 0;
    counter.allocations = 0;
    ASSERT_EQ(run(reference, &status), kResultOk);
    ASSERT_EQ(status, kResultOk);
    const int allocations = counter.allocations;
    const size_t engineBlocks = counter.liveBlocks();
    bool reached = false;
    for (int n = 1; n <= allocations; ++n) {
        OwnedImage image(o.width, o.height, o.format);
        image.copyPixelsFrom(original);
        counter.allocations = 0;
        counter.failAt = n;
        const int result = run(image, &status);
        counter.failAt = 0;
        EXPECT_EQ(counter.liveBlocks(), engineBlocks) << n;
        if (status == kResultOk) {
            EXPECT_TRUE(image.samePixels(reference)) << n;
            continue;
        }
        EXPECT_TRUE(image.samePixels(original)) << n;
        EXPECT_TRUE(status == kResultNoMemory || status == kResultStageNotRun) << n << " " << status;
        EXPECT_NE(result, kResultOk) << n;
        reached = reached || status == kResultNoMemory;
    }
    EXPECT_TRUE(reached);
}
