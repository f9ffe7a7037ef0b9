// Face fitting and classification: the grey working images, the landmark pass, the classifier
// pass and the fit operation that joins them to the shape preparation of the inner engine.
//
// Divisions: the grey working image; the landmark pass; the classifier pass; the operation.
#include "facesdk/engine/face_fitting.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/classify/classifier.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_detection.h"
#include "facesdk/engine/face_libraries.h"
#include "facesdk/engine/resample.h"
#include "facesdk/landmark/fitter.h"

namespace {

// Bytes 496 to 543 of a point buffer: points 62 to 67, completed by the shape preparation.
constexpr uint32_t kPreparedPointsOffset = 62 * sizeof(VXL_POINT);
constexpr uint32_t kPreparedPointsBytes = 6 * sizeof(VXL_POINT);

int32_t longerSide(const EngineImage &image) { return std::max(image.width, image.height); }

bool eyesInside(const VXL_FACE &face, const EngineImage &image)
{
    return eyesInsideImage({face.eye1X, face.eye1Y}, {face.eye2X, face.eye2Y}, image.width,
                           image.height) != 0;
}

}  // namespace

// ---- The grey working image -----------------------------------------------------------------

int makeGreyWorkingImage(EngineAllocator *allocator, const EngineImage *image, uint32_t maxSide,
                         EngineImage *grey)
{
    // The luma straight from the picture's own layout: every run format of the same picture
    // is fitted on the same grey bytes.
    const int sampled = lumaToGrey(allocator, image, maxSide, grey);
    if (sampled != kResultUnsupported)
        return sampled;
    // Other formats get a black grey image; the shape preparation refuses them later.
    int32_t width = 0, height = 0;
    scaledToLongerSide(image->width, image->height, maxSide, &width, &height);
    return allocateGreyFilled(allocator, grey, width, height, 0);
}

// ---- The landmark pass ----------------------------------------------------------------------

