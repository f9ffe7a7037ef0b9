// The warp anchor as the warp mesh reads it, and the pass that builds the anchors.
//
// Divisions: the record and its source rectangle; the face-skin mask; one face's anchor; the
// pass and the collision check.
#include "facesdk/engine/warp_anchor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/lower_face.h"
#include "facesdk/engine/regions.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/shape_prepare.h"

// WarpAnchor holds the 56 bytes of warpPart followed by the two flags, so this layout check lets
// readWarpAnchor and writeWarpAnchor move them as three separate fields while the record keeps
// them contiguous.
static_assert(offsetof(FaceShapeRecord, warpReady) == offsetof(FaceShapeRecord, warpPart) + 56 &&
                  offsetof(FaceShapeRecord, warpBuilt) == offsetof(FaceShapeRecord, warpPart) + 60,
              "the warp part, warpReady and built follow each other");

namespace {

// Bounds of a coordinate snapped outward to multiples of step / 256.
int32_t snapUp(int32_t v, int32_t step)
{
    // The coordinate is scaled by 256 so that step is in 1/256 pixel; the scaled value is moved up
    // to the next multiple of step, and roundShift by 8 brings it back to pixels.
    const int32_t scaled = v * 256;
    return roundShift(scaled + step - scaled % step, 8);
}

int32_t snapDown(int32_t v, int32_t step)
{
    const int32_t scaled = v * 256;
    // This is the mirror of snapUp: the remainder is dropped so the scaled value falls to a
    // multiple of step before the shift back to pixels.
    return roundShift(scaled - scaled % step, 8);
}

}  // namespace

WarpAnchor readWarpAnchor(const FaceShapeRecord &record)
{
    WarpAnchor anchor;
    // Only the first sizeof warpPart bytes come from the raw part; the two flags live in their own
    // record fields and are copied one by one.
    std::memcpy(&anchor, record.warpPart, sizeof record.warpPart);
    anchor.warpReady = record.warpReady;
    anchor.built = record.warpBuilt;
    return anchor;
}

void writeWarpAnchor(FaceShapeRecord *record, const WarpAnchor &anchor)
{
    // The write is the reverse of readWarpAnchor, so a read followed by a write leaves the record
    // unchanged.
    std::memcpy(record->warpPart, &anchor, sizeof record->warpPart);
    record->warpReady = anchor.warpReady;
    record->warpBuilt = anchor.built;
}

FaceShapeRecord *findShapeRecord(InnerEngine *inner, int32_t faceId)
{
    // A missing engine or record array gives null rather than an error, so callers treat both
    // cases as a face without a record.
    if (!inner || !inner->shapeRecords)
        return nullptr;
    // This is a linear scan that returns the first record with a matching id; with duplicate ids,
    // later records are never found.
    for (uint32_t i = 0; i < inner->shapeRecordCount; ++i)
        if (inner->shapeRecords[i].faceId == faceId)
            return &inner->shapeRecords[i];
    return nullptr;
}

