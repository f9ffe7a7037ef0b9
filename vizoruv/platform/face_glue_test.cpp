/*
 * Tests how pictures and face records pass between the editor and the face engine. The conversion
 * tests turn 8- or 16-bit RGB(A) pictures into planar 4:2:0 YUV and back, or into packed 4:2:2 in
 * place, where a write-back given a reference (or, without one, the picture's own pixels) writes
 * only the pixels whose Y, Cb or Cr changed. The record tests check eye estimates, scaled face
 * copies and the packing of beauty settings. The session tests build an EngineSession per test,
 * then run detection, refit, the beautify pass and the face-library pass against fake or recording
 * engine operations held in file-level globals. watchEngine has to run after detection has made
 * the engine, because it swaps that engine's operation table.
 */
#include "vizoruv/platform/face_glue.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "facesdk/detect/detector.h"
#include "facesdk/engine/engine.h"
#include "vizoruv/adjust/adjustment_layer.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/testing/eye_face.h"
#include "vizoruv/platform/testing/platform_fixture.h"

namespace {

using platform_test::faceWithEyes;

// A picture held by the test: 8- or 16-bit, three or four channels.
struct Picture {
    // Owns the samples. A copied Picture's view still points into the original's buffer, so every
    // test that copies one re-points view.data at the copy's own pixels before writing through it.
    std::vector<uint8_t> pixels;
    ImageView view{};
    // For example, 4 x 8 at 16 bits with alpha gives rowBytes 4 * 4 * 2 = 32 and a 256-byte
    // buffer, all zero.
    Picture(int width, int height, bool sixteen = false, bool alpha = true) {
        const int sample = sixteen ? 2 : 1, channels = alpha ? 4 : 3;
        view.format = sixteen ? kImageFormat16 : kImageFormat8;
        view.width = width;
        view.height = height;
        view.rowBytes = width * channels * sample;
        // This holds the channel count (3 or 4), not a byte count, even for 16-bit pictures.
        view.bytesPerPixel = channels;
        view.hasAlpha = alpha;
        pixels.assign(size_t(view.rowBytes) * height, 0);
        // Each channel pointer starts at that channel's first sample: byte 0, 1, 2 at 8 bits and
        // byte 0, 2, 4 at 16 bits, all stepping by the pixel size.
        for (int c = 0; c < 3; ++c)
            view.data[c] = pixels.data() + c * sample;
    }
    // x * rowBytes / width is the pixel size in bytes. Pixel 1 of a 16-bit four-channel row starts
    // at byte 8.
    uint8_t* at(int x, int y) { return pixels.data() + size_t(y) * view.rowBytes + size_t(x) * view.rowBytes / view.width; }
    // Alpha defaults to 7, so at 16 bits the fourth channel reads 0x075a, as the write-back test
    // expects.
    void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 7) {
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) {
                uint8_t* p = at(x, y);
                const int step = view.format == kImageFormat16 ? 2 : 1;
                const uint8_t v[4] = {r, g, b, a};
                for (int c = 0; c < (view.hasAlpha ? 4 : 3); ++c) {
                    // The value goes in the sample's last byte: the byte itself at 8 bits, the
                    // high byte of a little-endian 16-bit sample, which then reads v * 256 + 0x5a.
                    p[c * step + step - 1] = v[c];
                    if (step == 2)
                        p[c * step] = 0x5a;  // low bytes a conversion must keep
                }
            }
    }
};

