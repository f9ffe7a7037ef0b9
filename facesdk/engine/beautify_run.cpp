// The beautify run.
//
// Divisions: per-format pixel helpers; run input; face ids and the face list; the driver;
// innerRun and the release of run data.
#include "facesdk/engine/beautify_run.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/lower_face.h"
#include "facesdk/engine/shape_prepare.h"
#include "facesdk/workers/row_bands.h"

namespace {

// Passed to scaledToLongerSide as the limit of the working size's longer side; it is used only
// when the caller gives no working image.
constexpr int32_t kMaxWorkingSide = 1024;
constexpr int32_t kMaxDetectionSide = 320;
// Bits of settings.flags: bit 0 lets a run go on with no faces, and bit 1 keeps faces that
// buildRunFaceList would otherwise drop for being small against the working size.
constexpr uint32_t kFlagRunWithoutFaces = 0x1;
constexpr uint32_t kFlagKeepSmallFaces = 0x2;

}  // namespace

// ---- Per-format pixel helpers ---------------------------------------------------------------

namespace {

// The row offset is widened to 64 bits before the multiply, so y times stride cannot overflow
// int32 on large images.
const uint8_t *pixelRow(const EngineImage *image, int plane, int32_t y)
{
    return image->planes[plane].pixels + int64_t(y) * image->planes[plane].stride;
}

// Both chroma planes are halved in each direction, so pixel (5, 3) reads chroma sample (2, 1).
void fetchYuv420Planar(const EngineImage *image, int32_t x, int32_t y, uint8_t yuv[3])
{
    yuv[0] = pixelRow(image, 0, y)[x];
    yuv[1] = pixelRow(image, 1, y / 2)[x / 2];
    yuv[2] = pixelRow(image, 2, y / 2)[x / 2];
}

// Plane 1 holds interleaved Cb,Cr pairs, one pair for two pixels; x & ~1 rounds down to the pair's
// first byte, so x = 5 reads Cb at byte 4 and Cr at byte 5.
void fetchYuv420SemiPlanar(const EngineImage *image, int32_t x, int32_t y, uint8_t yuv[3])
{
    const uint8_t *pair = pixelRow(image, 1, y / 2) + (x & ~1);
    yuv[0] = pixelRow(image, 0, y)[x];
    yuv[1] = pair[0];
    yuv[2] = pair[1];
}

// The 4:2:2 chroma is halved horizontally only, so each row has its own chroma row.
void fetchYuv422Planar(const EngineImage *image, int32_t x, int32_t y, uint8_t yuv[3])
{
    yuv[0] = pixelRow(image, 0, y)[x];
    yuv[1] = pixelRow(image, 1, y)[x / 2];
    yuv[2] = pixelRow(image, 2, y)[x / 2];
}

void fetchYuv444Planar(const EngineImage *image, int32_t x, int32_t y, uint8_t yuv[3])
{
    yuv[0] = pixelRow(image, 0, y)[x];
    yuv[1] = pixelRow(image, 1, y)[x];
    yuv[2] = pixelRow(image, 2, y)[x];
}

// Bytes come in groups of Y0 Cb Y1 Cr, and p points at this pixel's Y. For odd x the Y is the
// third byte of its group: x = 3 gives p at byte 6, Cb at 5 and Cr at 7.
void fetchYuyv(const EngineImage *image, int32_t x, int32_t y, uint8_t yuv[3])
{
    const uint8_t *p = pixelRow(image, 0, y) + 2 * int64_t(x);
    yuv[0] = p[0];
    yuv[1] = (x & 1) ? p[-1] : p[1];
    yuv[2] = (x & 1) ? p[1] : p[3];
}

// Bytes come in groups of Cb Y0 Cr Y1, and pair is the group's start: x = 3 reads Y at byte 7, Cb
// at byte 4 and Cr at byte 6.
void fetchUyvy(const EngineImage *image, int32_t x, int32_t y, uint8_t yuv[3])
{
    const uint8_t *row = pixelRow(image, 0, y);
    const uint8_t *pair = row + 4 * int64_t(x >> 1);
    yuv[0] = row[2 * int64_t(x) + 1];
    yuv[1] = pair[0];
    yuv[2] = pair[2];
}

// Luma of a plane-0 pixel: one byte a pixel for the planar formats, every second byte of the
// packed 4:2:2 formats (from byte 1 for Cb-first packing).
struct LumaPlane {
    uint8_t *base;
    int32_t stride;
    // pixelBytes is 2 for packed formats, and offset 1 makes UYVY read its odd (luma) bytes, while
    // YUYV reads from byte 0.
    int32_t pixelBytes;
    int32_t offset;
    int32_t width, height;

