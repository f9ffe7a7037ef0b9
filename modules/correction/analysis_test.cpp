/*
 * Tests the image analysis in VXL_Calc against pictures built by TestImage from generator
 * functions such as scene, flat and noisyGrey. Each test builds a picture and analyses it through
 * analyse or a direct VXL_Calc call, then reads the returned VxlProfile two ways: through its
 * fields, and through vxlProfileWord and the VXL_ query functions. Several tests recompute the
 * expected sums themselves, sampling pixels with rgbAt and converting with the colour_space
 * helpers, then compare them exactly with the profile. Every profile is held in a Profile so that
 * VXL_ReleaseProfile runs when it goes out of scope.
 */
#include "modules/correction/vexilo_exports.h"

#include "modules/correction/colour_space.h"
#include "modules/correction/testing/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

namespace {

// The default analysis mask: the bits 0x1081 plus the noise estimate. The noise test below uses
// 0x1081 alone to show what leaving out VXL_CALC_NOISE does.
constexpr uint32_t kFullMask = 0x1081 | VXL_CALC_NOISE;

struct ProfileDeleter {
    void operator()(VxlProfile* profile) const { VXL_ReleaseProfile(profile); }
};
using Profile = std::unique_ptr<VxlProfile, ProfileDeleter>;

// Analyses with a null engine handle in both handle positions, and with no optional outputs.
Profile analyse(const TestImage& image, uint32_t mask = kFullMask) {
    return Profile(VXL_Calc(&image.record, nullptr, nullptr, mask, 100, "Maker Model", nullptr, nullptr, 0, nullptr));
}

TEST(EngineAnalysis, ExposureEstimateFollowsBrightness) {
    const Profile dark = analyse(TestImage(200, 150, VXL_PIXEL_RGB8, scene(0.3f)));
    const Profile normal = analyse(TestImage(200, 150, VXL_PIXEL_RGB8, flat(0.46f, 0.46f, 0.46f)));
    const Profile bright = analyse(TestImage(200, 150, VXL_PIXEL_RGB8, flat(0.95f, 0.95f, 0.95f)));
    EXPECT_GT(dark->exposureEv, 1.0);
    EXPECT_NEAR(normal->exposureEv, 0.0, 0.1);  // middle grey needs no change
    EXPECT_LT(bright->exposureEv, -1.0);
    for (const Profile* p : {&dark, &normal, &bright}) {
        // Status and flags are read as raw words of the profile at their published offsets, rather
        // than through named fields.
        EXPECT_EQ(vxlProfileWord(p->get(), VXL_PROFILE_STATUS_OFFSET), VXL_STATUS_OK);
        EXPECT_EQ(vxlProfileWord(p->get(), VXL_PROFILE_FLAGS_OFFSET) & VXL_PROFILE_FAILED, 0);
    }
}

TEST(EngineAnalysis, EstimatesAgreeAcrossPixelCodes) {
    const Profile reference = analyse(TestImage(120, 90, VXL_PIXEL_RGB8, scene(0.5f, 1.1f, 1.0f, 0.8f)));
    for (int32_t code : kAllPixelCodes) {
        const Profile p = analyse(TestImage(120, 90, code, scene(0.5f, 1.1f, 1.0f, 0.8f), 6));
        EXPECT_NEAR(p->exposureEv, reference->exposureEv, 0.02) << code;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p->channelMean[c], reference->channelMean[c], 0.005) << code << " channel " << c;
    }
}

