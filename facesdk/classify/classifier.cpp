/*
 * The face classifier object: create, run, reset and destroy, the conversion of network
 * outputs to percent scores, and the per-face-id smoothing.
 *
 * Divisions: descriptors; create and destroy; scores; smoothing; run.
 */
#include "facesdk/classify/classifier.h"

#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/classify/align.h"

/* ---- descriptors ---- */

namespace {

// Operations table stored in every classifier by create. Its order must match the destroy, run and
// reset fields of FaceClassifierOps, because callers, the tests among them, go through
// classifier->ops.
const FaceClassifierOps kClassifierOps = {faceClassifierDestroy, faceClassifierRun,
                                          faceClassifierReset};
const ClassifierInterfaceOps kInterfaceOps = {faceClassifierInfo, faceClassifierCreate};
// The shipped interface names the library's two descriptors. faceClassifierCreate builds from
// whatever interface record it is given, so a caller can substitute its own networks, as the tests
// do.
const ClassifierInterface kInterface = {&kInterfaceOps, &kClassifierNetworkADescriptor,
                                        &kClassifierNetworkBDescriptor};
// The fixed record faceClassifierInfo hands out; its first field equals the 32-byte size the
// header asserts.
const ClassifierInfo kInfo = {32, 0x030503F7u, 2, 5, 0, "Apr 27 2024 10:44:28",
                              "3.5.3.503.   "};

// Byte size of one 48 x 48 grey crop, 2304. It is also the element count of the int16 input tensor
// allocated beside the crop.
constexpr uint32_t kCropBytes = kCropSide * kCropSide;

}  // namespace

const ClassifierInterface *faceClassifierInterface()
{
    return &kInterface;
}

const ClassifierInfo *faceClassifierInfo()
{
    return &kInfo;
}

/* ---- create and destroy ---- */

int faceClassifierCreate(const ClassifierInterface *interface, EngineAllocator *allocator,
                         const ClassifierOptions *options, FaceClassifier **out)
{
    // These checks come before *out is written. A null out, interface or options, a record under
    // 12 bytes or a zero network mask therefore returns bad-argument with *out untouched.
    if (!out || !interface || !options || options->size < 12 || options->networks == 0)
        return kResultBadArgument;
    *out = nullptr;
    // From here on *out is null on every failure. A mask with any bit above the two network flags,
    // e.g. 4, or a null allocator is refused as unsupported.
    if ((options->networks & ~(kClassifierNetworkA | kClassifierNetworkB)) != 0 || !allocator)
        return kResultUnsupported;
    auto *classifier = static_cast<FaceClassifier *>(allocatorAlloc(allocator, sizeof(FaceClassifier)));
    if (!classifier)
        return kResultNoMemory;
    // Zeroing leaves the network, crop and input pointers null until each is built. It also leaves
    // the history empty, with ring 0 and every slot's valid flag 0, which the smoothing search
    // relies on.
    std::memset(classifier, 0, sizeof *classifier);
    classifier->ops = &kClassifierOps;
    classifier->allocator = allocator;
    classifier->result.size = sizeof(ClassifierResult);
    classifier->result.classA = kClassNone;
    classifier->result.classB = kClassNone;
    classifier->mode = options->mode;

    int result = kResultOk;
    // Both buffers are requested before either is checked, so a single failed allocation still
    // leaves the other one for the cleanup path below.
    classifier->crop = static_cast<uint8_t *>(allocatorAlloc(allocator, kCropBytes));
    classifier->input = static_cast<int16_t *>(allocatorAlloc(allocator, kCropBytes * sizeof(int16_t)));
    if (!classifier->crop || !classifier->input)
        result = kResultNoMemory;
    // A network is built only when its flag is set; an unbuilt network stays null and run then
    // skips it. A failing build's own code is returned unchanged.
    if (result == kResultOk && (options->networks & kClassifierNetworkA))
        result = networkBuild(interface->networkA, allocator, &classifier->networkA);
    if (result == kResultOk && (options->networks & kClassifierNetworkB))
        result = networkBuild(interface->networkB, allocator, &classifier->networkB);
    // Every failure after the object exists goes through faceClassifierDestroy, so whatever was
    // already allocated goes back to the allocator; the allocation-failure test checks that no
    // block stays live.
    if (result != kResultOk) {
        faceClassifierDestroy(classifier);
        return result;
    }
    *out = classifier;
    return kResultOk;
}

int faceClassifierDestroy(FaceClassifier *classifier)
{
    if (!classifier)
        return kResultBadArgument;
    // The allocator is read before the object holding it is freed, and the object itself is
    // released last.
    EngineAllocator *allocator = classifier->allocator;
    networkFree(classifier->networkB);
    networkFree(classifier->networkA);
    allocatorFree(allocator, classifier->input);
    allocatorFree(allocator, classifier->crop);
    allocatorFree(allocator, classifier);
    return kResultOk;
}

