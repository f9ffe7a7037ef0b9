// Face detection: the detector's request records filled from the working copy, the bordered
// pass on the halved copy, the found faces converted, re-examined and sorted by area.
//
// Divisions: mapping helpers; the detector's records; the bordered pass; the faces; the
// operation.
#include "facesdk/engine/face_detection.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/detect/detector.h"
#include "facesdk/detect/detector_object.h"
#include "facesdk/detect/faces.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_libraries.h"
#include "facesdk/engine/image.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/shape_prepare.h"

const int16_t kDetectionRollAngles[13] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                          kRollListEnd};

// ---- Mapping helpers ------------------------------------------------------------------------

uint32_t detectorFormatIndex(PixelFormat format)
{
    static const struct {
        PixelFormat format;
        uint32_t index;
    } kIndexes[] = {
        {kFormatGrey8, 1},           {kFormatYuv422Yuyv, 2},
        {kFormatYuv422Uyvy, 4},      {kFormatRgba32, 5},
        {kFormatRgb24, 6},           {kFormatYuv422Planar, 8},
        {kFormatYuv420Planar, 9},    {kFormatYuv420SemiPlanar, 15},
        {kFormatYuv420SemiPlanarCrFirst, 17},
    };
    for (const auto &entry : kIndexes)
        if (entry.format == format)
            return entry.index;
    return 0;
}

int32_t sideFactorQ10(int32_t to, int32_t from)
{
    return int32_t((int64_t(to) << 10) / from);
}

int mapDetectorResult(int result)
{
    switch (result) {
    case kResultOk:
    case kResultCancelled:
    case kResultNoMemory:
    case kResultBadArgument:
    case kResultNotFound:
    case kResultUnsupported:
        return result;
    default:
        return kResultFailed;
    }
}

// ---- The detector's records -----------------------------------------------------------------

namespace {

// The detector's view of the working copy. The plane pointer array lives with the record, as
// long as the detector reads the image.
struct DetectionImage {
    DetectorImage record;
    void *planePointers[3];
};

void fillDetectorImage(const EngineImage &copy, int32_t rollHint, DetectionImage *out)
{
    std::memset(out, 0, sizeof *out);
    DetectorImage &record = out->record;
    record.size = sizeof(DetectorImage);
    record.width = copy.width;
    record.height = copy.height;
    record.stride = copy.planes[0].stride;
    record.format = detectorFormatIndex(copy.format);
    record.rollHint = rollHint;
    const int planes = std::min(formatPlaneCount(copy.format), 3);
    for (int p = 0; p < planes; ++p) {
        record.planes[p].stride = copy.planes[p].stride;
        record.planes[p].pixels = copy.planes[p].pixels;
        out->planePointers[p] = copy.planes[p].pixels;
    }
    record.pixels = planes == 1 ? static_cast<void *>(copy.planes[0].pixels)
                                : static_cast<void *>(out->planePointers);
}

void fillDetectorConfig(DetectorConfig *config)
{
    std::memset(config, 0, sizeof *config);
    config->size = sizeof(DetectorConfig);
    config->flags = kDetectionConfigFlags;
    config->searchWidthPercent = kDetectionSearchPercent;
    config->searchHeightPercent = kDetectionSearchPercent;
    config->rollAngles = kDetectionRollAngles;
}

// A detector from the face library's entry: 0, or the entry's failure mapped (a detector made
// although the entry answered otherwise is destroyed).
int createDetector(EngineAllocator *allocator, const DetectorConfig &config, FaceDetector **detector)
{
    *detector = nullptr;
    const int result = faceLibraryEntries().createDetector(allocator, &config, detector);
    if (result == kResultOk && *detector)
        return kResultOk;
    if (*detector)
        (*detector)->methods->destroy(*detector);
    *detector = nullptr;
    return result == kResultOk ? kResultFailed : mapDetectorResult(result);
}

EngineRect rectOf(const int32_t box[4])
{
    return EngineRect{box[0], box[1], box[2], box[3]};
}

// The engine's face from the detector's k-th face: converted at factor f (1/1024), its region
// value asked for, a missing lower-face point completed from the eyes at working scale.
void convertDetectedFace(FaceDetector *detector, const DetectorImage &image,
                         const DetectedFacePublic &detected, int32_t k, int32_t f, VXL_FACE *out)
{
    DetectorRegionRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = sizeof request;
    request.image = &image;
    request.rect = detected.box;
    request.roll = detected.roll;
    int32_t regionValue = 0;
    detector->methods->detectInRegion(detector, &request, &regionValue);  // its answer is not used

    detectedFaceToFace(detected, out, f);
    out->id = k + 1;
    out->regionValue = regionValue;
    if (detected.lowerFaceBox[2] == 0 && detected.lowerFaceBox[3] == 0) {
        VXL_POINT lower{0, 0}, size{0, 0};
        lowerFacePointFromEyes(rectOf(detected.box), rectOf(detected.firstEyeBox),
                               rectOf(detected.secondEyeBox), detected.roll, &lower, &size);
        out->lowerX = scaleQ10(lower.x, f);
        out->lowerY = scaleQ10(lower.y, f);
    }
}

// The faces the detector reports.
int32_t countFaces(FaceDetector *detector)
{
    int32_t found = 0;
    for (DetectedFace *face = detector->methods->nextFace(detector, nullptr); face;
         face = detector->methods->nextFace(detector, face))
        ++found;
    return found;
}

}  // namespace