    static LumaPlane of(const EngineImage *image, bool packed)
    {
        return {image->planes[0].pixels, image->planes[0].stride, packed ? 2 : 1,
                packed && image->format == kFormatYuv422Uyvy ? 1 : 0, image->width, image->height};
    }
    uint8_t &at(int32_t x, int32_t y) const
    {
        return base[int64_t(y) * stride + int64_t(x) * pixelBytes + offset];
    }
    // A rectangle counts as inside only when rectInsideImage answers exactly 1.
    bool holds(const EngineRect &r) const { return rectInsideImage(r, width, height) == 1; }
};

// Computes a fixed-point SSIM-like score. The five sums give scaled means and variances; t1 is the
// luminance term (2·sA·sB + C1·n²)/(sA²+sB²+C1·n²) in Q10. The numerator and denominator form the
// contrast-structure term from n·sAB − sA·sB, and their product is in Q20, so roundShift by 10
// brings it back to Q10. When a and the mirrored b hold the same pixels, both terms are exactly
// 1024 and the answer is 1024.
int mirrorSimilarity(const EngineImage *image, const EngineRect *a, const EngineRect *b, bool packed)
{
    if (!image || !a || !b)
        return 0;
    const LumaPlane luma = LumaPlane::of(image, packed);
    // The mirrored rectangle takes b's position and a's size, so the two loops index matching
    // pixels.
    const EngineRect mirrored{b->x, b->y, a->width, a->height};
    if (!luma.holds(*a) || !luma.holds(mirrored))
        return 0;
    int64_t sumA = 0, sumB = 0, sumAB = 0, sumAA = 0, sumBB = 0;
    for (int32_t j = 0; j < a->height; ++j)
        for (int32_t i = 0; i < a->width; ++i) {
            const int64_t va = luma.at(a->x + i, a->y + j);
            // b is read right to left: column i of a pairs with column width−1−i of the mirrored
            // rectangle.
            const int64_t vb = luma.at(mirrored.x + mirrored.width - 1 - i, mirrored.y + j);
            sumA += va;
            sumB += vb;
            sumAB += va * vb;
            sumAA += va * va;
            sumBB += vb * vb;
        }
    const int64_t n = int64_t(a->width) * a->height;
    const int64_t L = n * n;
    // The constants (0.01 x 255)^2 and (0.03 x 255)^2 in 1/1024 units.
    const int64_t t1 = (6659 * L + 2048 * sumA * sumB) / ((6659 * L >> 10) + sumA * sumA + sumB * sumB);
    // The Q10 t1 times the Q10-scaled sums of products can exceed 64 bits, so the product is
    // formed in 128 bits before the division.
    const __int128 numerator = __int128(t1) * (2048 * (n * sumAB - sumA * sumB) + 59927 * L);
    const int64_t denominator =
        (59927 * L >> 10) + n * (sumAA + sumBB) - sumA * sumA - sumB * sumB;
    const int64_t t = int64_t(numerator / denominator);
    return int(roundShift(t, 10));
}

// These wrappers fill the RowHelpers tables, so stages call the variant for the image's layout
// without passing the packed flag.
int mirrorSimilarityHelperPlanar(const EngineImage *image, const EngineRect *a, const EngineRect *b)
{
    return mirrorSimilarity(image, a, b, false);
}

int mirrorSimilarityHelperPacked(const EngineImage *image, const EngineRect *a, const EngineRect *b)
{
    return mirrorSimilarity(image, a, b, true);
}

// Lightens luma only, leaving chroma untouched. The patch is centred in rect, so a rect 40 wide
// with a patch 30 wide starts at rect->x + 5. Patch pixels that fall outside the image are
// skipped, so a patch may hang over an edge.
void lightenBlendPatch(EngineImage *image, const EngineImage *patch, const EngineImage *mask,
                       const EngineRect *rect, uint32_t strength, bool packed)
{
    if (!image || !patch || !mask || !rect || !patch->planes[0].pixels || !mask->planes[0].pixels)
        return;
    const LumaPlane luma = LumaPlane::of(image, packed);
    const int32_t left = rect->x + ceilShift(rect->width - patch->width, 1);
    const int32_t top = rect->y + ceilShift(rect->height - patch->height, 1);
    // Only the low 24 bits of strength act as the weight.
    const int64_t weight = strength & 0xffffff;
    for (int32_t j = 0; j < patch->height; ++j) {
        const int32_t y = top + j;
        if (y < 0 || y >= luma.height)
            continue;
        const uint8_t *patchRow = pixelRow(patch, 0, j);
        const uint8_t *maskRow = pixelRow(mask, 0, j);
        for (int32_t i = 0; i < patch->width; ++i) {
            const int32_t x = left + i;
            if (x < 0 || x >= luma.width)
                continue;
            uint8_t &pixel = luma.at(x, y);
            const int32_t c = pixel;
            const int32_t b = patchRow[i];
            const int32_t d = c + b;
            const int32_t over = d < 256 ? 0 : d - 255;
            // e is the blend target: the part of c + b above 255, plus the rest scaled by
            // b²/65536. With c = 20 and b = 200, d = 220 and e = 134.
            const int32_t e = over + (((std::min(d, 255) - over) * b * b) >> 16);
            // A pixel is only ever raised. Continuing the example with mask 255 and weight 256, it
            // rises by (114·255·256) >> 16 = 113, so 20 becomes 133. With c = 100 and b = 128, e
            // is 57 and the pixel is left as it is.
            if (c < e) {
                const int64_t raised = c + (((e - c) * int64_t(maskRow[i]) * weight) >> 16);
                pixel = uint8_t(std::min<int64_t>(raised, 255));
            }
        }
    }
}

void lightenBlendPatchPlanar(EngineImage *image, const EngineImage *patch, const EngineImage *mask,
                             const EngineRect *rect, uint32_t strength)
{
    lightenBlendPatch(image, patch, mask, rect, strength, false);
}

void lightenBlendPatchPacked(EngineImage *image, const EngineImage *patch, const EngineImage *mask,
                             const EngineRect *rect, uint32_t strength)
{
    lightenBlendPatch(image, patch, mask, rect, strength, true);
}

// Answers 2 when a's luma total is above b's. It answers 1 otherwise, and also for null input or a
// rectangle outside the image. Totals, not means, are compared, so rectangles of different sizes
// compare by area as well as brightness.
int compareRectBrightness(const EngineImage *image, const EngineRect *a, const EngineRect *b,
                          bool packed)
{
    if (!image || !a || !b)
        return 1;
    const LumaPlane luma = LumaPlane::of(image, packed);
    if (!luma.holds(*a) || !luma.holds(*b))
        return 1;
    auto sum = [&](const EngineRect &r) {
        int64_t total = 0;
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x)
                total += luma.at(x, y);
        return total;
    };
    return sum(*b) < sum(*a) ? 2 : 1;
}

