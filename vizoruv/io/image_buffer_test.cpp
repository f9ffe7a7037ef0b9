#include "vizoruv/io/image_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t patternAt(size_t i) {
    return uint8_t((i * 131 + (i >> 12)) & 0xFF);
}

// A block readied while rows are written into it, from before the readier starts to after it
// stops, holds every byte as written, and the bytes never written stay zero; so does a block too
// small to be readied. An empty readier stops as well.
TEST(PageReadier, ReadyingNeverChangesWhatTheBlockHolds) {
    PageReadier none(nullptr, 0);
    none.stop();
    for (const size_t length : {size_t(48) << 20, size_t(3) << 20}) {
        SCOPED_TRACE(length);
        ImageBuffer buffer{};
        ASSERT_TRUE(allocateBufferPixels(&buffer, length));
        const size_t written = length - 4096 * 3 - 100;  // the last bytes are left alone
        const size_t before = written / 8;
        for (size_t i = 0; i < before; ++i)
            buffer.pixels[i] = patternAt(i);
        {
            PageReadier readier(buffer.pixels, length);
            for (size_t i = before; i < written / 2; ++i)
                buffer.pixels[i] = patternAt(i);
            readier.stop();
            readier.stop();  // a second stop does nothing
        }
        for (size_t i = written / 2; i < written; ++i)
            buffer.pixels[i] = patternAt(i);
        size_t wrong = 0;
        for (size_t i = 0; i < written; ++i)
            wrong += buffer.pixels[i] != patternAt(i);
        for (size_t i = written; i < length; ++i)
            wrong += buffer.pixels[i] != 0;
        EXPECT_EQ(wrong, 0u);
        freeImageBuffer(&buffer);
    }
}

// The destructor alone ends the readier, while it may still be readying pages.
TEST(PageReadier, EndsWithoutAStop) {
    ImageBuffer buffer{};
    ASSERT_TRUE(allocateBufferPixels(&buffer, size_t(64) << 20));
    { PageReadier readier(buffer.pixels, size_t(64) << 20); }
    EXPECT_EQ(buffer.pixels[(size_t(64) << 20) - 1], 0);
    freeImageBuffer(&buffer);
}

}  // namespace

namespace {

// A block of 2 MB or more starts on a 2 MB boundary and can be written to its last byte; smaller
// ones are plain heap blocks; a length that cannot be rounded up to whole large pages is refused.
TEST(LargeBlocks, LargeBlocksStartOnALargePageAndImpossibleLengthsAreRefused) {
    for (size_t length : {size_t(1), size_t(4096), kLargeBlockBytes - 1, kLargeBlockBytes, kLargeBlockBytes + 1,
                          size_t(5) * kLargeBlockBytes + 123}) {
        uint8_t* block = static_cast<uint8_t*>(allocateLargeBlock(length));
        ASSERT_NE(block, nullptr) << length;
        if (length >= kLargeBlockBytes) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargeBlockBytes, 0u) << length;
        }
        block[0] = 1;
        block[length - 1] = 2;
        EXPECT_EQ(block[length - 1], 2);
        std::free(block);
    }
    EXPECT_EQ(allocateLargeBlock(SIZE_MAX), nullptr);
}

// Pixel blocks come zero-filled whatever their size, also where the heap hands back a block that
// was written and freed before; blocks of a few large pages lie on them.
TEST(LargeBlocks, PixelBlocksComeClearedOfWhatTheHeapHeldBefore) {
    for (size_t length : {size_t(100), kLargeBlockBytes, size_t(3) * kLargeBlockBytes + 77, size_t(40) << 20}) {
        for (int round = 0; round < 2; ++round) {
            ImageBuffer buffer;
            ASSERT_TRUE(allocateBufferPixels(&buffer, length)) << length;
            EXPECT_EQ(size_t(std::count(buffer.pixels, buffer.pixels + length, 0)), length)
                << length << " bytes, round " << round;
            if (length >= kLargeBlockBytes && length < (size_t(32) << 20)) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.pixels) % kLargeBlockBytes, 0u) << length;
            }
            std::memset(buffer.pixels, 0xa5, length);  // what a block handed out again would hold
            freeImageBuffer(&buffer);
        }
    }
    EXPECT_EQ(allocateLargeBlock(SIZE_MAX - kLargeBlockBytes + 2), nullptr);
}

}  // namespace