void warpAnchorSourceRect(InnerEngine *inner, int32_t xStep, int32_t yStep, const FaceWork *face,
                          EngineRect *out)
{
    *out = {};
    // With no face, no record, or an anchor that is not ready, the output stays all zero, which
    // checkWarpAnchorOverlap reads as a missing anchor.
    const FaceShapeRecord *record = face ? findShapeRecord(inner, face->id) : nullptr;
    if (!record || !record->warpReady)
        return;
    const WarpAnchor anchor = readWarpAnchor(*record);
    // An anchor measured on an empty box cannot be mapped onto another.
    if (anchor.boxWidth == 0 || anchor.boxHeight == 0)
        return;
    const EngineRect &box = face->box;
    // The ratio of the current box to the box the anchor was built on is computed in Q10 through
    // int64 so that width * 1024 cannot overflow; for example, a box grown from 100 to 200 gives
    // fx = 2048.
    const int32_t fx = int32_t(int64_t(box.width) * 1024 / anchor.boxWidth);
    const int32_t fy = int32_t(int64_t(box.height) * 1024 / anchor.boxHeight);
    // Each quad corner is moved from the old box centre to the new one, and its offset is scaled
    // by fx and fy, so the quad follows the face when the box moves or resizes.
    const int32_t cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    int32_t xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
    for (const VXL_POINT &point : anchor.quad) {
        const int32_t x = cx + roundQ10((point.x - anchor.centreX) * fx);
        const int32_t y = cy + roundQ10((point.y - anchor.centreY) * fy);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    // A zero or negative step leaves that axis unsnapped; checkWarpAnchorOverlap passes 0 for both
    // steps to get the exact bounds.
    if (xStep > 0) {
        xmax = snapUp(xmax, xStep);
        xmin = snapDown(xmin, xStep);
    }
    if (yStep > 0) {
        ymax = snapUp(ymax, yStep);
        ymin = snapDown(ymin, yStep);
    }
    // Only the near edges are clamped to 0; the far edges are clamped to the last pixel, so a quad
    // wholly outside the image yields a width or height of 0 or less.
    out->x = std::max(xmin, 0);
    out->y = std::max(ymin, 0);
    out->width = std::min(inner->imageWidth - 1, xmax) - out->x + 1;
    out->height = std::min(inner->imageHeight - 1, ymax) - out->y + 1;
}

// ---- The face-skin mask ---------------------------------------------------------------------

namespace {

// This caps the longer side of the working mask, so a 640 x 480 image is measured on a 320 x 240
// mask.
constexpr int32_t kMaxMaskSide = 320;

bool skinColour(int32_t y, int32_t cb, int32_t cr)
{
    // The test is three linear inequalities on cb and cr plus a luma band. Neutral chroma fails
    // it: with cb = cr = 128, the first test is 0 < -165, which is false.
    return 6272 - 49 * cr < 33 * cb - 4389 && 58 * cb - 7714 < 3542 - 22 * cr &&
           27 * cr - 4347 < 25 * cb - 2100 && y > 50 && y < 220;
}

uint8_t *maskRow(const EngineImage *mask, int32_t y)
{
    return mask->planes[0].pixels + size_t(y) * mask->planes[0].stride;
}

const uint8_t *planeRow(const EngineImage *image, int plane, int32_t y)
{
    return image->planes[plane].pixels + size_t(y) * image->planes[plane].stride;
}

// A dense grey plane of width x height bytes, zeroed, as an image record.
int allocateDenseMask(EngineAllocator *allocator, int32_t width, int32_t height, EngineImage *mask)
{
    *mask = EngineImage{};
    if (width <= 0 || height <= 0)
        return kResultBadArgument;
    // The rows are dense with the stride equal to the width, which the tests rely on when they
    // index pixels as y * width + x.
    auto *pixels = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(width) * height));
    if (!pixels)
        return kResultNoMemory;
    // The mask is zeroed here, so the classifiers only need to write the 1s.
    std::memset(pixels, 0, size_t(width) * height);
    mask->format = kFormatGrey8;
    mask->width = width;
    mask->height = height;
    mask->planes[0].stride = width;
    mask->planes[0].pixels = pixels;
    return kResultOk;
}

}  // namespace

