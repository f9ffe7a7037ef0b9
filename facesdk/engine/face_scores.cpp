// Face tone and colour scores: the two scores and the measure operation.
#include "facesdk/engine/face_scores.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/face_measurements.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// Both scores are held to the range 1 to kBestScore.
constexpr int32_t kBestScore = 5;
// Levels whose gains the colour score reads.
constexpr int32_t kMidToneFirst = 50, kMidToneEnd = 220;

}  // namespace

int toneScore(int32_t e, int32_t f, int32_t h, int32_t g, const uint8_t *imageCurve,
              const uint8_t *faceCurve, uint8_t *score)
{
    // Each operand is cut to its low byte, and range is the 3:1 weighted g/f level minus the 3:1
    // weighted h/e level, at most 255. wide is then between 0 and 35: a range of 255 gives (255 +
    // 255) / 2 - 220 = 35.
    const int32_t range = ((3 * uint8_t(g) + uint8_t(f)) >> 2) - ((3 * uint8_t(h) + uint8_t(e)) >> 2);
    const int32_t wide = std::max((range + 255) / 2 - 220, 0);
    int32_t distance = 0;
    for (int32_t i = 0; i < 256; ++i)
        distance += (std::abs(imageCurve[i] - i) + 3 * std::abs(faceCurve[i] - i)) / 4;
    const int32_t curved = std::min(distance * 5 / 4500, kBestScore);
    // x runs from 0 to 15: wide adds up to 5 and flat curves add up to 10. For example, wide 35
    // with curved 0 gives 15 / 3 + 1 = 6, capped at 5; wide 0 with curved 5 gives 1.
    const int32_t x = wide * 5 / 35 + 2 * (kBestScore - curved);
    *score = uint8_t(std::min(x / 3 + 1, kBestScore));
    return kResultOk;
}

// Mean absolute deviation of each gain table from kGainOne over levels 50 to 219 (170 levels),
// averaged over the three tables. A mean under 32 gives cast 0 or 1 and score 5; a mean of 80 or
// more gives cast 5 and score 1.
int colourScore(const int32_t *gainR, const int32_t *gainG, const int32_t *gainB, uint8_t *score)
{
    const int32_t *tables[3] = {gainR, gainG, gainB};
    int64_t sum = 0;
    for (const int32_t *gain : tables) {
        int64_t deviation = 0;
        for (int32_t i = kMidToneFirst; i < kMidToneEnd; ++i)
            deviation += std::llabs(int64_t(gain[i]) - kGainOne);
        sum += deviation / (kMidToneEnd - kMidToneFirst);
    }
    const int64_t cast = (sum / 3) * 5 / 80;
    *score = uint8_t(std::min<int64_t>(6 - std::min<int64_t>(cast, 5), kBestScore));
    return kResultOk;
}

int innerFaceMeasure(InnerEngine *inner, EngineImage *image, FaceWork *faces, int32_t count,
                     uint8_t *toneScoreOut, uint8_t *colourScoreOut)
{
    if (!inner || !faces || count <= 0 || !imageValid(image) || !toneScoreOut || !colourScoreOut)
        return kResultBadArgument;
    // The usage flag is set before the faces are checked, so it stays set even when the faces are
    // then rejected.
    inner->operationsUsed |= kInnerUsedFaceMeasure;
    const BandWorkersScope bands(inner->workers);
    if (!faceOperationFacesValid(inner, image, faces, count))
        return kResultBadArgument;
    RunImageScope scope(inner, image);
    if (scope.result() != kResultOk)
        return scope.result();
    const int32_t largest = largestFaceIndex(faces, count);
    // With no largest face the outputs stay unwritten and no copies are made.
    if (largest < 0)
        return kResultNothingToDo;

    EngineAllocator *allocator = inner->allocator;
    FaceCopies copies;
    // Working copies of the whole image and of the region around the largest face's inner box;
    // from here on every path releases them.
    int result = makeFaceCopies(allocator, image, innerFaceBox(faces[largest].box, 2, image->format),
                                &copies);
    if (result != kResultOk)
        return result;
    uint8_t *imageCurve = nullptr, *faceCurve = nullptr;
    int32_t *gains[3] = {};
    int32_t e, f, h, g, castWeight;
    result = faceToneLevels(allocator, &copies.whole, &copies.face, &imageCurve, &faceCurve, &e, &f,
                            &h, &g);
    if (result == kResultOk)
        result = skinColourGains(inner, &copies.face, &gains[0], &gains[1], &gains[2], &castWeight);
    if (result == kResultOk) {
        toneScore(e, f, h, g, imageCurve, faceCurve, toneScoreOut);
        colourScore(gains[0], gains[1], gains[2], colourScoreOut);
    }
    // The gain tables and curves are freed on every path, whichever step failed.
    for (int32_t *table : gains)
        allocatorFree(allocator, table);
    allocatorFree(allocator, imageCurve);
    allocatorFree(allocator, faceCurve);
    releaseFaceCopies(allocator, &copies);
    return result;
}