// The colour cast's channel means, taken plainly over every pixel (a picture this small is not
// sampled on a grid), in every 8-bit pixel order: the same numbers to the last bit.
TEST(EngineAnalysis, ChannelMeansAreThoseOfThePlainSum) {
    // Covers all four 8-bit orders, with and without a fourth byte, so channel placement cannot
    // shift the sums.
    for (int32_t code : {VXL_PIXEL_RGB8, VXL_PIXEL_BGR8, VXL_PIXEL_RGBA8, VXL_PIXEL_BGRA8}) {
        const TestImage image(97, 61, code, scene(0.6f, 1.2f, 0.9f, 0.7f), 3);
        double sums[3] = {0, 0, 0};
        uint32_t count = 0;
        for (int y = 0; y < image.record.height; ++y)
            for (int x = 0; x < image.record.width; ++x) {
                float rgb[3];
                image.rgbAt(x, y, rgb);
                const float luma = vexilo::lumaOf(rgb);
                // Only pixels brighter than 0.05 in luma and with no channel at 0.98 or above
                // count toward the cast, matching the engine's rule.
                if (!(luma > 0.05f && std::max({rgb[0], rgb[1], rgb[2]}) < 0.98f))
                    continue;
                for (int c = 0; c < 3; ++c)
                    sums[c] += std::pow(vexilo::srgbToLinear(rgb[c]), 4.0);
                ++count;
            }
        // Guards against a picture so dark or bright that almost nothing is counted and the
        // comparison proves little.
        ASSERT_GT(count, 1000u);
        const Profile p = analyse(image);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p->channelMean[c], std::pow(sums[c] / count, 1.0 / 4.0)) << code << " channel " << c;
    }
}

TEST(EngineAnalysis, NoiseEstimateMeasuresTheNoise) {
    const Profile noisy = analyse(TestImage(256, 256, VXL_PIXEL_RGB8, noisyGrey(0.5f, 8.0f)));
    const Profile clean = analyse(TestImage(256, 256, VXL_PIXEL_RGB8, scene(0.8f)));
    // The estimate must land within 2 of the deviation of 8 given to noisyGrey.
    EXPECT_NEAR(noisy->noiseSigma, 8.0, 2.0);
    EXPECT_TRUE(VXL_IsNoiseDetected(noisy.get(), 0));
    EXPECT_TRUE(VXL_IsNoiseDetected(noisy.get(), 4));
    EXPECT_FALSE(VXL_IsNoiseDetected(clean.get(), 0));

    // Without VXL_CALC_NOISE the profile carries VXL_PROFILE_NO_NOISE, and detection answers false
    // even on a noisy picture.
    const Profile notAsked = analyse(TestImage(256, 256, VXL_PIXEL_RGB8, noisyGrey(0.5f, 8.0f)), 0x1081);
    EXPECT_NE(vxlProfileWord(notAsked.get(), VXL_PROFILE_FLAGS_OFFSET) & VXL_PROFILE_NO_NOISE, 0);
    EXPECT_FALSE(VXL_IsNoiseDetected(notAsked.get(), 0));
}

TEST(EngineAnalysis, AbnormalTintIsACast) {
    const Profile tinted = analyse(TestImage(160, 120, VXL_PIXEL_RGB8, scene(0.8f, 0.75f, 0.9f, 1.25f)));
    const Profile neutral = analyse(TestImage(160, 120, VXL_PIXEL_RGB8, flat(0.5f, 0.5f, 0.5f)));
    EXPECT_TRUE(VXL_AbnormalTintDetected(tinted.get(), 0));
    EXPECT_FALSE(VXL_AbnormalTintDetected(neutral.get(), 0));
    EXPECT_FALSE(VXL_AbnormalTintDetected(tinted.get(), 200));  // an own threshold above the cast
    // A null profile answers false rather than failing.
    EXPECT_FALSE(VXL_AbnormalTintDetected(nullptr, 0));
}