int compareRectBrightnessPlanar(const EngineImage *image, const EngineRect *a, const EngineRect *b)
{
    return compareRectBrightness(image, a, b, false);
}

int compareRectBrightnessPacked(const EngineImage *image, const EngineRect *a, const EngineRect *b)
{
    return compareRectBrightness(image, a, b, true);
}

// The four planar formats share one table, and YUYV and UYVY share the packed one.
const RowHelpers kPlanarRowHelpers = {mirrorSimilarityHelperPlanar, lightenBlendPatchPlanar,
                                      compareRectBrightnessPlanar};
const RowHelpers kPackedRowHelpers = {mirrorSimilarityHelperPacked, lightenBlendPatchPacked,
                                      compareRectBrightnessPacked};

}  // namespace

int mirrorSimilarityPlanar(const EngineImage *image, const EngineRect *a, const EngineRect *b)
{
    return mirrorSimilarity(image, a, b, false);
}

int mirrorSimilarityPacked(const EngineImage *image, const EngineRect *a, const EngineRect *b)
{
    return mirrorSimilarity(image, a, b, true);
}

// Cr-first semi-planar never reaches this switch, because convertCrFirst has already retagged
// runImage as Cb-first.
int selectFormatHelpers(InnerEngine *inner)
{
    PixelFetcher fetcher = nullptr;
    const RowHelpers *rows = &kPlanarRowHelpers;
    switch (inner->runImage.format) {
    case kFormatYuv420Planar:
        fetcher = fetchYuv420Planar;
        break;
    case kFormatYuv420SemiPlanar:
        fetcher = fetchYuv420SemiPlanar;
        break;
    case kFormatYuv422Planar:
        fetcher = fetchYuv422Planar;
        break;
    case kFormatYuv444Planar:
        fetcher = fetchYuv444Planar;
        break;
    case kFormatYuv422Yuyv:
        fetcher = fetchYuyv;
        rows = &kPackedRowHelpers;
        break;
    case kFormatYuv422Uyvy:
        fetcher = fetchUyvy;
        rows = &kPackedRowHelpers;
        break;
    default:
        // An unknown format clears both helpers, so nothing from an earlier run stays set; the 0
        // answer makes prepareRunInput return kResultUnsupported.
        inner->fetchPixel = nullptr;
        inner->rowHelpers = RowHelpers{};
        return 0;
    }
    inner->fetchPixel = fetcher;
    inner->rowHelpers = *rows;
    return 1;
}