// The four colours are white, black, pure red and pure blue. Each is run through RGB and BGR byte
// orders, and through 8-bit four-channel and 16-bit three-channel pictures.
TEST(FaceGlueConversion, StudioRangeColoursInBothChannelOrders) {
    struct Case {
        uint8_t r, g, b;
        uint8_t y, cb, cr;
    } const cases[] = {
        {255, 255, 255, 235, 128, 128},
        {0, 0, 0, 16, 128, 128},
        {255, 0, 0, 82, 90, 240},
        {0, 0, 255, 41, 240, 110},
    };
    for (const Case& c : cases) {
        for (bool bgr : {false, true}) {
            for (bool sixteen : {false, true}) {
                Picture picture(3, 3, sixteen, !sixteen);
                // In BGR order the bytes are stored blue first, so a correct conversion sees the
                // same colour in both orders.
                if (bgr)
                    picture.fill(c.b, c.g, c.r);
                else
                    picture.fill(c.r, c.g, c.b);
                std::vector<uint8_t> yuv(yuv420Size(3, 3));
                // A 3 x 3 picture has 9 luma bytes, and its chroma planes round up to 2 x 2 each:
                // 9 + 4 + 4 = 17.
                ASSERT_EQ(yuv.size(), 9u + 2 * 4);
                toYuv420(picture.view, yuv.data(), bgr);
                // Byte 8 is the Y of pixel (2, 2), which lies in the unpaired last row and column.
                EXPECT_EQ(yuv[8], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " bgr " << bgr;
                // Chroma byte 3 is the block (1, 1), which covers only pixel (2, 2). Cb starts at
                // 9 and Cr at 13.
                EXPECT_EQ(yuv[9 + 3], c.cb);
                EXPECT_EQ(yuv[13 + 3], c.cr);
            }
        }
    }
}

// The picture is 4 x 8, so Y fills bytes 0..31, Cb 32..39 and Cr 40..47. Each chroma byte serves a
// 2 x 2 block.
TEST(FaceGlueConversion, WriteBackTouchesOnlyChangedPixelsInEveryRow) {
    Picture picture(4, 8, true, true);
    picture.fill(10, 20, 30);
    const std::vector<uint8_t> before = picture.pixels;
    std::vector<uint8_t> reference(yuv420Size(4, 8));
    toYuv420(picture.view, reference.data(), true);
    std::vector<uint8_t> processed = reference;
    // Processed equals the reference, so nothing is written and the 0x5a low bytes survive.
    fromYuv420(picture.view, processed.data(), true, reference.data());
    EXPECT_EQ(picture.pixels, before) << "unchanged pixels keep their 16-bit values";
    // Without a reference, the write-back compares against a conversion of the picture's current
    // pixels, and the result is the same.
    fromYuv420(picture.view, processed.data(), true, nullptr);
    EXPECT_EQ(picture.pixels, before) << "and so without a reference";

    // A pure red pixel in row 0, described to the write-back in B, G, R order.
    processed[1] = 82;
    // Byte 1 becomes the Y of pixel (1, 0), and bytes 32 and 40 become the chroma of its block. Y
    // 82, Cb 90, Cr 240 give R 256 (clamped to 255), G 1 and B 0.
    processed[32] = 90;  // Cb of the block (0..1, 0..1)
    processed[40] = 240; // Cr
    Picture own = picture;  // the same without a reference
    for (int c = 0; c < 3; ++c)
        own.view.data[c] = own.pixels.data() + c * 2;
    fromYuv420(own.view, processed.data(), true, nullptr);
    fromYuv420(picture.view, processed.data(), true, reference.data());
    EXPECT_EQ(own.pixels, picture.pixels);
    // BGR order puts blue first. Written samples carry the 8-bit value in the high byte and 0 in
    // the low byte, so green 1 reads 256.
    const uint16_t* p = reinterpret_cast<const uint16_t*>(picture.at(1, 0));
    EXPECT_EQ(p[0], 0);          // blue
    EXPECT_EQ(p[1], 256);        // green
    EXPECT_EQ(p[2], 255 * 256);  // red
    EXPECT_EQ(p[3], 0x075a) << "the fourth channel stays";
    // Pixel (2, 0) lies in the next chroma block and its Y is untouched, so red stays 30 * 256 +
    // 0x5a.
    const uint16_t* q = reinterpret_cast<const uint16_t*>(picture.at(2, 0));
    EXPECT_EQ(q[2], 0x1e5a) << "a pixel whose Y, Cb and Cr are unchanged keeps its value";
}

// The AVX2 build of the conversions gives the baseline build's bytes, there and back, with and
// without a reference, in every layout; widths with and without a vector's tail, odd heights.
TEST(FaceGlueConversion, EveryBuildGivesTheSameBytes) {
    // The AVX2 path can only run on a processor that has it. Otherwise the test is skipped rather
    // than failed.
    if (!yuvBuildRuns(YuvBuild::avx2))
        GTEST_SKIP() << "the processor lacks AVX2";
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed makes the random pixels repeatable. Its
    // top byte is used because the low bits of such a generator cycle quickly.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    // The 16 layout combinations are each run at three sizes: 301 x 9, 64 x 6 and 37 x 23.
    for (bool sixteen : {false, true})
        for (bool alpha : {false, true})
            for (bool bgr : {false, true})
                for (const auto& size : {std::make_pair(301, 9), std::make_pair(64, 6), std::make_pair(37, 23)}) {
                    SCOPED_TRACE(testing::Message() << "16-bit " << sixteen << " alpha " << alpha << " bgr " << bgr
                                                    << " " << size.first << " x " << size.second);
                    Picture picture(size.first, size.second, sixteen, alpha);
                    for (uint8_t& byte : picture.pixels)
                        byte = next();
                    const size_t yuvBytes = yuv420Size(size.first, size.second);
                    std::vector<uint8_t> baseline(yuvBytes), avx2(yuvBytes);
                    toYuv420(picture.view, baseline.data(), bgr, YuvBuild::baseline);
                    toYuv420(picture.view, avx2.data(), bgr, YuvBuild::avx2);
                    ASSERT_EQ(avx2, baseline);
                    std::vector<uint8_t> processed = baseline;
                    // Every second YUV byte moves by -4..+4, since next() % 9 - 4 ranges over
                    // that, wrapping at 0 and 255. This gives both builds scattered changes to
                    // write back.
                    for (size_t i = 0; i < processed.size(); i += 2)
                        processed[i] = uint8_t(processed[i] + next() % 9 - 4);
                    for (const uint8_t* reference : {static_cast<const uint8_t*>(baseline.data()),
                                                     static_cast<const uint8_t*>(nullptr)}) {
                        // Each build writes into its own copy of the same random picture, so their
                        // outputs can be compared byte for byte.
                        Picture first = picture, second = picture;
                        for (Picture* copy : {&first, &second})
                            for (int c = 0; c < 3; ++c)
                                copy->view.data[c] = copy->pixels.data() + c * (sixteen ? 2 : 1);
                        fromYuv420(first.view, processed.data(), bgr, reference, YuvBuild::baseline);
                        fromYuv420(second.view, processed.data(), bgr, reference, YuvBuild::avx2);
                        // This guards against a vacuous pass: the changes must have reached the
                        // pixels before the two builds are compared.
                        EXPECT_NE(first.pixels, picture.pixels);
                        EXPECT_EQ(second.pixels, first.pixels) << (reference ? "with" : "without") << " a reference";
                    }
                }
}

// On a wide picture the write-back passes over runs of unchanged pixels: exactly the pixels whose
// Y, Cb or Cr changed are written, at the ends of a run of 32 and in the row's last pixels too,
// with and without a reference; every other pixel keeps its 16-bit value.
TEST(FaceGlueConversion, WideRowsWriteBackExactlyTheChangedPixels) {
    // A row of 100 pixels spans three full runs of 32 and a tail of 4.
    const int width = 100, height = 6;
    Picture picture(width, height, true, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.at(x, y);
            for (int c = 0; c < 4; ++c) {
                // The low bytes differ per channel, 0x51..0x54, so a stray write to any channel
                // shows.
                p[2 * c] = uint8_t(0x51 + c);  // low bytes the write-back must keep where it does not write
                p[2 * c + 1] = uint8_t(x * 5 + y * 17 + c * 60);
            }
        }
    std::vector<uint8_t> reference(yuv420Size(width, height));
    toYuv420(picture.view, reference.data(), false);
    std::vector<uint8_t> processed = reference;
    // Cb starts after 600 luma bytes, and Cr starts 50 * 3 = 150 bytes later, at 750.
    const size_t cbAt = size_t(width) * height, crAt = cbAt + size_t(width / 2) * (height / 2);
    // The changed pixels are x 0, the pairs 31/32 and 63/64 that straddle run boundaries, and 99,
    // the row's last pixel.
    for (const auto& at : {std::make_pair(0, 0), std::make_pair(31, 2), std::make_pair(32, 3), std::make_pair(63, 0),
                           std::make_pair(64, 5), std::make_pair(99, 1)})
        processed[size_t(at.second) * width + at.first] ^= 0x20;  // Y of one pixel
    // Chroma index 15 in chroma row 0 is the block of pixels 30..31 in rows 0..1.
    processed[cbAt + 15] ^= 0x10;                          // Cb of pixels 30 and 31, rows 0 and 1
    // An offset of 50 * 2 reaches chroma row 2 (image rows 4..5), and index 20 covers pixels
    // 40..41.
    processed[crAt + size_t(width / 2) * 2 + 20] ^= 0x08;  // Cr of pixels 40 and 41, rows 4 and 5
    // The pixels the write-back must write, and what.
    Picture expected = picture;
    size_t changed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t l = size_t(y) * width + x, c = size_t(y / 2) * (width / 2) + x / 2;
            if (processed[l] == reference[l] && processed[cbAt + c] == reference[cbAt + c] &&
                processed[crAt + c] == reference[crAt + c])
                continue;
            ++changed;
            // This is the integer studio-range formula the write-back uses. It is applied to every
            // pixel whose Y, Cb or Cr differs from the reference.
            const int yy = 298 * (processed[l] - 16), cb = processed[cbAt + c] - 128, cr = processed[crAt + c] - 128;
            const int rgb[3] = {(yy + 409 * cr + 128) >> 8, (yy - 100 * cb - 208 * cr + 128) >> 8,
                                (yy + 516 * cb + 128) >> 8};
            for (int k = 0; k < 3; ++k) {
                // A written sample has a zero low byte and the clamped 8-bit value in the high
                // byte. The alpha sample is never written.
                expected.at(x, y)[2 * k] = 0;
                expected.at(x, y)[2 * k + 1] = uint8_t(std::clamp(rgb[k], 0, 255));
            }
        }
    // There are 6 luma pixels plus the 4 pixels of each changed chroma block. None of these
    // overlap, so the total is 14.
    ASSERT_EQ(changed, 6u + 4u + 4u);
    for (const uint8_t* ref : {static_cast<const uint8_t*>(reference.data()), static_cast<const uint8_t*>(nullptr)}) {
        Picture written = picture;
        for (int c = 0; c < 3; ++c)
            written.view.data[c] = written.pixels.data() + c * 2;
        fromYuv420(written.view, processed.data(), false, ref);
        EXPECT_EQ(written.pixels, expected.pixels) << (ref ? "with" : "without") << " a reference";
    }
}