int faceClassifierReset(FaceClassifier *classifier)
{
    if (!classifier)
        return kResultBadArgument;
    // Only the smoothing history is cleared. The ring returns to 0 and every slot becomes empty,
    // so each face id starts afresh; the last result record and scores are left as they were.
    std::memset(&classifier->history, 0, sizeof classifier->history);
    return kResultOk;
}

/* ---- scores ---- */

namespace {

/* Runs one network on the input tensor and turns its Q8 softmax output into percent scores;
 * answers the class: the first strictly greatest score above 0, or kClassNone. */
int runNetwork(FaceClassifier *classifier, NetworkInstance *network, uint8_t *scores,
               uint32_t classes, int32_t *classOut)
{
    int16_t output[8] = {};
    // The input is the 48 x 48 single-channel tensor that run filled; the output is one row of
    // `classes` values in an eight-entry buffer.
    ClassifierTensor in{kCropSide, kCropSide, 1, classifier->input};
    ClassifierTensor out{1, classes, 1, output};
    if (networkRun(network, &in, &out) != kResultOk)
        return kResultFailed;
    int32_t best = kClassNone;
    int32_t bestScore = 0;
    for (uint32_t i = 0; i < classes; ++i) {
        // A Q8 output of 256 means 1.0, so dividing by 2.55 and truncating gives percent: 256
        // gives 100, 245 gives 96 and 0 gives 0. The clamp keeps any out-of-range value inside a
        // byte.
        const int32_t score = int32_t(double(output[i]) / 2.55);
        scores[i] = uint8_t(score < 0 ? 0 : score > 255 ? 255 : score);
        // The strict comparison keeps the first of equal scores. Since bestScore starts at 0, a
        // class needs at least 1 percent; all-zero scores leave kClassNone while the scores are
        // still written.
        if (scores[i] > bestScore) {
            bestScore = scores[i];
            best = int32_t(i);
        }
    }
    *classOut = best;
    return kResultOk;
}

/* ---- smoothing ---- */

/* The newest slot before `from` (going backwards, wrapping) that holds a run of face id `id`;
 * the search stops at an empty slot or when it comes back to `stop`. */
ClassifierHistorySlot *findSlot(ClassifierHistory &history, int32_t from, int32_t stop, int32_t id)
{
    for (int32_t i = from;; i = (i + kHistorySlots - 1) % kHistorySlots) {
        ClassifierHistorySlot &slot = history.slots[i];
        // Slots are filled in ring order from an empty history, so an empty slot means nothing
        // older is stored either.
        if (!slot.valid)
            return nullptr;
        if (slot.face.id == id)
            return &slot;
        // The search ends before reaching `stop`, so at most 59 slots are looked at and `stop`
        // itself is never returned. For example, from 59 with stop 0 it covers 59 down to 1.
        if ((i + kHistorySlots - 1) % kHistorySlots == stop)
            return nullptr;
    }
}

/* A run's weight: how far its own class stands above the mean of its scores. A network that
 * gave no class contributes nothing. */
double runWeight(const uint8_t *scores, uint32_t classes, int32_t klass)
{
    if (klass == kClassNone)
        return 0.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < classes; ++i)
        sum += scores[i];
    // With scores 0, 3, 96 and class 2 the weight is (3 x 96 - 99) / 200 = 0.945; with 80, 20 and
    // class 0 it is (160 - 100) / 100 = 0.6. Because the class holds the greatest score, the
    // weight is never negative, and equal scores give 0.
    return (double(classes) * scores[klass] - sum) / (classes == 3 ? 200.0 : 100.0);
}

/* Smoothed scores from the accumulated sums; the class follows the largest of them. */
void readSmoothed(const double *sums, const double *weights, uint32_t classes, uint8_t *scores,
                  int32_t *klass)
{
    // Starts from the run's raw class. kClassNone counts as a current score of 0, so any positive
    // score then takes the class.
    int32_t c = *klass;
    for (uint32_t j = 0; j < classes; ++j) {
        // A zero weight sum, from runs that all gave no class, leaves the raw score in place.
        if (weights[j] > 0.0)
            scores[j] = uint8_t(int32_t(sums[j] / weights[j]));
        // The comparison uses the current class's score as it stands at this step: already
        // smoothed if its index came earlier, still raw otherwise.
        const int32_t current = c == kClassNone ? 0 : scores[c];
        if (scores[j] > current)
            c = int32_t(j);
    }
    *klass = c;
}