// ---- The bordered pass ----------------------------------------------------------------------

namespace {

// The source element of bordered position i (from -border to cells + border - 1) of a row or
// column of `cells` elements: the plane mirrored across its edges, the edge element repeated.
int32_t mirroredIndex(int32_t i, int32_t cells)
{
    if (i < 0)
        i = -i - 1;
    if (i >= cells)
        i = 2 * cells - i - 1;
    return std::min(std::max(i, 0), cells - 1);
}

// Copies a plane of `rows` rows of `cells` elements of `size` bytes into the middle of one with
// `border` elements more on every side, mirroring it across its edges into the border.
void copyMirrored(const EnginePlane &from, const EnginePlane &to, int32_t cells, int32_t rows,
                  int32_t size, int32_t border)
{
    for (int32_t y = -border; y < rows + border; ++y) {
        const uint8_t *in = from.pixels + ptrdiff_t(mirroredIndex(y, rows)) * from.stride;
        uint8_t *out = to.pixels + ptrdiff_t(y + border) * to.stride;
        for (int32_t x = -border; x < 0; ++x, out += size)
            std::memcpy(out, in + ptrdiff_t(mirroredIndex(x, cells)) * size, size_t(size));
        std::memcpy(out, in, size_t(cells) * size_t(size));
        out += ptrdiff_t(cells) * size;
        for (int32_t x = cells; x < cells + border; ++x, out += size)
            std::memcpy(out, in + ptrdiff_t(mirroredIndex(x, cells)) * size, size_t(size));
    }
}

// The bordered copy: the working copy halved by area, with a border of *pad pixels (even) on
// every side that mirrors it. The working copy is grey, packed RGB or semi-planar 4:2:0; 0, -3,
// or -6 for any other format.
int makeBorderedCopy(EngineAllocator *allocator, const EngineImage &copy, EngineImage *out,
                     int32_t *pad)
{
    const bool semiPlanar = formatFamily(copy.format) == kFamilyYuv420 &&
                            formatPlaneCount(copy.format) == 2;
    if (!semiPlanar && (formatPlaneCount(copy.format) != 1 || yuvAddressing(copy.format)))
        return kResultUnsupported;
    EngineImage half;
    const uint32_t halfSide = uint32_t(std::max(copy.width, copy.height) / kBorderedShrink);
    int result = makeWorkingCopy(allocator, &copy, halfSide, &half, true);
    if (result != kResultOk)
        return result;
    const int32_t border = productQ10HalfUp(std::min(half.width, half.height), kBorderedPadQ10) & ~1;
    result = imageAllocate(allocator, out, half.width + 2 * border, half.height + 2 * border,
                           copy.format);
    if (result == kResultOk) {
        copyMirrored(half.planes[0], out->planes[0], half.width, half.height,
                     semiPlanar ? 1 : bytesPerPixel(copy.format), border);
        if (semiPlanar)  // chroma pairs on the half grid
            copyMirrored(half.planes[1], out->planes[1], half.width / 2, half.height / 2, 2,
                         border / 2);
        *pad = border;
    }
    imageRelease(allocator, &half);
    return result;
}

// Where the bordered copy's coordinates lie in the working copy's: out of the border, scaled
// from the halved copy's side to the working copy's (v is in 1 << fraction units).
struct BorderedMapping {
    int32_t pad;             // pixels of the border
    int32_t halfWidth, halfHeight;
    int32_t width, height;   // the working copy's

