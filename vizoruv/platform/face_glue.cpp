// The face glue. Divisions: helpers; locks; conversions; face records; settings; session
// operations; the face pass; the analysis' face detection.
#include "vizoruv/platform/face_glue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "sys/threads/row_bands.h"
#include "vizoruv/io/image_buffer.h"
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/detect/detector.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_box.h"
#include "vizoruv/adjust/adjustment_layer.h"
#include "vizoruv/io/host_filter_record.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/pipeline.h"
#include "vizoruv/platform/vxl_platform_win.h"

namespace {

// ---- Helpers ----

constexpr int kSettingsWords = int(sizeof(BeautySettings) / sizeof(int32_t));
constexpr int kMaxAspect = 20;         // a side more than 20 times the other gets no face work
constexpr int kMaxLevel = 255;         // strength words run 0..255

// The face-detector library pass.
constexpr int kDetectorRecords = 100;      // session room for the library's faces
// Bytes per record in the session's detector-face array; each found face is copied over a record
// at this size, so the 100 records take 12800 bytes.
constexpr size_t kDetectorRecordBytes = 128;
// Eye boxes and a face score, with the skin prefilter; when creating with the score fails, the
// detector is created once more without it.
constexpr uint32_t kDetectorFlagsFirst = kDetectorFlagSkinPrefilter | kDetectorFlagFaceScore | kDetectorFlagEyeBoxes;
constexpr uint32_t kDetectorFlagsRetry = kDetectorFlagSkinPrefilter | kDetectorFlagEyeBoxes;
constexpr uint32_t kDetectorFramesPerFullScan = 5;  // the library's own default
constexpr uint32_t kDetectorBoxSmoothing = 50;       // of 0..100
constexpr uint32_t kDetectorFormatUyvy = 4;  // packed 4:2:2, U, Y, V, Y
constexpr size_t kKeptRecordBytes = 32;      // bytes 32-35 of a session record keep their value
constexpr size_t kRegionResultBytes = 40;    // where the region re-examination's three ints go

// The session keeps the engine untyped; this and attributesOf cast the stored pointers back.
BeautyEngine* engineOf(const EngineSession* session) {
    return static_cast<BeautyEngine*>(session->face.engine);
}

// One BeautySettings per face, in face-list order, while analyseIntoAttributes's records exist;
// null otherwise.
BeautySettings* attributesOf(const EngineSession* session) {
    return static_cast<BeautySettings*>(session->face.faceAttributes);
}

// A zero pair means no eye, so an eye found exactly at (0, 0) counts as missing and may be
// estimated anew.
bool eyePresent(int32_t x, int32_t y) {
    return x != 0 || y != 0;
}

// Channel layout of a platform image: sample size, samples per pixel, and where R and B sit.
struct PixelLayout {
    int sampleBytes;
    int pixelBytes;
    int red, blue;  // sample index of red and blue
    // A pixel has four samples when a row is long enough for four per pixel, else three; the
    // view's alpha flag is not consulted. Example: 8-bit, width 100, rowBytes 400 gives 4-byte
    // pixels and rowBytes 300 gives 3-byte pixels; 16-bit doubles both. red and blue trade indexes
    // 0 and 2 for blue-first data, while green is always 1.
    explicit PixelLayout(const ImageView& image, bool bgrOrder)
        : sampleBytes(image.format == kImageFormat16 ? 2 : 1),
          pixelBytes((image.rowBytes >= 4 * image.width * sampleBytes ? 4 : 3) * sampleBytes),
          red(bgrOrder ? 2 : 0),
          blue(bgrOrder ? 0 : 2) {}
    // 8-bit value of sample c of the pixel at p (the high byte of a 16-bit sample).
    int read(const uint8_t* p, int c) const { return p[c * sampleBytes + sampleBytes - 1]; }
    // A 16-bit sample is written as a zero first byte and the value in the second, so reading
    // returns the same 8-bit value but any finer detail of that sample is lost.
    void write(uint8_t* p, int c, int v) const {
        if (sampleBytes == 2) {
            p[c * 2] = 0;
            p[c * 2 + 1] = uint8_t(v);
        } else {
            p[c] = uint8_t(v);
        }
    }
};

// Integer BT.601 luma in the 16..235 range, rounded by the +128 before the shift: black gives 16;
// white gives (66 + 129 + 25) * 255 + 128 = 56228, shifted 219, plus 16 = 235.
int lumaOf(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
// The weights cancel for grey (112 - 74 - 38 = 0, and 112 - 94 - 18 = 0 in crOf), so any r = g = b
// gives 128 for both Cb and Cr.
uint8_t cbOf(int r, int g, int b) {
    return uint8_t(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
}
uint8_t crOf(int r, int g, int b) {
    return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// A face holding only the id and eye points of another, its box and roll from the eyes.
VXL_FACE faceFromEyes(const VXL_FACE& face) {
    // The zero-initialised face has no point buffer, score or roll of its own, so the result owns
    // nothing that needs freeing.
    VXL_FACE out{};
    out.id = face.id;
    out.eye1X = face.eye1X;
    out.eye1Y = face.eye1Y;
    out.eye2X = face.eye2X;
    out.eye2Y = face.eye2Y;
    faceBoxFromEyes(&out);
    return out;
}

// Resetting the pointer lets this run any number of times, since std::free of a null pointer does
// nothing.
void freeAttributes(EngineSession* session) {
    std::free(session->face.faceAttributes);
    session->face.faceAttributes = nullptr;
}

// Fresh per-face analysis records; a failed allocation leaves none. Answers the analysis' code.
int analyseIntoAttributes(EngineSession* session, EngineImage* image) {
    // The old records go first whatever happens next, so the session never keeps records for a
    // list they no longer describe; zero faces and a failed calloc both answer kResultOk with no
    // records.
    freeAttributes(session);
    SessionFaceState& face = session->face;
    if (face.faceCount <= 0)
        return kResultOk;
    // Zeroed room for one record per face in face-list order, which is how beautifyFaces indexes
    // them.
    auto* records = static_cast<BeautySettings*>(std::calloc(size_t(face.faceCount), sizeof(BeautySettings)));
    if (!records)
        return kResultOk;
    face.faceAttributes = records;
    BeautyEngine* engine = engineOf(session);
    return engine->ops->analyzeFaces(engine, image, face.faces, face.faceCount, records);
}

// Only describes the session's copy; no bytes are copied, so the record is usable while yuvImage
// is neither resized nor released.
EngineImage yuvRecord(EngineSession* session) {
    EngineImage image{};
    describeYuv420(&image, session->face.yuvImage.data(), session->face.yuvWidth, session->face.yuvHeight);
    return image;
}

// An existing copy is reused whatever image is passed; a new one is made only while yuvWidth is 0,
// as makeYuvCopy and releaseYuvCopy leave it after a failure or a release.
bool ensureYuvCopy(EngineSession* session, const ImageView& image, bool bgrOrder) {
    return session->face.yuvWidth > 0 || makeYuvCopy(session, image, bgrOrder);
}

// The working buffer of the face pass: from the host's buffer procedures when the host's record
// is handed to the engine, else from the heap.
struct WorkBuffer {
    HostBufferProcs* procs = nullptr;
    uint64_t id = 0;
    uint8_t* bytes = nullptr;
    // Tells the destructor which route allocated bytes; the host route is recognised by procs
    // being set.
    bool heap = false;

    // The host route is taken only when the host record offers both allocate and lock; sizes above
    // INT32_MAX fail there, since the host's allocate takes an int32 size. procs is set only after
    // a successful allocate, so a failed lock still has its id freed by the destructor, while a
    // failed allocate leaves nothing to free.
    bool allocate(const EngineSession* session, size_t size) {
        const HostFilterRecord* host = session->hostRecordForEngine();
        if (host && host->bufferProcs && host->bufferProcs->allocate && host->bufferProcs->lock) {
            if (size > size_t(INT32_MAX) || host->bufferProcs->allocate(int32_t(size), &id) != 0)
                return false;
            procs = host->bufferProcs;
            bytes = static_cast<uint8_t*>(procs->lock(id, 0));
            return bytes != nullptr;
        }
        // Released with std::free in the destructor.
        bytes = static_cast<uint8_t*>(allocateLargeBlock(size));
        heap = true;
        return bytes != nullptr;
    }
    ~WorkBuffer() {
        if (heap) {
            std::free(bytes);
        } else if (procs) {
            if (bytes && procs->unlock)
                procs->unlock(id);
            if (procs->free)
                procs->free(id);
        }
    }
};

}  // namespace

// ---- Locks ----

std::mutex& faceEngineLock() {
    // A function-local static is constructed once, on first use, even with threads racing to it;
    // being one lock for the process, it serialises the engine's detection and softening across
    // sessions.
    static std::mutex lock;
    return lock;
}

// ---- Conversions ----

size_t yuv420Size(int width, int height) {
    // The chroma planes cover pixel pairs rounded up: a 5 x 3 image needs 15 luma bytes plus 2 * 3
    // * 2 = 12 chroma bytes, 27 in all.
    const size_t chromaW = size_t(width + 1) / 2, chromaH = size_t(height + 1) / 2;
    return size_t(width) * size_t(height) + 2 * chromaW * chromaH;
}

// Lays the three planes end to end in buffer in the order yuv420Size counts them, Y, then Cb, then
// Cr, at the same offsets toYuv420Rows and fromYuv420Rows use.
void describeYuv420(EngineImage* image, uint8_t* buffer, int width, int height) {
    const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    *image = EngineImage{};
    image->format = kFormatYuv420Planar;
    image->width = width;
    image->height = height;
    image->planes[0] = {width, 0, buffer};
    image->planes[1] = {chromaW, 0, buffer + size_t(width) * height};
    image->planes[2] = {chromaW, 0, buffer + size_t(width) * height + size_t(chromaW) * chromaH};
}

namespace {

// The samples of one pixel layout fixed at compile time (8-bit or the high byte of 16-bit samples;
// 3 or 4 samples a pixel; R first or B first), so that the row loops below are built for each.
template <int SampleBytes, int PixelSamples, bool Bgr>
struct FixedLayout {
    static constexpr int kPixelBytes = SampleBytes * PixelSamples;
    static constexpr int kRed = Bgr ? 2 : 0, kBlue = Bgr ? 0 : 2;
    // The same reading rule as PixelLayout::read, with the sample size fixed at compile time.
    static int read(const uint8_t* p, int c) { return p[c * SampleBytes + SampleBytes - 1]; }
    static void write(uint8_t* p, int c, int v) {
        if (SampleBytes == 2) {
            p[c * 2] = 0;
            p[c * 2 + 1] = uint8_t(v);
        } else {
            p[c] = uint8_t(v);
        }
    }
};

// Runs work.template operator()<Layout>() with the fixed layout of the image.
template <typename Work>
void withFixedLayout(const ImageView& image, bool bgrOrder, const Work& work) {
    // Chooses among the eight instantiations by the same row-length rule PixelLayout applies; the
    // Layout object handed to work is empty and only carries its type.
    const PixelLayout px(image, bgrOrder);
    const bool four = px.pixelBytes == 4 * px.sampleBytes;
    if (px.sampleBytes == 1) {
        if (four)
            bgrOrder ? work(FixedLayout<1, 4, true>()) : work(FixedLayout<1, 4, false>());
        else
            bgrOrder ? work(FixedLayout<1, 3, true>()) : work(FixedLayout<1, 3, false>());
    } else {
        if (four)
            bgrOrder ? work(FixedLayout<2, 4, true>()) : work(FixedLayout<2, 4, false>());
        else
            bgrOrder ? work(FixedLayout<2, 3, true>()) : work(FixedLayout<2, 3, false>());
    }
}

// Y of every pixel of a row, and for an even row Cb and Cr of every pixel (the chroma of a pair is
// its first pixel's: entry 2k). Every loop runs along the row one pixel at a time, which the
// compiler turns into vector code.
template <typename Layout>
__attribute__((always_inline)) inline void rowYuv(const uint8_t* row, int w, bool chroma, uint8_t* luma, uint8_t* cb,
                                                  uint8_t* cr) {
    for (int x = 0; x < w; ++x) {
        const uint8_t* p = row + size_t(x) * Layout::kPixelBytes;
        luma[x] = uint8_t(lumaOf(Layout::read(p, Layout::kRed), Layout::read(p, 1), Layout::read(p, Layout::kBlue)));
    }
    if (!chroma)
        return;
    for (int x = 0; x < w; ++x) {
        const uint8_t* p = row + size_t(x) * Layout::kPixelBytes;
        const int r = Layout::read(p, Layout::kRed), g = Layout::read(p, 1), b = Layout::read(p, Layout::kBlue);
        cb[x] = cbOf(r, g, b);
        cr[x] = crOf(r, g, b);
    }
}

// Entries 0, 2, 4 ... of `all` (n of them).
__attribute__((always_inline)) inline void evenEntries(const uint8_t* all, int n, uint8_t* out) {
    for (int c = 0; c < n; ++c)
        out[c] = all[2 * c];
}

// Rows [first, end) of toYuv420; first is even.
template <typename Layout>
__attribute__((always_inline)) inline void toYuv420Rows(const ImageView& image, uint8_t* buffer, int first, int end) {
    // Each call has its own rowChroma, so bands on different threads share no scratch space.
    const int w = image.width, h = image.height, chromaW = (w + 1) / 2;
    uint8_t* luma = buffer;
    uint8_t* cb = buffer + size_t(w) * h;
    uint8_t* cr = cb + size_t(chromaW) * ((h + 1) / 2);
    std::vector<uint8_t> rowChroma(size_t(2) * w);
    for (int y = first; y < end; ++y) {
        const uint8_t* row = image.data[0] + size_t(y) * image.rowBytes;
        // Chroma comes from even rows only and, within them, from even pixels: a pair's Cb and Cr
        // are those of its top-left pixel, with no averaging. Width 5 gives chromaW 3, taken from
        // pixels 0, 2 and 4.
        const bool chroma = (y & 1) == 0;
        rowYuv<Layout>(row, w, chroma, luma + size_t(y) * w, rowChroma.data(), rowChroma.data() + w);
        if (chroma) {
            evenEntries(rowChroma.data(), chromaW, cb + size_t(y / 2) * chromaW);
            evenEntries(rowChroma.data() + w, chromaW, cr + size_t(y / 2) * chromaW);
        }
    }
}

// Rows [first, end) of fromYuv420 (first even). Without a reference the pixels' own Y, Cb and Cr
// serve, each taken before its pixel is written: the chroma of a pair from its first row before
// that row changes.
template <typename Layout>
__attribute__((always_inline)) inline void fromYuv420Rows(const ImageView& image, const uint8_t* processed,
                                                          const uint8_t* reference, int first, int end) {
    // The same plane offsets as describeYuv420: Cb starts after w * h luma bytes and Cr after
    // chromaW * ((h + 1) / 2) more.
    const int w = image.width, h = image.height, chromaW = (w + 1) / 2;
    const size_t cbAt = size_t(w) * h, crAt = cbAt + size_t(chromaW) * ((h + 1) / 2);
    // The scratch rows are needed only without a reference and stay empty otherwise.
    std::vector<uint8_t> pairChroma(reference ? 0 : size_t(2) * chromaW);
    std::vector<uint8_t> ownLuma(reference ? 0 : size_t(w));
    std::vector<uint8_t> rowChroma(reference ? 0 : size_t(2) * w);
    constexpr int kChunk = 32;  // pixels compared at once; an unchanged chunk is passed over whole
    // Every row is written back, the first ones included: a face at the top edge is beautified
    // up to the edge.
    for (int y = first; y < end; ++y) {
        uint8_t* row = image.data[0] + size_t(y) * image.rowBytes;
        if (!reference) {  // the row's own Y (and a pair's chroma), before any of its pixels is written
            const bool chroma = (y & 1) == 0;
            rowYuv<Layout>(row, w, chroma, ownLuma.data(), rowChroma.data(), rowChroma.data() + w);
            // An odd row keeps pairChroma from the row above, read before that row was written, so
            // it compares and converts against the pair's original chroma; a band starting on an
            // odd row would find it still zero, hence first must be even.
            if (chroma) {
                evenEntries(rowChroma.data(), chromaW, pairChroma.data());
                evenEntries(rowChroma.data() + w, chromaW, pairChroma.data() + chromaW);
            }
        }
        // The engine's output sits at the same offsets as the converted input.
        const uint8_t* newLuma = processed + size_t(y) * w;
        const uint8_t* newCb = processed + cbAt + size_t(y / 2) * chromaW;
        const uint8_t* newCr = processed + crAt + size_t(y / 2) * chromaW;
        const size_t chromaRow = size_t(y / 2) * chromaW;
        const uint8_t* oldLuma = reference ? reference + size_t(y) * w : ownLuma.data();
        const uint8_t* oldCb = reference ? reference + cbAt + chromaRow : pairChroma.data();
        const uint8_t* oldCr = reference ? reference + crAt + chromaRow : pairChroma.data() + chromaW;
        // x0 is always a multiple of 32, so x0 / 2 lands on the chroma entry of the chunk's first
        // pair; a final chunk shorter than 32 is never skipped whole and goes to the per-pixel
        // test.
        for (int x0 = 0; x0 < w; x0 += kChunk) {
            const int x1 = std::min(w, x0 + kChunk);
            if (x1 - x0 == kChunk && std::memcmp(newLuma + x0, oldLuma + x0, kChunk) == 0 &&
                std::memcmp(newCb + x0 / 2, oldCb + x0 / 2, kChunk / 2) == 0 &&
                std::memcmp(newCr + x0 / 2, oldCr + x0 / 2, kChunk / 2) == 0)
                continue;
            for (int x = x0; x < x1; ++x) {
                const int c = x / 2;
                // An unchanged pixel keeps its bytes exactly; rewriting it through YUV would round
                // its colour and clear the first byte of each 16-bit sample.
                if (newLuma[x] == oldLuma[x] && newCb[c] == oldCb[c] && newCr[c] == oldCr[c])
                    continue;
                uint8_t* p = row + size_t(x) * Layout::kPixelBytes;
                // Integer BT.601 back to RGB: Y = 235 with Cb = Cr = 128 gives (298 * 219 + 128)
                // >> 8 = 255 in all three channels, and Y = 16 gives 0. Only samples 0 to 2 are
                // written, so a fourth sample stays as it was.
                const int yy = 298 * (newLuma[x] - 16), cb = newCb[c] - 128, cr = newCr[c] - 128;
                Layout::write(p, Layout::kRed, clampByte((yy + 409 * cr + 128) >> 8));
                Layout::write(p, 1, clampByte((yy - 100 * cb - 208 * cr + 128) >> 8));
                Layout::write(p, Layout::kBlue, clampByte((yy + 516 * cb + 128) >> 8));
            }
        }
    }
}

// Runs work(first, end) over bands of whole row pairs (a pair shares its chroma row), each band on
// a thread of its own.
template <typename Work>
void inRowPairBands(int height, const Work& work) {
    // Bands count row pairs, so no band splits a pair sharing a chroma row; the end is clamped for
    // odd heights: height 5 has 3 pairs, and the last band's end 6 becomes 5.
    const int pairs = (height + 1) / 2;
    struct Job {
        const Work* work;
        int height;
    } job{&work, height};
    // The callback is a captureless lambda usable as a plain function pointer, so work and height
    // travel in job through the context pointer.
    sys::runRowBands(pairs, sys::rowBandCount(pairs), [](void* context, sys::RowBand band) {
        const Job& j = *static_cast<const Job*>(context);
        (*j.work)(2 * band.first, std::min(j.height, 2 * band.end));
    }, &job);
}

// The row conversions built for the baseline processor, and again for processors with AVX2; both
// are whole-number arithmetic, so both builds give the same bytes.
template <typename Layout>
void toYuv420RowsBaseline(const ImageView& image, uint8_t* buffer, int first, int end) {
    toYuv420Rows<Layout>(image, buffer, first, end);
}

template <typename Layout>
void fromYuv420RowsBaseline(const ImageView& image, const uint8_t* processed, const uint8_t* reference, int first,
                            int end) {
    fromYuv420Rows<Layout>(image, processed, reference, first, end);
}

#if defined(__x86_64__) || defined(__i386__)
// The always_inline row helpers are inlined into each wrapper and so compiled anew under its
// target; the AVX2 copies are picked only where avx2Conversions finds support.
template <typename Layout>
__attribute__((target("avx2"))) void toYuv420RowsAvx2(const ImageView& image, uint8_t* buffer, int first, int end) {
    toYuv420Rows<Layout>(image, buffer, first, end);
}

template <typename Layout>
__attribute__((target("avx2"))) void fromYuv420RowsAvx2(const ImageView& image, const uint8_t* processed,
                                                        const uint8_t* reference, int first, int end) {
    fromYuv420Rows<Layout>(image, processed, reference, first, end);
}
#endif

// The processor query runs once and is kept; YuvBuild::baseline always answers false, and so does
// any build outside x86.
bool avx2Conversions(YuvBuild build) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool runs = __builtin_cpu_supports("avx2");
    return build != YuvBuild::baseline && runs;
#else
    return false;
#endif
}

}  // namespace

// The layout and build are chosen once per call, outside the bands; each band writes only its own
// luma rows and the chroma rows of its own pairs, so no two bands write the same bytes.
void toYuv420(const ImageView& image, uint8_t* buffer, bool bgrOrder, YuvBuild build) {
    const bool avx2 = avx2Conversions(build);
    withFixedLayout(image, bgrOrder, [&](auto layout) {
        using Layout = decltype(layout);
        auto rows = toYuv420RowsBaseline<Layout>;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            rows = toYuv420RowsAvx2<Layout>;
#endif
        inRowPairBands(image.height, [&](int first, int end) { rows(image, buffer, first, end); });
    });
}

// reference is either null, so each pixel is compared with its own current values, or a YUV 4:2:0
// buffer of the image's size laid out like processed.
void fromYuv420(const ImageView& image, const uint8_t* processed, bool bgrOrder, const uint8_t* reference,
                YuvBuild build) {
    const bool avx2 = avx2Conversions(build);
    withFixedLayout(image, bgrOrder, [&](auto layout) {
        using Layout = decltype(layout);
        auto rows = fromYuv420RowsBaseline<Layout>;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            rows = fromYuv420RowsAvx2<Layout>;
#endif
        inRowPairBands(image.height, [&](int first, int end) { rows(image, processed, reference, first, end); });
    });
}

// Only an explicit YuvBuild::avx2 request can be refused, and only on a processor without AVX2;
// every other build answers true.
bool yuvBuildRuns(YuvBuild build) {
    return build != YuvBuild::avx2 || avx2Conversions(build);
}

// Rewrites 8-bit RGB or RGBA rows in place as packed U, Y, V, Y: Cb from the first pixel of a
// pair, Cr from the second, each pixel with its own luma. A row's output takes 2 bytes a pixel
// from the row's start, and bytes past it keep their old values; with an odd width the last pixel
// pairs with itself.
void toUyvyInPlace(uint8_t* pixels, int width, int height, int rowBytes, bool bgrOrder, bool hasAlpha) {
    const int step = hasAlpha ? 4 : 3, red = bgrOrder ? 2 : 0, blue = bgrOrder ? 0 : 2;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + size_t(y) * rowBytes;
        // Pair k reads bytes from 2k * step on and writes 4 bytes at 4k; step >= 3 keeps reading ahead.
        for (int x = 0; x < width; x += 2) {
            const uint8_t* p0 = row + size_t(x) * step;
            const uint8_t* p1 = x + 1 < width ? p0 + step : p0;
            const int r0 = p0[red], g0 = p0[1], b0 = p0[blue];
            const int r1 = p1[red], g1 = p1[1], b1 = p1[blue];
            uint8_t* out = row + size_t(x) * 2;
            out[0] = cbOf(r0, g0, b0);
            out[1] = uint8_t(lumaOf(r0, g0, b0));
            out[2] = crOf(r1, g1, b1);
            out[3] = uint8_t(lumaOf(r1, g1, b1));
        }
    }
}

// ---- Face records ----

void estimateEyes(VXL_FACE* faces, int count) {
    // Fills in only the eyes a face lacks: from the mean of the eye's landmark contour when the
    // points reach it, else by mirroring the other eye 0.455 face widths across, else 30% in from
    // the box's side and 30% down. An estimate not strictly inside the box is dropped and the eye
    // stays (0, 0). Example: box x 100, y 50, 200 x 200, with no points or eyes, gives eye 1 at
    // (160, 110) and eye 2 at (240, 110).
    for (int i = 0; i < count; ++i) {
        VXL_FACE& f = faces[i];
        const float x = float(f.x), y = float(f.y), w = float(f.width), h = float(f.height);
        // had1 and had2 are taken before anything is filled, so an estimated first eye is never
        // mirrored into the second: without points, both fall back to the box defaults.
        const bool had1 = eyePresent(f.eye1X, f.eye1Y), had2 = eyePresent(f.eye2X, f.eye2Y);
        auto meanOf = [&f](int first, int last, float* mx, float* my) {
            float sx = 0, sy = 0;
            for (int k = first; k <= last; ++k) {
                sx += float(f.points[k].x);
                sy += float(f.points[k].y);
            }
            *mx = sx / float(last - first + 1);
            *my = sy / float(last - first + 1);
        };
        // Negative coordinates are clamped to 0 before the int conversion, which matters only for
        // boxes reaching past the left or top edge.
        auto store = [&](float ex, float ey, int32_t* outX, int32_t* outY) {
            if (!(x < ex && ex < x + w && y < ey && ey < y + h))
                return;
            *outX = int32_t(std::max(0.0f, ex));
            *outY = int32_t(std::max(0.0f, ey));
        };
        // The landmark groups 12-17 and 18-23 are the eye contours; a buffer must hold them whole.
        if (!had1) {
            float ex, ey;
            if (f.points && f.pointCount > 17)
                meanOf(12, 17, &ex, &ey);
            else if (had2)
                ex = float(f.eye2X) - 0.455f * w, ey = float(f.eye2Y);
            else
                ex = x + 0.3f * w, ey = y + 0.3f * h;
            store(ex, ey, &f.eye1X, &f.eye1Y);
        }
        if (!had2) {
            float ex, ey;
            if (f.points && f.pointCount > 23)
                meanOf(18, 23, &ex, &ey);
            else if (had1)
                ex = float(f.eye1X) + 0.455f * w, ey = float(f.eye1Y);
            else
                ex = x + w - 0.3f * w, ey = y + 0.3f * h;
            store(ex, ey, &f.eye2X, &f.eye2Y);
        }
    }
}

// Makes independent copies scaled from the side the faces were found on to toSide; the caller owns
// them and releases them with freeFaceCopies(count, copies). Example: fromSide 2000 and toSide 500
// turn x 800 into 200, the product going through int64_t so large values do not overflow. On
// failure nothing stays allocated and *out is null.
bool scaleFaceCopies(const VXL_FACE* faces, int count, VXL_FACE** out, int fromSide, int toSide) {
    *out = nullptr;
    if (count <= 0)
        return true;
    auto* copies = static_cast<VXL_FACE*>(std::calloc(size_t(count), sizeof(VXL_FACE)));
    if (!copies)
        return false;
    // An unknown source size leaves the positions as they are.
    if (fromSide <= 0)
        fromSide = toSide = 1;
    auto scale = [fromSide, toSide](int32_t v) { return int32_t(int64_t(v) * toSide / fromSide); };
    for (int i = 0; i < count; ++i) {
        const VXL_FACE& f = faces[i];
        VXL_FACE& c = copies[i];
        // The engine reads the class slot and the fitted flag after a face's points: a copy gets
        // a whole point buffer with both, the points scaled, the two values as they are.
        const int pointCount = std::min(std::max(f.pointCount, 0), kFacePointSlots);
        if (f.points) {
            // Every copy with points gets a full, zeroed kPointBufferBytes buffer, whatever its
            // count.
            c.points = static_cast<VXL_POINT*>(std::calloc(1, kPointBufferBytes));
            if (!c.points) {
                freeFaceCopies(i, copies);
                return false;
            }
            for (int k = 0; k < pointCount; ++k)
                c.points[k] = {scale(f.points[k].x), scale(f.points[k].y)};
            // One point slot and one int32 after the last point, the class slot and fitted flag,
            // move unscaled, and only when pointCountFitsBuffer allows.
            if (pointCountFitsBuffer(f))
                std::memcpy(&c.points[pointCount], &f.points[pointCount], sizeof(VXL_POINT) + sizeof(int32_t));
        }
        c.savedPoints = f.savedPoints;
        c.id = f.id;
        c.roll = f.roll;
        c.score = f.score;
        c.pointCount = pointCount;
        c.preparedMask = f.preparedMask;
        c.x = scale(f.x);
        c.y = scale(f.y);
        c.width = scale(f.width);
        c.height = scale(f.height);
        c.eye1X = scale(f.eye1X);
        c.eye1Y = scale(f.eye1Y);
        c.eye2X = scale(f.eye2X);
        c.eye2Y = scale(f.eye2Y);
        c.lowerX = scale(f.lowerX);
        c.lowerY = scale(f.lowerY);
    }
    *out = copies;
    return true;
}

void freeFaceCopies(int count, VXL_FACE* copies) {
    if (!copies)
        return;
    for (int i = 0; i < count; ++i)
        std::free(copies[i].points);
    std::free(copies);
}

// Maps a slider value around 128 onto an automatic value a: 128 keeps a, 0 gives 0, and values
// above 128 move towards 255. With a = 100: v = 64 gives 50, v = 192 gives 155 * 64 / 128 + 100 =
// 177, and v = 255 gives 253 because of integer division.
int blendAutoValue(int a, int v) {
    return v <= 128 ? a * v / 128 : (255 - a) * (v - 128) / 128 + a;
}

// ---- Settings ----

namespace {

// A layer's percent value as a strength: 0 while its switch is off.
int32_t percent(bool on, int32_t value) {
    // Percent to 0..255 with truncation and clamping: 50 gives 127, 100 gives 255, 150 clamps to
    // 255 and a negative value to 0.
    return on ? std::min(kMaxLevel, std::max(0, int32_t(value * 255.0 / 100.0))) : 0;
}

// Turns a zero-based choice into a one-based one held within low..high: 0 gives 1, and with 1..2 a
// stored 5 gives 2 and -3 gives 1.
int32_t limitedPlusOne(int32_t value, int32_t low, int32_t high) {
    return std::min(high, std::max(low, value + 1));
}

// Writes 0xRRGGBB as three bytes R, G, B at any byte offset, so a colour may straddle two words.
void putColour(uint8_t* at, uint32_t rgb) {
    at[0] = uint8_t(rgb >> 16);
    at[1] = uint8_t(rgb >> 8);
    at[2] = uint8_t(rgb);
}

}  // namespace

// Assembles the settings as int32 words by position and copies them out whole, so every word not
// set below is 0. With base, only the words passed through blended are mixed with base's same
// word; the modes, types, catchlight, blush and lip words are taken as they are. Without
// withColours the colour and makeup words stay 0.
void buildBeautySettings(const AdjustmentLayer& layer, bool withColours, const BeautySettings* base,
                         BeautySettings* out) {
    int32_t words[kSettingsWords] = {};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
    const int32_t* baseWords = base ? reinterpret_cast<const int32_t*>(base) : nullptr;
    auto blended = [&](int word, int32_t value) {
        words[word] = baseWords ? blendAutoValue(baseWords[word], value) : value;
    };
    blended(0, percent(layer.fbSmoothOn, layer.fbSmooth));
    words[1] = limitedPlusOne(layer.fbSmoothMode, 1, 2);
    // Smoothing type 0 or below maps to 1, 1 maps to 3, and anything larger to 2.
    words[2] = layer.fbSmoothType <= 0 ? 1 : layer.fbSmoothType == 1 ? 3 : 2;
    blended(3, percent(layer.fbEyeEnhanceOn, layer.fbEyeEnhance));
    blended(4, percent(layer.fbTeethOn, layer.fbTeeth));
    blended(5, percent(layer.fbSkinToningOn, layer.fbSkinToning));
    words[6] = limitedPlusOne(layer.fbSkinToningMode, 1, 2);
    words[7] = limitedPlusOne(layer.fbSkinToningType, 1, 5);
    blended(9, percent(layer.fbEyeEnlargeOn, layer.fbEyeEnlarge));
    blended(10, percent(layer.fbDeflashOn, layer.fbDeflash));
    blended(11, percent(layer.fbFaceSlimOn, layer.fbFaceSlim));
    words[12] = percent(layer.fbCatchlightOn, layer.fbCatchlight);
    words[13] = layer.fbCatchlightMode;
    words[14] = percent(layer.fbBlushOn, layer.fbBlush);
    words[30] = percent(layer.fbLipSharpOn, layer.fbLipSharp);
    words[31] = limitedPlusOne(layer.fbLipSharpType, 1, 3);
    blended(32, percent(layer.fbEyeCirclesOn, layer.fbEyeCircles));
    blended(33, percent(layer.fbBlemishOn, layer.fbBlemish));
    if (withColours) {
        putColour(bytes + 8 * 4, layer.colorSkinToning);
        putColour(bytes + 15 * 4, layer.colorBlush);
        words[16] = percent(layer.makeup1On, layer.makeup1);
        words[17] = layer.makeup1Mode;
        words[18] = layer.makeup2Mode;
        words[19] = percent(layer.makeup2On, layer.makeup2);
        words[20] = layer.makeup3Mode;
        // Makeup colours 3, 2 and 1 are packed back to back from word 21 across bytes 84 to 92,
        // taking words 21 and 22 and the first byte of word 23.
        putColour(bytes + 21 * 4, layer.makeupColor3);
        putColour(bytes + 21 * 4 + 3, layer.makeupColor2);
        putColour(bytes + 21 * 4 + 6, layer.makeupColor1);
        words[24] = percent(layer.makeup4On, layer.makeup4);
        putColour(bytes + 25 * 4, layer.makeupColor4);
        words[26] = percent(layer.makeup3On, layer.makeup3);
        words[27] = layer.makeup4Mode;
        words[28] = percent(layer.makeup5On, layer.makeup5);
        putColour(bytes + 29 * 4, layer.makeupColor5);
    }
    std::memcpy(out, words, sizeof(BeautySettings));
}

// ---- Session operations ----

void releaseYuvCopy(EngineSession* session) {
    SessionFaceState& face = session->face;
    decltype(face.yuvImage)().swap(face.yuvImage);
    face.yuvWidth = face.yuvHeight = 0;
}

// The copy is dropped and the size zeroed first, so any failure leaves the session with no copy,
// which ensureYuvCopy and runFaceLibraryPass detect through yuvWidth.
bool makeYuvCopy(EngineSession* session, const ImageView& image, bool bgrOrder) {
    SessionFaceState& face = session->face;
    face.yuvImage.clear();
    face.yuvWidth = face.yuvHeight = 0;
    if (image.width <= 0 || image.height <= 0 || !image.data[0])
        return false;
    try {
        const size_t size = yuv420Size(image.width, image.height);
        face.yuvImage.resize(size);  // on whole 2 MB pages, not cleared (UninitialisedAllocator)
    } catch (const std::bad_alloc&) {
        return false;
    }
    toYuv420(image, face.yuvImage.data(), bgrOrder);
    face.yuvWidth = image.width;
    face.yuvHeight = image.height;
    return true;
}

// Works on the YUV copy made beforehand; without one, the zero size fails the check below. The
// engine is created on first use and kept; caller faces are appended instead of detecting, and
// found or given faces are then fitted and, with analyse, analysed into per-face records. A fit
// failure drops the list yet still answers true, and the analysis' own answer is not looked at.
bool detectFaces(bool analyse, EngineSession* session, const VXL_FACE* callerFaces, int callerCount) {
    if (!session->facesWanted)
        return false;
    SessionFaceState& face = session->face;
    if (!face.engine) {
        BeautyEngine* created = nullptr;
        if (engineCreate(&created) != kResultOk)
            return false;
        face.engine = created;
    }
    const unsigned w = unsigned(face.yuvWidth), h = unsigned(face.yuvHeight);
    // The ratio is tested with unsigned integer division, after the zero test so neither division
    // is by zero: 40 x 900 gives 22 and is refused, while 839 x 40 gives 20 and passes.
    if (w == 0 || h == 0 || w / h > kMaxAspect || h / w > kMaxAspect)
        return false;
    BeautyEngine* engine = engineOf(session);
    EngineImage image = yuvRecord(session);
    if (callerFaces && callerCount > 0) {
        appendFaces(session, callerFaces, callerCount);
    } else {
        int answer;
        {
            // The process-wide engine lock is held only for the engine's detection call.
            std::lock_guard<std::mutex> lock(faceEngineLock());
            answer = engine->ops->detectFaces(engine, &image, &face.faces, &face.faceCount);
        }
        // Missing eyes are estimated before the answer is checked, on whatever list the engine
        // left.
        estimateEyes(face.faces, face.faceCount);
        // "No face" is an empty face list, not a failure.
        if (!resultIsSuccess(answer) && answer != kEngineNoFace)
            return false;
    }
    if (face.faceCount <= 0)
        return true;
    if (engine->ops->fitFaces(engine, &image, face.faces, face.faceCount) != kResultOk) {
        clearFaces(session);
        return true;
    }
    if (analyse)
        analyseIntoAttributes(session, &image);
    return true;
}

// Drops every piece of earlier face state, the engine included, so detectFaces starts from a
// freshly created engine. A failed copy is not reported here: detectFaces then finds a zero size
// and answers false. detectionSide is the copy's longer side, 0 without a copy, which
// scaleFaceCopies treats as an unknown source size.
bool runFaceDetection(const ImageView& image, bool analyse, bool bgrOrder, EngineSession* session,
                      const VXL_FACE* callerFaces, int callerCount) {
    if (!session->facesWanted)
        return false;
    releaseFaceState(session);
    makeYuvCopy(session, image, bgrOrder);
    const bool result = detectFaces(analyse, session, callerFaces, callerCount);
    session->face.detectionSide = std::max(session->face.yuvWidth, session->face.yuvHeight);
    return result;
}

// Converts the detector image's own 8-bit pixels to packed U, Y, V, Y in place, so its RGB content
// is gone afterwards. It needs the session's YUV copy; it creates the library detector with the
// face score, or once more without, keeps up to 100 found faces in the session's records, and
// re-examines each face's box, scaled to the copy's size, against the copy. detectorFaceCount
// stays 0 unless detection succeeds.
void runFaceLibraryPass(EngineSession* session, const ImageView& detectorImage, bool bgrOrder,
                        PFN_FdDetectorCreate create) {
    SessionFaceState& state = session->face;
    if (!create || detectorImage.format != kImageFormat8 || !detectorImage.data[0] || detectorImage.width <= 0 ||
        detectorImage.height <= 0 || state.yuvWidth <= 0)
        return;
    uint8_t* pixels = detectorImage.data[0];
    // The last argument picks 4-byte pixels when rows are long enough for them, the same rule
    // PixelLayout uses.
    toUyvyInPlace(pixels, detectorImage.width, detectorImage.height, detectorImage.rowBytes, bgrOrder,
                  detectorImage.rowBytes >= 4 * detectorImage.width);
    state.detectorFaceCount = 0;
    // The records are allocated on first need and freed by releaseFaceState; the zeroing decides
    // what the preserved bytes of a record hold on its first use.
    if (!state.detectorFaces)
        state.detectorFaces = std::calloc(kDetectorRecords, kDetectorRecordBytes);
    if (!state.detectorFaces)
        return;

    DetectorConfig config{};
    config.size = sizeof config;
    config.flags = kDetectorFlagsFirst;
    config.framesPerFullScan = kDetectorFramesPerFullScan;
    config.boxSmoothing = kDetectorBoxSmoothing;
    void* made = nullptr;
    if (create(nullptr, &config, &made) != 0) {
        config.flags = kDetectorFlagsRetry;
        if (create(nullptr, &config, &made) != 0)
            return;
    }
    FaceDetector* detector = static_cast<FaceDetector*>(made);
    // The detector object begins with a pointer to its method table, read here.
    const FaceDetectorMethods* ops = *reinterpret_cast<const FaceDetectorMethods* const*>(detector);

    const DetectorImage converted =
        detectorImageOf(kDetectorFormatUyvy, detectorImage.width, detectorImage.height, detectorImage.rowBytes, pixels);
    // Zero means success; on failure no faces are recorded and the detector is still destroyed
    // below.
    if (ops->detect(detector, &converted, nullptr, nullptr) == 0) {
        const DetectorImage luma =
            detectorImageOf(kDetectorFormatUyvy, state.yuvWidth, state.yuvHeight, state.yuvWidth, state.yuvImage.data());
        const unsigned yuvW = unsigned(state.yuvWidth), yuvH = unsigned(state.yuvHeight);
        const unsigned detW = unsigned(detectorImage.width), detH = unsigned(detectorImage.height);
        uint8_t* records = static_cast<uint8_t*>(state.detectorFaces);
        int written = 0;
        // The walk starts from nullptr and stops at a null face or after 100 records, whichever
        // comes first.
        for (DetectedFace* face = ops->nextFace(detector, nullptr); face && written < kDetectorRecords;
             face = ops->nextFace(detector, face)) {
            uint8_t* record = records + size_t(written) * kDetectorRecordBytes;
            uint8_t kept[4];
            // Bytes 32-35 of the record survive the whole-record copy: saved before it and written
            // back after.
            std::memcpy(kept, record + kKeptRecordBytes, sizeof kept);
            std::memcpy(record, face, kDetectorRecordBytes);
            std::memcpy(record + kKeptRecordBytes, kept, sizeof kept);
            const DetectedFacePublic& found = *reinterpret_cast<const DetectedFacePublic*>(face);
            // The box is scaled from the detector image to the copy in unsigned arithmetic: with a
            // 320 x 240 detector image and a 1280 x 960 copy, a box x of 40 becomes 160.
            const int32_t rect[4] = {int32_t(unsigned(found.box[0]) * yuvW / detW),
                                     int32_t(unsigned(found.box[1]) * yuvH / detH),
                                     int32_t(unsigned(found.box[2]) * yuvW / detW),
                                     int32_t(unsigned(found.box[3]) * yuvH / detH)};
            DetectorRegionRequest request{};
            request.size = sizeof request;
            request.image = &luma;
            request.detectionImage = &converted;
            request.rect = rect;
            request.roll = found.roll;
            int32_t result[3] = {};
            // Only a successful re-examination writes its three ints over bytes 40-51 of the
            // record; otherwise those bytes keep what the face copy put there.
            if (ops->detectInRegion(detector, &request, result) == 0)
                std::memcpy(record + kRegionResultBytes, result, sizeof result);
            ++written;
        }
        state.detectorFaceCount = written;
    }
    ops->destroy(detector);
}

// Each given face is reduced to its id and eyes with a box derived from them, and the engine adds
// the copies to the session's list. On success the per-face records are freed; zero faces, a
// missing list or engine, or a failed allocation answer false without touching the list.
bool appendFaces(EngineSession* session, const VXL_FACE* faces, int count) {
    BeautyEngine* engine = engineOf(session);
    if (!engine || !faces || count <= 0)
        return false;
    std::vector<VXL_FACE> copies;
    try {
        copies.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < count; ++i)
        copies[size_t(i)] = faceFromEyes(faces[i]);
    const bool appended =
        engine->ops->appendFaces(engine, copies.data(), count, &session->face.faces, &session->face.faceCount) ==
        kResultOk;
    // The attributes describe the old list; the next analysis makes them anew.
    if (appended)
        freeAttributes(session);
    return appended;
}

// Holds the session lock throughout; an existing YUV copy is reused, so faces are fitted against
// the image that copy was made from, not necessarily this one. Answers false with no faces, and
// with analyse set the answer follows the analysis.
bool refitFaces(EngineSession* session, bool analyse, const ImageView& image, bool bgrOrder) {
    std::lock_guard<std::mutex> sessionLock(session->lock);
    BeautyEngine* engine = engineOf(session);
    if (!engine || !ensureYuvCopy(session, image, bgrOrder))
        return false;
    SessionFaceState& face = session->face;
    if (face.faceCount <= 0)
        return false;
    EngineImage yuv = yuvRecord(session);
    if (engine->ops->fitFaces(engine, &yuv, face.faces, face.faceCount) != kResultOk)
        return false;
    if (!analyse)
        return true;
    return analyseIntoAttributes(session, &yuv) == kResultOk;
}

// The old list goes back to the engine and the per-face records are freed before detection
// replaces them, so a failed detection leaves the session with no faces. Eyes are not estimated
// here.
bool redetectFaces(EngineSession* session, const ImageView& image, bool bgrOrder) {
    std::lock_guard<std::mutex> sessionLock(session->lock);
    BeautyEngine* engine = engineOf(session);
    if (!engine || !ensureYuvCopy(session, image, bgrOrder))
        return false;
    // Detection stores a new array; the old one goes back to the engine first.
    clearFaces(session);
    freeAttributes(session);
    EngineImage yuv = yuvRecord(session);
    const int answer = engine->ops->detectFaces(engine, &yuv, &session->face.faces, &session->face.faceCount);
    // "No face" is an empty face list, not a failure.
    return resultIsSuccess(answer) || answer == kEngineNoFace;
}

// Missing eyes are estimated in the current list first, so every rebuilt face has eye points to
// derive its box from. The rebuilt list must exist before renewFaceEngine, which frees the current
// one; every face with the given id is swapped for the replacement. A failed append after the
// renewal leaves a new engine and no faces.
bool replaceFace(EngineSession* session, const VXL_FACE& face) {
    if (!engineOf(session))
        return false;
    SessionFaceState& state = session->face;
    estimateEyes(state.faces, state.faceCount);
    if (state.faceCount <= 0)
        return false;
    std::vector<VXL_FACE> rebuilt;
    try {
        rebuilt.resize(size_t(state.faceCount));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const VXL_FACE replacement = faceFromEyes(face);
    for (int i = 0; i < state.faceCount; ++i)
        rebuilt[size_t(i)] = state.faces[i].id == face.id ? replacement : faceFromEyes(state.faces[i]);
    if (!renewFaceEngine(session))
        return false;
    return appendFaces(session, rebuilt.data(), int(rebuilt.size()));
}

bool renewFaceEngine(EngineSession* session) {
    // The new engine comes first, so that a failure leaves the list and the engine as they were.
    BeautyEngine* fresh = nullptr;
    if (engineCreate(&fresh) != kResultOk)
        return false;
    // The list goes back to the old engine, which made it, before that engine is destroyed.
    clearFaces(session);
    freeAttributes(session);
    if (BeautyEngine* old = engineOf(session))
        old->ops->destroy(old);
    session->face.engine = fresh;
    return true;
}

// Without an engine the list pointer is only forgotten.
void clearFaces(EngineSession* session) {
    SessionFaceState& face = session->face;
    if (face.faces) {
        if (BeautyEngine* engine = engineOf(session))
            engine->ops->freeFaces(engine, face.faces, face.faceCount);
    }
    face.faces = nullptr;
    face.faceCount = 0;
}

// The face list is freed through the engine, so the engine is destroyed after it; the YUV copy is
// emptied and its capacity asked back with shrink_to_fit.
void releaseFaceState(EngineSession* session) {
    freeAttributes(session);
    std::free(session->face.detectorFaces);
    session->face.detectorFaces = nullptr;
    session->face.detectorFaceCount = 0;
    clearFaces(session);
    if (BeautyEngine* engine = engineOf(session))
        engine->ops->destroy(engine);
    SessionFaceState& face = session->face;
    face.engine = nullptr;
    face.yuvImage.clear();
    face.yuvImage.shrink_to_fit();
    face.yuvWidth = face.yuvHeight = 0;
}

// Fills missing eyes in the session's own list, then hands out the session's pointer and count
// rather than copies; the list stays owned by the engine. Always answers true.
bool getSessionFaces(EngineSession* session, VXL_FACE** faces, int* count) {
    estimateEyes(session->face.faces, session->face.faceCount);
    *faces = session->face.faces;
    *count = session->face.faceCount;
    return true;
}

// ---- The face pass ----

bool beautifyFaces(const AdjustmentLayer& layer, const ImageView& image, bool bgrOrder, bool usePerFaceAttributes,
                   bool blendWithAuto, EngineSession* session) {
    std::lock_guard<std::mutex> sessionLock(session->lock);
    BeautyEngine* engine = engineOf(session);
    if (!session->facesWanted || !engine)
        return true;
    const AdjustmentLayer settingsLayer = layer;
    if (!hasFaceEffect(settingsLayer))
        return true;
    if (image.format != kImageFormat8 && image.format != kImageFormat16)
        return false;
    if (image.width <= 0 || image.height <= 0 || !image.data[0])
        return false;
    const size_t size = yuv420Size(image.width, image.height);
    WorkBuffer work;
    if (!work.allocate(session, size))
        return false;
    toYuv420(image, work.bytes, bgrOrder);

    BeautySettings whole;
    buildBeautySettings(settingsLayer, false, nullptr, &whole);
    EngineImage yuv;
    describeYuv420(&yuv, work.bytes, image.width, image.height);

    const SessionFaceState& face = session->face;
    if (face.faceCount > 0) {
        VXL_FACE* copies = nullptr;
        // Without the scaled copies the faces cannot be placed on this image: the image stays as it is.
        if (!scaleFaceCopies(face.faces, face.faceCount, &copies, face.detectionSide,
                             std::max(image.width, image.height)))
            return false;
        // The records are indexed by face below; they exist, one per face, only while the list
        // they were made for is unchanged, since appendFaces, redetectFaces and renewFaceEngine
        // free them.
        const BeautySettings* attributes = usePerFaceAttributes ? attributesOf(session) : nullptr;
        for (int i = 0; i < face.faceCount; ++i) {
            // Without records every face starts from the whole-image settings; the start is used
            // only when blending with the automatic values.
            const BeautySettings& start = attributes ? attributes[i] : whole;
            BeautySettings perFace;
            buildBeautySettings(settingsLayer, true, blendWithAuto ? &start : nullptr, &perFace);
            // Deferred, so the process-wide lock is taken only for faces with softening and
            // released at the end of each face's turn.
            std::unique_lock<std::mutex> engineLock(faceEngineLock(), std::defer_lock);
            // The skin softening (kFeatureSkinSoftening) needs the face-engine lock.
            if (perFace.softeningStrength != 0)
                engineLock.lock();
            engine->ops->beautify(engine, &yuv, &copies[i], 1, &perFace);
        }
        freeFaceCopies(face.faceCount, copies);
    } else {
        // With no faces the engine gets one call over the whole image with the whole-image
        // settings.
        engine->ops->beautify(engine, &yuv, nullptr, 0, &whole);
    }
    // The image is as toYuv420 read it: its own pixels tell what the engine changed.
    fromYuv420(image, work.bytes, bgrOrder, nullptr);
    return true;
}

// A missing session counts as success with nothing done; the pipeline always uses per-face records
// and blends with them.
bool pipelineFacePass(EngineSession* session, const ImageView& image, const AdjustmentLayer& layer, bool bgrOrder) {
    if (!session)
        return true;
    return beautifyFaces(layer, image, bgrOrder, true, true, session);
}

// ---- The analysis' face detection ----

void detectFacesForAnalysis(EngineSession* session, const ImageView& full, const ImageView& faceView, bool bgrOrder,
                            bool useFaceLibrary, const VXL_FACE* callerFaces, int32_t callerFaceCount) {
    runFaceDetection(full, true, bgrOrder, session, callerFaces, callerFaceCount);
    if (useFaceLibrary && session->facesWanted)
        runFaceLibraryPass(session, faceView, bgrOrder, session->platform->libraries().faceDetector().FdDetectorCreate);
}