void smoothResults(FaceClassifier *classifier, const ClassifierFace *face)
{
    ClassifierHistory &history = classifier->history;
    ClassifierResult &result = classifier->result;
    // a is the slot this run will overwrite, which is the oldest one once the ring is full.
    const int32_t a = history.ring;
    ClassifierHistorySlot &slot = history.slots[a];
    // The search runs from the slot before a back to the one after it, so the slot being
    // overwritten is not consulted. A face id seen for the first time starts from zero sums.
    ClassifierHistorySlot *previous = findSlot(history, (a + kHistorySlots - 1) % kHistorySlots, a, face->id);
    const ClassifierAccumulator start = previous ? previous->accumulator : ClassifierAccumulator{};

    // The slot keeps this run's face record and its raw classes and scores, copied before
    // readSmoothed overwrites the scores below.
    std::memset(&slot, 0, sizeof slot);
    std::memcpy(&slot.face, face, sizeof slot.face);
    slot.classA = result.classA;
    slot.classB = result.classB;
    std::memcpy(slot.scoresA, classifier->scoresA, 3);
    std::memcpy(slot.scoresB, classifier->scoresB, 2);
    slot.valid = 1;
    // Each slot holds running totals over all of its id's runs so far, so only the newest slot of
    // an id is ever needed.
    slot.accumulator = start;
    const double d = runWeight(classifier->scoresA, 3, result.classA);
    const double e = runWeight(classifier->scoresB, 2, result.classB);
    ClassifierAccumulator &acc = slot.accumulator;
    // All three weightsA entries receive the same d, just as both B entries receive e.
    for (int j = 0; j < 3; ++j) {
        acc.sumsA[j] += classifier->scoresA[j] * d;
        acc.weightsA[j] += d;
    }
    for (int j = 0; j < 2; ++j) {
        acc.sumsB[j] += classifier->scoresB[j] * e;
        acc.weightsB[j] += e;
    }
    acc.runs += 1;
    history.ring = (a + 1) % kHistorySlots;

    // The smoothed values replace the raw ones in the result. On an id's first run each quotient
    // is s x d / d, which gives back the run's own scores, as the smoothing test expects.
    readSmoothed(acc.sumsA, acc.weightsA, 3, classifier->scoresA, &result.classA);
    readSmoothed(acc.sumsB, acc.weightsB, 2, classifier->scoresB, &result.classB);
}

}  // namespace

/* ---- run ---- */

int faceClassifierRun(FaceClassifier *classifier, const ClassifierFace *face,
                      const EngineImage *image, const ClassifierResult **out)
{
    // Nulled first, so every failure answers a null *out.
    if (out)
        *out = nullptr;
    // The format is checked only after these, and geometry after that. An RGB image with otherwise
    // valid arguments therefore gives unsupported even when the eyes are too close.
    if (!classifier || !face || !image || !out || !firstPlaneUsable(*image) || face->size < 64)
        return kResultBadArgument;
    if (image->format != kFormatGrey8)
        return kResultUnsupported;
    // The geometry code is returned as it stands; the tests see bad-layer for eyes nine pixels
    // apart.
    const int geometry = checkFaceGeometry(face);
    if (geometry != kResultOk)
        return geometry;
    ClassifierResult &result = classifier->result;
    // Cleared before any work, so no class or scores pointer from the previous run survives into
    // this one.
    result.classA = kClassNone;
    result.classB = kClassNone;
    result.scoresA = nullptr;
    result.scoresB = nullptr;
    if (alignFaceCrop(classifier->crop, image, face) != kResultOk)
        return kResultFailed;
    // Centres each pixel on zero: 0 becomes -128, 128 becomes 0, and 255 becomes 127.
    for (uint32_t i = 0; i < uint32_t(kCropSide * kCropSide); ++i)
        classifier->input[i] = int16_t(int32_t(classifier->crop[i]) - 128);

    // An unbuilt network leaves its class kClassNone and its scores pointer null. A built one
    // publishes its scores even when it gave no class.
    if (classifier->networkA) {
        if (runNetwork(classifier, classifier->networkA, classifier->scoresA, 3, &result.classA) != kResultOk)
            return kResultFailed;
        result.scoresA = classifier->scoresA;
    }
    if (classifier->networkB) {
        if (runNetwork(classifier, classifier->networkB, classifier->scoresB, 2, &result.classB) != kResultOk)
            return kResultFailed;
        result.scoresB = classifier->scoresB;
    }
    // Smoothing needs both the mode bit and a nonzero face id; otherwise the history is not
    // touched and the raw results stand.
    if ((classifier->mode & kClassifierSmoothing) && face->id != 0) {
        smoothResults(classifier, face);
        // After smoothing, a network without a class publishes no scores, unlike the unsmoothed
        // path.
        result.scoresA = result.classA == kClassNone ? nullptr : classifier->scoresA;
        result.scoresB = result.classB == kClassNone ? nullptr : classifier->scoresB;
    }
    *out = &result;
    return kResultOk;
}
