// Stage 0x80, eye overlay.
//
// Sub-block: strength 1..255 and template number 1..5 (entry 0..4 of the overlay blobs).
//
// Divisions: the bright-end percentile; the patch; one face; the stage.
#include "facesdk/effects/eye_overlay.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/pixel_format.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/effects/eye_frames.h"
#include "facesdk/effects/grey_turn.h"
#include "facesdk/effects/lid_skin.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/face_measurements.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/model_blob.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/shape_prepare.h"
#include "facesdk/engine/warp_anchor.h"

namespace {

constexpr int32_t kBrightPercent = 4;     // the eyes' brightest values: the top 4 percent
constexpr size_t kRefinedWidthOffset = 92;  // box width stored with the refined part
// The two eye blocks start this many bytes into the refined part, back to back.
constexpr size_t kRefinedBlocksOffset = 4;
// The band's box blur is repeated this many times.
constexpr int32_t kBandBlurPasses = 4;

// ---- Refined eyes ---------------------------------------------------------------------------

// The refined part's blocks scaled to the face's current box and moved to image pixels.
void rescaleRefinedEyes(const FaceShapeRecord &record, const FaceWork &face, EyeBlock out[2])
{
    std::memcpy(out, record.refinedEyePart + kRefinedBlocksOffset, 2 * sizeof(EyeBlock));
    int32_t stored = 0;
    std::memcpy(&stored, record.refinedEyePart + kRefinedWidthOffset, sizeof stored);
    // k is the ratio of the current box width to the stored width in Q10. For example, a box 200
    // wide over a stored 100 gives 2048, that is, twice. A zero stored width gives factor 0
    // instead of a division by zero.
    const int32_t k = stored ? int32_t(int64_t(face.box.width) * 1024 / stored) : 0;
    for (int e = 0; e < 2; ++e) {
        EyeBlock &b = out[e];
        for (int32_t *v : {&b.region.x, &b.region.y, &b.region.width, &b.region.height, &b.darkRow,
                           &b.irisX, &b.irisY, &b.irisRadius, &b.upperLid, &b.lowerLid})
            *v = scaleQ10(*v, k);
        // Only the iris column and the rows below are moved by the box origin. The region stays in
        // box units because eyeSquare replaces it before any use.
        b.irisX += face.box.x;
        for (int32_t *v : {&b.darkRow, &b.irisY, &b.upperLid, &b.lowerLid})
            *v += face.box.y;
    }
}

// The square of half-side r around the eye's iris, clipped to the image and evened for chroma.
void eyeSquare(EyeBlock *eye, int32_t r, const EngineImage &image)
{
    const int32_t x0 = std::max(0, eye->irisX - r), y0 = std::max(0, eye->irisY - r);
    // Width and height run from the clipped left or top edge to the clipped far edge. For example,
    // irisX 10 and r 15 give x0 0 and a right edge of 25, so the width is 25.
    eye->region = {x0, y0, std::min(eye->irisX + r, image.width - 1) - x0,
                   std::min(eye->irisY + r, image.height - 1) - y0};
    // The square is evened for the chroma subsampling of the image format.
    evenRectForFamily(&eye->region, image.format);
}

// Wraps a packed buffer, with stride equal to width, as a Grey8 image without taking it over; the
// caller keeps and frees the pixels.
EngineImage greyView(uint8_t *pixels, int32_t width, int32_t height)
{
    EngineImage image{};
    image.format = kFormatGrey8;
    image.width = width;
    image.height = height;
    image.planes[0].pixels = pixels;
    image.planes[0].stride = width;
    return image;
}

// The band of the eye opening in template rows, 255 inside, softened.
int eyeOpeningBand(InnerEngine *inner, const OverlayEyeSquare eyes[2], int32_t pw, int32_t ph,
                   EngineImage *band)
{
    // The smallest side of either eye square sets the scale, so both eyes map to one template
    // scale.
    const int32_t side = std::min({eyes[0].region.width, eyes[1].region.width,
                                   eyes[0].region.height, eyes[1].region.height});
    // Checked before allocation, so an empty square leaves nothing to release.
    if (side <= 0)
        return kResultBadArgument;
    if (int r = allocateGreyFilled(inner->allocator, band, pw, ph, 0); r != kResultOk)
        return r;
    // l is the Q10 scale from eye pixels to template rows. With a 206 x 100 template and a side of
    // 40, l = 100 × 1024 / 40 = 2560 (2.5).
    const int32_t l = std::min(pw, ph) * 1024 / side;
    int32_t up = INT32_MAX, down = INT32_MAX;
    for (int e = 0; e < 2; ++e) {
        const int32_t iris = scaleQ10(eyes[e].irisY, l);
        // Each opening takes the smaller lid distance of the two eyes, so the band fits the
        // narrower opening.
        up = std::min(up, std::abs(iris - scaleQ10(eyes[e].upperLid, l)));
        down = std::min(down, std::abs(scaleQ10(eyes[e].lowerLid, l) - iris));
    }
    // The band is centred on the template's middle row. For example, ph 100, up 20 and down 37
    // give rows 30..87, clamped to the picture.
    const int32_t top = std::max(ph / 2 - up, 0);
    const int32_t bottom = int32_t(std::min<int64_t>(int64_t(ph / 2) + down, ph - 1));
    for (int32_t y = top; y <= bottom; ++y)
        std::memset(band->planes[0].pixels + size_t(y) * pw, 255, size_t(pw));
    // Templates of 8 rows or more are softened with radius ph/4; smaller ones keep hard edges.
    if (ph > 7) {
        const EngineRect whole = {0, 0, pw, ph};
        return boxBlurRepeat(inner->allocator, band, &whole, ph / 4, kBandBlurPasses);
    }
    return kResultOk;
}

// The patch lightened onto the eye square `region`, kept off the spectacles of the run's face
// list entry `index` about `points`: where a frame was found the patch's mask is weighed by
// eyeFrameWeights over the pixels the patch lands on (centred on the square, as the row helper
// lays it), so that a rim across the lid or under the eye keeps its colour. 0, -3.
int blendOffFrames(InnerEngine *inner, EngineImage *image, uint32_t index, const VXL_POINT *points,
                   const EngineImage &patch, const EngineImage &patchMask, const EngineRect &region,
                   uint32_t weight)
{
    // The patch is centred on the square, rounding the half of the spare width upward, as the row
    // helper places it. For example, width 40 with patch 18 gives left = x + 11.
    const int32_t left = region.x + ceilShift(region.width - patch.width, 1);
    const int32_t top = region.y + ceilShift(region.height - patch.height, 1);
    const int32_t x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int32_t x1 = std::min(left + patch.width, image->width);
    const int32_t y1 = std::min(top + patch.height, image->height);
    PixelWeights frame{};
    // Frame weights are looked up only with eye points and a non-empty clipped landing area;
    // otherwise `frame` stays zero-initialised.
    if (points && x1 > x0 && y1 > y0) {
        if (int r =
                eyeFrameWeights(inner, index, *image, points, {x0, y0, x1 - x0, y1 - y0}, &frame);
            r != kResultOk)
            return r;
    }
    // With no frame weights holding, the patch mask is used unchanged.
    if (!eyeFrameWeightsHold(frame)) {
        inner->rowHelpers.lightenBlendPatch(image, &patch, &patchMask, &region, weight);
        return kResultOk;
    }
    EngineImage kept{};
    int result =
        imageAllocate(inner->allocator, &kept, patchMask.width, patchMask.height, kFormatGrey8);
    if (result == kResultOk) {
        for (int32_t j = 0; j < kept.height; ++j) {
            const uint8_t *m = patchMask.planes[0].pixels + size_t(j) * patchMask.planes[0].stride;
            uint8_t *k = kept.planes[0].pixels + size_t(j) * kept.planes[0].stride;
            for (int32_t i = 0; i < kept.width; ++i)
                k[i] = uint8_t(m[i] * pixelWeightAt(frame, left + i, top + j) / 255);
        }
        inner->rowHelpers.lightenBlendPatch(image, &patch, &kept, &region, weight);
    }
    // Both releases run on success and on allocation failure, so the frame weights are always
    // handed back.
    imageRelease(inner->allocator, &kept);
    releaseEyeFrameWeights(inner, &frame);
    return result;
}

} // namespace