int classifySkinPlanar(const EngineImage *image, const EngineRect *rect, EngineImage *mask)
{
    // The planar classifier takes four layouts; anything else is rejected before any pixel is
    // read.
    const PixelFormat f = image->format;
    if (f != kFormatYuv444Planar && f != kFormatYuv422Planar && f != kFormatYuv420SemiPlanar &&
        f != kFormatYuv420Planar)
        return kResultBadArgument;
    int32_t marked = 0;
    for (int32_t y = rect->y; y < rect->y + rect->height; ++y)
        for (int32_t x = rect->x; x < rect->x + rect->width; ++x) {
            int32_t cb = 0, cr = 0;
            if (f == kFormatYuv420SemiPlanar) {
                // In the semi-planar layout, one chroma row serves two luma rows, and each pixel
                // pair shares an interleaved cb, cr byte pair that starts at the even x.
                const uint8_t *pair = planeRow(image, 1, y >> 1) + (x & ~1);
                cb = pair[0], cr = pair[1];
            } else {
                // 4:4:4 reads chroma at full resolution, both 4:2:x formats halve x, and only
                // 4:2:0 planar also halves y.
                const int32_t cx = f == kFormatYuv444Planar ? x : x >> 1;
                const int32_t cy = f == kFormatYuv420Planar ? y >> 1 : y;
                cb = planeRow(image, 1, cy)[cx], cr = planeRow(image, 2, cy)[cx];
            }
            if (skinColour(planeRow(image, 0, y)[x], cb, cr)) {
                maskRow(mask, y)[x] = 1;
                ++marked;
            }
        }
    // A rectangle with no skin pixel gives kResultNothingToDo rather than an error, and
    // buildWarpAnchors still goes on to build anchors.
    return marked ? kResultOk : kResultNothingToDo;
}

int classifySkinPacked(const EngineImage *image, const EngineRect *rect, EngineImage *mask)
{
    // Both packed layouts store two pixels in four bytes; UYVY orders them U Y0 V Y1 and YUYV
    // orders them Y0 U Y1 V.
    const bool uyvy = image->format == kFormatYuv422Uyvy;
    if (!uyvy && image->format != kFormatYuv422Yuyv)
        return -8;
    int32_t marked = 0;
    for (int32_t y = rect->y; y < rect->y + rect->height; ++y)
        for (int32_t x = rect->x; x < rect->x + rect->width; ++x) {
            // Each pair of pixels shares one four-byte group, so pixel x reads group x >> 1, and x
            // & 1 picks its luma byte.
            const uint8_t *group = planeRow(image, 0, y) + 4 * (x >> 1);
            const int32_t luma = uyvy ? group[1 + 2 * (x & 1)] : group[2 * (x & 1)];
            const int32_t cb = uyvy ? group[0] : group[1], cr = uyvy ? group[2] : group[3];
            if (skinColour(luma, cb, cr)) {
                maskRow(mask, y)[x] = 1;
                ++marked;
            }
        }
    return marked ? kResultOk : kResultNothingToDo;
}

