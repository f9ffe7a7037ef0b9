// Face records: conversions, eye geometry and the two per-face buffers.
#include "facesdk/engine/face_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/classify/classifier.h"
#include "facesdk/detect/detector.h"
#include "facesdk/landmark/fitter.h"

namespace {

// The saved point groups, as byte ranges shared by both buffers.
struct PointGroup {
    // Byte offset into both the point buffer and the saved-points buffer; a point is 8 bytes, so
    // offset 96 is point 12.
    uint32_t offset;
    uint32_t bytes;
};
// Each group is offset / 8 onwards for bytes / 8 points: 96 / 8 = 12 with 96 / 8 = 12 points gives
// 12-23, 256 gives 32-43, and 496 with 48 bytes gives 62-67. The last group ends at byte 544.
constexpr PointGroup kSavedGroups[] = {{96, 96}, {256, 96}, {496, 48}};  // 12-23, 32-43, 62-67

// Returns 97 for a null array, for count 0 or less, or when no face has both buffers. Faces
// missing either buffer are skipped, not reported.
int copyPointGroups(VXL_FACE *faces, int32_t count, bool save)
{
    int result = kResultNothingToDo;
    if (!faces)
        return result;
    for (int32_t i = 0; i < count; ++i) {
        VXL_FACE &face = faces[i];
        if (!face.points || !face.savedPoints)
            continue;
        // The groups are byte ranges, so the point buffer is addressed as bytes, at the same
        // offsets as the saved buffer.
        auto *points = reinterpret_cast<uint8_t *>(face.points);
        for (const PointGroup &group : kSavedGroups) {
            if (save)
                std::memcpy(face.savedPoints + group.offset, points + group.offset, group.bytes);
            else
                std::memcpy(points + group.offset, face.savedPoints + group.offset, group.bytes);
        }
        // A single copied face is enough for 0, even if later faces are skipped.
        result = kResultOk;
    }
    return result;
}

}  // namespace

// ---- Conversions and geometry ---------------------------------------------------------------

void toFaceWork(const VXL_FACE &face, FaceWork *out, int32_t imageWidth, int32_t imageHeight)
{
    // Zeroing first leaves turnClass, mouthBox and the extra values at 0. It also keeps the eye
    // boxes at 0 when eyeBoxesFromEyes returns early for coinciding eyes.
    std::memset(out, 0, sizeof *out);
    out->size = sizeof(FaceWork);
    out->id = face.id;
    out->roll = face.roll;
    out->box = {face.x, face.y, face.width, face.height};
    out->points = face.points;
    out->pointCount = face.pointCount;
    // The class slot and fitted flag are read only while they lie in the buffer. For 250 points
    // the flag is slot 251's x, the buffer's last four bytes (2008-2011).
    if (pointCountFitsBuffer(face)) {
        out->extraValue1 = face.points[face.pointCount].x;
        out->extraValue2 = face.points[face.pointCount].y;
        out->fitState = face.points[face.pointCount + 1].x;
    }
    eyeBoxesFromEyes({face.eye1X, face.eye1Y}, {face.eye2X, face.eye2Y}, imageWidth, imageHeight,
                     &out->eye1Box, &out->eye2Box);
}

namespace {

// The fields the classifier's and the fitter's face records share: a zeroed, size-tagged record
// with the box and the eyes scaled by f (Q10) and the face's id.
template <class Record>
void fillScaledFaceRecord(const VXL_FACE &face, Record *out, int32_t f)
{
    std::memset(out, 0, sizeof *out);
    out->size = sizeof(Record);
    out->x = scaleQ10(face.x, f);
    out->y = scaleQ10(face.y, f);
    out->width = scaleQ10(face.width, f);
    out->height = scaleQ10(face.height, f);
    out->eye1X = scaleQ10(face.eye1X, f);
    out->eye1Y = scaleQ10(face.eye1Y, f);
    out->eye2X = scaleQ10(face.eye2X, f);
    out->eye2Y = scaleQ10(face.eye2Y, f);
    out->id = face.id;
}

} // namespace

// Only roll is added to the shared fields; the classifier record gets no lower-face point.
void toClassifierFace(const VXL_FACE &face, ClassifierFace *out, int32_t f)
{
    fillScaledFaceRecord(face, out, f);
    out->roll = face.roll;
}

void toLandmarkFace(const VXL_FACE &face, LandmarkFace *out, int32_t f)
{
    fillScaledFaceRecord(face, out, f);
    out->mouthX = scaleQ10(face.lowerX, f);
    out->mouthY = scaleQ10(face.lowerY, f);
    out->hintA = face.score;
}

