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
#include "facesdk/engine/shut_eyes.h"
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

// Where a fitter's grey image lies in the image: its pixel (0, 0) on the image's (originX,
// originY), and the scales between the two, each way and per axis. The whole grey working image
// has its origin at 0 and one scale of its longer side's; a face's crop has its own.
struct FitterFrame {
    int32_t originX, originY;       // image pixels
    int32_t toFitterX, toFitterY;   // fitter pixels per image pixel, Q16
    int32_t toImageX, toImageY;     // image pixels per fitter pixel, Q16
};

// The frame of a grey working image of the whole image.
FitterFrame wholeImageFrame(const EngineImage &image, const EngineImage &grey)
{
    // Q10 factors as Q16: the points round exactly as their Q10 products did
    const int32_t toFitter = sideFactorQ10(longerSide(grey), longerSide(image)) << 6;
    const int32_t toImage = sideFactorQ10(longerSide(image), longerSide(grey)) << 6;
    return {0, 0, toFitter, toFitter, toImage, toImage};
}

int32_t scaleQ16(int64_t v, int32_t factor) { return int32_t(roundShift<int64_t>(v * factor, 16)); }

VXL_POINT toImagePoint(const FitterFrame &frame, int32_t x, int32_t y)
{
    return {frame.originX + scaleQ16(x, frame.toImageX), frame.originY + scaleQ16(y, frame.toImageY)};
}

int32_t toFitterX(const FitterFrame &frame, int32_t x) { return scaleQ16(int64_t(x) - frame.originX, frame.toFitterX); }
int32_t toFitterY(const FitterFrame &frame, int32_t y) { return scaleQ16(int64_t(y) - frame.originY, frame.toFitterY); }

// An eye or the lower-face point in fitter pixels; (0, 0), a point not given, stays as it is.
void toFitterPoint(const FitterFrame &frame, int32_t *x, int32_t *y)
{
    if (*x == 0 && *y == 0)
        return;
    *x = toFitterX(frame, *x);
    *y = toFitterY(frame, *y);
}

// The fitter's record of the face, in the frame's pixels.
void toFitterFace(const VXL_FACE &face, const FitterFrame &frame, LandmarkFace *record)
{
    VXL_FACE moved = face;
    moved.x = toFitterX(frame, face.x);
    moved.y = toFitterY(frame, face.y);
    moved.width = scaleQ16(face.width, frame.toFitterX);
    moved.height = scaleQ16(face.height, frame.toFitterY);
    toFitterPoint(frame, &moved.eye1X, &moved.eye1Y);
    toFitterPoint(frame, &moved.eye2X, &moved.eye2Y);
    toFitterPoint(frame, &moved.lowerX, &moved.lowerY);
    toLandmarkFace(moved, record, 1024);
}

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
void storeFittedPoints(VXL_FACE &face, const int32_t *points, int32_t n, const FitterFrame &frame)
{
    if (!face.points || !points || n <= 0 || n > kFacePointSlots)
        return;
    if (!pointCountFitsBuffer(face) || face.pointCount < n)
        face.pointCount = kFacePointSlots;
    for (int32_t i = 0; i < n; ++i)
        face.points[i] = toImagePoint(frame, points[2 * i], points[2 * i + 1]);
    fittedFlag(face) = kFitted;
}

// The centre of a fitted eye's six points (from point `first` of the fitter's answer) in image
// pixels, in 1/16 pixel.
struct EyeCentreQ4 {
    int64_t x, y;
};
EyeCentreQ4 fittedEyeCentreQ4(const int32_t *points, int first, const FitterFrame &frame)
{
    int64_t x = 0, y = 0;
    for (int k = first; k < first + 6; ++k) {
        const VXL_POINT p = toImagePoint(frame, points[2 * k], points[2 * k + 1]);
        x += p.x;
        y += p.y;
    }
    return {x * 16 / 6, y * 16 / 6};
}