namespace {

// What both passes start with: their argument checks (-4) and their grey working image.
int startPass(BeautyEngine *engine, const EngineImage *image, const VXL_FACE *faces,
              int32_t count, uint32_t maxSide, EngineImage *grey)
{
    if (!engine || !imageValid(image) || !faces || count <= 0)
        return kResultBadArgument;
    return makeGreyWorkingImage(engine->allocator, image, maxSide, grey);
}

// The fitter's answer as the fit's: no face at the index means nothing to fit, an internal
// failure is a general one, and both fit states count as fitted.
int mapLandmarkResult(int result)
{
    switch (result) {
    case kResultBadIndex:
        return kResultNothingToDo;
    case kResultBadLayer:
        return kResultFailed;
    case kResultFitUnused:
    case kResultFitRejected:
        return kResultOk;
    default:
        return result;
    }
}

// Copies the fitted points into the face's buffer in image coordinates and sets its fitted
// flag. A point count that would put the class slot and the flag under the new points (a
// record from outside) is set back to the buffer's own.
void storeFittedPoints(VXL_FACE &face, const int32_t *points, int32_t n, int32_t toImage)
{
    if (!face.points || !points || n <= 0 || n > kFacePointSlots)
        return;
    if (!pointCountFitsBuffer(face) || face.pointCount < n)
        face.pointCount = kFacePointSlots;
    for (int32_t i = 0; i < n; ++i)
        face.points[i] = {scaleQ10(points[2 * i], toImage), scaleQ10(points[2 * i + 1], toImage)};
    fittedFlag(face) = kFitted;
}

// The centre of a fitted eye's six points (from point `first` of the fitter's answer) in image
// pixels, in 1/16 pixel.
struct EyeCentreQ4 {
    int64_t x, y;
};
EyeCentreQ4 fittedEyeCentreQ4(const int32_t *points, int first, int32_t toImage)
{
    int64_t x = 0, y = 0;
    for (int k = first; k < first + 6; ++k) {
        x += scaleQ10(points[2 * k], toImage);
        y += scaleQ10(points[2 * k + 1], toImage);
    }
    return {x * 16 / 6, y * 16 / 6};
}

// Whether a fit kept its eyes near the ones detection gave: on average within 0.4 of their
// distance, in either order. The fitter moves a misplaced eye back onto its face; a fit whose
// eyes wandered further has locked onto something else (a shape blown up over the hair and
// shoulders, say), and painting from it would put the effects off the face.
bool fitKeepsNearItsEyes(const VXL_FACE &face, const int32_t *points, int32_t n, int32_t toImage)
{
    if (n < kSecondEyePoints + 6)
        return true;
    auto distance = [](EyeCentreQ4 a, int64_t x, int64_t y) {
        const int64_t dx = a.x - 16 * x, dy = a.y - 16 * y;
        return int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
    };
    const EyeCentreQ4 first = fittedEyeCentreQ4(points, kFirstEyePoints, toImage);
    const EyeCentreQ4 second = fittedEyeCentreQ4(points, kSecondEyePoints, toImage);
    const int64_t ex = int64_t(face.eye2X) - face.eye1X, ey = int64_t(face.eye2Y) - face.eye1Y;
    const int64_t eyeDistance = int64_t(isqrt64(uint64_t(ex * ex + ey * ey))) * 16;
    const int64_t straight = distance(first, face.eye1X, face.eye1Y) + distance(second, face.eye2X, face.eye2Y);
    const int64_t crossed = distance(first, face.eye2X, face.eye2Y) + distance(second, face.eye1X, face.eye1Y);
    return 5 * std::min(straight, crossed) <= 4 * eyeDistance;
}

// Whether the fit reads the face the way up the detection does: its first eye on the side of
// the record's first eye. The fitter also tries a face's record turned half round and keeps
// that fit when it scores clearly better; it then reads the face the other way up from the
// detector. On 2,000 made scenes, upright and mirrored, the two disagreed six times and the
// detector had read the face the right way up each time (turning the record with the fit put
// its box off the face in four of them); the engine has nothing of its own to tell the two
// readings apart. The detector's reading holds: a fit against it is turned down, the face
// staying as the detector gave it, unfitted. No report shows a face turned by a fit.
bool fitReadsTheDetectionsWayUp(const VXL_FACE &face, const int32_t *points, int32_t n, int32_t toImage)
{
    if (n < kSecondEyePoints + 6)
        return true;
    const EyeCentreQ4 first = fittedEyeCentreQ4(points, kFirstEyePoints, toImage);
    const EyeCentreQ4 second = fittedEyeCentreQ4(points, kSecondEyePoints, toImage);
    return (second.x - first.x) * (int64_t(face.eye2X) - face.eye1X) +
               (second.y - first.y) * (int64_t(face.eye2Y) - face.eye1Y) >=
           0;
}

bool alreadyFitted(VXL_FACE &face) { return pointCountFitsBuffer(face) && fittedFlag(face) != 0; }

// Image pixels between the face's two eyes.
int32_t eyeDistance(const VXL_FACE &face)
{
    const int64_t dx = int64_t(face.eye2X) - face.eye1X, dy = int64_t(face.eye2Y) - face.eye1Y;
    return int32_t(isqrt64(uint64_t(dx * dx + dy * dy)));
}

// Whether a fitter run takes the face: every face (belowEyeDistance 0), or only a face not yet
// fitted whose eyes lie inside the image closer than belowEyeDistance image pixels.
bool runTakes(VXL_FACE &face, const EngineImage &image, int32_t belowEyeDistance)
{
    return belowEyeDistance == 0 ||
           (!alreadyFitted(face) && eyesInside(face, image) && eyeDistance(face) < belowEyeDistance);
}

// Adds the faces the run takes, fits them and collects the points of those still to fit.
int runFitter(LandmarkFitter *fitter, const EngineImage &image, const EngineImage &grey,
              VXL_FACE *faces, int32_t count, int32_t belowEyeDistance)
{
    const int32_t toWorking = sideFactorQ10(longerSide(grey), longerSide(image));
    for (int32_t j = 0; j < count; ++j) {
        if (!runTakes(faces[j], image, belowEyeDistance))
            continue;
        LandmarkFace record;
        toLandmarkFace(faces[j], &record, toWorking);
        const int added = fitter->ops->addFace(fitter, &record);
        if (added != kResultOk)
            return added;
    }
    int result = fitter->ops->process(fitter, &grey);
    if (result < 0)
        return result;
    const int32_t toImage = sideFactorQ10(longerSide(image), longerSide(grey));
    for (int32_t j = 0, added = 0; j < count; ++j) {
        VXL_FACE &face = faces[j];
        if (!runTakes(face, image, belowEyeDistance))
            continue;
        const int index = added++;   // the face's place among those added
        if (alreadyFitted(face) || !eyesInside(face, image))
            continue;
        const int32_t *points = nullptr;
        int32_t n = 0;
        const int answer = fitter->ops->getPoints(fitter, index, &points, &n);
        if (answer == kResultFitUnused || answer == kResultFitRejected) {
            // That face's fit was turned down: it stays unfitted, and the faces after it keep
            // their own fits (ending the walk here left them unfitted under a successful
            // answer). The answer is the fit's, as before.
            if (result == kResultOk)
                result = answer;
            continue;
        }
        if (answer != kResultOk)
            return answer;
        if (!fitKeepsNearItsEyes(face, points, n, toImage) ||
            !fitReadsTheDetectionsWayUp(face, points, n, toImage)) {   // turned down here, as above
            if (result == kResultOk)
                result = kResultFitRejected;
            continue;
        }
        storeFittedPoints(face, points, n, toImage);
    }
    return result;
}

// One fitter run on a grey working image: a new fitter, the faces the run takes, and the fitter
// destroyed again. The fitter's answer (runFitter), or its creation's.
int fitOnGrey(BeautyEngine *engine, const EngineImage &image, const EngineImage &grey, VXL_FACE *faces,
              int32_t count, int32_t belowEyeDistance)
{
    const LandmarkInterface *library = faceLibraryEntries().landmarkInterface();
    const LandmarkOptions options = {sizeof(LandmarkOptions), 0, 0};
    LandmarkFitter *fitter = nullptr;
    int result = library ? library->create(engine->allocator, &options, &fitter) : kResultFailed;
    if (result == kResultOk && fitter)
        result = runFitter(fitter, image, grey, faces, count, belowEyeDistance);
    else if (result == kResultOk)
        result = kResultFailed;
    if (fitter)
        fitter->ops->destroy(fitter);
    return result;
}

// The fitter turns down eyes closer than 22 pixels of its image and cannot enlarge the crops of
// its first passes, which a face needs once its eyes lie closer than about 24: a small face of
// a group photograph kept the detector's eyes, on made faces half as far again off as a fit's
// (0.10 of the eye distance against 0.07). A face left unfitted with its eyes closer than
// kTooSmallToFit pixels of the working image is fitted again on the grey image enlarged so its
// eyes lie kFittedEyeDistance apart, up to the fitter's longest side. A larger face the fitter
// turned down had pixels enough: its fit was judged unusable, and it is not tried again.
constexpr int32_t kTooSmallToFit = 24;
constexpr int32_t kFittedEyeDistance = 28;

// The smallest eye distance (image pixels) of the faces left unfitted whose eyes lie closer than
// `below` image pixels; 0 when there is none.
int32_t smallestUnfittedEyeDistance(VXL_FACE *faces, int32_t count, const EngineImage &image, int32_t below)
{
    int32_t smallest = 0;
    for (int32_t j = 0; j < count; ++j)
        if (runTakes(faces[j], image, below) && eyeDistance(faces[j]) > 0)
            smallest = smallest == 0 ? eyeDistance(faces[j]) : std::min(smallest, eyeDistance(faces[j]));
    return smallest;
}

// The second run for the small faces the first left unfitted, on an enlarged grey image. It
// only adds fits: when it cannot run (no memory, a grey image already at the longest side), the
// faces stay as the first run left them.
void fitSmallFaces(BeautyEngine *engine, const EngineImage &image, const EngineImage &grey, VXL_FACE *faces,
                   int32_t count)
{
    const int32_t toImage = sideFactorQ10(longerSide(image), longerSide(grey));
    const int32_t below = std::max(1, scaleQ10(kTooSmallToFit, toImage));   // image pixels
    const int32_t smallest = smallestUnfittedEyeDistance(faces, count, image, below);
    if (smallest == 0)
        return;
    // the enlarged side: the smallest face's eyes kFittedEyeDistance apart, within the longest side
    const int64_t wanted = int64_t(longerSide(image)) * kFittedEyeDistance / smallest + 1;
    const int32_t side = int32_t(std::min<int64_t>(wanted, kLandmarkMaxSide));
    if (side <= longerSide(grey))
        return;
    const int32_t width = int32_t(std::max<int64_t>(1, int64_t(grey.width) * side / longerSide(grey)));
    const int32_t height = int32_t(std::max<int64_t>(1, int64_t(grey.height) * side / longerSide(grey)));
    EngineImage enlarged;
    if (allocateGreyFilled(engine->allocator, &enlarged, width, height, 0) != kResultOk)
        return;
    const EngineImageView view = wholeEngineImageView(grey);
    const EngineRect whole = {0, 0, grey.width, grey.height};
    if (resizePlaneBilinear(&view, &whole, &enlarged) == kResultOk)
        fitOnGrey(engine, image, enlarged, faces, count, below);
    imageRelease(engine->allocator, &enlarged);
}

}  // namespace