// Id and regionValue stay 0 from the memset.
void detectedFaceToFace(const DetectedFacePublic &detected, VXL_FACE *out, int32_t f)
{
    std::memset(out, 0, sizeof *out);
    out->x = scaleQ10(detected.box[0], f);
    out->y = scaleQ10(detected.box[1], f);
    out->width = scaleQ10(detected.box[2], f);
    out->height = scaleQ10(detected.box[3], f);
    out->roll = detected.roll;
    out->score = detected.view;            // the detector's value at offset 108
    out->detectorValue = detected.faceScore;  // its value at offset 36
    // Centres of the part boxes {x, y, w, h}, halves truncated toward zero.
    const auto centre = [f](const int32_t box[4]) {
        // The half side is added before scaling: a box at x 10 with width 7 gives 10 + 3 = 13,
        // then scaleQ10(13, f).
        return VXL_POINT{scaleQ10(box[0] + box[2] / 2, f), scaleQ10(box[1] + box[3] / 2, f)};
    };
    const VXL_POINT eye1 = centre(detected.firstEyeBox), eye2 = centre(detected.secondEyeBox);
    const VXL_POINT lower = centre(detected.lowerFaceBox);
    out->eye1X = eye1.x;
    out->eye1Y = eye1.y;
    out->eye2X = eye2.x;
    out->eye2Y = eye2.y;
    out->lowerX = lower.x;
    out->lowerY = lower.y;
}

// Out is not cleared, so its extraValue1 keeps whatever it held. The x values and widths take fx;
// the y values and heights take fy.
void scaleFaceRecord(const FaceWork &record, FaceWork *out, int32_t fx, int32_t fy)
{
    out->size = sizeof(FaceWork);
    out->id = record.id;
    out->roll = record.roll;
    out->turnClass = record.turnClass;
    out->points = record.points;
    out->pointCount = record.pointCount;
    out->extraValue2 = record.extraValue2;
    out->fitState = record.fitState;
    out->box = {scaleQ10(record.box.x, fx), scaleQ10(record.box.y, fy),
                scaleQ10(record.box.width, fx), scaleQ10(record.box.height, fy)};
    // Both eye boxes and the mouth box scale as six (x, y) pairs.
    for (auto member : {&FaceWork::eye1Box, &FaceWork::eye2Box, &FaceWork::mouthBox}) {
        const EngineRect &from = record.*member;
        out->*member = {scaleQ10(from.x, fx), scaleQ10(from.y, fy), scaleQ10(from.width, fx),
                        scaleQ10(from.height, fy)};
    }
}

void eyeBoxesFromEyes(VXL_POINT eye1, VXL_POINT eye2, int32_t width, int32_t height,
                      EngineRect *box1, EngineRect *box2)
{
    // 64-bit differences keep the squared sum from overflowing for far-apart points.
    const int64_t dx = int64_t(eye1.x) - eye2.x, dy = int64_t(eye1.y) - eye2.y;
    const int64_t d = int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
    // Coinciding eyes leave both boxes as the caller had them.
    if (d == 0)
        return;
    // Each limit is twice an eye's distance to an image border, so a square of this side centred
    // on the eye stays inside. For example, eyes 100 apart with eye1.x 20 give min(50, 40) = 40.
    int64_t side = d / 2;
    for (int64_t limit : {2 * int64_t(eye1.x), 2 * int64_t(eye1.y), 2 * int64_t(eye2.x),
                          2 * int64_t(eye2.y), 2 * (int64_t(width) - eye1.x),
                          2 * (int64_t(height) - eye1.y), 2 * (int64_t(width) - eye2.x),
                          2 * (int64_t(height) - eye2.y)})
        side = std::min(side, limit);
    // Only a negative coordinate, or one beyond width or height, makes a limit negative.
    if (side < 0) {
        // An eye outside the image: no meaningful box.
        *box1 = {0, 0, 0, 0};
        *box2 = {0, 0, 0, 0};
        return;
    }
    // The box starts m = s / 2 before the eye. With s = 50 the box runs from x - 25 for 50 pixels.
    const int32_t s = int32_t(side), m = s >> 1;
    *box1 = {eye1.x - m, eye1.y - m, s, s};
    *box2 = {eye2.x - m, eye2.y - m, s, s};
}

void lowerFacePointFromEyes(const EngineRect &face, const EngineRect &eye1, const EngineRect &eye2,
                            int32_t angle, VXL_POINT *point, VXL_POINT *size)
{
    // Nothing is written here, so point and size keep the caller's values.
    for (const EngineRect *box : {&face, &eye1, &eye2})
        if (box->width == 0 || box->height == 0)
            return;
    // A centre offset of (w - 1) / 2: width 20 puts the centre 9 pixels in.
    const int32_t c1x = eye1.x + (eye1.width - 1) / 2, c1y = eye1.y + (eye1.height - 1) / 2;
    const int32_t c2x = eye2.x + (eye2.width - 1) / 2, c2y = eye2.y + (eye2.height - 1) / 2;
    const int32_t dx = c2x - c1x, dy = c2y - c1y;
    const int32_t d = int32_t(isqrt64(uint64_t(int64_t(dx) * dx + int64_t(dy) * dy)));
    // The perpendicular offset from the eye line: 1142/1024 of each component.
    const auto offset = [](int32_t v) { return roundQ10(std::abs(v) * 1142); };
    VXL_POINT p{0, 0};
    // The roll's quadrant picks the signs and which midpoint halves round up. An angle outside
    // -180..180 takes none of the branches, and the point is written as {0, 0}.
    if (angle >= 0 && angle < 90)
        p = {(c1x + c2x + 1) / 2 - offset(dy), (c1y + c2y) / 2 + offset(dx)};
    else if (angle >= 90 && angle <= 180)
        p = {(c1x + c2x + 1) / 2 - offset(dy), (c1y + c2y + 1) / 2 - offset(dx)};
    else if (angle >= -90 && angle <= -1)
        p = {(c1x + c2x) / 2 + offset(dy), (c1y + c2y) / 2 + offset(dx)};
    else if (angle >= -180 && angle <= -91)
        p = {(c1x + c2x) / 2 + offset(dy), (c1y + c2y + 1) / 2 - offset(dx)};
    *point = p;
    *size = {d * 11 / 10, d * 70 / 100};
}