// ---- The bright-end percentile --------------------------------------------------------------

int lumaPercentileFromTop(InnerEngine *, const EngineImage *image, const EngineRect *rect,
                          int32_t percent, int32_t *value)
{
    if (!image || !rect || !value || !imageValid(image) || !rectInsideImage(*rect, image->width, image->height))
        return kResultBadArgument;
    // Non-null only for formats whose luma layout is described. Grey8 is read directly below;
    // anything else is unsupported.
    const YuvAddressing *a = yuvAddressing(image->format);
    uint32_t histogram[256] = {};
    if (image->format == kFormatGrey8) {
        for (int32_t y = rect->y; y < rect->y + rect->height; ++y) {
            const uint8_t *row = image->planes[0].pixels + size_t(y) * image->planes[0].stride;
            for (int32_t x = rect->x; x < rect->x + rect->width; ++x)
                ++histogram[row[x]];
        }
    } else if (a) {
        for (int32_t y = rect->y; y < rect->y + rect->height; ++y) {
            const YuvRow row = yuvRow(*a, *image, y);
            for (int32_t x = rect->x; x < rect->x + rect->width; ++x)
                ++histogram[row.luma[x * row.lumaStep]];
        }
    } else {
        return kResultUnsupported;
    }
    // Compares 100 × count against percent × area to avoid a division. For 4 percent of 100
    // pixels, needed is 400, which is reached at the fourth pixel.
    const int64_t needed = int64_t(percent) * rect->width * rect->height;
    // A zero percent or an empty rectangle asks for nothing, so the answer is 255.
    if (needed == 0) {
        *value = 255;
        return kResultOk;
    }
    int64_t count = 0;
    // The walk runs from 255 down to 1 and reports one below the bin that reaches the share. Four
    // pixels at 240 give 239; a region all at 255 with 100 percent gives 254.
    for (int32_t bin = 255; bin > 0; --bin) {
        count += histogram[bin];
        if (100 * count >= needed) {
            *value = bin - 1;
            return kResultOk;
        }
    }
    *value = 0;
    return kResultOk;
}

