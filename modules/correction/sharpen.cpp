// VXL_Sharpen (unsharp mask on the luma, added equally to the three colours so that hues stay)
// and VXL_CalcAutoSharpness (how much sharpening a picture can use, from its edge strength).
#include "modules/correction/vexilo_exports.h"

#include "modules/correction/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
// The eight-lane vectors stay inside this file: the calling convention for them does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace vexilo {
namespace {

constexpr int kMaxSharpenStrength = 500;   // percent of the detail added
constexpr float kMaxRadius = 200.0f;       // pixels
constexpr int kProtectFlatAreas = 1;       // mode bit: leave details under ~1.5% alone (noise)
constexpr float kFlatThreshold = 0.006f;   // |detail| where the protected mode starts to sharpen
constexpr float kFlatFull = 0.02f;         // |detail| from which it sharpens fully

constexpr int kLanes = 8;
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
typedef int32_t LaneInts __attribute__((vector_size(kLanes * sizeof(int32_t))));
typedef uint32_t LaneWords __attribute__((vector_size(kLanes * sizeof(uint32_t))));

constexpr int kStages = 3;                 // vertical box passes of the blur
constexpr int64_t kChunkPixels = 1 << 21;  // rows whose luma is blurred along the rows at once

// The luma of a pixel, as the detail is measured from it.
float lumaAt(const PixelLayout& layout, const uint8_t* row, int x) {
    float rgb[3];
    readRgb(layout, row, x, rgb);
    return lumaOf(rgb);
}

// The unsharp mask, streamed: the luma is blurred along rows a chunk at a time, then down the
// columns by three box passes that each keep only the rows their running sums still need, and
// every row is sharpened as soon as its blurred luma is done. The passes are those of
// gaussianBlurPlane, sum for sum, so the result is the one the whole blurred plane gives.
class StreamedSharpen {
public:
    StreamedSharpen(const VxlEngineImage* image, const PixelLayout& layout, float amount, int mode, float sigma)
        : m_image(image), m_layout(layout), m_amount(amount), m_mode(mode), m_width(image->width),
          m_height(image->height), m_radius(blurBoxRadius(sigma)),
          m_chunkRows(int(std::clamp<int64_t>(kChunkPixels / m_width, 1, m_height))) {
        // Stage 0 receives a chunk at a time; the others one row at a time from the stage before.
        for (int s = 0; s < kStages; ++s) {
            Stage& stage = m_stages[s];
            stage.capacity = (s == 0 ? m_chunkRows : 0) + 2 * m_radius + 2;
            // Not cleared: a row is read only after it was received, and the threads that write
            // the rows are the first to touch their pages.
            stage.rows = largeArray<float>(size_t(stage.capacity) * m_width);
            stage.sums.resize(m_width);
            stage.rowStride = size_t(m_width);
        }
    }

    void run() {
        for (int first = 0; first < m_height; first += m_chunkRows) {
            const int end = std::min(m_height, first + m_chunkRows);
            blurRows(first, end);
            std::vector<Event> events;
            m_stages[0].received = end;
            schedule(0, &events);
            forRowBands(false, m_width, end - first, [&](int firstColumn, int endColumn) {
                std::vector<float> blurred(m_width);
                for (const Event& e : events)
                    emit(e, firstColumn, endColumn, blurred.data());
            });
        }
    }

private:
    struct Stage {
        LargeArray<float> rows;  // input row i at slot i % capacity
        std::vector<double> sums;
        int capacity = 0;
        int received = 0;
        int emitted = 0;
        size_t rowStride = 0;
        float* row(int i) { return &rows[size_t(i % capacity) * rowStride]; }
    };
    struct Event {
        int stage, row;
    };