TEST(EngineAnalysis, BadImagesGiveAFailedProfile) {
    TestImage good(64, 64, VXL_PIXEL_RGB8, flat(0.5f, 0.5f, 0.5f));
    struct Case {
        const char* what;
        VxlEngineImage record;
        int32_t status;
    } cases[] = {
        {"no pixels", {64, 64, 192, VXL_PIXEL_RGB8, nullptr}, VXL_STATUS_BAD_ARGUMENT},
        {"short rows", {64, 64, 100, VXL_PIXEL_RGB8, good.bytes.data()}, VXL_STATUS_BAD_ARGUMENT},
        {"negative width", {-64, 64, 192, VXL_PIXEL_RGB8, good.bytes.data()}, VXL_STATUS_BAD_ARGUMENT},
        {"unknown code", {64, 64, 192, 8, good.bytes.data()}, VXL_STATUS_BAD_FORMAT},
        {"odd 16-bit rows", {16, 16, 97, VXL_PIXEL_RGB16, good.bytes.data()}, VXL_STATUS_BAD_ARGUMENT},
        {"odd 16-bit start", {16, 16, 96, VXL_PIXEL_RGB16, good.bytes.data() + 1}, VXL_STATUS_BAD_ARGUMENT},
        {"too small", {4, 64, 192, VXL_PIXEL_RGB8, good.bytes.data()}, VXL_STATUS_TOO_SMALL},
    };
    for (Case& c : cases) {
        Profile p(VXL_Calc(&c.record, nullptr, nullptr, kFullMask, -1, nullptr, nullptr, nullptr, 0, nullptr));
        // Even bad input gives a profile, with the cause in its status word and VXL_PROFILE_FAILED
        // set.
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(vxlProfileWord(p.get(), VXL_PROFILE_STATUS_OFFSET), c.status) << c.what;
        EXPECT_NE(vxlProfileWord(p.get(), VXL_PROFILE_FLAGS_OFFSET) & VXL_PROFILE_FAILED, 0) << c.what;
        EXPECT_FALSE(VXL_IsNoiseDetected(p.get(), 0));
    }
    // A null image record also gives a profile, read here without a null check.
    Profile none(VXL_Calc(nullptr, nullptr, nullptr, kFullMask, -1, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(vxlProfileWord(none.get(), VXL_PROFILE_STATUS_OFFSET), VXL_STATUS_BAD_ARGUMENT);
}

TEST(EngineAnalysis, DescriptorsAreNinetyHistogramValues) {
    const Profile photo = analyse(TestImage(160, 120, VXL_PIXEL_RGB8, scene(0.9f)), kFullMask | VXL_CALC_DESCRIPT);
    int32_t count = 0, colours = 0, flag = -1;
    float a = -1.0f, b = -1.0f;
    // With a null values pointer the call only reports the count, so the caller can size its
    // buffer first.
    ASSERT_EQ(VXL_GetCartoonDetectionDescriptors(photo.get(), nullptr, &count, &a, &b, &colours, &flag), VXL_OK);
    ASSERT_EQ(count, 90);
    std::vector<float> values(90);
    ASSERT_EQ(VXL_GetCartoonDetectionDescriptors(photo.get(), values.data(), &count, &a, &b, &colours, &flag), VXL_OK);
    for (int c = 0; c < 3; ++c)  // one normalised 30-bin histogram per colour
        EXPECT_NEAR(std::accumulate(values.begin() + 30 * c, values.begin() + 30 * (c + 1), 0.0f), 1.0f, 1e-3f);
    EXPECT_EQ(flag, 0);

    const Profile drawing =
        analyse(TestImage(160, 120, VXL_PIXEL_RGB8,
                          [](int x, int y, float* rgb) { flat(x < 80 ? 0.9f : 0.1f, 0.4f, y < 60 ? 0.2f : 0.7f)(x, y, rgb); }),
                kFullMask | VXL_CALC_DESCRIPT);
    ASSERT_EQ(VXL_GetCartoonDetectionDescriptors(drawing.get(), nullptr, &count, &a, &b, &colours, &flag), VXL_OK);
    EXPECT_EQ(colours, 4);
    EXPECT_EQ(flag, 1);

    const Profile notAsked = analyse(TestImage(64, 64, VXL_PIXEL_RGB8, scene(0.9f)), VXL_CALC_TONE);
    // Without VXL_CALC_DESCRIPT in the mask the call fails and sets count to 0.
    EXPECT_NE(VXL_GetCartoonDetectionDescriptors(notAsked.get(), nullptr, &count, &a, &b, &colours, &flag), VXL_OK);
    EXPECT_EQ(count, 0);
}

// The descriptors are worked out on a thread of their own beside the noise estimate and the
// face-area search: the profile is field for field the one a single-threaded engine gives.
TEST(EngineAnalysis, AThreadedAnalysisGivesTheSingleThreadedProfile) {
    // Large enough for the engine to split the work across threads.
    const TestImage image(1500, 1100, VXL_PIXEL_BGRA8, scene(0.6f, 1.1f, 0.9f, 1.2f), 4);
    VxlEngineHandle threaded = VXL_CreateEngine(), single = VXL_CreateEngine();
    VXL_SetSingleThreadedEngine(single, 1);
    auto calc = [&](VxlEngineHandle engine) {
        return Profile(
            VXL_Calc(&image.record, nullptr, engine, kFullMask, 100, "Maker Model", nullptr, nullptr, 0, engine));
    };
    const Profile a = calc(threaded), b = calc(single);
    // The engines are destroyed only after both profiles exist; the profiles are still read
    // afterwards.
    VXL_DestroyEngine(threaded);
    VXL_DestroyEngine(single);
    ASSERT_EQ(vxlProfileWord(a.get(), VXL_PROFILE_STATUS_OFFSET), VXL_STATUS_OK);
    EXPECT_TRUE(a->descriptorsValid);
    EXPECT_EQ(a->descriptorsValid, b->descriptorsValid);
    for (int i = 0; i < vexilo::kDescriptorCount; ++i)
        EXPECT_EQ(a->descriptors[i], b->descriptors[i]) << i;
    EXPECT_EQ(a->colourCount, b->colourCount);
    EXPECT_EQ(a->descriptorA, b->descriptorA);
    EXPECT_EQ(a->descriptorB, b->descriptorB);
    EXPECT_EQ(a->cartoonFlag, b->cartoonFlag);
    EXPECT_EQ(a->noiseSigma, b->noiseSigma);
    EXPECT_EQ(a->keyLinear, b->keyLinear);
    EXPECT_EQ(a->faceCount, b->faceCount);
    EXPECT_EQ(a->skin.valid, b->skin.valid);
    // Face areas are compared as raw bytes, so every field and the padding must match.
    EXPECT_EQ(std::memcmp(a->faces, b->faces, sizeof a->faces), 0);
}

// The tone sums of a picture sampled on a grid of many blocks of rows, worked out on threads, are
// the numbers one plain pass over the grid gives, to the last bit.
TEST(EngineAnalysis, ToneSumsAreThoseOfOnePlainPass) {
    // Widths 1300 and 97 sample every column; 2100 / 1024 = 2 samples every second one, giving
    // 1050 × 270 = 283500 samples. Every height here is under 1024, so stepY is 1.
    for (const auto& size : {std::pair{1300, 300}, std::pair{2100, 270}, std::pair{97, 31}}) {
        const int width = size.first, height = size.second;  // named copies: lambdas capture them
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        auto noise = noisyGrey(0.0f, 10.0f);
        const TestImage image(width, height, VXL_PIXEL_BGRA8, [&](int x, int y, float* rgb) {
            noise(x, y, rgb);
            rgb[0] += 0.2f + 0.7f * x / width;
            rgb[1] += 0.5f * y / height;
            // (x / 7 + y / 5) % 3 steps blue by 0, 0.3 or 0.6, giving edges for the noise to sit
            // beside.
            rgb[2] += (x / 7 + y / 5) % 3 * 0.3f;
        });
        const int stepX = std::max(1, width / 1024), stepY = std::max(1, height / 1024);
        double lumaSum = 0.0, logSum = 0.0, castSum[3] = {0, 0, 0};
        uint32_t samples = 0, castCount = 0;
        for (int y = 0; y < height; y += stepY)
            for (int x = 0; x < width; x += stepX) {
                float rgb[3];
                image.rgbAt(x, y, rgb);
                const float luma = vexilo::lumaOf(rgb);
                lumaSum += luma;
                // The log sum feeds a geometric mean of linear luma; the 1e-4 keeps black pixels
                // off log 0.
                logSum += std::log(vexilo::srgbToLinear(luma) + 1e-4);
                ++samples;
                // Every sample counts toward the luma sums, but only those passing the cast rule
                // count toward channelMean.
                if (luma > 0.05f && std::max({rgb[0], rgb[1], rgb[2]}) < 0.98f) {
                    for (int c = 0; c < 3; ++c)
                        castSum[c] += std::pow(vexilo::srgbToLinear(rgb[c]), 4.0);
                    ++castCount;
                }
            }
        const Profile p = analyse(image, VXL_CALC_TONE | VXL_CALC_EXTREME);  // no face-area search
        EXPECT_EQ(p->samples, samples);
        // Exact equality requires the threaded blocks to be combined in the same order as this
        // single pass.
        EXPECT_EQ(p->meanLuma, lumaSum / samples);
        EXPECT_EQ(p->keyLinear, std::exp(logSum / samples));
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p->channelMean[c], std::pow(castSum[c] / castCount, 1.0 / 4.0)) << c;
    }
}

}  // namespace