uint32_t overlayBlendWeight(int32_t bright1, int32_t bright2, int32_t strength)
{
    // Strength is capped at 255. For example, 239, 239 and 128 give 478 × 128 >> 9 = 119, and 255,
    // 255 and 255 give 254.
    return uint32_t(((bright1 + bright2) * std::min(strength, 255)) >> 9);
}

// ---- The patch ------------------------------------------------------------------------------

int prepareOverlayPatch(InnerEngine *inner, const EngineImage *picture, const EngineImage *mask,
                        const OverlayEyeSquare &first, const OverlayEyeSquare &second,
                        EngineImage *patch, EngineImage *patchMask)
{
    *patch = EngineImage{};
    *patchMask = EngineImage{};
    const int32_t pw = picture->width, ph = picture->height;
    // The picture and mask must share a size, since the band is built once for both.
    if (pw <= 0 || ph <= 0 || mask->width != pw || mask->height != ph)
        return kResultBadArgument;
    const OverlayEyeSquare eyes[2] = {first, second};
    EngineImage band{};
    int result = eyeOpeningBand(inner, eyes, pw, ph, &band);
    if (result != kResultOk) {
        imageRelease(inner->allocator, &band);
        return result;
    }
    // The template mask limited to the eye opening (the mask's rows may be padded).
    for (int32_t y = 0; y < ph; ++y) {
        const uint8_t *m = mask->planes[0].pixels + size_t(y) * mask->planes[0].stride;
        uint8_t *b = band.planes[0].pixels + size_t(y) * band.planes[0].stride;
        for (int32_t x = 0; x < pw; ++x)
            b[x] = uint8_t((m[x] * b[x]) >> 8);
    }
    int32_t angle = 0, distance = 0;
    // The angle between the two square centres; the distance is not used here.
    rectCentreAngle(first.region, second.region, 0, &angle, &distance);
    // Turned by -angle: the 5-degree entry of angle, read as a turn toward the eye line.
    const int32_t k = turnIndex5(-angle);
    uint8_t *turnedPicture = nullptr, *turnedBand = nullptr;
    int32_t n = 0, q = 0, n2 = 0, q2 = 0;
    // turnGrey reads a raw buffer, so the picture's rows must be packed with no padding.
    result = picture->planes[0].stride == pw ? kResultOk : kResultBadArgument;
    if (result == kResultOk)
        result = turnGrey(inner->allocator, picture->planes[0].pixels, pw, ph,
                          -sineTable5Fixed[k], cosineTable5Fixed[k], &turnedPicture, &n, &q);
    if (result == kResultOk)
        result = turnGrey(inner->allocator, band.planes[0].pixels, pw, ph, -sineTable5Fixed[k],
                          cosineTable5Fixed[k], &turnedBand, &n2, &q2);
    if (result == kResultOk) {
        int32_t width = 0, height = 0;
        // The longer side of the turned picture follows the narrower eye square, and the other
        // side keeps the aspect; both are made even. Level eyes give 40 wide and 100 × 40 / 206 =
        // 19, which becomes 18 high; a quarter turn swaps these to 18 x 40.
        if (q < n) {
            width = std::min(first.region.width, second.region.width) & ~1;
            height = int32_t(int64_t(q) * width / n) & ~1;
        } else {
            height = std::min(first.region.height, second.region.height) & ~1;
            width = int32_t(int64_t(n) * height / q) & ~1;
        }
        if (width <= 0 || height <= 0)
            result = kResultBadArgument;
        if (result == kResultOk)
            result = imageAllocate(inner->allocator, patch, width, height, kFormatGrey8);
        if (result == kResultOk)
            result = imageAllocate(inner->allocator, patchMask, width, height, kFormatGrey8);
        if (result == kResultOk) {
            const EngineImageView pictureView = wholeEngineImageView(greyView(turnedPicture, n, q));
            const EngineImageView bandView = wholeEngineImageView(greyView(turnedBand, n2, q2));
            const EngineRect wholePicture = {0, 0, n, q}, wholeBand = {0, 0, n2, q2};
            // The whole turned picture and band are each resized into outputs of the same size.
            result = resizeGreyRegion(&pictureView, &wholePicture, patch);
            if (result == kResultOk)
                result = resizeGreyRegion(&bandView, &wholeBand, patchMask);
        }
    }
    allocatorFree(inner->allocator, turnedPicture);
    allocatorFree(inner->allocator, turnedBand);
    imageRelease(inner->allocator, &band);
    // On failure both outputs are released, so the caller receives either two images or none.
    if (result != kResultOk) {
        imageRelease(inner->allocator, patch);
        imageRelease(inner->allocator, patchMask);
    }
    return result;
}