// ---- Run input ------------------------------------------------------------------------------

namespace {

// Stands in when the caller gives no callback; it always answers 0, so it never cancels.
int noProgress(void *, int, int)
{
    return 0;
}

// An image record whose every plane is there: pointer and a stride that holds a row.
bool planesUsable(const EngineImage &image)
{
    // Only plane 0's stride is checked against a full row, at width times at least one byte a
    // pixel; the other planes need only a pointer and a positive stride.
    if (!imageValid(&image) || image.width <= 0 || image.height <= 0)
        return false;
    const int32_t rowBytes = image.width * std::max<int32_t>(bytesPerPixel(image.format), 1);
    for (int p = 0; p < formatPlaneCount(image.format); ++p) {
        if (!image.planes[p].pixels || image.planes[p].stride <= 0)
            return false;
        if (p == 0 && image.planes[p].stride < rowBytes)
            return false;
    }
    return true;
}

// Cr-first semi-planar records become Cb-first: the caller's chroma bytes are swapped in place
// and the run's copy reads 0x30100001. Answers 1 when this call swapped them.
int convertCrFirst(const EngineImage &caller, EngineImage *copy)
{
    // The caller's chroma bytes are swapped, not a copy of them: the run's record shares those
    // pixels, so both read Cb-first afterwards. The answer is stored so that innerRun swaps the
    // bytes back.
    if (caller.format != kFormatYuv420SemiPlanarCrFirst)
        return 0;
    copy->format = kFormatYuv420SemiPlanar;
    swapChromaBytes(caller.planes[1].pixels, caller.planes[1].stride, caller.height / 2);
    return 1;
}

void swapBackCrFirst(const EngineImage &caller)
{
    // Swapping the same pairs a second time restores the caller's Cr-first order.
    swapChromaBytes(caller.planes[1].pixels, caller.planes[1].stride, caller.height / 2);
}

// v per w in Q10 units: v x 1024 / w, truncated.
int32_t ratioQ10(int32_t v, int32_t w)
{
    // The divisor must be non-zero; prepareRunInput checks all sizes before it calls this. An
    // image 4000 wide with a working width of 1024 gives 4000, and the reverse ratio gives 262.
    return int32_t(int64_t(v) * 1024 / w);
}

}  // namespace

int prepareRunInput(InnerEngine *inner, EngineImage *detection, EngineImage *working,
                    EngineImage *image, ProgressCallback progress, void *user)
{
    if (!inner || !image)
        return kResultBadArgument;
    // runImageConverted is cleared before the first early return, so a failure before the swap
    // never triggers a swap back in innerRun.
    inner->runImage = *image;
    inner->runImageConverted = 0;
    if (!planesUsable(*image))
        return kResultBadArgument;
    inner->runImageConverted = convertCrFirst(*image, &inner->runImage);
    inner->runWidth = image->width;
    inner->runHeight = image->height;
    if (!selectFormatHelpers(inner))
        return kResultUnsupported;

    // Without a given working image the stages work on the run image itself (runStageTarget);
    // the working size still sets the face list's coordinates.
    inner->ownsWorkingImage = working ? 0 : 1;
    // A detection image is only recorded here: the detection size below always comes from the
    // image's own size, whether or not one is given.
    inner->ownsDetectionImage = detection ? 0 : 1;
    inner->workingImageConverted = 0;
    int32_t workW = 0;
    int32_t workH = 0;
    if (working) {
        inner->workingImage = *working;
        if (!planesUsable(*working))
            return kResultBadArgument;
        // A working image that shares the caller's chroma plane was swapped with it already.
        if (working->planes[1].pixels == image->planes[1].pixels && inner->runImageConverted)
            inner->workingImage.format = inner->runImage.format;
        else
            inner->workingImageConverted = convertCrFirst(*working, &inner->workingImage);
        workW = working->width;
        workH = working->height;
    } else {
        inner->workingImage = EngineImage{};
        scaledToLongerSide(image->width, image->height, kMaxWorkingSide, &workW, &workH);
    }
    inner->detectionImage = detection ? *detection : EngineImage{};
    int32_t detW = 0;
    int32_t detH = 0;
    scaledToLongerSide(image->width, image->height, kMaxDetectionSide, &detW, &detH);

    inner->imageWidth = image->width;
    inner->imageHeight = image->height;
    // Sizes are forced even, so a working width of 1023 becomes 1022.
    inner->workingWidth = workW & ~1;
    inner->workingHeight = workH & ~1;
    inner->detectionWidth = detW & ~1;
    inner->detectionHeight = detH & ~1;
    // The ratios divide by these sizes: an image too small to have any is refused too.
    if (inner->workingWidth > image->width || inner->workingHeight > image->height ||
        inner->detectionWidth > image->width || inner->detectionHeight > image->height ||
        inner->workingWidth <= 0 || inner->workingHeight <= 0 || inner->detectionWidth <= 0 ||
        inner->detectionHeight <= 0)
        return kResultBadArgument;

    inner->runState = 1;
    // For a 4000×3000 image with a 1024×768 working size, imagePerWorkingX is 4000 and
    // workingPerImageX is 262, both in Q10.
    inner->imagePerWorkingY = ratioQ10(inner->imageHeight, inner->workingHeight);
    inner->imagePerWorkingX = ratioQ10(inner->imageWidth, inner->workingWidth);
    inner->imagePerDetectionY = ratioQ10(inner->imageHeight, inner->detectionHeight);
    inner->imagePerDetectionX = ratioQ10(inner->imageWidth, inner->detectionWidth);
    inner->workingPerImageY = ratioQ10(inner->workingHeight, inner->imageHeight);
    inner->workingPerImageX = ratioQ10(inner->workingWidth, inner->imageWidth);
    inner->progress = progress ? progress : noProgress;
    inner->progressUser = user;
    // The detection area times 75, divided by 76800 and truncated; a 320×240 detection size gives
    // 75.
    inner->areaLimit = int32_t(int64_t(inner->detectionWidth) * inner->detectionHeight * 75 / 76800);
    return kResultOk;
}

