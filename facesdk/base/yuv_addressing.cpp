// The addressing table of the YCbCr layouts and the row addressing.
#include "facesdk/base/yuv_addressing.h"

#include <algorithm>

namespace {

// format, luma step, luma offset, shift x, shift y, Cb plane, Cr plane, chroma step, Cb offset,
// Cr offset, packed
constexpr YuvAddressing kAddressing[] = {
    {kFormatYuv444Planar, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0},
    {kFormatYuv422Planar, 1, 0, 1, 0, 1, 2, 1, 0, 0, 0},
    {kFormatYuv420SemiPlanar, 1, 0, 1, 1, 1, 1, 2, 0, 1, 0},
    {kFormatYuv420SemiPlanarCrFirst, 1, 0, 1, 1, 1, 1, 2, 1, 0, 0},
    {kFormatYuv420Planar, 1, 0, 1, 1, 1, 2, 1, 0, 0, 0},
    {kFormatYuv422Yuyv, 2, 0, 1, 0, 0, 0, 4, 1, 3, 1},
    {kFormatYuv422Uyvy, 2, 1, 1, 0, 0, 0, 4, 0, 2, 1},
};

}  // namespace

// Scans the seven-entry table in order. The returned pointer is into static storage, so it stays
// valid. Any unlisted format gives null, and callers must check for it.
const YuvAddressing *yuvAddressing(PixelFormat format)
{
    for (const YuvAddressing &addressing : kAddressing)
        if (addressing.format == format)
            return &addressing;
    return nullptr;
}

int32_t chromaSamplesPerRow(const YuvAddressing &addressing, int32_t width)
{
    // The shift floors, so an odd width gets no sample for its last column: width 5 under 4:2:2
    // gives 2 samples, and width 1 gives 0.
    return width >> addressing.chromaShiftX;
}

int32_t chromaRows(const YuvAddressing &addressing, int32_t height)
{
    return height >> addressing.chromaShiftY;
}

YuvRow yuvRow(const YuvAddressing &a, const EngineImage &image, int32_t y)
{
    // Clamps the chroma row for odd 4:2:0 heights. Height 5 has 2 chroma rows, so row 4 gives 4 >>
    // 1 = 2, which is clamped to 1.
    const int32_t chromaRow = std::min(y >> a.chromaShiftY, chromaRows(a, image.height) - 1);
    // Packed layouts name plane 0 for both Cb and Cr, so both pointers then land in the luma row
    // at their own offsets.
    const EnginePlane &cbPlane = image.planes[a.cbPlane];
    const EnginePlane &crPlane = image.planes[a.crPlane];
    YuvRow row;
    row.luma = image.planes[0].pixels + size_t(y) * image.planes[0].stride + a.lumaOffset;
    row.cb = cbPlane.pixels + size_t(chromaRow) * cbPlane.stride + a.cbOffset;
    row.cr = crPlane.pixels + size_t(chromaRow) * crPlane.stride + a.crOffset;
    row.lumaStep = a.lumaStep;
    row.chromaStep = a.chromaStep;
    row.chromaShiftX = a.chromaShiftX;
    // This is -1 when the row has no chroma sample at all, as with width 1 under horizontal
    // subsampling.
    row.lastSample = chromaSamplesPerRow(a, image.width) - 1;
    // Under 4:2:0 only the odd row of each pair owns the chroma row, so each chroma row is claimed
    // by one row of its pair.
    row.ownsChroma = a.chromaShiftY == 0 || (y & 1) == 1;
    return row;
}