// ---- One face -------------------------------------------------------------------------------

int overlayEyes(InnerEngine *inner, EngineImage *image, uint32_t index, const FaceListEntry &entry,
                const EngineImage *picture, const EngineImage *mask)
{
    // A format without a lighten blend cannot take the overlay, and the face counts as nothing to
    // do.
    if (!inner->rowHelpers.lightenBlendPatch)
        return kResultNothingToDo;
    const FaceWork &face = entry.face;
    if (!faceRegionValid(&face.box, &face.eye1Box, &face.eye2Box, image->width, image->height))
        return kResultBadArgument;
    const FaceShapeRecord *record = findShapeRecord(inner, face.id);
    // A face is skipped unless it has refined eyes, a fit and two non-empty eye boxes.
    if (!record || record->refinedEyeReady != 1 || !faceHasFit(entry) || !face.eye1Box.width ||
        !face.eye1Box.height || !face.eye2Box.width || !face.eye2Box.height)
        return kResultNothingToDo;
    EyeBlock eyes[2];
    rescaleRefinedEyes(*record, face, eyes);
    const VXL_POINT *points = frameEyePoints(face);
    if (eyes[0].found != 1 || eyes[1].found != 1 || !points)
        return kResultNothingToDo;
    // Only the eyes that show open are lightened, as the other eye artwork is drawn
    // (pairedEyeArtworkWeights): a closed or downcast eye has no iris to brighten, and the patch
    // would light a spot on its lid; a narrowed one gets a faint trace.
    int32_t eyeWeights[2];
    pairedEyeArtworkWeights(*image, points, eyeWeights);
    // Both eyes shut or downcast means nothing is drawn, and the face is reported as skipped.
    if (eyeWeights[0] == 0 && eyeWeights[1] == 0)
        return kResultNothingToDo;
    // One common half-side, the mean iris radius, makes both squares the same size. For example,
    // radii 10 and 13 give 11.
    const int32_t r = (eyes[0].irisRadius + eyes[1].irisRadius) >> 1;
    eyeSquare(&eyes[0], r, *image);
    eyeSquare(&eyes[1], r, *image);

    EngineImage patch{}, patchMask{};
    // One patch serves both eyes.
    int result = prepareOverlayPatch(inner, picture, mask, eyes[0], eyes[1], &patch, &patchMask);
    if (result != kResultOk)
        return result;
    int32_t b1 = 0, b2 = 0;
    // The brightest values are read from the image's own squares before any lightening.
    result = lumaPercentileFromTop(inner, image, &eyes[0].region, kBrightPercent, &b1);
    if (result == kResultOk)
        result = lumaPercentileFromTop(inner, image, &eyes[1].region, kBrightPercent, &b2);
    if (result == kResultOk) {
        const uint32_t weight = overlayBlendWeight(b1, b2, inner->settings.overlay.strength);
        // Each eye's weight is scaled by its openness out of 255, so 119 × 128 / 255 gives 59. The
        // loop stops at the first failure.
        for (int e = 0; e < 2 && result == kResultOk; ++e)
            if (eyeWeights[e] > 0)
                result = blendOffFrames(inner, image, index, points, patch, patchMask,
                                        eyes[e].region, weight * uint32_t(eyeWeights[e]) / 255);
    }
    imageRelease(inner->allocator, &patch);
    imageRelease(inner->allocator, &patchMask);
    return result;
}