// Whether a fit kept its eyes near the ones detection gave: on average within 0.4 of their
// distance, in either order. The fitter moves a misplaced eye back onto its face; a fit whose
// eyes wandered further has locked onto something else (a shape blown up over the hair and
// shoulders, say), and painting from it would put the effects off the face.
bool fitKeepsNearItsEyes(const VXL_FACE &face, const int32_t *points, int32_t n, const FitterFrame &frame)
{
    if (n < kSecondEyePoints + 6)
        return true;
    auto distance = [](EyeCentreQ4 a, int64_t x, int64_t y) {
        const int64_t dx = a.x - 16 * x, dy = a.y - 16 * y;
        return int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
    };
    const EyeCentreQ4 first = fittedEyeCentreQ4(points, kFirstEyePoints, frame);
    const EyeCentreQ4 second = fittedEyeCentreQ4(points, kSecondEyePoints, frame);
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
bool fitReadsTheDetectionsWayUp(const VXL_FACE &face, const int32_t *points, int32_t n, const FitterFrame &frame)
{
    if (n < kSecondEyePoints + 6)
        return true;
    const EyeCentreQ4 first = fittedEyeCentreQ4(points, kFirstEyePoints, frame);
    const EyeCentreQ4 second = fittedEyeCentreQ4(points, kSecondEyePoints, frame);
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

// The fit's points with the lids of shut eyes laid on their lid lines (shut_eyes.h), in
// `settled`, the fitter's own points when there are more than it holds.
const int32_t *settledLids(const EngineImage &grey, const int32_t *points, int32_t n,
                           int32_t (&settled)[2 * kLandmarkPoints])
{
    if (n > kLandmarkPoints)
        return points;
    std::memcpy(settled, points, size_t(2 * n) * sizeof(int32_t));
    layShutEyeLids(grey, settled, n);
    return settled;
}

// Adds the faces the run takes, fits them on the grey image that `frame` places in the image
// and collects the points of those still to fit.
int runFitter(LandmarkFitter *fitter, const EngineImage &image, const EngineImage &grey,
              const FitterFrame &frame, VXL_FACE *faces, int32_t count, int32_t belowEyeDistance)
{
    for (int32_t j = 0; j < count; ++j) {
        if (!runTakes(faces[j], image, belowEyeDistance))
            continue;
        LandmarkFace record;
        toFitterFace(faces[j], frame, &record);
        const int added = fitter->ops->addFace(fitter, &record);
        if (added != kResultOk)
            return added;
    }
    int result = fitter->ops->process(fitter, &grey);
    if (result < 0)
        return result;
    int32_t settled[2 * kLandmarkPoints];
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
        if (!fitKeepsNearItsEyes(face, points, n, frame) ||
            !fitReadsTheDetectionsWayUp(face, points, n, frame)) {   // turned down here, as above
            if (result == kResultOk)
                result = kResultFitRejected;
            continue;
        }
        storeFittedPoints(face, settledLids(grey, points, n, settled), n, frame);
    }
    return result;
}

// A new fitter of the landmark library: 0, or its creation's code (-1 for a library that gave
// none) with *fitter null.
int createFitter(BeautyEngine *engine, LandmarkFitter **fitter)
{
    const LandmarkInterface *library = faceLibraryEntries().landmarkInterface();
    const LandmarkOptions options = {sizeof(LandmarkOptions), 0, 0};
    *fitter = nullptr;
    int result = library ? library->create(engine->allocator, &options, fitter) : kResultFailed;
    if (result == kResultOk && !*fitter)
        result = kResultFailed;
    if (result != kResultOk && *fitter) {
        (*fitter)->ops->destroy(*fitter);
        *fitter = nullptr;
    }
    return result;
}

// The first run: a new fitter given every face on the grey working image of the whole image,
// destroyed again. The fitter's answer (runFitter), or its creation's.
int fitOnWorkingImage(BeautyEngine *engine, const EngineImage &image, const EngineImage &grey, VXL_FACE *faces,
                      int32_t count)
{
    LandmarkFitter *fitter = nullptr;
    int result = createFitter(engine, &fitter);
    if (result == kResultOk) {
        result = runFitter(fitter, image, grey, wholeImageFrame(image, grey), faces, count, 0);
        fitter->ops->destroy(fitter);
    }
    return result;
}

// The fitter turns down eyes closer than 22 pixels of its image and cannot enlarge the crops of
// its first passes, which a face needs once its eyes lie closer than about 24: a small face of
// a group photograph kept the detector's eyes, on made faces half as far again off as a fit's
// (0.10 of the eye distance against 0.07). A face left unfitted with its eyes closer than
// kTooSmallToFit pixels of the working image is fitted again on a crop of the image around it,
// enlarged until its eyes lie at least kFittedEyeDistance apart; a face whose eyes lie that far
// apart in the image (a large image shrinks it into the working image) is cropped as it is, or
// sampled down when they lie further apart than kLargestCropEyeDistance. A crop is a few hundred
// pixels a side whatever the image's size: enlarging the whole working image instead stopped at
// the fitter's longest side, and left the small faces of pictures already that large unfitted. A
// larger face the fitter turned down had pixels enough: its fit was judged unusable, and it is
// not tried again.
//
// Enlarged only as far as the fitter takes them (eyes 28 apart), the small faces were fitted
// worse than the same faces at their full size: on the copies of 400 made pictures shrunk to an
// 80-pixel height (eyes 5 to 18 pixels apart) the fitted eyes lay 0.073 of the eye distance off,
// against 0.053 on the pictures themselves. Enlarged until their eyes lie 40, 56 or 72 apart,
// 0.067, 0.065 and 0.064; the small faces of 40 made groups, 0.093 at 28 and 0.086 at 56. Past 56
// (the crop's largest eye distance) the gain is within the faces' spread, and the crop grows.
constexpr int32_t kTooSmallToFit = 24;
constexpr int32_t kFittedEyeDistance = 56;
// The crop reaches this many eye distances from the eyes' midpoint each way, past the largest
// square the fitter reads around a face (twice its shape's extent, turned by its roll); the
// image's edge cuts it, and the fitter reads black beyond the crop as beyond the image.
constexpr int64_t kCropReach = 4;
// A face whose eyes lie further apart than this in the image is cropped sampled down to it: a
// huge image's crop stays a few hundred pixels a side.
constexpr int64_t kLargestCropEyeDistance = 56;

// The rectangle of the image cropped for the face: its eyes' midpoint kCropReach eye distances
// from each side, inside the image. Empty when the eyes coincide.
EngineRect faceCropRect(const VXL_FACE &face, const EngineImage &image)
{
    const int64_t reach = kCropReach * eyeDistance(face);
    const int64_t cx = (int64_t(face.eye1X) + face.eye2X) / 2, cy = (int64_t(face.eye1Y) + face.eye2Y) / 2;
    const int64_t left = std::max<int64_t>(0, cx - reach), top = std::max<int64_t>(0, cy - reach);
    const int64_t right = std::min<int64_t>(image.width, cx + reach), bottom = std::min<int64_t>(image.height, cy + reach);
    if (reach == 0 || right <= left || bottom <= top)
        return {0, 0, 0, 0};
    return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

// How many times the face's crop is enlarged (a positive answer) or sampled down (a negative
// one): the least whole factor that puts its eyes kFittedEyeDistance or more apart, or that
// brings them within kLargestCropEyeDistance; 1 for eyes already between. A whole factor keeps
// every image pixel in the enlarged crop and blends the same way between each pair: on the 280
// faces of 20 made groups fitted both ways (when the eyes were enlarged to 28 apart) it placed
// the eyes 0.070 of their distance off, where enlarging them to exactly 28 apart gave 0.074 (at
// 640 x 480; at 320 x 240 0.080 against 0.084).
int32_t cropFactor(int64_t eyeDistance)
{
    if (eyeDistance < kFittedEyeDistance)
        return int32_t((kFittedEyeDistance + eyeDistance - 1) / eyeDistance);
    if (eyeDistance > kLargestCropEyeDistance)
        return -int32_t((eyeDistance + kLargestCropEyeDistance - 1) / kLargestCropEyeDistance);
    return 1;
}

// The grey crop of the face (faceCropRect) scaled by its cropFactor, and the frame that places it
// in the image. 0; -4 when there is nothing to crop; -6 for an image without a luma plane the
// engine reads; -3. On failure nothing is left allocated.
int cropFaceForFitter(EngineAllocator *allocator, const EngineImage &image, const VXL_FACE &face, EngineImage *crop,
                      FitterFrame *frame)
{
    std::memset(crop, 0, sizeof *crop);
    const EngineRect rect = faceCropRect(face, image);
    if (rect.width <= 0)
        return kResultBadArgument;
    const int32_t factor = cropFactor(eyeDistance(face));
    int32_t width = rect.width, height = rect.height;
    int result = kResultOk;
    if (factor > 1) {   // the luma as it is, enlarged
        width *= factor;
        height *= factor;
        EngineImage luma;
        result = lumaRectToGrey(allocator, &image, &rect, rect.width, rect.height, &luma);
        if (result != kResultOk)
            return result;
        result = allocateGreyFilled(allocator, crop, width, height, 0);
        const EngineImageView view = wholeEngineImageView(luma);
        const EngineRect whole = {0, 0, luma.width, luma.height};
        if (result == kResultOk)
            result = resizePlaneBilinear(&view, &whole, crop);
        imageRelease(allocator, &luma);
    } else {            // the luma as it is, or sampled down
        const int32_t down = factor < 0 ? -factor : 1;
        width = std::max(1, width / down);
        height = std::max(1, height / down);
        result = lumaRectToGrey(allocator, &image, &rect, width, height, crop);
    }
    if (result != kResultOk) {
        imageRelease(allocator, crop);
        return result;
    }
    // both samplers' steps: crop pixel (u, v) samples the rectangle at (u, v) steps
    const int32_t stepX = resampleStep(rect.width, width), stepY = resampleStep(rect.height, height);
    *frame = {rect.x, rect.y, int32_t((int64_t(1) << 32) / stepX), int32_t((int64_t(1) << 32) / stepY), stepX, stepY};
    return kResultOk;
}

// The second run, for the small faces the first left unfitted: one fitter, each face on its own
// crop. It only adds fits: a face whose crop or fit fails (no memory, say) stays as the first
// run left it, and the other faces are still tried. No fitter is made when no face is small.
void fitSmallFaces(BeautyEngine *engine, const EngineImage &image, const EngineImage &grey, VXL_FACE *faces,
                   int32_t count)
{
    const int32_t toImage = sideFactorQ10(longerSide(image), longerSide(grey));
    const int32_t below = std::max(1, scaleQ10(kTooSmallToFit, toImage));   // image pixels
    LandmarkFitter *fitter = nullptr;
    for (int32_t j = 0; j < count; ++j) {
        if (!runTakes(faces[j], image, below) || eyeDistance(faces[j]) == 0)
            continue;
        if (!fitter && createFitter(engine, &fitter) != kResultOk)
            return;
        EngineImage crop;
        FitterFrame frame;
        if (cropFaceForFitter(engine->allocator, image, faces[j], &crop, &frame) != kResultOk)
            continue;
        runFitter(fitter, image, crop, frame, &faces[j], 1, below);
        imageRelease(engine->allocator, &crop);
    }
    if (fitter)
        fitter->ops->destroy(fitter);
}

}  // namespace

int fitLandmarks(BeautyEngine *engine, const EngineImage *image, VXL_FACE *faces, int32_t count)
{
    EngineImage grey;
    int result = startPass(engine, image, faces, count, kLandmarkMaxSide, &grey);
    if (result != kResultOk)
        return result;
    result = mapLandmarkResult(fitOnWorkingImage(engine, *image, grey, faces, count));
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