    int32_t x(int64_t v, int fraction = 0) const
    {
        return int32_t(((v - (int64_t(pad) << fraction)) * width) / halfWidth);
    }
    int32_t y(int64_t v, int fraction = 0) const
    {
        return int32_t(((v - (int64_t(pad) << fraction)) * height) / halfHeight);
    }
};

// A box {x, y, width, height} of the bordered copy in the working copy's coordinates, cut to
// it; false (the box left alone) when its centre lies off the working copy.
bool boxOntoCopy(const BorderedMapping &m, int32_t box[4])
{
    const int32_t left = m.x(box[0]), top = m.y(box[1]);
    const int32_t right = m.x(int64_t(box[0]) + box[2]), bottom = m.y(int64_t(box[1]) + box[3]);
    const int32_t midX = left + (right - left) / 2, midY = top + (bottom - top) / 2;
    if (midX < 0 || midY < 0 || midX >= m.width || midY >= m.height)
        return false;
    const int32_t x0 = std::max(left, 0), y0 = std::max(top, 0);
    box[0] = x0;
    box[1] = y0;
    box[2] = std::min(right, m.width) - x0;
    box[3] = std::min(bottom, m.height) - y0;
    return true;
}

// A face of the bordered copy moved onto the working copy: its box and eyes, an eye whose centre
// lies off the copy cleared. False when the face's centre lies off the copy.
bool faceOntoCopy(const BorderedMapping &m, DetectedFacePublic *face)
{
    if (!boxOntoCopy(m, face->box))
        return false;
    for (int32_t *eye : {face->firstEyeBox, face->secondEyeBox})
        if (eye[2] > 0 && !boxOntoCopy(m, eye))
            std::memset(eye, 0, 4 * sizeof(int32_t));
    for (int e = 0; e < 2; ++e) {
        face->eyeCentres[2 * e] = m.x(face->eyeCentres[2 * e], 10);
        face->eyeCentres[2 * e + 1] = m.y(face->eyeCentres[2 * e + 1], 10);
    }
    return true;
}

// True when the box overlaps (or touches) one of `kept`.
bool overlapsKept(const DetectedFacePublic *kept, int32_t keptCount, const int32_t box[4])
{
    const EngineRect rect = rectOf(box);
    for (int32_t k = 0; k < keptCount; ++k)
        if (rectsOverlap(rect, rectOf(kept[k].box)))
            return true;
    return false;
}

// The faces the bordered detector found whose centre lies on the working copy and that overlap
// no face kept before them, moved onto the copy: into *faces (allocator memory, null when none)
// and *count. 0 or -3.
int keepNewFaces(EngineAllocator *allocator, FaceDetector *bordered, const BorderedMapping &mapping,
                 DetectedFacePublic **faces, int32_t *count)
{
    const int32_t found = countFaces(bordered);
    if (found == 0)
        return kResultOk;
    auto *kept = static_cast<DetectedFacePublic *>(allocatorAllocRecords(allocator, found, sizeof(DetectedFacePublic)));
    if (!kept)
        return kResultNoMemory;
    int32_t k = 0;
    for (DetectedFace *face = bordered->methods->nextFace(bordered, nullptr); face && k < found;
         face = bordered->methods->nextFace(bordered, face)) {
        DetectedFacePublic moved = face->report;
        if (faceOntoCopy(mapping, &moved) && !overlapsKept(kept, k, moved.box))
            kept[k++] = moved;
    }
    if (k == 0) {
        allocatorFree(allocator, kept);
        kept = nullptr;
    }
    *faces = kept;
    *count = k;
    return kResultOk;
}

// The bordered pass over the working copy: its faces in the copy's coordinates, into *faces
// (allocator memory, null when none) and *count. 0, -3, or the bordered detector's failure; a
// copy too small to halve is not searched.
int detectBordered(EngineAllocator *allocator, const EngineImage &copy, int32_t rollHint,
                   DetectedFacePublic **faces, int32_t *count)
{
    *faces = nullptr;
    *count = 0;
    if (std::min(copy.width, copy.height) / kBorderedShrink < kBorderedMinSide)
        return kResultOk;
    EngineImage bordered;
    BorderedMapping mapping{0, 0, 0, copy.width, copy.height};
    int result = makeBorderedCopy(allocator, copy, &bordered, &mapping.pad);
    if (result == kResultUnsupported)
        return kResultOk;
    if (result != kResultOk)
        return result;
    mapping.halfWidth = bordered.width - 2 * mapping.pad;
    mapping.halfHeight = bordered.height - 2 * mapping.pad;

    DetectorConfig config;
    fillDetectorConfig(&config);
    // The first pass's windows reach the working copy's shorter side; this pass asks only the
    // larger ones.
    config.minFaceSize = uint32_t(productQ10HalfUp(std::min(mapping.halfWidth, mapping.halfHeight),
                                                   kBorderedMinFaceQ10));
    FaceDetector *detector = nullptr;
    result = createDetector(allocator, config, &detector);
    if (result == kResultOk) {
        DetectionImage image;
        fillDetectorImage(bordered, rollHint, &image);
        result = detector->methods->detect(detector, &image.record, nullptr, nullptr);
        if (result == kResultOk)
            result = keepNewFaces(allocator, detector, mapping, faces, count);
        else if (result == kResultNotFound)
            result = kResultOk;
        detector->methods->destroy(detector);
    }
    imageRelease(allocator, &bordered);
    return result;
}

// ---- A part of a face read as one -----------------------------------------------------------

namespace {

constexpr int32_t kQuarterTurn = 90;

// A face filling the picture leaves the first pass's windows no room around it; what they find
// on it is at most a part of it read as a face the wrong way round, most often its eyes and
// nostrils taken for the eyes and mouth of a face turned half or a quarter round. True when the
// first pass found just that: one face, a quarter turn or more from the picture's way up and no
// larger than kPartOfAFaceQ10 of the copy's shorter side.
bool onlyAPartOfAFace(FaceDetector *detector, const EngineImage &copy, int32_t rollHint, int32_t found)
{
    if (found != 1)
        return false;
    const DetectedFacePublic &face = detector->methods->nextFace(detector, nullptr)->report;
    return rollDistance(face.roll, rollHint) >= kQuarterTurn &&
           face.box[2] <= productQ10HalfUp(std::min(copy.width, copy.height), kPartOfAFaceQ10);
}

// True when one of the bordered pass's faces holds the centre of the first pass's face and is
// turned a quarter turn or more from it: the face that part was read on.
bool heldByABorderedFace(FaceDetector *detector, const DetectedFacePublic *bordered, int32_t count)
{
    const DetectedFacePublic &part = detector->methods->nextFace(detector, nullptr)->report;
    const int32_t x = part.box[0] + part.box[2] / 2, y = part.box[1] + part.box[3] / 2;
    for (int32_t b = 0; b < count; ++b) {
        const int32_t *held = bordered[b].box;
        if (x >= held[0] && x < held[0] + held[2] && y >= held[1] && y < held[1] + held[3] &&
            rollDistance(bordered[b].roll, part.roll) >= kQuarterTurn)
            return true;
    }
    return false;
}

}  // namespace

// ---- The faces ------------------------------------------------------------------------------

// Inserts the record into the sorted records [0, k): before the first one of strictly smaller
// area, so faces of equal area keep the detector's order.
void insertByArea(VXL_FACE *faces, int32_t k, const VXL_FACE &face)
{
    const int64_t area = int64_t(face.width) * face.height;
    int32_t at = 0;
    while (at < k && int64_t(faces[at].width) * faces[at].height >= area)
        ++at;
    std::memmove(&faces[at + 1], &faces[at], size_t(k - at) * sizeof(VXL_FACE));
    faces[at] = face;
}

// The engine's records of the detector's first `found` faces and then the bordered pass's,
// numbered in that order and sorted by area, at factor f (1/1024) from the working copy: into
// *faces (allocator memory, left alone when there is none) and *count. 0 or -3.
int convertFaces(EngineAllocator *allocator, FaceDetector *detector, const DetectorImage &image,
                 int32_t found, const DetectedFacePublic *bordered, int32_t borderedCount,
                 int32_t f, VXL_FACE **faces, int32_t *count)
{
    const int64_t total = int64_t(found) + borderedCount;
    if (total == 0)
        return kResultOk;
    auto *out = static_cast<VXL_FACE *>(allocatorAllocRecords(allocator, total, sizeof(VXL_FACE)));
    if (!out)
        return kResultNoMemory;
    std::memset(out, 0, size_t(total) * sizeof(VXL_FACE));
    // The same walk again; the detector hands its faces out in the same order.
    int32_t k = 0;
    for (DetectedFace *face = found > 0 ? detector->methods->nextFace(detector, nullptr) : nullptr;
         face && k < found; face = detector->methods->nextFace(detector, face), ++k) {
        VXL_FACE converted;
        convertDetectedFace(detector, image, face->report, k, f, &converted);
        insertByArea(out, k, converted);
    }
    for (int32_t b = 0; b < borderedCount; ++b, ++k) {
        VXL_FACE converted;
        convertDetectedFace(detector, image, bordered[b], k, f, &converted);
        insertByArea(out, k, converted);
    }
    if (k == 0) {
        allocatorFree(allocator, out);
        return kResultOk;
    }
    *faces = out;
    *count = k;
    return kResultOk;
}

}  // namespace