    // Luma of rows [first, end), blurred along each row, into stage 0.
    void blurRows(int first, int end) {
        Stage& stage = m_stages[0];
        forRowBands(false, end - first, m_width, [&](int firstBand, int endBand) {
            std::vector<float> scratch(size_t(m_width) * 8);
            int y = first + firstBand;
            // Four rows at a time, side by side, then the rest one by one.
            for (; y + 4 <= first + endBand; y += 4) {
                float* const lines[4] = {stage.row(y), stage.row(y + 1), stage.row(y + 2), stage.row(y + 3)};
                for (int k = 0; k < 4; ++k)
                    lumaRow(y + k, lines[k]);
                boxPassesFour(lines, m_width, m_radius, kStages, scratch.data());
            }
            for (; y < first + endBand; ++y) {
                float* line = stage.row(y);
                lumaRow(y, line);
                for (int pass = 0; pass < kStages; ++pass)
                    boxPass(line, m_width, 1, m_radius, scratch.data());
            }
        });
    }

    // The luma of row y's pixels, as lumaAt gives it.
    void lumaRow(int y, float* line) const {
        const uint8_t* pixels = rowOf(m_image, y);
        int x = 0;
        if (m_layout.channels == 4 && m_layout.bytesPerSample == 1 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            // Eight pixels as eight 32-bit words, each channel shifted out of its byte.
            const int index[3] = {m_layout.red, m_layout.green, m_layout.blue};
            for (; x + kLanes <= m_width; x += kLanes) {
                LaneWords words;
                std::memcpy(&words, pixels + size_t(x) * 4, sizeof words);
                Lanes rgb[3];
                for (int c = 0; c < 3; ++c)
                    rgb[c] = __builtin_convertvector(LaneInts((words >> (8 * index[c])) & 0xffu), Lanes) *
                             (1.0f / 255.0f);
                const Lanes luma = kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2];
                std::memcpy(line + x, &luma, sizeof luma);
            }
        }
        for (; x < m_width; ++x)
            line[x] = lumaAt(m_layout, pixels, x);
    }

    // Every output row the stages can give now, each stage's as soon as its input allows.
    void schedule(int s, std::vector<Event>* events) {
        Stage& stage = m_stages[s];
        const int last = m_height - 1;
        while (stage.emitted < m_height && stage.received > std::min(stage.emitted + m_radius, last)) {
            events->push_back({s, stage.emitted});
            ++stage.emitted;
            if (s + 1 < kStages) {
                ++m_stages[s + 1].received;
                schedule(s + 1, events);
            }
        }
    }

    // Stage e.stage gives its row e.row for columns [c0, c1): into the next stage, or, from the last
    // stage, as the blurred luma that sharpens the picture's row.
    void emit(const Event& e, int c0, int c1, float* blurred) {
        Stage& stage = m_stages[e.stage];
        const bool last = e.stage + 1 == kStages;
        float* out = last ? blurred : m_stages[e.stage + 1].row(e.row);
        if (m_height == 1) {
            // A single row has no columns to blur (gaussianBlurPlane leaves them).
            std::copy(stage.row(0) + c0, stage.row(0) + c1, out + c0);
        } else {
            const float scale = 1.0f / float(2 * m_radius + 1);
            const int i = e.row, r = m_radius, lastRow = m_height - 1;
            if (i == 0) {
                for (int x = c0; x < c1; ++x) {
                    double sum = 0.0;
                    for (int k = -r; k <= r; ++k)
                        sum += stage.row(std::clamp(k, 0, lastRow))[x];
                    stage.sums[x] = sum;
                    out[x] = float(sum * scale);
                }
            } else {
                const float* entering = stage.row(std::min(i + r, lastRow));
                const float* leaving = stage.row(std::max(i - 1 - r, 0));
                double* sums = stage.sums.data();
                for (int x = c0; x < c1; ++x) {
                    sums[x] += entering[x] - leaving[x];
                    out[x] = float(sums[x] * scale);
                }
            }
        }
        if (last)
            sharpenRow(e.row, c0, c1, blurred);
    }

