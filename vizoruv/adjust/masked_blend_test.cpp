/*
 * Checks the masked blend against a floating-point weighted mean and against itself. Each
 * parameterised case blends once on one band, compares every sample with the reference, then
 * repeats on other band counts and demands identical bytes. TestImage gives each image its own
 * seeded random buffer with spare row bytes, so bytes the blend must not touch can be compared
 * too. Further tests pin exact 8-bit values, the 16-bit ends of the weight, band sizes,
 * thread-start faults and refused geometry.
 */
#include "vizoruv/adjust/masked_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sys/threads/thread_faults.h"
#include "sys/threads/row_bands.h"

namespace {

// An image in its own buffer, with a few spare bytes at the end of every row.
struct TestImage {
    std::vector<std::uint8_t> bytes;
    ImageView view{};

    TestImage(int width, int height, bool wide, int channels, unsigned seed)
    {
        const int sampleBytes = wide ? 2 : 1;
        view.format = wide ? kImageFormat16 : kImageFormat8;
        view.width = width;
        view.height = height;
        view.rowBytes = width * channels * sampleBytes + 6; // spare bytes, kept even for 16-bit rows
        view.bytesPerPixel = channels * sampleBytes;
        view.hasAlpha = channels == 4;
        // The extra byte past the last row is compared after every blend as well.
        bytes.resize(std::size_t(view.rowBytes) * height + 1);
        // The seed alone fixes the contents, so images built with the same seed match byte for
        // byte.
        std::mt19937 random(seed);
        for (std::uint8_t& b : bytes)
            b = std::uint8_t(random());
        rebase();
    }
    // A copy rebases so its view points into its own bytes. Assignment is deleted, so no view can
    // be left pointing at another buffer.
    TestImage(const TestImage& other) : bytes(other.bytes), view(other.view) { rebase(); }
    TestImage& operator=(const TestImage&) = delete;