RunStageTarget runStageTarget(InnerEngine *inner)
{
    // A given working image is written directly with identity factors 1024. Otherwise the run
    // image at full size is used, and list coordinates are scaled up by the image-per-working
    // ratios.
    if (!inner->ownsWorkingImage && inner->workingImage.planes[0].pixels)
        return {&inner->workingImage, 1024, 1024};
    return {&inner->runImage, inner->imagePerWorkingX, inner->imagePerWorkingY};
}

// ---- Face ids and the face list -------------------------------------------------------------

int checkFaceIds(InnerEngine *inner, const FaceWork *faces, int32_t count)
{
    // The flag is reset first so an earlier run's value never carries over. With count 0 the
    // all-zero test holds, which is why runBody clears the flag again for empty runs.
    inner->autoIds = 0;
    bool allZero = true;
    for (int32_t i = 0; i < count; ++i)
        allZero = allZero && faces[i].id == 0;
    if (allZero) {
        inner->autoIds = 1;
        return 1;
    }
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (faces[i].id == faces[j].id)
                return 0;
    return 1;
}

namespace {

bool boxPresent(const EngineRect &box)
{
    // An eye box with zero width or height counts as absent, so the small-eye test below ignores
    // it.
    return box.width != 0 && box.height != 0;
}

}  // namespace