// A tall picture, converted in bands of row pairs on threads, gives every row pair as that pair
// alone does (its last row unpaired), there and back.
TEST(FaceGlueConversion, ATallPictureConvertsAsItsRowPairsDo) {
    // An odd height of 1501 leaves the last row unpaired, and it is tall enough to be split into
    // bands on threads.
    const int width = 5, height = 1501;
    Picture tall(width, height, false, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                tall.at(x, y)[c] = uint8_t(y * 7 + x * 31 + c * 80);
    std::vector<uint8_t> yuv(yuv420Size(width, height));
    toYuv420(tall.view, yuv.data(), false);
    std::vector<uint8_t> processed = yuv;
    // XOR with 0x15 on every third byte changes luma and both chroma planes, so the write-back has
    // work in every band.
    for (size_t i = 0; i < processed.size(); i += 3)
        processed[i] = uint8_t(processed[i] ^ 0x15);
    Picture back = tall;
    back.view = tall.view;
    for (int c = 0; c < 3; ++c)
        back.view.data[c] = back.pixels.data() + c;
    // Back is written with yuv as its reference, and own with its own pixels. The two must agree.
    fromYuv420(back.view, processed.data(), false, yuv.data());
    Picture own = tall;  // the same, its own pixels telling what changed
    for (int c = 0; c < 3; ++c)
        own.view.data[c] = own.pixels.data() + c;
    fromYuv420(own.view, processed.data(), false, nullptr);
    EXPECT_TRUE(own.pixels == back.pixels);
    EXPECT_NE(own.pixels, tall.pixels);

    // A width of 5 gives 3 chroma columns, and a height of 1501 gives 751 chroma rows. Cb
    // therefore starts at 7505 and Cr at 9758.
    const int chromaW = (width + 1) / 2, chromaRows = (height + 1) / 2;
    const size_t cbAt = size_t(width) * height, crAt = cbAt + size_t(chromaW) * chromaRows;
    for (int y = 0; y < height; y += 2) {
        // The last pass starts at row 1500 and takes only one row.
        const int rows = std::min(2, height - y);
        Picture pair(width, rows, false, false);
        // Row pairs are contiguous in tall, because both pictures share rowBytes = 15.
        std::memcpy(pair.pixels.data(), tall.at(0, y), size_t(pair.view.rowBytes) * rows);
        std::vector<uint8_t> pairYuv(yuv420Size(width, rows));
        toYuv420(pair.view, pairYuv.data(), false);
        std::vector<uint8_t> pairProcessed(pairYuv.size());
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) {
                // Every luma row of the whole-picture conversion must match the pair converted
                // alone.
                ASSERT_EQ(pairYuv[size_t(r) * width + x], yuv[size_t(y + r) * width + x]) << "row " << y + r;
                pairProcessed[size_t(r) * width + x] = processed[size_t(y + r) * width + x];
            }
        for (int x = 0; x < chromaW; ++x) {
            const size_t c = size_t(y / 2) * chromaW + x;
            // Chroma row y / 2 of the whole picture is the pair's only chroma row.
            ASSERT_EQ(pairYuv[size_t(width) * rows + x], yuv[cbAt + c]) << "row " << y;
            ASSERT_EQ(pairYuv[size_t(width) * rows + chromaW + x], yuv[crAt + c]) << "row " << y;
            pairProcessed[size_t(width) * rows + x] = processed[cbAt + c];
            pairProcessed[size_t(width) * rows + chromaW + x] = processed[crAt + c];
        }
        // The pair's processed bytes, written back against its own reference, must equal the rows
        // of the threaded whole-picture write-back.
        fromYuv420(pair.view, pairProcessed.data(), false, pairYuv.data());
        ASSERT_EQ(0, std::memcmp(pair.pixels.data(), back.at(0, y), size_t(pair.view.rowBytes) * rows)) << "row " << y;
    }
}