int fitLandmarks(BeautyEngine *engine, const EngineImage *image, VXL_FACE *faces, int32_t count)
{
    EngineImage grey;
    int result = startPass(engine, image, faces, count, kLandmarkMaxSide, &grey);
    if (result != kResultOk)
        return result;
    result = mapLandmarkResult(fitOnGrey(engine, *image, grey, faces, count, 0));
    if (result == kResultOk)
        fitSmallFaces(engine, *image, grey, faces, count);
    imageRelease(engine->allocator, &grey);
    return result;
}

// ---- The classifier pass --------------------------------------------------------------------

int32_t faceClassValue(int32_t firstClass, int32_t secondClass)
{
    if (firstClass == 0 || firstClass == 1)
        return 4;
    if (firstClass == 2)
        return secondClass != 0 ? 2 : 1;
    return 0;
}

int classifyFaces(BeautyEngine *engine, const EngineImage *image, VXL_FACE *faces, int32_t count)
{
    EngineImage grey;
    int result = startPass(engine, image, faces, count, kClassifierMaxSide, &grey);
    if (result != kResultOk)
        return result;
    EngineAllocator *allocator = engine->allocator;
    auto *records = static_cast<ClassifierFace *>(
        allocatorAllocRecords(allocator, count, sizeof(ClassifierFace)));
    if (!records) {
        imageRelease(allocator, &grey);
        return kResultNoMemory;
    }
    const int32_t toWorking = sideFactorQ10(longerSide(grey), longerSide(*image));

    const ClassifierInterface *library = faceLibraryEntries().classifierInterface();
    const ClassifierOptions options = {sizeof(ClassifierOptions),
                                       kClassifierNetworkA | kClassifierNetworkB, 0};
    FaceClassifier *classifier = nullptr;
    result = library && library->ops ? library->ops->create(library, allocator, &options, &classifier)
                                     : kResultFailed;
    if (result == kResultOk && !classifier)
        result = kResultFailed;
    if (result == kResultOk) {
        // A face the classifier cannot take keeps its class value; the pass goes on, and answers
        // 0 when any face was classified. Only when none was does it answer with the last
        // face's refusal: a refused face (a false detection at the picture's edge, say) must
        // not make the fit of the faces that were classified fail.
        bool anyClassified = false;
        for (int32_t i = 0; i < count; ++i) {
            VXL_FACE &face = faces[i];
            toClassifierFace(face, &records[i], toWorking);
            const ClassifierResult *verdict = nullptr;
            result = classifier->ops->run(classifier, &records[i], &grey, &verdict);
            anyClassified = anyClassified || result == kResultOk;
            if (result == kResultOk && verdict && pointCountFitsBuffer(face))
                classSlot(face) = {0, faceClassValue(verdict->classA, verdict->classB)};
        }
        if (anyClassified)
            result = kResultOk;
    }
    if (classifier)
        classifier->ops->destroy(classifier);
    allocatorFree(allocator, records);
    imageRelease(allocator, &grey);
    return result;
}

