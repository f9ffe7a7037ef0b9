// The run state of the shine reduction stage and its fixed curves, shared by the shine map
// (shine_reduction_map.h) and the blend with the stage (shine_reduction.cpp).
//
// Sizes: the run image W x H, the work size (face list coordinates), the eighth-scale mask
// ceil(W / 8) x ceil(H / 8) and the quarter-scale map ceil(W / 4) x ceil(H / 4). xr and yr are
// Q10 image pixels per work pixel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/effects/curve_points.h"
#include "facesdk/engine/face_measurements.h"
#include "facesdk/engine/image.h"

struct InnerEngine;

constexpr int kResultMaskFormat = -8;  // the skin mask does not read the run format
constexpr uint8_t kSkin = 254;         // skin in the eighth-scale mask
constexpr uint8_t kShine = 255;        // shine in the quarter-scale map

// Where a face of the list stands for the shine shares (shineSharesAt): its box's centre and its
// eye distance, image pixels. eyeDistance 0: no shine face (no eye boxes).
struct ShineCentre {
    int32_t x, y;
    int32_t eyeDistance;
};

struct ShineRun {
    InnerEngine *inner;
    EngineAllocator *allocator;
    EngineImage *image;
    const YuvAddressing *layout;
    int32_t W, H, workW, workH;
    int32_t xr, yr;              // Q10 image per work pixel
    int32_t w8, h8, w4, h4;
    int32_t highlightRadius;     // image pixels: highlights skin encloses within twice this
    EngineImage skinMask8;
    EngineImage shineMap4;
    const ShineCentre *centres;  // one per list face
    uint32_t centreCount;        // the list's faces
    int32_t shineFaces;          // how many of them are shine faces
};

inline int32_t divCeil(int32_t a, int32_t b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

// A work coordinate or size in image pixels (factor: Q10 image pixels per work pixel).
inline int32_t toImage(int32_t v, int32_t factor) { return int32_t(roundShift(int64_t(v) * factor, 10)); }

// ---- Each pixel's face --------------------------------------------------------------------------

// Where two faces' areas overlap (a group photograph) each pixel is judged by the face nearest to
// it, its distance from each face's centre counted in that face's eye distances, with that face's
// own skin level: faces of darker and lighter skin side by side each keep their own. Where two
// are nearly as near (within kShineFade eye distances) the pixel is shared between them, so that
// no seam shows where one face's judgement gives way to the other's.
constexpr int64_t kShineFade = 256;  // Q10 eye distances

// Calls use(face, share) for each shine face (list index) with a share of image pixel (x, y):
// each face weighs kShineFade less how much farther off it is than the nearest (in eye
// distances), none from kShineFade farther, and the weights are scaled to sum to about 255. The
// only shine face of a run has 255 everywhere.
template <typename Use>
void shineSharesAt(const ShineRun &run, int32_t x, int32_t y, Use &&use)
{
    if (run.shineFaces <= 1) {
        for (uint32_t f = 0; f < run.centreCount; ++f)
            if (run.centres[f].eyeDistance > 0)
                use(f, 255);
        return;
    }
    const auto distance = [&](const ShineCentre &c) {
        const int64_t dx = x - c.x, dy = y - c.y, e = c.eyeDistance;
        return int64_t(isqrt64(uint64_t(((dx * dx + dy * dy) << 20) / (e * e))));
    };
    // Each face's distance is worked out once where the list fits the stack (a group photograph
    // of up to kStackFaces faces) and again for each use beyond that.
    constexpr uint32_t kStackFaces = 64;
    int64_t kept[kStackFaces];
    const bool keep = run.centreCount <= kStackFaces;
    int64_t nearest = INT64_MAX;
    for (uint32_t f = 0; f < run.centreCount; ++f) {
        const int64_t d = run.centres[f].eyeDistance > 0 ? distance(run.centres[f]) : INT64_MAX;
        if (keep)
            kept[f] = d;
        nearest = std::min(nearest, d);
    }
    const auto weight = [&](uint32_t f) -> int64_t {
        const ShineCentre &c = run.centres[f];
        if (c.eyeDistance <= 0)
            return 0;
        return std::max<int64_t>(0, kShineFade - ((keep ? kept[f] : distance(c)) - nearest));
    };
    int64_t sum = 0;
    for (uint32_t f = 0; f < run.centreCount; ++f)
        sum += weight(f);
    for (uint32_t f = 0; f < run.centreCount; ++f)
        if (const int64_t w = weight(f); w > 0)
            use(f, int32_t((w * 255 + sum / 2) / sum));
}

// The share of face `face` in image pixel (x, y) (shineSharesAt), 0..255.
inline int32_t shineShareOf(const ShineRun &run, uint32_t face, int32_t x, int32_t y)
{
    int32_t share = 0;
    shineSharesAt(run, x, y, [&](uint32_t f, int32_t s) {
        if (f == face)
            share = s;
    });
    return share;
}

// ---- Curves ---------------------------------------------------------------------------------

inline constexpr CurvePoint kGainRows[] = {{0, 0},     {1, 3},     {2, 5},     {3, 8},    {4, 10},
                                     {5, 13},    {8, 21},    {16, 41},   {32, 81},  {48, 120},
                                     {64, 156},  {80, 188},  {96, 216},  {112, 239}, {120, 248},
                                     {126, 254}, {127, 255}, {255, 255}};
inline constexpr CurvePoint kLumaLowRows[] = {{0, 0},     {25, 25},   {26, 27},   {32, 33},
                                       {64, 64},   {96, 95},   {128, 123}, {160, 149},
                                       {192, 171}, {224, 190}, {240, 198}, {255, 206}};
inline constexpr CurvePoint kLumaHighRows[] = {{0, 0},     {92, 92},   {96, 95},   {128, 125}, {160, 154},
                                        {192, 180}, {224, 204}, {240, 214}, {255, 224}};
inline constexpr CurvePoint kCrLowRows[] = {{0, 0},     {16, 11},   {32, 23},   {64, 50},
                                     {96, 86},   {128, 128}, {160, 170}, {192, 206},
                                     {224, 233}, {240, 245}, {255, 255}};
inline constexpr CurvePoint kCrHighRows[] = {{0, 0},     {16, 9},    {32, 19},   {64, 44},
                                      {96, 82},   {128, 128}, {160, 175}, {192, 212},
                                      {224, 237}, {240, 247}, {255, 255}};

inline constexpr auto kGainCurve = curveThrough(kGainRows);
inline constexpr auto kLumaLowCurve = curveThrough(kLumaLowRows);
inline constexpr auto kLumaHighCurve = curveThrough(kLumaHighRows);
inline constexpr auto kCrLowCurve = curveThrough(kCrLowRows);
inline constexpr auto kCrHighCurve = curveThrough(kCrHighRows);