// The picture is 3 x 2 RGB, all white except pixel (1, 0), which is black.
TEST(FaceGlueConversion, PackedFourTwoTwoInPlaceWithAnOddWidth) {
    Picture picture(3, 2, false, false);
    picture.fill(255, 255, 255);
    picture.at(1, 0)[0] = 0, picture.at(1, 0)[1] = 0, picture.at(1, 0)[2] = 0;
    toUyvyInPlace(picture.pixels.data(), 3, 2, picture.view.rowBytes, false, false);
    // Pixels 0 and 1 share one U, Y, V, Y group, and because white and black both have neutral
    // chroma the group takes 128. The unpaired third pixel fills a group with 235 in both Y
    // places.
    const uint8_t expected[8] = {128, 235, 128, 16, 128, 235, 128, 235};
    EXPECT_EQ(0, std::memcmp(picture.pixels.data(), expected, 8));
    // The packed row uses 8 of the 9 RGB bytes, so byte 8, the third pixel's blue, keeps 255.
    EXPECT_EQ(picture.pixels[8], 255) << "the rest of the row stays";
}

// The face placed in the box (100, 100, 100, 100).
VXL_FACE inBox(VXL_FACE face) {
    face.x = face.y = 100;
    face.width = face.height = 100;
    return face;
}

// Eye estimates are checked against the box (100, 100, 100, 100).
TEST(FaceGlueRecords, EyeEstimates) {
    struct Case {
        VXL_FACE face;
        int eye1X, eye1Y, eye2X, eye2Y;
    } cases[] = {
        // Only the second eye: the first sits 0.455 box widths to its left.
        {inBox(faceWithEyes(1, 0, 0, 150, 130)), 104, 130, 150, 130},
        // No eyes: both from the box.
        {inBox(faceWithEyes(1, 0, 0, 0, 0)), 130, 130, 170, 130},
        // An estimate outside the box is not stored.
        {inBox(faceWithEyes(1, 0, 0, 110, 130)), 0, 0, 110, 130},
    };
    // In case one, 150 - 0.455 * 100 = 104.5, truncated to 104. In case two, the box gives eyes at
    // 0.3 and 0.7 of its width and 0.3 of its height. In case three, 110 - 45.5 falls left of x
    // 100, so the first eye stays 0.
    for (Case& c : cases) {
        estimateEyes(&c.face, 1);
        EXPECT_EQ(c.face.eye1X, c.eye1X);
        EXPECT_EQ(c.face.eye1Y, c.eye1Y);
        EXPECT_EQ(c.face.eye2X, c.eye2X);
        EXPECT_EQ(c.face.eye2Y, c.eye2Y);
    }
}

TEST(FaceGlueRecords, EyesFromTheLandmarksNeedTheWholeEyeGroup) {
    // Points 0..17 sit at (120, 120) and points 18..23 at (180, 124). The first eye comes from the
    // first group, the second eye from the last group.
    std::vector<VXL_POINT> points(24, VXL_POINT{120, 120});
    for (int k = 18; k < 24; ++k)
        points[size_t(k)] = {180, 124};
    VXL_FACE face{};
    face.x = face.y = 100;
    face.width = face.height = 100;
    face.points = points.data();
    face.pointCount = 24;
    estimateEyes(&face, 1);
    EXPECT_EQ(face.eye1X, 120);
    EXPECT_EQ(face.eye2X, 180);
    EXPECT_EQ(face.eye2Y, 124);

    // With 17 points the eye group is incomplete, so the first eye falls back to the box estimate
    // of 130.
    VXL_FACE shortBuffer = face;  // 17 points: the group 12..17 is incomplete
    shortBuffer.pointCount = 17;
    // The eyes are cleared so the result cannot carry over from the landmark estimate.
    shortBuffer.eye1X = shortBuffer.eye1Y = shortBuffer.eye2X = shortBuffer.eye2Y = 0;
    estimateEyes(&shortBuffer, 1);
    EXPECT_EQ(shortBuffer.eye1X, 130);
}