int buildRunFaceList(InnerEngine *inner, const FaceWork *faces, int32_t count)
{
    // runFaceCount keeps the caller's count, while faceListCount below counts only the faces kept.
    inner->runFaceCount = count;
    const int32_t detPerWorkX = ratioQ10(inner->detectionWidth, inner->workingWidth);
    const int32_t detPerWorkY = ratioQ10(inner->detectionHeight, inner->workingHeight);
    if (count <= 0)
        return (inner->settings.flags & kFlagRunWithoutFaces) ? kResultOk : kResultNothingToDo;

    // Counted in 64 bits with room for the spare skin-region entries; anything above UINT32_MAX is
    // refused because the allocator takes a 32-bit size.
    const uint64_t bytes = (uint64_t(count) + kFaceListSpareEntries) * kFaceListEntrySize;
    if (bytes > UINT32_MAX)
        return kResultBadArgument;
    auto *list = static_cast<FaceListEntry *>(allocatorAlloc(inner->allocator, uint32_t(bytes)));
    if (!list)
        return kResultNoMemory;
    std::memset(list, 0, bytes);
    // The list is stored with a count of 0 before the loop, and the count grows with each kept
    // entry. An early return inside the loop therefore leaves releaseRunData exactly the entries
    // that got a point buffer.
    inner->faceList = list;
    inner->faceListCount = 0;

    const int32_t workW = inner->workingWidth;
    const int32_t workH = inner->workingHeight;
    const int32_t longSide = std::max(workW, workH);
    uint32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        FaceWork face{};
        // When the run owns the working size, the caller's faces are in image coordinates and are
        // scaled down. A given working image means the faces are already in its coordinates.
        if (inner->ownsWorkingImage)
            scaleFaceRecord(faces[i], &face, inner->workingPerImageX, inner->workingPerImageY);
        else
            face = faces[i];
        // One face outside the working area fails the whole list.
        if (!faceRegionValid(&face.box, &face.eye1Box, &face.eye2Box, workW, workH))
            return kResultBadArgument;

        // Drops faces whose shorter side is below one sixteenth of the working longer side: 64
        // pixels when the longer side is 1024.
        if (std::min(face.box.width, face.box.height) < longSide * 64 / 1024)
            continue;
        const bool smallEye1 = boxPresent(face.eye1Box) &&
                               std::min(face.eye1Box.width, face.eye1Box.height) < 16;
        const bool smallEye2 = boxPresent(face.eye2Box) &&
                               std::min(face.eye2Box.width, face.eye2Box.height) < 16;
        // If either present eye box has a side under 16 pixels, both eye boxes are cleared, so a
        // face keeps both eyes or neither.
        if (smallEye1 || smallEye2) {
            face.eye1Box = EngineRect{};
            face.eye2Box = EngineRect{};
        }
        // With a longer working side of 1024, a face whose longer side is 204 is dropped (1020 <
        // 1024), unless flags bit 1 is set; a face of 205 is kept.
        if (!(inner->settings.flags & kFlagKeepSmallFaces) &&
            5 * std::max(face.box.width, face.box.height) < longSide)
            continue;

        FaceListEntry &entry = list[kept];
        entry.face = face;
        // pointCount always claims every slot. The buffer is zeroed, so slots past the caller's
        // points hold zero points.
        entry.face.pointCount = kEntryPointSlots;
        entry.face.points =
            static_cast<VXL_POINT *>(allocatorAlloc(inner->allocator, kEntryPointBufferBytes));
        // Without its buffer the face would run without its landmarks, unsaid: the skin stages
        // would then work on its lips.
        if (!entry.face.points)
            return kResultNoMemory;
        std::memset(entry.face.points, 0, kEntryPointBufferBytes);
        if (faces[i].points && faces[i].pointCount > 0) {
            // At most kEntryPointSlots points are copied; any more given by the caller are
            // ignored.
            const int32_t copied = std::min(faces[i].pointCount, kEntryPointSlots);
            std::memcpy(entry.face.points, faces[i].points, size_t(copied) * sizeof(VXL_POINT));
        }
        entry.inUse = 1;
        // Automatic ids number the kept faces 0, 1, 2 in list order; dropped faces take no number.
        if (inner->autoIds)
            entry.face.id = int32_t(kept);
        entry.enteredBox = faces[i].box;
        // Working to detection coordinates, by Q10 ratios: a 1024 working width with a 320
        // detection width gives a factor of 320.
        entry.smallBox = EngineRect{scaleQ10(face.box.x, detPerWorkX), scaleQ10(face.box.y, detPerWorkY),
                                    scaleQ10(face.box.width, detPerWorkX),
                                    scaleQ10(face.box.height, detPerWorkY)};
        inner->faceListCount = ++kept;
    }
    // 97 when every face was dropped.
    return kept > 0 ? kResultOk : kResultNothingToDo;
}

// ---- The driver -----------------------------------------------------------------------------

namespace {

// Shape records for a run that found none: built for the faces of the list, in image
// coordinates, with only the parts the enabled stages need; freed at the end of the run.
void buildTemporaryShapeRecords(InnerEngine *inner, int32_t count)
{
    // When an allocation fails, the function returns quietly: shapeRecords stays null,
    // shapesBuiltByRun stays 0, and the stages run without shape records.
    if (count <= 0)
        return;
    const uint32_t recordBytes = uint32_t(count) * sizeof(FaceShapeRecord);
    auto *records = static_cast<FaceShapeRecord *>(allocatorAlloc(inner->allocator, recordBytes));
    auto *scratch = static_cast<FaceWork *>(
        allocatorAlloc(inner->allocator, uint32_t(count) * sizeof(FaceWork)));
    if (!records || !scratch) {
        allocatorFree(inner->allocator, records);
        allocatorFree(inner->allocator, scratch);
        return;
    }
    int32_t faces = 0;
    for (uint32_t i = 0; i < inner->faceListCount && faces < count; ++i) {
        if (!inner->faceList[i].inUse)
            continue;
        std::memset(&scratch[faces], 0, sizeof(FaceWork));
        // List faces are in working coordinates and are scaled back to image coordinates, because
        // the records are built on the run image.
        scaleFaceRecord(inner->faceList[i].face, &scratch[faces], inner->imagePerWorkingX,
                        inner->imagePerWorkingY);
        ++faces;
    }
    std::memset(records, 0, recordBytes);
    inner->shapeRecords = records;
    // The store is sized for count records even when fewer faces were kept; only the first faces
    // entries are passed in.
    inner->shapeRecordCount = uint32_t(count);
    const int built = buildShapeRecords(inner, &inner->runImage, scratch, faces, 0);
    inner->shapesBuiltByRun = 1;
    inner->shapeBuildSucceeded = built == kResultOk ? 1 : 0;
    // Only the scratch copies are freed here; the records live until runFeatureStages frees them
    // after the stages.
    allocatorFree(inner->allocator, scratch);
}

}  // namespace

