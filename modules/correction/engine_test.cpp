#include "modules/correction/engine.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// One box pass against the running mean over the clamped window written plainly, on lines shorter
// than the window, just as long, and long, along rows and down a column: the same floats.
TEST(EngineBoxPass, EverySampleIsThePlainRunningMean) {
    for (int n : {1, 2, 3, 5, 6, 7, 8, 40, 257})
        for (int r : {1, 2, 3, 7})
            for (ptrdiff_t stride : {ptrdiff_t(1), ptrdiff_t(3)}) {
                std::vector<float> line(size_t(n) * stride, -1.0f), plain(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i)
                    line[size_t(i) * stride] = plain[i] = float((i * 37 + n * 11 + r) % 101) / 7.0f;
                const std::vector<float> before = plain;
                const float scale = 1.0f / float(2 * r + 1);
                double sum = 0.0;
                for (int k = -r; k <= r; ++k)
                    sum += before[std::clamp(k, 0, n - 1)];
                for (int i = 0; i < n && n > 1; ++i) {  // a single sample stays as it is
                    plain[i] = float(sum * scale);
                    sum += before[std::min(i + r + 1, n - 1)] - before[std::max(i - r, 0)];
                }
                std::vector<float> scratch(n);
                vexilo::boxPass(line.data(), n, stride, r, scratch.data());
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(line[size_t(i) * stride], plain[i]) << "n " << n << " r " << r << " at " << i;
                for (size_t k = 0; k < line.size(); ++k) {
                    if (k % stride) {
                        ASSERT_EQ(line[k], -1.0f);  // samples between the line's stay
                    }
                }
            }
}

// Four lines side by side against boxPass on each line alone, for one to three passes and lines
// shorter than the window, just as long and long: the same floats.
TEST(EngineBoxPass, FourLinesAtOnceGiveWhatEachAloneGives) {
    for (int n : {1, 2, 3, 7, 8, 15, 300})
        for (int r : {1, 2, 7, 200})
            for (int passes : {1, 3}) {
                std::vector<std::vector<float>> four(4), alone(4);
                for (int k = 0; k < 4; ++k)
                    for (int i = 0; i < n; ++i)
                        four[k].push_back(float((i * 37 + k * 53 + n * 11 + r) % 101) / 7.0f + 1e-3f * float(i % 13));
                alone = four;
                std::vector<float> scratch(size_t(n) * 8);
                float* const lines[4] = {four[0].data(), four[1].data(), four[2].data(), four[3].data()};
                vexilo::boxPassesFour(lines, n, r, passes, scratch.data());
                for (int k = 0; k < 4; ++k) {
                    for (int pass = 0; pass < passes; ++pass)
                        vexilo::boxPass(alone[k].data(), n, 1, r, scratch.data());
                    ASSERT_EQ(four[k], alone[k]) << "n " << n << " r " << r << " passes " << passes << " line " << k;
                }
            }
}

TEST(EngineBands, EveryRowRunsOnceWhetherSplitOrNot) {
    for (bool single : {false, true})
        for (const std::pair<int, int>& size : {std::pair<int, int>{4000, 1000}, {3, 10}, {1, 1}}) {
            std::vector<std::atomic<int>> visits(size.first);
            vexilo::forRowBands(single, size.first, size.second, [&](int first, int end) {
                for (int row = first; row < end; ++row)
                    ++visits[row];
            });
            for (const std::atomic<int>& v : visits)
                ASSERT_EQ(v.load(), 1) << single << " " << size.first;
        }
}

// Bands beyond the processors the process may use only take turns: on one processor the rows run
// as one band, on two as at most two.
TEST(EngineBands, NoMoreBandsThanUsableProcessors) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    for (size_t processors = 1; processors <= allowed.size(); ++processors) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t k = 0; k < processors; ++k)
            CPU_SET(allowed[k], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        std::atomic<int> bands{0}, rows{0};
        vexilo::forRowBands(false, 4000, 4000, [&](int first, int end) {
            ++bands;
            rows += end - first;
        });
        EXPECT_EQ(rows.load(), 4000);
        EXPECT_GE(bands.load(), 1);
        EXPECT_LE(bands.load(), int(processors)) << processors << " processors";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(EngineBands, AFailingBandReachesTheCallerAndMemoryShortageBecomesACode) {
    const auto failing = [](int first, int) {
        if (first > 0)
            throw std::bad_alloc();
    };
    EXPECT_THROW(vexilo::forRowBands(false, 4000, 1000, failing), std::bad_alloc);
    EXPECT_EQ(vexilo::answerOf([&]() -> int32_t {
                  vexilo::forRowBands(false, 4000, 1000, failing);
                  return VXL_OK;
              }),
              VXL_ERR_MEMORY);
    EXPECT_EQ(vexilo::answerOf([]() -> int32_t { return VXL_ERR_FORMAT; }), VXL_ERR_FORMAT);
}

// Blocks of 2 MB and more lie on whole 2 MB pages and can be written to their last byte; a count
// whose bytes overflow is refused as a memory shortage, not wrapped to a small block.
TEST(EngineLargeBlocks, LargeBlocksLieOnWholeLargePagesAndOverflowIsRefused) {
    constexpr size_t kLargePage = size_t(2) << 20;
    for (size_t count : {size_t(1), size_t(1000), kLargePage / 4, kLargePage / 4 + 1, size_t(3) * kLargePage / 4}) {
        vexilo::LargeArray<float> block = vexilo::largeArray<float>(count);
        ASSERT_NE(block.get(), nullptr);
        if (count * sizeof(float) >= kLargePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % kLargePage, 0u) << count;
        }
        block[0] = 1.0f;
        block[count - 1] = 2.0f;
        EXPECT_EQ(block[count - 1], 2.0f);
    }
    EXPECT_THROW(vexilo::largeArray<double>(SIZE_MAX / 4), std::bad_alloc);
    EXPECT_THROW(vexilo::largeArray<float>(SIZE_MAX / 4 + 1), std::bad_alloc);
}

TEST(EngineLayouts, CodesNameTheirChannels) {
    struct Case {
        int32_t code;
        int channels, bytesPerSample, red, blue;
    } const cases[] = {
        {VXL_PIXEL_BGR8, 3, 1, 2, 0},   {VXL_PIXEL_RGB8, 3, 1, 0, 2},   {VXL_PIXEL_RGBA8, 4, 1, 0, 2},
        {VXL_PIXEL_BGR16, 3, 2, 2, 0},  {VXL_PIXEL_BGRA16, 4, 2, 2, 0}, {VXL_PIXEL_BGRA8, 4, 1, 2, 0},
        {VXL_PIXEL_RGB16, 3, 2, 0, 2},  {VXL_PIXEL_RGBA16, 4, 2, 0, 2},
    };
    for (const Case& c : cases) {
        vexilo::PixelLayout layout;
        ASSERT_TRUE(vexilo::layoutOf(c.code, &layout));
        EXPECT_EQ(layout.channels, c.channels) << c.code;
        EXPECT_EQ(layout.bytesPerSample, c.bytesPerSample) << c.code;
        EXPECT_EQ(layout.red, c.red) << c.code;
        EXPECT_EQ(layout.blue, c.blue) << c.code;
        EXPECT_EQ(layout.green, 1);
    }
    vexilo::PixelLayout layout;
    EXPECT_FALSE(vexilo::layoutOf(-1, &layout));
    EXPECT_FALSE(vexilo::layoutOf(8, &layout));
}

}  // namespace