// The buffer is one point longer than kPointBufferBytes, leaving room for the class slot and
// fitted flag after the points.
TEST(FaceGlueRecords, ScaledCopiesOwnTheirPoints) {
    // A point buffer as the engine makes it: the points, the class slot, the fitted flag.
    std::vector<VXL_POINT> points(kPointBufferBytes / sizeof(VXL_POINT) + 1);
    points[0] = {10, 20};
    points[1] = {30, 40};
    uint8_t saved = 0;
    VXL_FACE face = faceWithEyes(4, 100, 200, 200, 200);
    face.x = 40, face.y = 140, face.width = face.height = 220, face.roll = 3, face.lowerX = 150, face.lowerY = 300;
    face.points = points.data();
    face.pointCount = 2;
    face.savedPoints = &saved;
    VXL_FACE* copies = nullptr;
    // With 400 and 200, every coordinate halves: x 40 becomes 20, width 220 becomes 110, eye2X 200
    // becomes 100, lowerY 300 becomes 150, and point y 40 becomes 20.
    ASSERT_TRUE(scaleFaceCopies(&face, 1, &copies, 400, 200));
    EXPECT_EQ(copies[0].id, 4);
    EXPECT_EQ(copies[0].roll, 3);
    EXPECT_EQ(copies[0].x, 20);
    EXPECT_EQ(copies[0].width, 110);
    EXPECT_EQ(copies[0].eye2X, 100);
    EXPECT_EQ(copies[0].lowerY, 150);
    // The copy gets its own scaled points, while savedPoints is shared and the original points
    // keep 40.
    EXPECT_NE(copies[0].points, face.points);
    EXPECT_EQ(copies[0].points[1].y, 20);
    EXPECT_EQ(copies[0].savedPoints, &saved);
    EXPECT_EQ(points[1].y, 40);
    freeFaceCopies(1, copies);
}

// A copy carries the class slot and the fitted flag after its points, as the engine reads them,
// for every count of points the engine's buffers hold.
TEST(FaceGlueRecords, ScaledCopiesKeepTheClassSlotAndFittedFlag) {
    // Point counts of 0, 47, 62 and the full kFacePointSlots are tried, so the extra slots sit
    // right after the points at each count.
    for (const int32_t count : {0, 47, 62, kFacePointSlots}) {
        std::vector<VXL_POINT> points(kPointBufferBytes / sizeof(VXL_POINT) + 1);
        for (int32_t k = 0; k < count; ++k)
            points[size_t(k)] = {4 * k, 4 * k + 2};
        // The point just past the last holds the class value in its y. The point after that holds
        // the fitted flag in its x.
        points[size_t(count)] = {0, 2};         // class value 2
        points[size_t(count) + 1].x = 1;        // fitted
        VXL_FACE face = faceWithEyes(1, 100, 200, 200, 200);
        face.points = points.data();
        face.pointCount = count;
        VXL_FACE* copies = nullptr;
        ASSERT_TRUE(scaleFaceCopies(&face, 1, &copies, 400, 200));
        EXPECT_EQ(copies[0].pointCount, count);
        if (count > 0) {
            // The last point had y = 4 * (count - 1) + 2 before halving.
            EXPECT_EQ(copies[0].points[count - 1].y, (4 * count - 2) / 2) << count;
        }
        EXPECT_EQ(engineFaceExtraValue(nullptr, &copies[0]), 2) << count;
        EXPECT_EQ(fittedFlag(copies[0]), 1) << count;
        freeFaceCopies(1, copies);
    }
}

// On these inputs, 128 leaves the suggested value 100 unchanged, 0 gives 0, and 255 gives 253.
TEST(FaceGlueSettings, BlendAndTable) {
    EXPECT_EQ(blendAutoValue(100, 128), 100);
    EXPECT_EQ(blendAutoValue(100, 0), 0);
    EXPECT_EQ(blendAutoValue(100, 255), 253);

    // A smoothing slider of 100 becomes 255 in the settings. The eye-enhance value of 100 is
    // switched off.
    AdjustmentLayer layer{};
    layer.fbSmoothOn = true;
    layer.fbSmooth = 100;
    layer.fbEyeEnhance = 100;  // switch off: 0
    layer.fbSmoothType = 1;
    layer.fbSkinToningType = 9;
    layer.fbLipSharpType = -5;
    layer.colorBlush = 0xff112233;
    layer.makeupColor1 = 0x010203;
    layer.makeupColor3 = 0x070809;
    BeautySettings s;
    buildBeautySettings(layer, false, nullptr, &s);
    // The settings are read as 32-bit words by position, so these checks fix the layout the engine
    // receives as well as the values.
    const int32_t* w = reinterpret_cast<const int32_t*>(&s);
    EXPECT_EQ(w[0], 255);
    EXPECT_EQ(w[2], 3);
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[7], 5);
    EXPECT_EQ(w[31], 1);
    // Word 15 is 0: without a per-face pass, buildBeautySettings writes no face colours.
    EXPECT_EQ(w[15], 0) << "no colours over the whole image";

    BeautySettings perFace;
    BeautySettings suggestion{};
    suggestion.smoothingStrength = 100;
    layer.fbSmooth = 50;  // 127
    // Per face, with a suggestion, smoothing blends the suggestion's 100 with the slider's 127.
    buildBeautySettings(layer, true, &suggestion, &perFace);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&perFace);
    EXPECT_EQ(perFace.smoothingStrength, blendAutoValue(100, 127));
    // The blush colour 0xff112233 puts 0x11 at byte 60 and 0x33 at byte 62.
    EXPECT_EQ(bytes[60], 0x11);
    EXPECT_EQ(bytes[62], 0x33);
    // The makeup colours land from colour 3 down to colour 1. makeupColor1 0x010203 gives 1 at
    // byte 90 and 3 at byte 92.
    EXPECT_EQ(bytes[84], 7);  // colour 3, 2, then 1
    EXPECT_EQ(bytes[90], 1);
    EXPECT_EQ(bytes[92], 3);
}