void selectFaceRegions(RegionList *list, int32_t maskWidth, int32_t maskHeight,
                       int32_t imageWidth, int32_t imageHeight, const FaceWork *faces,
                       int32_t count)
{
    // The list is circular with a sentinel head, so every walk stops when it comes back to head.
    MaskRegion *head = &list->head;
    for (MaskRegion *r = head->next; r != head; r = r->next)
        if (r->valid)
            r->kept = 0;
    // The scale factors from image to mask are in Q10, so halving the size gives 512; they are
    // computed unsigned so that the multiply by 1024 has more headroom.
    const int32_t fx = int32_t(uint32_t(maskWidth) * 1024 / uint32_t(imageWidth));
    const int32_t fy = int32_t(uint32_t(maskHeight) * 1024 / uint32_t(imageHeight));
    for (int32_t i = 0; i < count; ++i) {
        FaceWork scaled{};
        scaleFaceRecord(faces[i], &scaled, fx, fy);
        const EngineRect &e1 = scaled.eye1Box, &e2 = scaled.eye2Box;
        // The point tested against the regions is the midpoint of the two eye box centres, taken
        // in mask coordinates.
        const int32_t mx = (e1.x + e1.width / 2 + e2.x + e2.width / 2) / 2;
        const int32_t my = (e1.y + e1.height / 2 + e2.y + e2.height / 2) / 2;
        // A face whose scaled box lies outside the mask, or whose non-empty eye box lies outside
        // the mask or misses the box, keeps no region; empty eye boxes are not checked.
        bool placed = rectInsideImage(scaled.box, maskWidth, maskHeight) != 0;
        for (const EngineRect *eye : {&e1, &e2})
            if (eye->width != 0 && eye->height != 0)
                placed = placed && rectInsideImage(*eye, maskWidth, maskHeight) &&
                         rectsOverlap(*eye, scaled.box);
        for (MaskRegion *r = head->next; placed && r != head; r = r->next) {
            // A region that is already kept is skipped, so each region needs only one face, and
            // the midpoint must fall inside the region's bounding box.
            if (!r->valid || r->kept || mx < r->x0 || mx > r->x1 || my < r->y0 || my > r->y1)
                continue;
            const int32_t boxWidth = r->x1 - r->x0 + 1;
            int32_t hits = 0;
            // A 5 x 5 window around the midpoint, clipped to the region box, is read from the
            // region's own map, whose row length is the box width.
            for (int32_t y = std::max(my - 2, r->y0); y <= std::min(my + 2, r->y1); ++y)
                for (int32_t x = std::max(mx - 2, r->x0); x <= std::min(mx + 2, r->x1); ++x)
                    hits += r->map[size_t(y - r->y0) * boxWidth + (x - r->x0)] != 0;
            // At least two set pixels in the window keep the region, so a midpoint that only
            // touches the box, or a single stray pixel, is not enough.
            if (hits >= 2)
                r->kept = 1;
        }
    }
    // Regions that no face claimed become invalid here, so paintRegions draws only the kept ones.
    for (MaskRegion *r = head->next; r != head; r = r->next)
        if (r->valid)
            r->valid = r->kept;
}

namespace {

// Steps after the classification: opening, labelling, size filter, selection, painting.
int selectSkinRegions(InnerEngine *inner, const EngineImage *image, const FaceWork *faces,
                      int32_t count, EngineImage *mask)
{
    const int32_t w = mask->width, h = mask->height;
    // The scratch plane has the mask's size and receives the first pass; the second pass writes
    // back into the mask.
    auto *scratch = static_cast<uint8_t *>(allocatorAlloc(inner->allocator, uint32_t(w) * h));
    if (!scratch)
        return kResultNoMemory;
    std::memset(scratch, 0, size_t(w) * h);
    uint8_t *pixels = mask->planes[0].pixels;
    // These two square passes run through scratch with different value arguments; the second runs
    // only if the first succeeds, and scratch is freed either way.
    int result = dilateMaskSquare(inner->allocator, pixels, w, h, scratch, 1, 0, 254);
    if (result == kResultOk)
        result = dilateMaskSquare(inner->allocator, scratch, w, h, pixels, 1, 254, 0);
    allocatorFree(inner->allocator, scratch);
    if (result != kResultOk)
        return result;
    // The passes can leave values other than 0 and 1, so the mask is reduced back to 0 or 1 before
    // labelling.
    for (size_t k = 0; k < size_t(w) * h; ++k)
        pixels[k] = pixels[k] ? 1 : 0;

    RegionList regions;
    regionListInit(&regions);
    // The labeller covers the whole mask and looks for value 1.
    const RegionLabeller labeller{mask, 0, 0, w - 1, h - 1, 1, inner->allocator};
    result = labelConnectedRegions(&labeller, &regions);
    if (result == kResultOk) {
        // The mask is cleared once labelling has copied the regions out, so it ends up holding
        // only the regions that are painted back.
        std::memset(pixels, 0, size_t(w) * h);
        // The size limit scales with mask area from 75 pixels at 320 x 240; a 160 x 120 mask gives
        // 19200 * 75 / 76800 = 18.
        const uint32_t limit = uint32_t(uint64_t(w) * h * 75 / 76800);
        result = keepRegionsAboveSize(&regions, limit);
    }
    if (result == kResultOk) {
        // Faces are given in image coordinates, so the image size is passed so that
        // selectFaceRegions can scale them to the mask.
        selectFaceRegions(&regions, w, h, image->width, image->height, faces, count);
        // When no region survives, nothing is painted and the answer is kResultNothingToDo,
        // leaving the mask all zero.
        result = paintRegions(mask, &regions, 1) == 0 ? kResultNothingToDo : kResultOk;
    }
    // The region list is freed on every path once the labeller has run.
    freeRegionList(inner->allocator, &regions);
    return result;
}

}  // namespace