// ---- The stage ------------------------------------------------------------------------------

int applyTemplateOverlay(InnerEngine *inner, FaceWork *, int32_t)
{
    if (inner->settings.overlay.strength == 0 || !inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    const int32_t number = inner->settings.overlay.templateNumber;
    // The template number is 1-based and checked against the count of overlay blobs.
    if (number < 1 || number > modelBlobCount(kBlobsOverlay))
        return kResultBadArgument;
    const uint8_t *record = engineBlobRecord(inner, kBlobsOverlay, number - 1);
    // A missing record is reported as running out of memory.
    if (!record)
        return kResultNoMemory;
    EngineImage picture{}, mask{};
    int result = loadTemplateImages(inner, record, byteArrayCapacity(record), &picture, &mask);
    if (result == kResultOk) {
        // 0 only when a face was overlaid: with no refined eyes anywhere nothing was done.
        result = kResultNothingToDo;
        // The scope supplies the working image and the x and y scales for face records.
        WorkingSizeFromTargetScope target(inner);
        for (uint32_t k = 0; k < inner->faceListCount; ++k) {
            // The entry is copied so that the run's face list keeps its unscaled face; only the
            // copy is scaled to the working size.
            FaceListEntry entry = inner->faceList[k];
            scaleFaceRecord(inner->faceList[k].face, &entry.face, target.fx(), target.fy());
            const int face = overlayEyes(inner, target.image(), k, entry, &picture, &mask);
            if (face == kResultOk) {
                result = kResultOk;
            } else if (face != kResultNothingToDo) {
                result = face;
                break;
            }
        }
    }
    // Picture and mask are released on every path, including a failed load.
    imageRelease(inner->allocator, &picture);
    imageRelease(inner->allocator, &mask);
    return result;
}