int runFeatureStages(InnerEngine *inner, FaceWork *faces, int32_t count)
{
    // A failing list returns before any temporary records are built or any stage runs.
    const int listed = buildRunFaceList(inner, faces, count);
    if (listed != kResultOk)
        return listed;

    // Records left by fitting are used as they are; this function never frees them.
    if (!inner->shapeRecords)
        buildTemporaryShapeRecords(inner, count);

    for (uint32_t i = 0; i < inner->faceListCount; ++i)
        inner->faceList[i].landmarksUsable =
            checkFaceLandmarks(inner, &inner->runImage, &inner->faceList[i]);
    if (inner->faceListCount > 0)
        completeExtraLandmarks(inner, inner->faceList, inner->faceListCount,
                               inner->imagePerWorkingX, inner->imagePerWorkingY);

    if (count != 0 || (inner->settings.flags & kFlagRunWithoutFaces))
        inner->hasFaces = 1;

    // Stages run in kStageRunOrder; a zero strength skips a stage, and its status is left as it
    // was.
    for (FeatureBit bit : kStageRunOrder) {
        if (stageStrength(inner->settings, bit) == 0)
            continue;
        const FeatureStageFn stage = inner->stages->stages[featureIndex(bit)];
        if (!stage)
            continue;  // the engine's table has none: its status stays 96
        // Only the under-eye stage receives the caller's original faces.
        const bool takesFaces = bit == kFeatureUnderEyeBrighten;
        statusSet(inner->status, bit,
                  stage(inner, takesFaces ? faces : nullptr, takesFaces ? count : 0));
    }

    // Only records this run built are freed, and the flags are cleared so the next run starts
    // clean.
    if (inner->shapesBuiltByRun) {
        freeShapeRecords(inner->allocator, inner->shapeRecords, inner->shapeRecordCount);
        inner->shapeRecords = nullptr;
        inner->shapeRecordCount = 0;
        inner->shapesBuiltByRun = 0;
        inner->shapeBuildSucceeded = 0;
    }
    return kResultOk;
}

// ---- innerRun and the release of run data ---------------------------------------------------

namespace {

// -3 when any stage ran out of memory; else 98 when any was cancelled; else 99 when any had
// nothing to do; else 0. Other failures of single stages leave the run a success.
int runResultFromStatuses(const FeatureStatus *status)
{
    bool cancelled = false;
    bool nothingToDo = false;
    // Running out of memory outranks every other status, so it returns at once.
    for (int32_t value : status->statuses) {
        if (value == kResultNoMemory)
            return kResultNoMemory;
        cancelled = cancelled || value == kResultProgressCancelled;
        nothingToDo = nothingToDo || value == kResultNothingToDo;
    }
    return cancelled ? kResultProgressCancelled : nothingToDo ? kResultRunIncomplete : kResultOk;
}

int runBody(InnerEngine *inner, EngineImage *detection, EngineImage *working, EngineImage *image,
            FaceWork *faces, int32_t count, ProgressCallback progress, void *user)
{
    // A negative count, faces missing with a positive count, or a shared id is a bad argument.
    if (count < 0 || (count > 0 && (!faces || !checkFaceIds(inner, faces, count))))
        return kResultBadArgument;
    // checkFaceIds is not called for an empty run, so the auto-id flag is cleared here instead.
    if (count == 0)
        inner->autoIds = 0;
    const int prepared = prepareRunInput(inner, detection, working, image, progress, user);
    if (prepared != kResultOk)
        return prepared;
    inner->skinAmountClass = 1;

    // The progress total is one working height per face (at least one) plus 100: two faces with a
    // working height of 768 give 1636.
    const int32_t total = std::max(count, 1) * inner->workingHeight + 100;
    if (inner->progress(inner->progressUser, 0, total) != 0)
        return kResultProgressCancelled;

    // With no faces and flags bit 0 clear, no stage runs; smoothing and skin tone, when enabled,
    // are marked 97, and the run answers 99.
    if (count == 0 && !(inner->settings.flags & kFlagRunWithoutFaces)) {
        if (inner->settings.mask & kFeatureSmoothing)
            statusSet(inner->status, kFeatureSmoothing, kResultNothingToDo);
        if (inner->settings.mask & kFeatureSkinTone)
            statusSet(inner->status, kFeatureSkinTone, kResultNothingToDo);
        return kResultRunIncomplete;
    }

    // Four bytes per pixel of the run width; innerRun frees it on every path.
    inner->rowBuffer =
        static_cast<uint8_t *>(allocatorAlloc(inner->allocator, uint32_t(inner->runWidth) * 4));
    if (!inner->rowBuffer)
        return kResultNoMemory;
    const int driven = runFeatureStages(inner, faces, count);
    if (driven != kResultOk)
        return driven;
    return runResultFromStatuses(inner->status);
}

}  // namespace