// ---- The operation --------------------------------------------------------------------------

int engineDetectFaces(BeautyEngine *engine, const EngineImage *image, VXL_FACE **faces,
                      int32_t *count)
{
    if (!engine || !imageValid(image) || !faces || !count ||
        uint32_t(image->width) < kMinimumImageSide || uint32_t(image->height) < kMinimumImageSide)
        return kResultBadArgument;
    engine->operationsUsed |= kUsedDetect;
    EngineAllocator *allocator = engine->allocator;

    EngineImage copy;
    // By area: the nearest sampler keeps one pixel in six of a photograph and faces of 20 pixels
    // came out different at every shift of its grid (found or missed by luck). A YCbCr picture
    // goes to the detector in one layout whatever its own, so that every run format of the same
    // picture hands it the same luma and finds the same faces.
    const int copied = yuvAddressing(image->format)
                           ? shrinkToSemiPlanar(allocator, image, kDetectionMaxSide, &copy)
                           : makeWorkingCopy(allocator, image, kDetectionMaxSide, &copy, true);
    if (copied != kResultOk)
        return copied;

    // The detector of the last request, whose still pass starts afresh and keeps the working
    // images of a picture of the same size; a new one at the first request and after a failed one.
    FaceDetector *detector = engine->detector;
    engine->detector = nullptr;
    int result = kResultOk;
    if (!detector) {
        DetectorConfig config;
        fillDetectorConfig(&config);
        result = createDetector(allocator, config, &detector);
        if (result != kResultOk) {
            imageRelease(allocator, &copy);
            return result;
        }
    }

    DetectionImage detectionImage;
    fillDetectorImage(copy, engine->rollHint, &detectionImage);
    result = detector->methods->detect(detector, &detectionImage.record, nullptr, nullptr);
    int32_t firstFound = result == kResultOk ? countFaces(detector) : 0;

    // The bordered pass runs only after a first pass that found no face, or only a part of a
    // face filling the picture (onlyAPartOfAFace): a face filling the picture overlaps whatever
    // box the first pass found on it or beside it, and the pass costs a second detection. It
    // makes "no face" an answer with faces when it finds some; a bordered face holding the part
    // takes its place, and without one the part stays alone.
    DetectedFacePublic *bordered = nullptr;
    int32_t borderedCount = 0;
    const bool part = result == kResultOk && onlyAPartOfAFace(detector, copy, engine->rollHint, firstFound);
    if ((result == kResultOk || result == kResultNotFound) && (firstFound == 0 || part)) {
        const int pass = detectBordered(allocator, copy, engine->rollHint, &bordered, &borderedCount);
        if (pass != kResultOk) {
            borderedCount = 0;
            if (!part)
                result = pass;  // a part the first pass found stays its answer
        } else if (borderedCount > 0)
            result = kResultOk;
    }
    if (part && result == kResultOk && borderedCount > 0) {
        if (heldByABorderedFace(detector, bordered, borderedCount))
            firstFound = 0;
        else
            borderedCount = 0;
    }

    VXL_FACE *out = nullptr;
    int32_t found = 0;
    if (result == kResultOk) {
        const int32_t f = sideFactorQ10(std::max(image->width, image->height),
                                        std::max(copy.width, copy.height));
        result = convertFaces(allocator, detector, detectionImage.record, firstFound, bordered,
                              borderedCount, f, &out, &found);
    }

    if (bordered)
        allocatorFree(allocator, bordered);
    if (result == kResultOk || result == kResultNotFound)
        engine->detector = detector;
    else
        detector->methods->destroy(detector);
    imageRelease(allocator, &copy);
    // A new face list, numbered from 1 again, even when empty: the shape records that fitting
    // kept by id belong to the last list's faces, and would hand their curves and eye parts to
    // other faces (of this picture or another one) that now carry the same ids. A failed request
    // leaves the caller's last list standing, and its records with it.
    if (result == kResultOk || result == kResultNotFound)
        growShapeRecords(engine->inner, 0);
    // No face: the detector's -5 goes out as it is (kEngineNoFace, engine.h). It is kept apart
    // from 0 so that callers still see why the list is empty, and kept apart from the failures
    // because it is none: every caller takes it as an empty face list.
    if (result != kResultOk)
        return mapDetectorResult(result);
    if (out) {
        *faces = out;
        *count = found;
    }
    return kResultOk;
}

void releaseKeptDetector(BeautyEngine *engine)
{
    if (engine && engine->detector) {
        engine->detector->methods->destroy(engine->detector);
        engine->detector = nullptr;
    }
}