// A face-detector library that refuses the first configuration, reports many faces and
// re-examines only the first one.
struct FakeDetector {
    // The method table comes first, because a detector's methods are read from the start of the
    // detector object.
    const FaceDetectorMethods* ops;
    // nextFace walks this vector by pointer, so its element addresses stand in for the library's
    // face handles.
    std::vector<DetectedFacePublic> faces;
    std::vector<std::vector<int32_t>> regions;  // rect and roll of each re-examination
};
// The flags of each create attempt are kept in order, so the test can check the refused request
// and the fallback.
std::vector<uint32_t> gCreateFlags;
FakeDetector* gDetector = nullptr;
bool gDetectorDestroyed = false;

const FaceDetectorMethods kFakeMethods = [] {
    FaceDetectorMethods m{};
    m.destroy = [](FaceDetector*) { gDetectorDestroyed = true; };
    // Detection succeeds only on format 4 with a positive stride. The pass must therefore hand
    // over its packed detection copy.
    m.detect = [](FaceDetector*, const DetectorImage* image, ProgressCallback, void*) {
        return image->format == 4 && image->stride > 0 ? 0 : -1;
    };
    // A null previous starts at the first face. Each later call steps one record on, and returns
    // null past the last.
    m.nextFace = [](FaceDetector* detector, DetectedFace* previous) -> DetectedFace* {
        auto& faces = reinterpret_cast<FakeDetector*>(detector)->faces;
        auto* at = previous ? reinterpret_cast<DetectedFacePublic*>(previous) + 1 : faces.data();
        return at < faces.data() + faces.size() ? reinterpret_cast<DetectedFace*>(at) : nullptr;
    };
    // Each re-examination records its rect and roll and writes 77 to the result. Only the first
    // call reports success, so only the first record should take 77.
    m.detectInRegion = [](FaceDetector* detector, const DetectorRegionRequest* request, int32_t* result) {
        auto& regions = reinterpret_cast<FakeDetector*>(detector)->regions;
        regions.push_back({request->rect[0], request->rect[1], request->rect[2], request->rect[3], request->roll});
        *result = 77;
        return regions.size() == 1 ? 0 : -1;
    };
    return m;
}();

// Only flags 0x802 with 5 frames per full scan and box smoothing 50 are accepted. Any other
// configuration fails with -1.
int32_t fakeCreate(void*, const void* configuration, void** detector) {
    const auto* config = static_cast<const DetectorConfig*>(configuration);
    gCreateFlags.push_back(config->flags);
    if (config->flags != 0x802 || config->framesPerFullScan != 5 || config->boxSmoothing != 50)
        return -1;
    *detector = gDetector;
    return 0;
}

// ---- With a session ----

// Engine operations the test watches: every beautify call is recorded and forwarded.
struct BeautifyCall {
    int count;
    VXL_FACE face;
    BeautySettings settings;
    // This records whether another thread found the face-engine lock taken during the call.
    bool engineLockHeld;
};
std::vector<BeautifyCall> gCalls;
// When this is nonzero, the fit's result is replaced by it, after the real fit has run.
int gFitAnswer = 0;

// The check runs on another thread because try_lock on a std::mutex the calling thread already
// owns is undefined. A failed try_lock there means some thread holds the lock.
bool faceEngineLockHeldElsewhere() {
    return std::async(std::launch::async, [] {
               std::mutex& lock = faceEngineLock();
               if (!lock.try_lock())
                   return true;
               lock.unlock();
               return false;
           }).get();
}

int recordingBeautify(BeautyEngine* engine, EngineImage* image, VXL_FACE* faces, int32_t count,
                      const BeautySettings* settings) {
    // The first face and the settings are copied, since the engine's buffers need not outlive the
    // call.
    gCalls.push_back({count, count ? faces[0] : VXL_FACE{}, *settings, faceEngineLockHeldElsewhere()});
    // Darkens the luma of the first rows, so the write-back has something to bring back.
    for (int y = 0; y < 2; ++y)
        std::memset(image->planes[0].pixels + size_t(y) * image->planes[0].stride, 16, size_t(image->width));
    (void)engine;
    return 0;
}

int answeringFit(BeautyEngine* engine, EngineImage* image, VXL_FACE* faces, int32_t count) {
    // The real fit still runs, so faces get their points even when a failure is reported.
    const int real = kBeautyEngineOps.fitFaces(engine, image, faces, count);
    return gFitAnswer ? gFitAnswer : real;
}

