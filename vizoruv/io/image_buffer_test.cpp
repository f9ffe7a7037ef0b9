#include "vizoruv/io/image_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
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