    void rebase()
    {
        // data[c] points at the c-th sample of the first pixel; the blend reads only data[0].
        const int sampleBytes = view.format == kImageFormat16 ? 2 : 1;
        for (int c = 0; c < 3; ++c)
            view.data[c] = bytes.data() + c * sampleBytes;
    }
    unsigned sample(int x, int y, int c, int step) const
    {
        // Each row is read as 16-bit words for 16-bit images, which works because rowBytes stays
        // even.
        const std::uint8_t* row = bytes.data() + std::size_t(y) * view.rowBytes;
        if (view.format == kImageFormat16)
            return reinterpret_cast<const std::uint16_t*>(row)[x * step + c];
        return row[x * step + c];
    }
    void setSample(int x, int y, int c, int step, unsigned value)
    {
        std::uint8_t* row = bytes.data() + std::size_t(y) * view.rowBytes;
        if (view.format == kImageFormat16)
            reinterpret_cast<std::uint16_t*>(row)[x * step + c] = std::uint16_t(value);
        else
            row[x * step + c] = std::uint8_t(value);
    }
};

// The source's weight at one pixel, 0..1: the amount's complement, or the mask sample (an 8-bit
// sample m weighs m x 256 of 65535), inverted when asked.
double sourceWeight(int amount, const TestImage* mask, bool invert, int x, int y)
{
    // Amount 30 gives 0.7, as does the blend's fixed weight 65535 - 30 x 65535 / 100 = 45875 of
    // 65535.
    if (!mask)
        return 1.0 - amount / 100.0;
    const double m = mask->sample(x, y, 0, 1);
    // An 8-bit sample of 255 weighs 65280/65535, about 0.9961, so an 8-bit mask never takes the
    // source wholly.
    const double w = (mask->view.format == kImageFormat16 ? m : m * 256) / 65535.0;
    return invert ? 1.0 - w : w;
}

// Every blended sample of the first three channels is the weighted mean of source and original
// within one level (three of 65535 for 16-bit samples: the weight is kept in 1/65535 steps and the
// 16-bit product truncates); every other byte, fourth channel and row ends included, is the
// original's.
void expectWeightedMean(const TestImage& source, const TestImage& original, const TestImage& blended, int amount,
                        const TestImage* mask, bool invert)
{
    const int step = original.view.hasAlpha ? 4 : 3;
    const double slack = original.view.format == kImageFormat16 ? 3.0 : 1.0;
    int wrong = 0;
    for (int y = 0; y < original.view.height; ++y)
        for (int x = 0; x < original.view.width; ++x) {
            const double w = sourceWeight(amount, mask, invert, x, y);
            for (int c = 0; c < 3; ++c) {
                const double mean = source.sample(x, y, c, step) * w + original.sample(x, y, c, step) * (1.0 - w);
                const double got = blended.sample(x, y, c, step);
                // Only the first five misses are reported, though any miss fails the test.
                if (std::abs(got - mean) > slack && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << ", the mean is "
                                  << mean;
            }
        }
    // With the original's first three channels put back, any byte still differing lies in the
    // fourth channel, a row's spare bytes or the trailing byte.
    TestImage rest = blended;
    for (int y = 0; y < original.view.height; ++y)
        for (int x = 0; x < original.view.width; ++x)
            for (int c = 0; c < 3; ++c)
                rest.setSample(x, y, c, step, original.sample(x, y, c, step));
    EXPECT_EQ(rest.bytes, original.bytes) << "bytes outside the first three channels changed";
}

// Up to 255 rows stay in one band, zero rows included. Uneven splits give the remainder to the
// last band, as 6 x 292 + 295 = 2047.
TEST(MaskedBlendBands, CountsAndSizes)
{
    struct Case {
        int rows;
        std::vector<int> sizes;
    } cases[] = {
        {0, {0}}, {1, {1}}, {100, {100}}, {255, {255}}, {600, {300, 300}}, {1000, {333, 333, 334}},
        {2047, {292, 292, 292, 292, 292, 292, 295}}, {2048, {256, 256, 256, 256, 256, 256, 256, 256}},
        {4000, {500, 500, 500, 500, 500, 500, 500, 500}},
    };
    for (const Case& c : cases) {
        const int n = maskedBlendBandCount(c.rows);
        ASSERT_EQ(n, int(c.sizes.size())) << c.rows;
        int next = 0;
        for (int i = 0; i < n; ++i) {
            const sys::RowBand band = sys::rowBand(c.rows, n, i);
            // Bands follow one another with no gap or overlap and end at the row count.
            EXPECT_EQ(band.first, next);
            EXPECT_EQ(band.end - band.first, c.sizes[i]) << c.rows << " rows, band " << i;
            next = band.end;
        }
        EXPECT_EQ(next, c.rows);
    }
}

struct BlendCase {
    const char* name;
    bool wide;
    int channels;
    int maskBits; // 0: no mask
    bool invert;
    int amount;
};

// The case by its name: GoogleTest would otherwise print the record's bytes, padding included.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

class MaskedBlendReference : public ::testing::TestWithParam<BlendCase> {};

// At height 67, 67 bands give one row each. Identical bytes on every count mean no band writes
// rows of another.
TEST_P(MaskedBlendReference, WeightedMeanOnOneBandAndTheSameOnAnyBandCount)
{
    const BlendCase& p = GetParam();
    const int width = 29, height = 67;
    const TestImage source(width, height, p.wide, p.channels, 1);
    const TestImage original(width, height, p.wide, p.channels, 2);
    // Built even when maskBits is 0 but passed only when set; it is 16-bit only for maskBits 16.
    const TestImage mask(width, height, p.maskBits == 16, 1, 3);
    TestImage expected = original;
    ASSERT_EQ(maskedBlendInBands(source.view, expected.view, p.amount, p.maskBits ? &mask.view : nullptr, p.invert, 1),
              0);
    expectWeightedMean(source, original, expected, p.amount, p.maskBits ? &mask : nullptr, p.invert);
    for (int bands : {3, 8, 67}) {
        TestImage target = original;
        ASSERT_EQ(maskedBlendInBands(source.view, target.view, p.amount, p.maskBits ? &mask.view : nullptr, p.invert,
                                     bands),
                  0);
        EXPECT_EQ(target.bytes, expected.bytes) << bands << " bands"; // fourth channel and row ends included
    }
}

// With a mask, the amount plays no part: the weight comes from the mask alone, so
// rgb8_mask8_inverted still blends at amount 100.
INSTANTIATE_TEST_SUITE_P(Kinds, MaskedBlendReference,
                         ::testing::Values(BlendCase{"rgb8_amount30", false, 3, 0, false, 30},
                                           BlendCase{"rgba8_amount0", false, 4, 0, false, 0},
                                           BlendCase{"rgb16_amount77", true, 3, 0, false, 77},
                                           BlendCase{"rgba8_mask8", false, 4, 8, false, 10},
                                           BlendCase{"rgb8_mask8_inverted", false, 3, 8, true, 100},
                                           BlendCase{"rgba16_mask16", true, 4, 16, false, 50},
                                           BlendCase{"rgb16_mask8_inverted", true, 3, 8, true, 0},
                                           BlendCase{"rgb8_mask16", false, 3, 16, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskedBlend, KnownValues)
{
    TestImage target(1, 1, false, 3, 0), source(1, 1, false, 3, 0), mask(1, 1, false, 1, 0);
    auto set = [](TestImage& image, unsigned value) {
        for (int c = 0; c < 3; ++c)
            image.setSample(0, 0, c, 3, value);
    };
    set(target, 0);
    set(source, 255);
    maskedBlend(source.view, target.view, 50, nullptr, false);
    EXPECT_EQ(target.sample(0, 0, 0, 3), 127u); // (255 x 32768 + 255) >> 16

    set(target, 10);
    maskedBlend(source.view, target.view, 0, nullptr, false);
    // Amount 0 is the full weight 65535: (255 x 65535 + 255) >> 16 = 255.
    EXPECT_EQ(target.sample(0, 0, 1, 3), 255u);

    // A full mask sample inverted leaves a weight of 255: almost nothing of the source.
    set(target, 0);
    mask.setSample(0, 0, 0, 1, 255);
    maskedBlend(source.view, target.view, 50, &mask.view, true);
    EXPECT_EQ(target.sample(0, 0, 2, 3), 0u); // (255 x 255 + 255) >> 16
    maskedBlend(source.view, target.view, 50, &mask.view, false);
    EXPECT_EQ(target.sample(0, 0, 2, 3), 254u); // a mask sample of 255 weighs 65280

    // Amounts outside 0..100 act as the nearest end.
    set(target, 40);
    maskedBlend(source.view, target.view, 180, nullptr, false);
    // 180 clamps to 100, and with no mask the call returns before touching the target.
    EXPECT_EQ(target.sample(0, 0, 0, 3), 40u);
    maskedBlend(source.view, target.view, -5, nullptr, false);
    // -5 clamps to 0, which takes the source wholly.
    EXPECT_EQ(target.sample(0, 0, 0, 3), 255u);
}

// Every 16-bit sample passes a blend at either end of the weight as it was: amount 0 takes the
// source, a zero mask keeps the target, and blending a picture into itself changes nothing.
TEST(MaskedBlend, SixteenBitSamplesPassAtTheEndsUnchanged)
{
    const int width = 256, height = 256;  // every value once in channel 0, shuffled in 1 and 2
    TestImage source(width, height, true, 4, 1), target(width, height, true, 4, 2);
    TestImage zeroMask(width, height, true, 1, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned v = unsigned(y * width + x);
            for (int c = 0; c < 3; ++c) {
                // 40503 is odd, so v x 40503 + c is one-to-one modulo 65536 and channels 1 and 2
                // also hold every value once.
                source.setSample(x, y, c, 4, c == 0 ? v : (v * 40503u + c) & 0xffff);
                target.setSample(x, y, c, 4, 65535 - v);
            }
            zeroMask.setSample(x, y, 0, 1, 0);
        }
    const TestImage original = target;
    // A zero weight gives (t x 65535 + 32767) / 65535 = t for every t.
    maskedBlend(source.view, target.view, 50, &zeroMask.view, false);
    EXPECT_EQ(target.bytes, original.bytes) << "a zero mask keeps the target";
    // Weight 65535 gives (s x 65535 + 32767) / 65535 = s.
    maskedBlend(source.view, target.view, 0, nullptr, false);
    TestImage expected = original;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                expected.setSample(x, y, c, 4, source.sample(x, y, c, 4));
    EXPECT_EQ(target.bytes, expected.bytes) << "amount 0 takes the source";
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(maskedBlend(target.view, target.view, 30, nullptr, false), 0);
    EXPECT_EQ(target.bytes, expected.bytes) << "a picture blended into itself";
}

TEST(MaskedBlend, FullAmountWithoutMaskStartsNothing)
{
    const TestImage source(8, 3000, false, 3, 1);
    TestImage target(8, 3000, false, 3, 2);
    const auto before = target.bytes;
    sys::armThreadFaults({});
    EXPECT_EQ(maskedBlend(source.view, target.view, 100, nullptr, false), 0);
    // Amount 100 without a mask returns before any band is dispatched.
    EXPECT_EQ(sys::threadStartsSinceArming(), 0);
    EXPECT_EQ(target.bytes, before);
    // A real blend of 3000 rows starts its 8 bands.
    EXPECT_EQ(maskedBlend(source.view, target.view, 60, nullptr, false), 0);
    EXPECT_EQ(sys::threadStartsSinceArming(), 8);
    sys::disarmThreadFaults();
}

TEST(MaskedBlend, BandsWhoseThreadCannotStartRunOnTheCaller)
{
    const TestImage source(16, 2100, false, 4, 5), mask(16, 2100, false, 1, 6);
    const TestImage original(16, 2100, false, 4, 7);
    TestImage expected = original;
    // The reference runs on one band. Amount 0 has no effect, since the mask sets every weight.
    ASSERT_EQ(maskedBlendInBands(source.view, expected.view, 0, &mask.view, false, 1), 0);
    expectWeightedMean(source, original, expected, 0, &mask, false);
    TestImage target = original;
    sys::ThreadFaults faults;
    // Every start from the third on is set to fail; the blend must still return 0 and match the
    // reference, so no band may be lost.
    faults.failStartAt = 3;
    faults.failEveryStartFrom = true;
    sys::armThreadFaults(faults);
    EXPECT_EQ(maskedBlend(source.view, target.view, 0, &mask.view, false), 0);
    sys::disarmThreadFaults();
    EXPECT_EQ(target.bytes, expected.bytes);
}

TEST(MaskedBlend, BadGeometryIsRefusedAndChangesNothing)
{
    const TestImage source(10, 10, false, 3, 1), smallSource(9, 10, false, 3, 1), wideSource(10, 10, true, 3, 1);
    const TestImage shortMask(10, 9, false, 1, 2);
    TestImage target(10, 10, false, 3, 3);
    const auto before = target.bytes;
    // Too few columns, a different format, and below a mask one row short: each is refused.
    EXPECT_EQ(maskedBlend(smallSource.view, target.view, 50, nullptr, false), -1);
    EXPECT_EQ(maskedBlend(wideSource.view, target.view, 50, nullptr, false), -1);
    EXPECT_EQ(maskedBlend(source.view, target.view, 50, &shortMask.view, false), -1);
    ImageView broken = target.view;
    // Ten 3-byte pixels need 30 bytes, so 29 is refused.
    broken.rowBytes = 29;
    EXPECT_EQ(maskedBlend(source.view, broken, 50, nullptr, false), -1);
    EXPECT_EQ(target.bytes, before);
}

} // namespace