class FaceGlueSession : public platform_test::PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        // Each test gets a fresh session. TearDown destroys it before the platform's own teardown.
        session.reset(new EngineSession(platform));
        session->facesWanted = true;
        picture.fill(180, 140, 120);
        gCalls.clear();
        gFitAnswer = 0;
        // The real operations are copied first so the recording hooks can call through to them.
        ops = kBeautyEngineOps;
        ops.beautify = recordingBeautify;
        ops.fitFaces = answeringFit;
    }
    void TearDown() override {
        session.reset();
        PlatformFixture::TearDown();
    }
    // This only has effect once detection has made session->face.engine. It must be called again
    // after anything that replaces the engine.
    void watchEngine() { static_cast<BeautyEngine*>(session->face.engine)->ops = &ops; }
    bool detectWithFaces(std::vector<VXL_FACE> faces) {
        return runFaceDetection(picture.view, true, false, session.get(), faces.data(), int(faces.size()));
    }

    std::unique_ptr<EngineSession> session;
    // The picture is 240 x 200, 8-bit with alpha, filled in SetUp.
    Picture picture{240, 200};
    BeautyEngineOps ops;
};

TEST_F(FaceGlueSession, CallerFacesArePlacedFittedAndAnalysed) {
    ASSERT_TRUE(detectWithFaces({faceWithEyes(7, 100, 100, 140, 100), faceWithEyes(9, 60, 60, 100, 60)}));
    const SessionFaceState& face = session->face;
    ASSERT_EQ(face.faceCount, 2);
    // The detection side is the larger of 240 and 200.
    EXPECT_EQ(face.detectionSide, 240);
    EXPECT_EQ(face.faces[0].id, 1) << "the engine numbers appended faces";
    EXPECT_EQ(face.faces[1].id, 2);
    // The box comes from the eyes: 2.2 eye distances, half an eye distance below their middle.
    EXPECT_EQ(face.faces[0].x, 76);
    EXPECT_EQ(face.faces[0].y, 76);
    EXPECT_EQ(face.faces[0].width, 88);
    EXPECT_NE(face.faces[0].points, nullptr) << "fitted";
    EXPECT_NE(face.faceAttributes, nullptr) << "analysed";

    const VXL_FACE caller = faceWithEyes(1, 40, 40, 60, 40);
    // The wide picture's sides are in ratio 21 and it is refused. The tall one is in ratio 20 and
    // accepted.
    Picture wide(2100, 100), tall(100, 2000);
    EXPECT_FALSE(runFaceDetection(wide.view, true, false, session.get(), &caller, 1));
    EXPECT_EQ(session->face.faceCount, 0);
    EXPECT_TRUE(runFaceDetection(tall.view, true, false, session.get(), &caller, 1))
        << "a side 20 times the other still gets its faces";
}

// A picture without faces: the engine answers "no face" (-5), and both the analysis' face
// pass and re-detection take that as an empty face list, not as a failure.
TEST_F(FaceGlueSession, APictureWithoutFacesIsAnEmptyFaceListNotAFailure) {
    // With no caller faces, the engine searches the flat picture itself.
    EXPECT_TRUE(runFaceDetection(picture.view, true, false, session.get(), nullptr, 0));
    EXPECT_EQ(session->face.faceCount, 0);
    EXPECT_TRUE(redetectFaces(session.get(), picture.view, false));
    EXPECT_EQ(session->face.faceCount, 0);
}

TEST_F(FaceGlueSession, RefitFailureKeepsTheFacesAndAppendedFacesAreNumberedOn) {
    ASSERT_TRUE(detectWithFaces({faceWithEyes(1, 100, 100, 140, 100)}));
    watchEngine();
    gFitAnswer = -1;
    // The fit answer -1 makes the refit fail, yet the one face is kept.
    EXPECT_FALSE(refitFaces(session.get(), true, picture.view, false));
    EXPECT_EQ(session->face.faceCount, 1);
    gFitAnswer = 0;
    EXPECT_TRUE(refitFaces(session.get(), true, picture.view, false));

    // The caller's id 5 is replaced by the next number after the existing face, which is 2.
    EXPECT_TRUE(appendFaces(session.get(), std::vector<VXL_FACE>{faceWithEyes(5, 50, 50, 70, 50)}.data(), 1));
    EXPECT_EQ(session->face.faceCount, 2);
    EXPECT_EQ(session->face.faces[1].id, 2);
    EXPECT_EQ(session->face.faceAttributes, nullptr) << "attributes of the shorter list are dropped";
}

TEST_F(FaceGlueSession, FacePassBeautifiesEachFaceAndWritesBackInChannelOrder) {
    ASSERT_TRUE(detectWithFaces({faceWithEyes(1, 100, 100, 140, 100), faceWithEyes(2, 160, 60, 200, 60)}));
    watchEngine();
    AdjustmentLayer layer{};
    layer.fbSmoothOn = true;
    layer.fbSmooth = 100;
    layer.fbBlemishOn = true;
    layer.fbBlemish = 100;
    layer.colorBlush = 0x00a0b0c0;

    // The pass runs on an image twice the size of the analysed one, blue first.
    Picture big(480, 400, false, false);
    // With BGR set, these bytes are blue 120, green 140 and red 180.
    big.fill(120, 140, 180);
    ASSERT_TRUE(beautifyFaces(layer, big.view, true, true, true, session.get()));
    ASSERT_EQ(gCalls.size(), 2u);
    for (size_t i = 0; i < gCalls.size(); ++i) {
        EXPECT_EQ(gCalls[i].count, 1);
        // The pass image is twice the analysed size, so each face reaches the engine with doubled
        // coordinates.
        EXPECT_EQ(gCalls[i].face.x, 2 * session->face.faces[i].x);
        EXPECT_TRUE(gCalls[i].engineLockHeld) << "the skin softening runs under the face-engine lock";
        const BeautySettings& attributes = static_cast<const BeautySettings*>(session->face.faceAttributes)[i];
        // The slider of 100 gives 255, which is blended with each face's analysed suggestion.
        EXPECT_EQ(gCalls[i].settings.smoothingStrength, blendAutoValue(attributes.smoothingStrength, 255));
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&gCalls[i].settings)[60], 0xa0);
    }
    // The darkened luma comes back as dark grey in the first rows, the rest stays.
    EXPECT_EQ(big.at(5, 0)[0], 0);
    EXPECT_EQ(big.at(5, 1)[1], 0);
    EXPECT_EQ(big.at(5, 1)[2], 30);
    EXPECT_EQ(big.at(5, 2)[0], 120);
    EXPECT_EQ(big.at(5, 2)[2], 180);

    // Without faces: one call over the whole image, without colours and without the lock.
    clearFaces(session.get());
    gCalls.clear();
    ASSERT_TRUE(beautifyFaces(layer, big.view, true, true, true, session.get()));
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].count, 0);
    EXPECT_FALSE(gCalls[0].engineLockHeld);
    EXPECT_EQ(gCalls[0].settings.cheekColour, 0);
    EXPECT_EQ(gCalls[0].settings.smoothingStrength, 255);
}