int buildFaceSkinMask(InnerEngine *inner, const EngineImage *image, const FaceWork *faces,
                      int32_t count, int32_t width, int32_t height, EngineImage *mask)
{
    if (!inner || !image || !mask)
        return kResultBadArgument;
    *mask = EngineImage{};
    if (width <= 0 || height <= 0)
        return kResultBadArgument;
    EngineImage colour{};
    int result = kResultOk;
    // A smaller target is resized down; otherwise the full image is cloned, and from
    // buildWarpAnchors the width never exceeds the image width.
    if (width < image->width) {
        result = imageAllocate(inner->allocator, &colour, width, height, image->format);
        if (result == kResultOk)
            result = imageResize(image, &colour);
    } else {
        result = imageClone(inner->allocator, image, &colour);
    }
    if (result == kResultOk)
        result = allocateDenseMask(inner->allocator, width, height, mask);
    if (result == kResultOk) {
        const EngineRect whole{0, 0, width, height};
        // The format of the working copy chooses the classifier, and formats without one give
        // kResultUnsupported, which the grey test expects.
        switch (colour.format) {
        case kFormatYuv444Planar:
        case kFormatYuv422Planar:
        case kFormatYuv420SemiPlanar:
        case kFormatYuv420Planar: result = classifySkinPlanar(&colour, &whole, mask); break;
        case kFormatYuv422Yuyv:
        case kFormatYuv422Uyvy: result = classifySkinPacked(&colour, &whole, mask); break;
        default: result = kResultUnsupported; break;
        }
    }
    // The working colour copy is released on every path; only the mask is needed for region
    // selection.
    imageRelease(inner->allocator, &colour);
    // A mask with no skin at all returns kResultNothingToDo here, without any region work.
    if (result == kResultOk)
        result = selectSkinRegions(inner, image, faces, count, mask);
    return result;
}

// ---- One face's anchor ----------------------------------------------------------------------