// ---- The operation --------------------------------------------------------------------------

namespace {

// Gives every face whose eyes lie inside the image its two buffers. On failure the buffers of
// the faces before it are freed and the code returned.
int ensureBuffersOfFittableFaces(BeautyEngine *engine, const EngineImage &image, VXL_FACE *faces,
                                 int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        if (!eyesInside(faces[i], image))
            continue;
        const int result = ensureFaceBuffers(engine->allocator, &faces[i]);
        if (result != kResultOk) {
            for (int32_t j = 0; j < i; ++j)
                freeFaceBuffers(engine->allocator, &faces[j]);
            return result;
        }
    }
    return kResultOk;
}

// Builds the shape records of the faces; 0/97 as the fit's answer `landmarks` decides, else
// the preparation's code.
int prepareShapes(BeautyEngine *engine, EngineImage *image, VXL_FACE *faces, int32_t count,
                  int landmarks)
{
    auto *works = static_cast<FaceWork *>(allocatorAllocRecords(engine->allocator, count, sizeof(FaceWork)));
    if (!works)
        return kResultNoMemory;
    for (int32_t i = 0; i < count; ++i)
        toFaceWork(faces[i], &works[i], image->width, image->height);
    const int prepared = engine->inner->ops->fitFaces(engine->inner, image, works, count, nullptr);
    int result = prepared;
    if (resultIsSuccess(prepared)) {
        result = landmarks != kResultOk ? prepared : kResultOk;
        for (int32_t i = 0; i < count; ++i) {
            VXL_FACE &face = faces[i];
            if (face.points && face.savedPoints)
                std::memcpy(face.savedPoints + kPreparedPointsOffset,
                            reinterpret_cast<const uint8_t *>(face.points) + kPreparedPointsOffset,
                            kPreparedPointsBytes);
        }
    }
    allocatorFree(engine->allocator, works);
    return result;
}

}  // namespace

