/*
 * Tests the noise removal in two ways. Through VXL_Calc and VXL_Apply, the measured noise must
 * fall below half and an edge must survive, and the bytes must stay untouched when removal is off
 * or the profile carries no noise estimate. Through removeNoise directly, every build this
 * processor runs is compared with a plain float smoothing written out below, and the AVX-512 bytes
 * are compared with the AVX2 bytes. A last test bounds the error of quickExp2Eight. Each
 * comparison copies the same starting bytes into a second image, so every build starts from
 * identical input.
 */
#include "modules/correction/vexilo_exports.h"

#include "modules/correction/denoise.h"
#include "modules/correction/testing/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// Runs the analysis and keeps only the noise deviation it stored; the profile is released before
// returning, so only the number outlives the call.
double noiseOf(const TestImage& image) {
    VxlProfile* profile = VXL_Calc(&image.record, nullptr, nullptr, 0x1083, -1, "", nullptr, nullptr, 0, nullptr);
    const double sigma = profile->noiseSigma;
    VXL_ReleaseProfile(profile);
    return sigma;
}

// Noisy grey left half, noisy light grey right half.
auto noisyEdge() {
    auto noise = noisyGrey(0.0f, 6.0f);
    return [noise](int x, int y, float* rgb) {
        noise(x, y, rgb);
        // The split falls at column 64, the middle of the 128-wide test image, and adds a step of
        // 0.7 - 0.3 = 0.4 on every channel.
        const float base = x < 64 ? 0.3f : 0.7f;
        for (int c = 0; c < 3; ++c)
            rgb[c] += base;
    };
}