int eyesInsideImage(VXL_POINT eye1, VXL_POINT eye2, int32_t width, int32_t height)
{
    // Coinciding eyes count as unusable, even inside the image.
    if (eye1.x == eye2.x && eye1.y == eye2.y)
        return 0;
    for (const VXL_POINT &eye : {eye1, eye2})
        if (eye.x < 0 || eye.x > width - 1 || eye.y < 0 || eye.y > height - 1)
            return 0;
    return 1;
}

int bothEyeBoxesPresent(const FaceWork &face)
{
    return face.eye1Box.width != 0 && face.eye1Box.height != 0 && face.eye2Box.width != 0 &&
                   face.eye2Box.height != 0
               ? 1
               : 0;
}

int bothEyeBoxesWide(const FaceWork &face)
{
    return face.eye1Box.width != 0 && face.eye2Box.width != 0 ? 1 : 0;
}

void turnFaceHalfRound(VXL_FACE &face)
{
    // Twice the eye midpoint, in 64 bits. Each point p is reflected as 2m - p.
    const int64_t twiceX = int64_t(face.eye1X) + face.eye2X, twiceY = int64_t(face.eye1Y) + face.eye2Y;
    std::swap(face.eye1X, face.eye2X);
    std::swap(face.eye1Y, face.eye2Y);
    // A lower-face point of {0, 0} is treated as absent and stays {0, 0}.
    if (face.lowerX != 0 || face.lowerY != 0) {
        face.lowerX = int32_t(twiceX - face.lowerX);
        face.lowerY = int32_t(twiceY - face.lowerY);
    }
    // The reflected right edge becomes the new left edge. With twiceX 400, a box at x 150 of width
    // 100 maps to 400 - 150 - 100 = 150.
    face.x = int32_t(twiceX - face.x - face.width);
    face.y = int32_t(twiceY - face.y - face.height);
    // Keeps the range -179..180: 180 becomes 0, 0 becomes 180, and -179 becomes 1.
    face.roll = face.roll > 0 ? face.roll - 180 : face.roll + 180;
}

VXL_POINT fittedEyeCentre(const VXL_POINT *points, int first)
{
    double x = 0, y = 0;
    // Each coordinate is divided by 6 before summing, in double. lround then rounds halves away
    // from zero.
    for (int k = first; k < first + 6; ++k) {
        x += points[k].x / 6.0;
        y += points[k].y / 6.0;
    }
    return {int32_t(std::lround(x)), int32_t(std::lround(y))};
}

// ---- Buffers --------------------------------------------------------------------------------

int ensureFaceBuffers(EngineAllocator *allocator, VXL_FACE *face)
{
    if (!face)
        return kResultBadArgument;
    // Only a missing buffer is allocated; an existing point buffer keeps its pointCount and
    // contents.
    if (!face->points) {
        auto *points = static_cast<VXL_POINT *>(allocatorAlloc(allocator, kPointBufferBytes));
        if (!points)
            return kResultNoMemory;
        // Zeroing sets the class slot and the fitted flag to 0, the state before a fit.
        std::memset(points, 0, kPointBufferBytes);
        face->points = points;
        face->pointCount = kFacePointSlots;
    }
    if (!face->savedPoints) {
        auto *saved = static_cast<uint8_t *>(allocatorAlloc(allocator, kSavedPointsBytes));
        // A point buffer made by this call stays on the face when this allocation fails;
        // freeFaceBuffers releases it.
        if (!saved)
            return kResultNoMemory;
        std::memset(saved, 0, kSavedPointsBytes);
        face->savedPoints = saved;
    }
    return kResultOk;
}

void freeFaceBuffers(EngineAllocator *allocator, VXL_FACE *face)
{
    if (!face)
        return;
    if (face->points)
        allocatorFree(allocator, face->points);
    if (face->savedPoints)
        allocatorFree(allocator, face->savedPoints);
    // Nulling lets a later ensureFaceBuffers allocate anew and makes a second freeFaceBuffers free
    // nothing.
    face->points = nullptr;
    face->savedPoints = nullptr;
    face->pointCount = 0;
}

int savePointGroups(VXL_FACE *faces, int32_t count) { return copyPointGroups(faces, count, true); }

int restorePointGroups(VXL_FACE *faces, int32_t count) { return copyPointGroups(faces, count, false); }