int engineFitFaces(BeautyEngine *engine, EngineImage *image, VXL_FACE *faces, int32_t count)
{
    if (!engine || !image || !faces || count <= 0 || !engine->inner ||
        uint32_t(image->width) < kMinimumImageSide || uint32_t(image->height) < kMinimumImageSide ||
        !faceRollsValid(faces, count))
        return kResultBadArgument;
    engine->operationsUsed |= kUsedFit;

    const int buffers = ensureBuffersOfFittableFaces(engine, *image, faces, count);
    if (buffers != kResultOk)
        return buffers;

    int landmarks = fitLandmarks(engine, image, faces, count);
    if (landmarks != kResultOk) {
        for (int32_t i = 0; i < count; ++i)
            freeFaceBuffers(engine->allocator, &faces[i]);
        if (landmarks != kResultNothingToDo)
            return landmarks;
    } else {
        savePointGroups(faces, count);
    }

    const int classes = classifyFaces(engine, image, faces, count);
    if (!resultIsSuccess(classes))
        return classes;
    if (landmarks != kResultOk)
        landmarks = classes;

    const int result = prepareShapes(engine, image, faces, count, landmarks);
    // Whatever the preparation answered, each face learns which stages its record serves.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t prepared = 0;
        engine->inner->ops->faceValue(engine->inner, faces[i].id, &prepared);
        faces[i].preparedMask = prepared;
    }
    return result;
}
