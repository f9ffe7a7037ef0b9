// Where the samples of the YCbCr pixel formats lie: the one description that every reader and
// writer of YCbCr pixels in the engine and its stages works from.
//
// Divisions: the addressing of each layout; the chroma that serves a pixel; single samples;
// whole rows.
//
// Each reader decides which of these layouts it takes; a format without an addressing here is
// none of its business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "facesdk/base/image_record.h"
#include "facesdk/base/pixel_format.h"

// ---- The addressing of each layout ----------------------------------------------------------

// Where the samples of one YCbCr layout sit. Luma of pixel x of a row is at byte
// lumaOffset + x * lumaStep of plane 0; its chroma sample is number x >> chromaShiftX of chroma
// row y >> chromaShiftY, whose Cb and Cr bytes are at sample * chromaStep + cbOffset (crOffset)
// of planes cbPlane and crPlane.
struct YuvAddressing {
    PixelFormat format;
    uint8_t lumaStep;
    uint8_t lumaOffset;
    uint8_t chromaShiftX;  // 0: a sample per pixel; 1: one per horizontal pair
    uint8_t chromaShiftY;  // 1: one chroma row per two rows (4:2:0)
    uint8_t cbPlane, crPlane;
    uint8_t chromaStep;    // bytes from one chroma sample to the next
    uint8_t cbOffset, crOffset;
    uint8_t packed;        // 1 for the packed 4:2:2 layouts
};

// The addressing of 0x10200001, 0x20200001, 0x30100001, 0x30100002, 0x30200001, 0x20000001 and
// 0x20000002; null for any other format.
const YuvAddressing *yuvAddressing(PixelFormat format);

// Semi-planar: Cb and Cr interleaved in one plane after the luma plane. Planar: each in a plane
// of its own.
constexpr bool yuvSemiPlanar(const YuvAddressing &a) { return !a.packed && a.cbPlane == a.crPlane; }
constexpr bool yuvPlanar(const YuvAddressing &a) { return a.cbPlane != a.crPlane; }

// Chroma samples a row and chroma rows of an image under its addressing.
int32_t chromaSamplesPerRow(const YuvAddressing &addressing, int32_t width);
int32_t chromaRows(const YuvAddressing &addressing, int32_t height);

// ---- The chroma that serves a pixel ---------------------------------------------------------

// The chroma pair (4:2:2, 4:2:0) and the chroma row (4:2:0) that serve pixel (x, y). A picture of
// odd width or height has luma alone in its last column or row: those pixels take the last whole
// pair or row.
constexpr int32_t chromaPairOf(const EngineImage &image, int32_t x)
{
    return (x >> 1) < image.width / 2 || image.width < 2 ? x >> 1 : image.width / 2 - 1;
}
constexpr int32_t chromaRowOf(const EngineImage &image, int32_t y)
{
    return (y >> 1) < image.height / 2 || image.height < 2 ? y >> 1 : image.height / 2 - 1;
}

// The byte of the chroma sample that serves column x, from the start of its row, and the row of
// the chroma planes that serves row y.
constexpr int32_t yuvChromaColumn(const EngineImage &image, const YuvAddressing &a, int32_t x)
{
    return (a.chromaShiftX ? chromaPairOf(image, x) : x) * a.chromaStep;
}
constexpr int32_t yuvChromaRow(const EngineImage &image, const YuvAddressing &a, int32_t y)
{
    return a.chromaShiftY ? chromaRowOf(image, y) : y;
}

// ---- Single samples -------------------------------------------------------------------------

// Row y of a plane of the image.
inline const uint8_t *planeRowOf(const EngineImage &image, int plane, int32_t y)
{
    return image.planes[plane].pixels + size_t(y) * image.planes[plane].stride;
}

// The luma, Cb and Cr of pixel (x, y): its own luma, and the chroma of the sample that serves it.
inline uint8_t yuvLumaAt(const EngineImage &image, const YuvAddressing &a, int32_t x, int32_t y)
{
    return planeRowOf(image, 0, y)[a.lumaStep * x + a.lumaOffset];
}
inline uint8_t yuvCbAt(const EngineImage &image, const YuvAddressing &a, int32_t x, int32_t y)
{
    return planeRowOf(image, a.cbPlane, yuvChromaRow(image, a, y))[yuvChromaColumn(image, a, x) + a.cbOffset];
}
inline uint8_t yuvCrAt(const EngineImage &image, const YuvAddressing &a, int32_t x, int32_t y)
{
    return planeRowOf(image, a.crPlane, yuvChromaRow(image, a, y))[yuvChromaColumn(image, a, x) + a.crOffset];
}

// ---- Whole rows -----------------------------------------------------------------------------

// One row of a YCbCr image under its addressing. Chroma sample indices past the last sample of
// the row (odd widths) and chroma rows past the last (odd heights of 4:2:0) are clamped.
struct YuvRow {
    uint8_t *luma;        // luma of pixel 0
    uint8_t *cb, *cr;     // Cb and Cr of chroma sample 0
    int32_t lumaStep;
    int32_t chromaStep;
    int32_t chromaShiftX;
    int32_t lastSample;   // index of the row's last chroma sample
    int32_t ownsChroma;   // 1 when this row writes the chroma row (every row but the even 4:2:0 ones)
};
YuvRow yuvRow(const YuvAddressing &addressing, const EngineImage &image, int32_t y);