TEST(EngineNoiseRemoval, SmoothsNoiseAndKeepsEdges) {
    // One 8-bit and one 16-bit layout, so both sample sizes go through the same check.
    for (int32_t code : {VXL_PIXEL_RGB8, VXL_PIXEL_BGRA16}) {
        TestImage image(128, 96, code, noisyEdge());
        const double before = noiseOf(image);
        VxlEngineParams params = {};
        params.enable = 1;
        params.noiseRemovalOn = 1;
        VxlProfile* profile = VXL_Calc(&image.record, nullptr, nullptr, 0x1083, -1, "", nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(VXL_Apply(&image.record, nullptr, profile, &params, nullptr, 100, nullptr), VXL_OK);
        VXL_ReleaseProfile(profile);
        EXPECT_LT(noiseOf(image), before * 0.5) << code;
        float left[3], right[3];
        // Columns 62 and 65 each lie within two columns of the step at 64, so a blur that ignored
        // colour difference would pull the two values toward each other.
        image.rgbAt(62, 40, left);
        image.rgbAt(65, 40, right);
        EXPECT_GT(right[1] - left[1], 0.3f) << code;  // the step of 0.4 stays a step
    }
}

// The params are zeroed, so noiseRemovalOn starts at 0; the first Apply must change nothing for
// that reason alone.
TEST(EngineNoiseRemoval, OffOrWithoutANoiseEstimateNothingIsSmoothed) {
    TestImage image(64, 64, VXL_PIXEL_RGB8, noisyGrey(0.5f, 6.0f));
    const std::vector<uint8_t> before = image.bytes;
    VxlEngineParams params = {};
    params.enable = 1;
    VxlProfile* profile = VXL_Calc(&image.record, nullptr, nullptr, 0x1083, -1, "", nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(VXL_Apply(&image.record, nullptr, profile, &params, nullptr, 100, nullptr), VXL_OK);
    VXL_ReleaseProfile(profile);
    EXPECT_EQ(image.bytes, before);

    params.noiseRemovalOn = 1;
    // This profile is computed for VXL_CALC_TONE only and is expected to lack a noise estimate, so
    // Apply must still leave the bytes alone with removal switched on.
    profile = VXL_Calc(&image.record, nullptr, nullptr, VXL_CALC_TONE, -1, "", nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(VXL_Apply(&image.record, nullptr, profile, &params, nullptr, 100, nullptr), VXL_OK);
    VXL_ReleaseProfile(profile);
    EXPECT_EQ(image.bytes, before);
}

// The smoothing written plainly: the whole picture as floats, every weight with the library's
// exponential. The banded and quick smoothing must give every sample within one step of this,
// and nearly every sample exactly as this does.
void plainSmoothing(TestImage* image, double sigma8, double amount, double detail) {
    // A radius of 2 gives the 5 by 5 window that the spatial table holds.
    const int w = image->record.width, h = image->record.height, radius = 2;
    std::vector<float> source(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->rgbAt(x, y, &source[(size_t(y) * w + x) * 3]);
    float spatial[5][5];
    // Gaussian spatial weights with deviation 1.5; at a corner, dx = dy = 2, the weight is exp(-8
    // / 4.5), about 0.169.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            spatial[dy + radius][dx + radius] = float(std::exp(-(dx * dx + dy * dy) / (2.0 * 1.5 * 1.5)));
    // The colour range in 0..1 units; higher detail narrows it. With sigma8 = 4 and detail 0 it is
    // 2.5 * 4 / 255, about 0.0392; with detail 1 it halves to about 0.0196.
    const double range = 2.5 * (1.0 - 0.5 * std::clamp(detail, 0.0, 1.0)) * sigma8 / 255.0;
    // The factor 3 turns the squared distance summed over three channels into a per-channel mean.
    // With range 0.0392 this gives about 108.3, so a difference of 0.0392 on every channel weighs
    // exp(-0.5), about 0.61.
    const float inverseRange = float(1.0 / (2.0 * range * range * 3.0));
    const float keep = float(std::clamp(amount, 0.0, 1.0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Neighbours are read from the float copy, not the image, so pixels already written
            // never feed later ones.
            const float* centre = &source[(size_t(y) * w + x) * 3];
            float sum[3] = {0, 0, 0}, total = 0.0f;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    // Coordinates are clamped, so the border pixels are repeated outside the
                    // picture.
                    const float* n = &source[(size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)) * 3];
                    const float d0 = n[0] - centre[0], d1 = n[1] - centre[1], d2 = n[2] - centre[2];
                    const float weight =
                        spatial[dy + radius][dx + radius] * std::exp(-(d0 * d0 + d1 * d1 + d2 * d2) * inverseRange);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += weight * n[c];
                    total += weight;
                }
            float rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = centre[c] + keep * (sum[c] / total - centre[c]);
            vexilo::writeRgb(image->layout, vexilo::rowOf(&image->record, y), x, rgb);
        }
}

// Names the build in failure traces; the return after the switch covers values outside the four
// enumerators.
const char* kernelName(vexilo::NoiseKernel kernel) {
    switch (kernel) {
    case vexilo::NoiseKernel::automatic: return "automatic";
    case vexilo::NoiseKernel::portable: return "portable";
    case vexilo::NoiseKernel::avx2: return "avx2";
    case vexilo::NoiseKernel::avx512: return "avx512";
    }
    return "?";
}

// All four builds, including automatic; the test skips any this processor does not run.
constexpr vexilo::NoiseKernel kKernels[] = {vexilo::NoiseKernel::automatic, vexilo::NoiseKernel::portable,
                                            vexilo::NoiseKernel::avx2, vexilo::NoiseKernel::avx512};

// Sizes with and without a tail of fewer than eight (or sixteen) pixels, heights from one band to
// many, noise from faint to strong, threads and one thread; every build this processor runs.
TEST(EngineNoiseRemoval, EverySampleIsWithinOneStepOfThePlainSmoothing) {
    struct Case {
        int width, height;
        int32_t code;
        float noise;
        double sigma8, amount, detail;
        bool single;
    } const cases[] = {
        {61, 37, VXL_PIXEL_RGB8, 6.0f, 4.0, 1.0, 0.0, true},
        {64, 300, VXL_PIXEL_BGRA8, 6.0f, 4.0, 0.7, 0.3, false},
        {613, 517, VXL_PIXEL_RGB8, 12.0f, 9.0, 1.0, 0.5, false},
        {300, 260, VXL_PIXEL_RGBA8, 2.0f, 1.5, 0.4, 1.0, false},
        {187, 70, VXL_PIXEL_BGRA8, 8.0f, 6.0, 1.0, 0.2, false},
        {5, 3, VXL_PIXEL_BGR8, 6.0f, 60.0, 1.0, 0.0, false},
        {75, 90, VXL_PIXEL_BGRA16, 6.0f, 4.0, 1.0, 0.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " code " << c.code);
        auto noise = noisyGrey(0.0f, c.noise);
        auto colour = [&](int x, int y, float* rgb) {
            noise(x, y, rgb);
            // Red steps at half the width, green ramps down the rows, and blue repeats every 11
            // columns, so colour differences vary in all three channels.
            const float base[3] = {x < c.width / 2 ? 0.25f : 0.7f, 0.1f + 0.8f * y / c.height, (x * 7 % 11) / 11.0f};
            for (int k = 0; k < 3; ++k)
                rgb[k] += base[k];
        };
        TestImage plain(c.width, c.height, c.code, colour, 2);
        // A fourth channel of every value: the smoothing must leave it as it is.
        auto alphaAt = [](int x, int y) { return (x * 37 + y * 11) % 256; };
        // Only four-channel layouts get the pattern (x * 37 + y * 11) % 256, which spreads over
        // every byte value.
        if (plain.layout.channels == 4)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    plain.setSample(x, y, 3, alphaAt(x, y));
        const std::vector<uint8_t> before = plain.bytes;
        plainSmoothing(&plain, c.sigma8, c.amount, c.detail);
        for (vexilo::NoiseKernel kernel : kKernels) {
            if (!vexilo::noiseKernelRuns(kernel))
                continue;
            SCOPED_TRACE(kernelName(kernel));
            TestImage banded(c.width, c.height, c.code, colour, 2);
            // After the byte copy, the record is pointed at the vector's current buffer so
            // removeNoise writes into these bytes.
            banded.bytes = before;
            banded.record.pixels = banded.bytes.data();
            ASSERT_TRUE(
                vexilo::removeNoise(&banded.record, banded.layout, c.sigma8, c.amount, c.detail, c.single, kernel));
            // The result must differ from the input, so a call that returned true without
            // smoothing fails here.
            EXPECT_NE(banded.bytes, before);
            const bool wide = banded.layout.bytesPerSample == 2;
            size_t samples = 0, off = 0, worst = 0, alphaChanged = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    if (banded.layout.channels == 4)
                        alphaChanged += banded.sample(x, y, 3) != alphaAt(x, y);
                    float ours[3], theirs[3];
                    banded.rgbAt(x, y, ours);
                    plain.rgbAt(x, y, theirs);
                    for (int k = 0; k < 3; ++k) {
                        // Converts the difference to steps of the sample size. For example, an
                        // 8-bit difference of 0.004 is 1.02 steps and rounds to 1.
                        const size_t steps = size_t(std::lround(std::fabs(ours[k] - theirs[k]) * (wide ? 65535 : 255)));
                        worst = std::max(worst, steps);
                        off += steps != 0;
                        ++samples;
                    }
                }
            EXPECT_EQ(alphaChanged, 0u);
            EXPECT_LE(worst, 1u);
            // At most one sample in ten thousand may differ at all; at 613 x 517 that is 950,763
            // samples, so at most 95 may differ.
            EXPECT_LE(off, samples / 10000) << off << " of " << samples << " samples one step off";
        }
    }
}

// The sixteen-pixel build gives the bytes of the eight-pixel one: rows of whole sixteens, with a
// group of eight left, with fewer than eight left; strong noise and hard edges, so that weights
// fall under the smallest power of two and samples are clamped at both ends.
TEST(EngineNoiseRemoval, TheSixteenPixelBuildGivesTheBytesOfTheEightPixelOne) {
    // Both builds must run, since one is compared against the other.
    if (!vexilo::noiseKernelRuns(vexilo::NoiseKernel::avx512) || !vexilo::noiseKernelRuns(vexilo::NoiseKernel::avx2))
        GTEST_SKIP() << "the processor lacks AVX-512 or AVX2";
    struct Case {
        int width, height;
        int32_t code;
        double sigma8, detail;
    } const cases[] = {
        {1024, 300, VXL_PIXEL_RGBA8, 9.0, 0.0},
        {1000, 301, VXL_PIXEL_BGRA8, 4.0, 0.5},  // 62 sixteens, then one eight
        {987, 299, VXL_PIXEL_RGBA8, 20.0, 1.0},  // 61 sixteens, one eight, three single pixels
        {21, 19, VXL_PIXEL_BGRA8, 6.0, 0.3},     // one sixteen, five single pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " code " << c.code);
        auto noise = noisyGrey(0.0f, 14.0f);
        auto colour = [&](int x, int y, float* rgb) {
            noise(x, y, rgb);
            // A checkerboard of 7 by 5 cells at 0.97 and 0.02 in red; with noise of 14, samples
            // are clamped at both ends and differences across cells make the weights tiny.
            const bool bright = ((x / 7) + (y / 5)) % 2 == 0;
            const float base[3] = {bright ? 0.97f : 0.02f, (x * 13 % 17) / 17.0f, 0.1f + 0.8f * y / c.height};
            for (int k = 0; k < 3; ++k)
                rgb[k] += base[k];
        };
        TestImage eight(c.width, c.height, c.code, colour, 2);
        const std::vector<uint8_t> before = eight.bytes;
        TestImage sixteen(c.width, c.height, c.code, colour, 2);
        sixteen.bytes = before;
        sixteen.record.pixels = sixteen.bytes.data();
        // One thread and amount 1, so the outputs depend only on the build.
        ASSERT_TRUE(vexilo::removeNoise(&eight.record, eight.layout, c.sigma8, 1.0, c.detail, true,
                                        vexilo::NoiseKernel::avx2));
        ASSERT_TRUE(vexilo::removeNoise(&sixteen.record, sixteen.layout, c.sigma8, 1.0, c.detail, true,
                                        vexilo::NoiseKernel::avx512));
        EXPECT_NE(eight.bytes, before);
        // Exact byte equality, not the one-step tolerance of the reference test.
        EXPECT_EQ(sixteen.bytes, eight.bytes);
    }
}

// The quick power of two stays within 4e-6 of the library's over the arguments the smoothing
// gives (every 11th float from -126 to 0); below -126 it stays under 1.2e-38.
TEST(EngineNoiseRemoval, TheQuickPowerOfTwoStaysWithinItsBound) {
    std::vector<float> arguments;
    for (uint32_t bits = 0x80000000u; bits <= 0xc2fc0000u; bits += 11) {  // -0 down to -126
        float x;
        std::memcpy(&x, &bits, sizeof x);
        arguments.push_back(x);
        // Checks in batches of 1 << 20 arguments to bound memory, plus a last batch at the end of
        // the range.
        if (arguments.size() == 1 << 20 || bits + 11 > 0xc2fc0000u) {
            // Pads the batch to a whole eight with -126, which is still inside the tested range.
            while (arguments.size() % 8)
                arguments.push_back(-126.0f);
            double worst = 0.0;
            float worstAt = 0.0f;
            for (size_t i = 0; i < arguments.size(); i += 8) {
                float quick[8];
                vexilo::quickExp2Eight(&arguments[i], quick);
                for (int k = 0; k < 8; ++k) {
                    const double exact = std::exp2(double(arguments[i + k]));
                    // The error is relative; exact is at least 2^-126 here, never zero.
                    const double error = std::fabs(quick[k] - exact) / exact;
                    if (error > worst) {
                        worst = error;
                        worstAt = arguments[i + k];
                    }
                }
            }
            ASSERT_LT(worst, 4e-6) << "at " << worstAt;
            arguments.clear();
        }
    }
    // Arguments below -126, including -infinity, are held only to a non-negative value under
    // 1.2e-38, about 2^-126.
    const float below[8] = {-126.5f, -127.0f, -150.0f, -1e4f, -1e30f, -INFINITY, -126.0001f, -200.0f};
    float quick[8];
    vexilo::quickExp2Eight(below, quick);
    for (float q : quick) {
        EXPECT_GE(q, 0.0f);
        EXPECT_LT(q, 1.2e-38f);
    }
}

}  // namespace