TEST_F(FaceGlueSession, FacePassWithoutWorkOrWithABadFormatLeavesTheImage) {
    ASSERT_TRUE(detectWithFaces({faceWithEyes(1, 100, 100, 140, 100)}));
    watchEngine();
    AdjustmentLayer layer{};
    const std::vector<uint8_t> before = picture.pixels;
    // An empty layer asks for no face work, so the call succeeds without calling the engine.
    EXPECT_TRUE(beautifyFaces(layer, picture.view, false, true, true, session.get())) << "no face setting";
    layer.fbTeethOn = true;
    layer.fbTeeth = 30;
    ImageView odd = picture.view;
    // Format 2 is refused before any engine call or write.
    odd.format = 2;
    EXPECT_FALSE(beautifyFaces(layer, odd, false, true, true, session.get()));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(picture.pixels, before);
    EXPECT_EQ(session->face.faceCount, 1);
}

TEST_F(FaceGlueSession, FaceLibraryPassKeepsAtMostAHundredRecords) {
    ASSERT_TRUE(detectWithFaces({faceWithEyes(1, 100, 100, 140, 100)}));
    // 150 faces are offered, but only 100 must be kept and re-examined.
    FakeDetector detector{&kFakeMethods, {}, {}};
    for (int i = 0; i < 150; ++i) {
        DetectedFacePublic face{};
        face.box[0] = 2, face.box[1] = 3, face.box[2] = 4, face.box[3] = 5;
        face.roll = 12;
        face.id = i + 1;
        face.firstEyeScore = 40;
        detector.faces.push_back(face);
    }
    gDetector = &detector;
    gCreateFlags.clear();
    gDetectorDestroyed = false;
    // The 24 x 20 picture is a tenth of 240 x 200, so boxes are scaled by 10 when re-examined: (2,
    // 3, 4, 5) becomes (20, 30, 40, 50).
    Picture small(24, 20, false, true);  // a tenth of the analysed picture
    small.fill(128, 128, 128);
    runFaceLibraryPass(session.get(), small.view, false, fakeCreate);

    // The first request is refused by fakeCreate, and the pass retries with the fallback flags.
    EXPECT_EQ(gCreateFlags, (std::vector<uint32_t>{0xA02, 0x802}));
    EXPECT_TRUE(gDetectorDestroyed);
    // The grey picture is converted in place to packed U, Y, V, Y: U 128 and Y 126.
    EXPECT_EQ(small.pixels[0], 128) << "the detection copy is now U, Y, V, Y";
    EXPECT_EQ(small.pixels[1], 126);
    ASSERT_EQ(session->face.detectorFaceCount, 100);
    ASSERT_EQ(detector.regions.size(), 100u);
    EXPECT_EQ(detector.regions[0], (std::vector<int32_t>{20, 30, 40, 50, 12}));
    const auto* records = static_cast<const DetectedFacePublic*>(session->face.detectorFaces);
    EXPECT_EQ(records[99].id, 100);
    // Only the first re-examination succeeds. Every later record keeps its firstEyeScore of 40.
    EXPECT_EQ(records[0].eyeScore, 77) << "the re-examination's result";
    EXPECT_EQ(records[1].firstEyeScore, 40) << "kept when the re-examination fails";
    EXPECT_EQ(session->face.faceCount, 1) << "the engine's faces stay";
}

TEST_F(FaceGlueSession, ReplacedFaceMovesAndTheOthersAreRebuiltFromTheirEyes) {
    ASSERT_TRUE(detectWithFaces({faceWithEyes(1, 100, 100, 140, 100), faceWithEyes(2, 160, 60, 200, 60)}));
    void* oldEngine = session->face.engine;
    // The eyes (100, 200) and (200, 200) are 100 apart, giving a 220-wide box centred at (150,
    // 250), so x = 40 and y = 140.
    ASSERT_TRUE(replaceFace(session.get(), faceWithEyes(2, 100, 200, 200, 200)));
    EXPECT_NE(session->face.engine, oldEngine);
    ASSERT_EQ(session->face.faceCount, 2);
    EXPECT_EQ(session->face.faces[1].x, 40);
    EXPECT_EQ(session->face.faces[1].y, 140);
    EXPECT_EQ(session->face.faces[1].width, 220);
    EXPECT_EQ(session->face.faces[1].roll, 0);
    // The other face is rebuilt from its eyes to the same box as before, 76.
    EXPECT_EQ(session->face.faces[0].x, 76);
    EXPECT_EQ(session->face.faces[0].points, nullptr) << "landmarks are dropped until the refit";
}

}  // namespace