namespace {

VXL_POINT boxCentre(const EngineRect &r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

}  // namespace

int measureWarpExtents(InnerEngine *inner, const EngineImage *image, const FaceWork &face,
                       const EngineImage *mask, int32_t *left, int32_t *right)
{
    // An invalid mask or image gives kResultNothingToDo rather than an error; the mask's pixel
    // values themselves are never read by the extent arithmetic.
    if (!mask || !mask->format || mask->width <= 0 || mask->height <= 0 ||
        !mask->planes[0].pixels || !image || image->width <= 0 || image->height <= 0)
        return kResultNothingToDo;
    // The face goes to the mask's own size, so that the box and the eyes are measured where the
    // mask has them.
    const int32_t fx = int32_t(uint32_t(mask->width) * 1024 / uint32_t(image->width));
    const int32_t fy = int32_t(uint32_t(mask->height) * 1024 / uint32_t(image->height));
    FaceWork scaled{};
    scaleFaceRecord(face, &scaled, fx, fy);
    // A face whose scaled box would need clamping to fit the mask is not measured.
    if (rectNeedsClamp(scaled.box, mask->width, mask->height))
        return kResultNothingToDo;
    // Each non-empty eye box must lie inside the mask and overlap the face box; an empty eye box
    // is accepted.
    for (const EngineRect *eye : {&scaled.eye1Box, &scaled.eye2Box})
        if (eye->width != 0 && eye->height != 0 &&
            (!rectInsideImage(*eye, mask->width, mask->height) || !rectsOverlap(*eye, scaled.box)))
            return kResultNothingToDo;

    int32_t angle = 0, distance = 0, s = 0, c = 0;
    // The angle comes from the eye boxes and the roll as given, and its sine and cosine drive the
    // patch size and the eye rotation.
    rectCentreAngle(face.eye1Box, face.eye2Box, face.roll, &angle, &distance);
    turnSineCosine(angle, &s, &c);
    const EngineRect &box = scaled.box;
    const VXL_POINT centre = boxCentre(box);
    // The patch size is the bounding box of the face box turned by the angle, |c| w + |s| h by |s|
    // w + |c| h, brought back from Q16.
    const VXL_POINT size{roundQ16(std::abs(c) * box.width + std::abs(s) * box.height),
                         roundQ16(std::abs(s) * box.width + std::abs(c) * box.height)};
    uint8_t *patch = nullptr;
    const int sampled = sampleRotatedPatch(inner, mask, centre, size, angle, 1, &patch);
    if (sampled != kResultOk)
        return sampled;
    allocatorFree(inner->allocator, patch);

    VXL_POINT eyes[2];
    // Each eye centre is turned by the angle about the box centre into patch coordinates, whose
    // origin is the patch's top-left and whose centre is size / 2.
    const EngineRect *boxes[2] = {&scaled.eye1Box, &scaled.eye2Box};
    for (int k = 0; k < 2; ++k) {
        const VXL_POINT e = boxCentre(*boxes[k]);
        const int32_t dx = e.x - centre.x, dy = e.y - centre.y;
        eyes[k] = {size.x / 2 + roundQ16(c * dx - s * dy), size.y / 2 + roundQ16(s * dx + c * dy)};
    }
    const int32_t R0 = (eyes[0].x + eyes[1].x) / 2;
    const int64_t ex = eyes[0].x - eyes[1].x, ey = eyes[0].y - eyes[1].y;
    // Q is the eye distance in mask pixels after the rotation, and it is 0 when the eyes coincide,
    // which makes both extents 0.
    const int32_t Q = int32_t(isqrt64(uint64_t(ex * ex + ey * ey)));
    // The extents span (S + U) / 2, that is 1.85 eye distances, on each side of the eye midpoint;
    // R0 cancels out except for rounding.
    const int32_t S = 3 * Q / 2, U = 11 * Q / 5;
    // F maps mask pixels back to image pixels in Q10. For example, with Q = 45 at half size, S =
    // 67 and U = 99, so left = -83 * 2048 / 1024 = -166.
    const int32_t F = int32_t(uint32_t(image->width) * 1024 / uint32_t(mask->width));
    *left = roundQ10(((2 * R0 - S - U) / 2 - R0) * F);
    *right = roundQ10(((2 * R0 + S + U) / 2 - R0) * F);
    return kResultOk;
}

void warpAnchorQuad(const FaceWork &face, VXL_POINT quad[4])
{
    int32_t angle = 0, distance = 0;
    rectCentreAngle(face.eye1Box, face.eye2Box, face.roll, &angle, &distance);
    // The angle is reduced to a 5-degree table index, so the quad turns in 5-degree steps rather
    // than by the exact angle.
    const int32_t index = angleIndex5(angle);
    const int32_t s = sineTable5Fixed[index], c = cosineTable5Fixed[index];
    const VXL_POINT e1 = boxCentre(face.eye1Box), e2 = boxCentre(face.eye2Box);
    const int64_t dx = e2.x - e1.x, dy = e2.y - e1.y;
    // The integer square root gives the eye distance in image pixels, with its fraction dropped.
    const int32_t d = int32_t(isqrt64(uint64_t(dx * dx + dy * dy)));
    const EngineRect &b = face.box;
    const VXL_POINT centre = boxCentre(b);
    // D pads each side so that the width becomes about 4d: with d = 90 and a width of 200, D = 80
    // and the width is 360. G pads the height by (5d - h) / 3 on each side, and either pad is
    // negative when the box is already larger.
    const int32_t D = (4 * d - b.width) / 2, G = (5 * d - b.height) / 3;
    const int32_t left = b.x - D - centre.x, right = b.x + b.width - 1 + D - centre.x;
    const int32_t top = b.y - G - centre.y, bottom = b.y + b.height - 1 + G - centre.y;
    const VXL_POINT corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int k = 0; k < 4; ++k) {
        const int32_t u = corners[k].x, v = corners[k].y;
        // Each corner offset (u, v) is turned about the box centre, x by u c - v s and y by v c +
        // u s, so the corners stay in the order left top, right top, right bottom, left bottom.
        quad[k] = {centre.x + roundQ16(u * c - v * s), centre.y + roundQ16(v * c + u * s)};
    }
}

