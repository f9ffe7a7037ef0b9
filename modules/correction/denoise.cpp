// Bilateral smoothing over a 5 x 5 window: neighbours count by distance and by how close their
// colour is, so that differences of the size of the noise are averaged away and edges, which are
// far larger, stay.
//
// The picture is smoothed in bands of rows, each keeping the last five source rows as float
// planes; the rows next to a band that another band overwrites are saved before any band starts.
// 8-bit pictures take eight pixels at a time: each weight is one power of two of the colour
// distance (the distance weight folded into the exponent) from a short polynomial, within 4e-6
// of the library's exponential, so a sample ends at most one step from the one the exact
// weights give and nearly always on it. The same code is also built for processors with AVX2
// and FMA, and with AVX-512 for sixteen pixels at a time, and the best build the processor runs
// is chosen at run time; those two give the same bytes. 16-bit pictures and the last pixels of a
// row take the library's exponential.
#include "modules/correction/denoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vexilo {
namespace {

constexpr int kRadius = 2;
constexpr int kTaps = 2 * kRadius + 1;
constexpr double kSpatialSigma = 1.5;  // pixels
constexpr double kRangeFactor = 2.5;   // colour distance that still counts, in noise deviations
constexpr int kLanes = 8;       // the portable and AVX2 builds
constexpr int kWideLanes = 16;  // the AVX-512 build
constexpr int kMinBandRows = 16;
constexpr int kMaxBands = 16;

// N lanes of floats, 32-bit words and 32-bit integers.
template <int N>
struct Lanes {
    typedef float Floats __attribute__((vector_size(N * sizeof(float))));
    typedef uint32_t Words __attribute__((vector_size(N * sizeof(uint32_t))));
    typedef int32_t Ints __attribute__((vector_size(N * sizeof(int32_t))));
};
typedef Lanes<kLanes>::Floats Floats;
typedef Lanes<kLanes>::Words Words;
typedef Lanes<kLanes>::Ints Ints;

// Vectors of more than four lanes never pass through a call by value: the helpers below take and
// give them by reference. Passed by value, such a vector travels in a register only where the
// caller and callee both have AVX (AVX-512 for sixteen lanes), and the portable build has neither.

template <typename V>
__attribute__((always_inline)) inline void loadLanes(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

// 2^t for t <= 0, in place, to within 4e-6 of its value; arguments under -126 give 2^-126 (the
// weights they stand for are then below 1e-37, against a centre weight of 1). Lane for lane the
// same operations whatever the lane count, so every build gives the same bits.
template <int N>
__attribute__((always_inline)) inline void quickExp2(typename Lanes<N>::Floats& t) {
    typedef typename Lanes<N>::Floats F;
    typedef typename Lanes<N>::Words W;
    typedef typename Lanes<N>::Ints I;
    const F lowest = F{} + -126.0f;
    t = t < lowest ? lowest : t;
    // t = n + f with n whole and |f| <= 1/2; 2^f from its series in f ln 2 to the fifth power.
    const F shifter = F{} + 12582912.0f;  // 1.5 * 2^23: adding it rounds to a whole number
    const F n = (t + shifter) - shifter;
    const F f = t - n;
    F p = F{} + 1.3333558146e-3f;           // (ln 2)^5 / 5!
    p = p * f + 9.6181291076e-3f;           // (ln 2)^4 / 4!
    p = p * f + 5.5504108665e-2f;           // (ln 2)^3 / 3!
    p = p * f + 2.4022650696e-1f;           // (ln 2)^2 / 2!
    p = p * f + 6.9314718056e-1f;           // ln 2
    p = p * f + 1.0f;
    // Times 2^n: n added to the exponent field.
    W bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits += W(__builtin_convertvector(n, I)) << 23;
    std::memcpy(&t, &bits, sizeof t);
}

struct Smoothing {
    float spatial[kTaps][kTaps];
    float inverseRange;
    float keep;
    // The quick weight of a neighbour at colour distance d (squared) is 2^(d * rangeLog2 +
    // spatialLog2[dy][dx]).
    float rangeLog2;
    float spatialLog2[kTaps][kTaps];
};

// The source rows around one output row: rows[k] holds row y + k - kRadius (clamped to the
// picture) as three float planes `stride` apart, each padded by kRadius repeated edge samples.
struct Window {
    const float* rows[kTaps];
    int stride;
};

// One pixel (padded column px) with the library's exponential.
void smoothExact(const Window& window, int px, const Smoothing& s, float rgb[3]) {
    const int stride = window.stride;
    const float* middle = window.rows[kRadius] + px;
    const float centre[3] = {middle[0], middle[stride], middle[2 * stride]};
    float sum[3] = {0, 0, 0}, total = 0.0f;
    for (int dy = 0; dy < kTaps; ++dy) {
        const float* row = window.rows[dy] + px - kRadius;
        for (int dx = 0; dx < kTaps; ++dx) {
            const float n[3] = {row[dx], row[stride + dx], row[2 * stride + dx]};
            const float d0 = n[0] - centre[0], d1 = n[1] - centre[1], d2 = n[2] - centre[2];
            const float weight = s.spatial[dy][dx] * std::exp(-(d0 * d0 + d1 * d1 + d2 * d2) * s.inverseRange);
            sum[0] += weight * n[0];
            sum[1] += weight * n[1];
            sum[2] += weight * n[2];
            total += weight;
        }
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = centre[c] + s.keep * (sum[c] / total - centre[c]);
}

// N pixels from padded column px on, with the quick weights; out[c] holds channel c's lanes.
template <int N>
__attribute__((always_inline)) inline void smoothQuick(const Window& window, int px, const Smoothing& s,
                                                       typename Lanes<N>::Floats out[3]) {
    typedef typename Lanes<N>::Floats F;
    const int stride = window.stride;
    const float* middle = window.rows[kRadius] + px;
    F c0, c1, c2;
    loadLanes(c0, middle);
    loadLanes(c1, middle + stride);
    loadLanes(c2, middle + 2 * stride);
    // The centre's weight is 1.
    F sum0 = c0, sum1 = c1, sum2 = c2, total = F{} + 1.0f;
    const F rangeLog2 = F{} + s.rangeLog2;
    for (int dy = 0; dy < kTaps; ++dy) {
        const float* row = window.rows[dy] + px - kRadius;
        for (int dx = 0; dx < kTaps; ++dx) {
            if (dy == kRadius && dx == kRadius)
                continue;
            F n0, n1, n2;
            loadLanes(n0, row + dx);
            loadLanes(n1, row + stride + dx);
            loadLanes(n2, row + 2 * stride + dx);
            const F d0 = n0 - c0, d1 = n1 - c1, d2 = n2 - c2;
            F weight = (d0 * d0 + d1 * d1 + d2 * d2) * rangeLog2 + s.spatialLog2[dy][dx];
            quickExp2<N>(weight);
            sum0 += weight * n0;
            sum1 += weight * n1;
            sum2 += weight * n2;
            total += weight;
        }
    }
    out[0] = c0 + s.keep * (sum0 / total - c0);
    out[1] = c1 + s.keep * (sum1 / total - c1);
    out[2] = c2 + s.keep * (sum2 / total - c2);
}

// Four-byte 8-bit pixels move N at a time as 32-bit words, byte k of a word being the pixel's
// byte k (little-endian).
bool wholeWordPixels(const PixelLayout& layout) {
    return layout.channels == 4 && layout.bytesPerSample == 1 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// N whole-word pixels from x on: writeRgb's clamp and rounding on N pixels at once; the byte no
// colour uses stays.
template <int N>
__attribute__((always_inline)) inline void smoothWords(const Window& window, int x, const Smoothing& s,
                                                       const int index[3], uint32_t colourBytes, uint8_t* row) {
    typedef typename Lanes<N>::Floats F;
    typedef typename Lanes<N>::Words W;
    typedef typename Lanes<N>::Ints I;
    F lanes[3];
    smoothQuick<N>(window, x + kRadius, s, lanes);
    W pixels;
    loadLanes(pixels, row + size_t(x) * 4);
    pixels &= ~colourBytes;
    for (int c = 0; c < 3; ++c) {
        F v = lanes[c];
        v = v < 0.0f ? F{} : (v > 1.0f ? F{} + 1.0f : v);
        const I bytes = __builtin_convertvector(v * 255.0f + 0.5f, I);
        pixels |= W(bytes) << (8 * index[c]);
    }
    std::memcpy(row + size_t(x) * 4, &pixels, sizeof pixels);
}

// The whole groups of N pixels of one 8-bit row, then (for N above eight) one group of eight
// where eight are left; answers how many pixels it smoothed. A pixel comes out the same whichever
// group takes it.
template <int N>
__attribute__((always_inline)) inline int smoothRowQuick(const Window& window, int w, const Smoothing& s,
                                                         const PixelLayout& layout, uint8_t* row) {
    int x = 0;
    if (wholeWordPixels(layout)) {
        const int index[3] = {layout.red, layout.green, layout.blue};
        uint32_t colourBytes = 0;
        for (int c = 0; c < 3; ++c)
            colourBytes |= 0xffu << (8 * index[c]);
        for (; x + N <= w; x += N)
            smoothWords<N>(window, x, s, index, colourBytes, row);
        if (N > kLanes && x + kLanes <= w) {
            smoothWords<kLanes>(window, x, s, index, colourBytes, row);
            x += kLanes;
        }
        return x;
    }
    Floats lanes[3];
    for (; x + kLanes <= w; x += kLanes) {
        smoothQuick<kLanes>(window, x + kRadius, s, lanes);
        for (int lane = 0; lane < kLanes; ++lane) {
            const float rgb[3] = {lanes[0][lane], lanes[1][lane], lanes[2][lane]};
            writeRgb(layout, row, x + lane, rgb);
        }
    }
    return x;
}

typedef int (*RowKernel)(const Window& window, int w, const Smoothing& s, const PixelLayout& layout, uint8_t* row);

int smoothRowQuickPortable(const Window& window, int w, const Smoothing& s, const PixelLayout& layout, uint8_t* row) {
    return smoothRowQuick<kLanes>(window, w, s, layout, row);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,fma"))) int smoothRowQuickWide(const Window& window, int w, const Smoothing& s,
                                                            const PixelLayout& layout, uint8_t* row) {
    return smoothRowQuick<kLanes>(window, w, s, layout, row);
}

__attribute__((target("avx512f,avx512vl,avx2,fma"))) int smoothRowQuickWidest(const Window& window, int w,
                                                                              const Smoothing& s,
                                                                              const PixelLayout& layout, uint8_t* row) {
    return smoothRowQuick<kWideLanes>(window, w, s, layout, row);
}

bool avx2Runs() {
    static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return runs;
}

bool avx512Runs() {
    static const bool runs = avx2Runs() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return runs;
}
#endif

// The build of the row kernel for `kernel` on this processor: null when the processor lacks it.
RowKernel rowKernelFor(NoiseKernel kernel) {
    switch (kernel) {
    case NoiseKernel::portable:
        return smoothRowQuickPortable;
#if defined(__x86_64__) || defined(__i386__)
    case NoiseKernel::avx2:
        return avx2Runs() ? smoothRowQuickWide : nullptr;
    case NoiseKernel::avx512:
        return avx512Runs() ? smoothRowQuickWidest : nullptr;
    case NoiseKernel::automatic:
        return avx512Runs() ? smoothRowQuickWidest : avx2Runs() ? smoothRowQuickWide : smoothRowQuickPortable;
#else
    case NoiseKernel::automatic:
        return smoothRowQuickPortable;
    default:
        return nullptr;
#endif
    }
    return nullptr;
}

// One band of rows [first, end): reads source rows through `original`, writes the band's rows.
template <typename Original>
void smoothBand(const VxlEngineImage* image, const PixelLayout& layout, const Smoothing& s, RowKernel rowQuick,
                int first, int end, const Original& original) {
    const int w = image->width, h = image->height;
    const int stride = w + 2 * kRadius;
    std::vector<float> ring(size_t(kTaps) * 3 * stride);
    const bool wholeWords = wholeWordPixels(layout);
    const int index[3] = {layout.red, layout.green, layout.blue};
    auto slotOf = [&](int logical) { return &ring[size_t(((logical % kTaps) + kTaps) % kTaps) * 3 * stride]; };
    auto load = [&](int logical) {
        const uint8_t* bytes = original(std::clamp(logical, 0, h - 1));
        float* planes = slotOf(logical);
        int x = 0;
        if (wholeWords) {
            // readRgb on eight pixels at once: each channel shifted out of its byte.
            for (; x + kLanes <= w; x += kLanes) {
                Words pixels;
                std::memcpy(&pixels, bytes + size_t(x) * 4, sizeof pixels);
                for (int c = 0; c < 3; ++c) {
                    const Floats v = __builtin_convertvector(Ints((pixels >> (8 * index[c])) & 0xffu), Floats) *
                                     (1.0f / 255.0f);
                    std::memcpy(planes + c * stride + kRadius + x, &v, sizeof v);
                }
            }
        }
        for (; x < w; ++x) {
            float rgb[3];
            readRgb(layout, bytes, x, rgb);
            for (int c = 0; c < 3; ++c)
                planes[c * stride + kRadius + x] = rgb[c];
        }
        for (int c = 0; c < 3; ++c) {
            float* plane = planes + c * stride;
            for (int k = 0; k < kRadius; ++k) {
                plane[k] = plane[kRadius];
                plane[kRadius + w + k] = plane[kRadius + w - 1];
            }
        }
    };
    for (int logical = first - kRadius; logical < first + kRadius; ++logical)
        load(logical);
    const bool quick = layout.bytesPerSample == 1;
    for (int y = first; y < end; ++y) {
        load(y + kRadius);
        Window window;
        window.stride = stride;
        for (int k = 0; k < kTaps; ++k)
            window.rows[k] = slotOf(y + k - kRadius);
        uint8_t* row = rowOf(image, y);
        int x = quick ? rowQuick(window, w, s, layout, row) : 0;
        for (; x < w; ++x) {
            float rgb[3];
            smoothExact(window, x + kRadius, s, rgb);
            writeRgb(layout, row, x, rgb);
        }
    }
}

}  // namespace

void quickExp2Eight(const float in[8], float out[8]) {
    Floats t;
    loadLanes(t, in);
    quickExp2<kLanes>(t);
    std::memcpy(out, &t, sizeof t);
}

bool noiseKernelRuns(NoiseKernel kernel) {
    return rowKernelFor(kernel) != nullptr;
}

bool removeNoise(const VxlEngineImage* image, const PixelLayout& layout, double sigma8, double amount, double detail,
                 bool single, NoiseKernel kernel) {
    const RowKernel rowQuick = rowKernelFor(kernel);
    if (!rowQuick)
        return false;
    if (sigma8 <= 0.0 || amount <= 0.0)
        return true;
    const int w = image->width, h = image->height;
    Smoothing s;
    for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
            const double exponent = -(dx * dx + dy * dy) / (2.0 * kSpatialSigma * kSpatialSigma);
            s.spatial[dy + kRadius][dx + kRadius] = float(std::exp(exponent));
            s.spatialLog2[dy + kRadius][dx + kRadius] = float(exponent * M_LOG2E);
        }
    const double range = kRangeFactor * (1.0 - 0.5 * std::clamp(detail, 0.0, 1.0)) * sigma8 / 255.0;
    s.inverseRange = float(1.0 / (2.0 * range * range * 3.0));
    s.rangeLog2 = float(-M_LOG2E / (2.0 * range * range * 3.0));
    s.keep = float(std::clamp(amount, 0.0, 1.0));

    // Bands, and for each the source rows next to it that its neighbours write.
    const int bands = std::clamp(h / kMinBandRows, 1, kMaxBands);
    const size_t rowBytes = size_t(w) * layout.bytesPerPixel();
    struct Band {
        int first, end;
        int savedFirst;  // rows [savedFirst, first) and [end, end + below) are saved
        int below;
        std::vector<uint8_t> saved;
    };
    std::vector<Band> plan(bands);
    for (int b = 0; b < bands; ++b) {
        Band& band = plan[b];
        band.first = int(int64_t(h) * b / bands);
        band.end = int(int64_t(h) * (b + 1) / bands);
        band.savedFirst = std::max(0, band.first - kRadius);
        band.below = std::min(h, band.end + kRadius) - band.end;
        for (int y = band.savedFirst; y < band.first; ++y)
            band.saved.insert(band.saved.end(), rowOf(image, y), rowOf(image, y) + rowBytes);
        for (int y = band.end; y < band.end + band.below; ++y)
            band.saved.insert(band.saved.end(), rowOf(image, y), rowOf(image, y) + rowBytes);
    }
    forRowBands(single, bands, int(std::min<int64_t>(int64_t(w) * h / bands, INT32_MAX)), [&](int firstBand, int endBand) {
        for (int b = firstBand; b < endBand; ++b) {
            const Band& band = plan[b];
            const int above = band.first - band.savedFirst;
            smoothBand(image, layout, s, rowQuick, band.first, band.end, [&](int y) -> const uint8_t* {
                if (y < band.first)
                    return band.saved.data() + size_t(y - band.savedFirst) * rowBytes;
                if (y >= band.end)
                    return band.saved.data() + size_t(above + y - band.end) * rowBytes;
                return rowOf(image, y);
            });
        }
    });
    return true;
}

}  // namespace vexilo