int innerRun(InnerEngine *inner, EngineImage *detection, EngineImage *working, EngineImage *image,
             FaceWork *faces, int32_t count, FeatureStatus **status, ProgressCallback progress,
             void *user)
{
    // The out pointer is cleared first, so on an early failure the caller never reads an old
    // status object.
    if (status)
        *status = nullptr;
    if (!inner)
        return kResultBadArgument;
    inner->operationsUsed |= kInnerUsedRun;
    const BandWorkersScope bands(inner->workers);
    if (featureStatusCreate(inner->allocator, &inner->status) != kResultOk)
        return kResultNoMemory;
    // Until the input is prepared, the end of the run reports to the caller's callback.
    inner->progress = progress ? progress : noProgress;
    inner->progressUser = user;
    inner->runImageConverted = 0;
    inner->workingImageConverted = 0;

    int result = runBody(inner, detection, working, image, faces, count, progress, user);

    // The end report (2, 0) is always made, even after a failure, and a non-zero answer turns the
    // result into cancelled.
    if (inner->progress(inner->progressUser, 2, 0) != 0)
        result = kResultProgressCancelled;
    allocatorFree(inner->allocator, inner->rowBuffer);
    inner->rowBuffer = nullptr;
    // The status object either passes to the caller or is released; either way the engine drops
    // its pointer.
    if (status)
        *status = inner->status;
    else
        statusRelease(inner->status);
    inner->status = nullptr;
    // Run data is released before the chroma swap back, which uses the caller's records, so the
    // caller's pixels return to Cr-first order.
    releaseRunData(inner);
    if (inner->runImageConverted)
        swapBackCrFirst(*image);
    if (inner->workingImageConverted)
        swapBackCrFirst(*working);
    inner->runImageConverted = 0;
    inner->workingImageConverted = 0;
    return result;
}

void releaseRunData(InnerEngine *inner)
{
    if (!inner)
        return;
    EngineAllocator *allocator = inner->allocator;
    // Scratch images are released on every run end.
    for (EngineImage &scratch : inner->scratch)
        imageRelease(allocator, &scratch);
    if (inner->faceList) {
        // Stage 0x1 may have appended entries to a list the run did not make.
        for (uint32_t i = 0; i < inner->faceListCount; ++i) {
            FaceListEntry &entry = inner->faceList[i];
            // images[1] has its planes freed one by one and its record cleared, while images[0]
            // goes through imageRelease. Entries appended by stage 0x1 within faceListCount are
            // covered as well.
            for (EnginePlane &plane : entry.images[1].planes)
                allocatorFree(allocator, plane.pixels);
            entry.images[1] = EngineImage{};
            imageRelease(allocator, &entry.images[0]);
            allocatorFree(allocator, entry.face.points);
            entry.face.points = nullptr;
        }
        allocatorFree(allocator, inner->faceList);
    }
    inner->faceList = nullptr;
    inner->faceListCount = 0;
    allocatorFree(allocator, inner->spectacles);
    inner->spectacles = nullptr;
    // Only images the run owns are released; both records are cleared either way, so a caller's
    // image is dropped from the engine without being freed.
    if (inner->ownsWorkingImage)
        imageRelease(allocator, &inner->workingImage);
    if (inner->ownsDetectionImage)
        imageRelease(allocator, &inner->detectionImage);
    inner->workingImage = EngineImage{};
    inner->detectionImage = EngineImage{};
    inner->ownsWorkingImage = 0;
    inner->ownsDetectionImage = 0;
}