int buildWarpAnchor(InnerEngine *inner, const EngineImage *image, const FaceListEntry *entry,
                    const EngineImage *mask, WarpAnchor *anchor)
{
    if (!inner || !image || !entry || !anchor)
        return kResultBadArgument;
    if (const int usable = checkPartEntry(*entry, *image); usable != kResultOk)
        return usable;
    const FaceWork &face = entry->face;
    int32_t left = 0, right = 0;
    const int measured = measureWarpExtents(inner, image, face, mask, &left, &right);
    if (measured != kResultOk)
        return measured;
    anchor->leftExtent = left;
    anchor->rightExtent = right;
    anchor->boxWidth = face.box.width;
    anchor->boxHeight = face.box.height;
    anchor->centreX = face.box.x + face.box.width / 2;
    anchor->centreY = face.box.y + face.box.height / 2;
    warpAnchorQuad(face, anchor->quad);
    anchor->built = 1;
    return kResultOk;
}

// ---- The pass and the collision check -------------------------------------------------------

namespace {

// Strictly on the inner side of all four edges of the quad, taken in corner order.
bool insideQuad(const VXL_POINT quad[4], int32_t x, int32_t y)
{
    // With y growing downward and corners in header order, a point is inside when every edge cross
    // product is positive; a point on an edge gives 0 and counts as outside.
    for (int k = 0; k < 4; ++k) {
        const VXL_POINT &a = quad[k], &b = quad[(k + 1) % 4];
        // The products are taken in int64 so that large coordinate differences cannot overflow.
        const int64_t cross = int64_t(b.x - a.x) * (y - a.y) - int64_t(b.y - a.y) * (x - a.x);
        if (cross <= 0)
            return false;
    }
    return true;
}

bool insideBoxStrictly(const EngineRect &box, const VXL_POINT &p)
{
    // The border pixels of the box count as outside.
    return p.x > box.x && p.x < box.x + box.width - 1 && p.y > box.y && p.y < box.y + box.height - 1;
}

}  // namespace

int checkWarpAnchorOverlap(InnerEngine *inner, const FaceWork *face, const FaceWork *faces,
                           int32_t count, const VXL_POINT quad[4])
{
    EngineRect own{};
    warpAnchorSourceRect(inner, 0, 0, face, &own);
    // A face without a ready anchor reports a collision, so it never gains the warp bit.
    if (own.width == 0 && own.height == 0)
        return 1;
    const int64_t ownArea = int64_t(own.width) * own.height;
    for (int32_t i = 0; i < count; ++i) {
        const FaceWork *other = &faces[i];
        // The face is recognised by its address in the array, not by its id.
        if (other == face)
            continue;
        const EngineRect &b = other->box;
        const VXL_POINT corners[4] = {{b.x, b.y},
                                      {b.x + b.width - 1, b.y},
                                      {b.x + b.width - 1, b.y + b.height - 1},
                                      {b.x, b.y + b.height - 1}};
        // Any corner of the other face's box strictly inside this quad is a collision.
        for (const VXL_POINT &corner : corners)
            if (insideQuad(quad, corner.x, corner.y))
                return 1;
        // Any quad corner strictly inside the other face's box is also a collision.
        for (int k = 0; k < 4; ++k)
            if (insideBoxStrictly(b, quad[k]))
                return 1;
        // Of two faces whose anchor rectangles overlap, the smaller gives way.
        EngineRect theirs{};
        warpAnchorSourceRect(inner, 0, 0, other, &theirs);
        // Only another face whose anchor is still ready has a non-empty rectangle, so a face that
        // has already given way no longer makes later faces give way.
        if (theirs.width > 0 && theirs.height > 0 && rectsOverlap(theirs, own) &&
            ownArea < int64_t(theirs.width) * theirs.height)
            return 1;
    }
    return 0;
}