    void sharpenRow(int y, int c0, int c1, const float* blurred) const {
        uint8_t* row = rowOf(m_image, y);
        if (m_layout.bytesPerSample == 1) {
            const bool protect = m_mode & kProtectFlatAreas;
            const PixelLayout& l = m_layout;
            if (l.channels == 4 && l.red == 0 && l.green == 1 && l.blue == 2)
                return sharpenEightBitRow<4, 0, 2>(row, c0, c1, blurred, protect);
            if (l.channels == 4 && l.red == 2 && l.green == 1 && l.blue == 0)
                return sharpenEightBitRow<4, 2, 0>(row, c0, c1, blurred, protect);
            if (l.channels == 3 && l.red == 0 && l.green == 1 && l.blue == 2)
                return sharpenEightBitRow<3, 0, 2>(row, c0, c1, blurred, protect);
            if (l.channels == 3 && l.red == 2 && l.green == 1 && l.blue == 0)
                return sharpenEightBitRow<3, 2, 0>(row, c0, c1, blurred, protect);
        }
        for (int x = c0; x < c1; ++x) {
            float detail = lumaAt(m_layout, row, x) - blurred[x];
            if (m_mode & kProtectFlatAreas) {
                const float t =
                    std::clamp((std::fabs(detail) - kFlatThreshold) / (kFlatFull - kFlatThreshold), 0.0f, 1.0f);
                detail *= t * t * (3.0f - 2.0f * t);
            }
            float rgb[3];
            readRgb(m_layout, row, x, rgb);
            for (float& v : rgb)
                v += m_amount * detail;
            writeRgb(m_layout, row, x, rgb);
        }
    }

    // sharpenRow of an 8-bit layout fixed at compile time: readRgb, lumaOf and writeRgb written
    // out, the same operations in the same order, eight pixels at a time and then one by one.
    template <int Channels, int Red, int Blue>
    void sharpenEightBitRow(uint8_t* row, int c0, int c1, const float* blurred, bool protect) const {
        const float amount = m_amount;
        const int index[3] = {Red, 1, Blue};
        // Four-byte pixels move as 32-bit words, channel k in byte k (little-endian).
        constexpr bool kWholePixels = Channels == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
        int x = c0;
        for (; x + kLanes <= c1; x += kLanes) {
            uint8_t* p = row + x * Channels;
            Lanes rgb[3];
            LaneWords pixels{};
            if constexpr (kWholePixels) {
                // Eight whole pixels in one load; each channel shifted out of its byte.
                std::memcpy(&pixels, p, sizeof pixels);
                for (int c = 0; c < 3; ++c)
                    rgb[c] = __builtin_convertvector(LaneInts((pixels >> (8 * index[c])) & 0xffu), Lanes);
            } else {
                float samples[3][kLanes];
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < kLanes; ++k)
                        samples[c][k] = p[k * Channels + index[c]];
                for (int c = 0; c < 3; ++c)
                    std::memcpy(&rgb[c], samples[c], sizeof rgb[c]);
            }
            for (int c = 0; c < 3; ++c)
                rgb[c] *= 1.0f / 255.0f;
            Lanes below;
            std::memcpy(&below, blurred + x, sizeof below);
            Lanes detail = (kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2]) - below;
            if (protect) {
                const Lanes magnitude = detail < 0.0f ? -detail : detail;
                Lanes t = (magnitude - kFlatThreshold) / (kFlatFull - kFlatThreshold);
                t = t < 0.0f ? Lanes{} : t;
                t = 1.0f < t ? Lanes{} + 1.0f : t;
                detail *= t * t * (3.0f - 2.0f * t);
            }
            // The fourth byte (alpha) stays; R, G and B are 0..255 after the clamp.
            LaneWords written = pixels & 0xff000000u;
            for (int c = 0; c < 3; ++c) {
                Lanes v = rgb[c] + amount * detail;
                v = v < 0.0f ? Lanes{} : (v > 1.0f ? Lanes{} + 1.0f : v);
                const LaneInts bytes = __builtin_convertvector(v * 255.0f + 0.5f, LaneInts);
                if constexpr (kWholePixels) {
                    written |= LaneWords(bytes) << (8 * index[c]);
                } else {
                    for (int k = 0; k < kLanes; ++k)
                        p[k * Channels + index[c]] = uint8_t(bytes[k]);
                }
            }
            if constexpr (kWholePixels)
                std::memcpy(p, &written, sizeof written);
        }
        for (; x < c1; ++x) {
            uint8_t* p = row + x * Channels;
            float rgb[3] = {p[Red] * (1.0f / 255.0f), p[1] * (1.0f / 255.0f), p[Blue] * (1.0f / 255.0f)};
            float detail = (kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2]) - blurred[x];
            if (protect) {
                const float t =
                    std::clamp((std::fabs(detail) - kFlatThreshold) / (kFlatFull - kFlatThreshold), 0.0f, 1.0f);
                detail *= t * t * (3.0f - 2.0f * t);
            }
            for (int c = 0; c < 3; ++c) {
                const float v = rgb[c] + amount * detail;
                const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                p[index[c]] = uint8_t(clamped * 255.0f + 0.5f);
            }
        }
    }

    const VxlEngineImage* m_image;
    const PixelLayout m_layout;
    const float m_amount;
    const int m_mode;
    const int m_width, m_height, m_radius, m_chunkRows;
    Stage m_stages[kStages];
};

}  // namespace
}  // namespace vexilo