int buildWarpAnchors(InnerEngine *inner, EngineImage *image, FaceWork *faces, int32_t count)
{
    // A null face array is accepted only with a count of 0, and then the pass returns
    // kResultNothingToDo.
    if (!inner || !image || (!faces && count > 0) || image->width <= 0 || image->height <= 0)
        return kResultBadArgument;
    uint32_t w = 0, h = 0;
    // The longer side is capped at 320 and the other follows in proportion: 640 x 480 gives 320 x
    // 240, and 1920 x 1080 gives 320 x 180.
    if (image->width >= image->height) {
        w = std::min<uint32_t>(uint32_t(image->width), kMaxMaskSide);
        h = uint32_t(image->height) * w / uint32_t(image->width);
    } else {
        h = std::min<uint32_t>(uint32_t(image->height), kMaxMaskSide);
        w = uint32_t(image->width) * h / uint32_t(image->height);
    }
    evenSizeForFamily(image->format, &w, &h);

    EngineImage mask{};
    const int masked = buildFaceSkinMask(inner, image, faces, count, int32_t(w), int32_t(h), &mask);
    // A mask with no skin or no kept region is not fatal; the anchors are still built, and only
    // other codes end the pass.
    if (masked != kResultOk && masked != kResultNothingToDo) {
        allocatorFree(inner->allocator, mask.planes[0].pixels);
        return masked;
    }

    // The result starts as kResultNothingToDo, so with no faces the pass returns that code.
    int result = kResultNothingToDo;
    FaceListEntry entry;
    for (int32_t i = 0; i < count; ++i) {
        FaceShapeRecord *record = findShapeRecord(inner, faces[i].id);
        // Faces without a record, or with an anchor already ready, are skipped, so a second pass
        // over the same faces rebuilds nothing.
        if (!record || record->warpReady) {
            result = combinePartResult(result, kResultNothingToDo);
            continue;
        }
        makeScratchEntry(faces[i], &entry);
        // The record's current part is read first, so the fields that a failed build leaves
        // untouched keep their stored values.
        WarpAnchor anchor = readWarpAnchor(*record);
        const int r = buildWarpAnchor(inner, image, &entry, &mask, &anchor);
        // warpReady is set only on success and is written back in either case, so a failed face is
        // not ready.
        anchor.warpReady = r == kResultOk ? 1 : 0;
        writeWarpAnchor(record, anchor);
        result = combinePartResult(result, r);
    }
    // The collision checks run after every anchor is built, in array order, and clearing a face's
    // warpReady here changes what later faces see.
    for (int32_t i = 0; i < count; ++i) {
        FaceShapeRecord *record = findShapeRecord(inner, faces[i].id);
        if (!record || !record->warpReady)
            continue;
        const WarpAnchor anchor = readWarpAnchor(*record);
        // A face that passes gains the kFeatureFaceWarp bit; a face that fails loses warpReady but
        // keeps built.
        if (checkWarpAnchorOverlap(inner, &faces[i], faces, count, anchor.quad) == 0)
            record->preparedMask |= kFeatureFaceWarp;
        else
            record->warpReady = 0;
    }
    // The mask pixels are freed here on the success path as well as on the early error return
    // above.
    allocatorFree(inner->allocator, mask.planes[0].pixels);
    return result;
}