using namespace vexilo;

int32_t VXL_Sharpen(const VxlEngineImage* image, int32_t strength, float radius, int32_t mode) {
    return answerOf([&]() -> int32_t {
        PixelLayout layout;
        const int32_t check = checkImage(image, &layout);
        if (check != VXL_OK)
            return check;
        if (!(radius >= 0.0f))  // also refuses NaN
            return VXL_ERR_ARGUMENT;
        if (strength <= 0 || radius == 0.0f)
            return VXL_OK;
        const float amount = std::min(strength, kMaxSharpenStrength) / 100.0f;

        StreamedSharpen(image, layout, amount, mode, std::min(radius, kMaxRadius)).run();
        return VXL_OK;
    });
}

int32_t VXL_CalcAutoSharpness(const VxlEngineImage* image, int32_t reserved, float* amount, int32_t* edgePercent,
                              int32_t* radiusTenths, int32_t reserved2) {
    return answerOf([&]() -> int32_t {
        PixelLayout layout;
        const int32_t check = checkImage(image, &layout);
        if (check != VXL_OK)
            return check;
        if (image->width < 3 || image->height < 3)
            return VXL_ERR_ARGUMENT;

        // Mean gradient of the luma on a sampling grid, in 8-bit steps, and the share of edge pixels.
        const int step = std::max(1, std::max(image->width, image->height) / 1024);
        double gradientSum = 0.0;
        int64_t samples = 0, edges = 0;
        for (int y = 0; y + step < image->height; y += step) {
            const uint8_t* row = rowOf(image, y);
            const uint8_t* below = rowOf(image, y + step);
            for (int x = 0; x + step < image->width; x += step) {
                float here[3], right[3], down[3];
                readRgb(layout, row, x, here);
                readRgb(layout, row, x + step, right);
                readRgb(layout, below, x, down);
                const double g = (std::fabs(lumaOf(right) - lumaOf(here)) + std::fabs(lumaOf(down) - lumaOf(here))) * 255.0;
                gradientSum += g;
                edges += g > 20.0;
                ++samples;
            }
        }
        const double meanGradient = samples ? gradientSum / samples : 0.0;
        // Soft pictures (small gradients) can take more sharpening; busy ones less.
        const double suggested = std::clamp(120.0 - 8.0 * meanGradient, 20.0, 120.0);
        if (amount)
            *amount = float(suggested);
        if (edgePercent)
            *edgePercent = samples ? int32_t(edges * 100 / samples) : 0;
        if (radiusTenths) {
            const double megapixels = double(image->width) * image->height / 1e6;
            *radiusTenths = int32_t(std::clamp(std::lround(10.0 * std::sqrt(std::max(megapixels, 2.0) / 2.0)), 5L, 30L));
        }
        return VXL_OK;
    });
}
