// Teeth whitening stage (kFeatureTeethWhitening).
#include "facesdk/effects/teeth_whitening.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/effects/curve_blend.h"
#include "facesdk/effects/curve_points.h"
#include "facesdk/effects/grey_turn.h"
#include "facesdk/effects/mouth_shape.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/lower_face.h"
#include "facesdk/engine/warp_anchor.h"

namespace {

constexpr CurvePoint kTeethLumaRows[] = {
    {0, 0},     {16, 6},    {32, 22},   {48, 46},   {64, 75},   {80, 105},
    {96, 135},  {112, 164}, {128, 189}, {144, 209}, {160, 224}, {176, 235},
    {192, 243}, {208, 249}, {224, 252}, {240, 254}, {255, 255}};
constexpr CurvePoint kTeethCbRows[] = {
    {0, 0},     {16, 19},   {32, 37},   {48, 56},   {64, 76},   {80, 95},
    {96, 115},  {112, 129}, {128, 133}, {144, 144}, {160, 160}, {176, 177},
    {192, 193}, {208, 209}, {224, 225}, {240, 240}, {255, 255}};
constexpr CurvePoint kTeethCrRows[] = {
    {0, 0},     {16, 16},   {32, 32},   {48, 48},   {64, 65},   {80, 81},
    {96, 97},   {112, 112}, {128, 123}, {144, 132}, {160, 145}, {176, 163},
    {192, 183}, {208, 202}, {224, 221}, {240, 239}, {255, 255}};

// The softened mark's largest value that is raised to full strength; a lower one is raised by
// at most 255 / kLeastMaskPeak.
constexpr int32_t kLeastMaskPeak = 128;

// Every face-list entry's record found by id; null without a store.
const FaceShapeRecord *shapeRecordOf(InnerEngine *inner, const FaceWork &face)
{
    return inner->shapeRecords ? findShapeRecord(inner, face.id) : nullptr;
}

// The level of the two lips a tooth must pass: the larger of their mean lumas and the smaller
// of their mean chromas.
struct LipLevel {
    int32_t luma;
    int32_t chroma;
};

// The lips' level read along the record's upper and lower curves (rows upperRows and lowerRows of
// the patch) over columns first..last. With `onlyLip`, a reading less red than the fitted lips
// (`lips`) by kToothBelowLipCr or more is no lip (teeth, the mouth's dark, skin) and is left out,
// and a lip with no reading left takes the fitted lips' level.
LipLevel lipLevelAlongCurves(const uint8_t *luma, const uint8_t *chroma, int32_t pw, int32_t first,
                             int32_t last, const int32_t *upperRows, const int32_t *lowerRows,
                             const MouthColours &lips, bool onlyLip)
{
    int64_t lumaSum[2] = {}, chromaSum[2] = {};
    int32_t readings[2] = {};
    for (int32_t i = first; i <= last; ++i)
        for (int lip = 0; lip < 2; ++lip) {
            const size_t k = size_t((lip ? lowerRows : upperRows)[i]) * pw + i;
            if (onlyLip && chroma[k] <= lips.lipCr - kToothBelowLipCr)
                continue;
            lumaSum[lip] += luma[k];
            chromaSum[lip] += chroma[k];
            ++readings[lip];
        }
    LipLevel level{INT32_MIN, INT32_MAX};
    for (int lip = 0; lip < 2; ++lip) {
        const int32_t y = readings[lip] ? int32_t(lumaSum[lip] / readings[lip]) : lips.lipY;
        const int32_t c = readings[lip] ? int32_t(chromaSum[lip] / readings[lip]) : lips.lipCr;
        level = {std::max(level.luma, y), std::min(level.chroma, c)};
    }
    return level;
}

// How many marked samples are brighter and less red than the level.
int32_t samplesPassing(const uint8_t *luma, const uint8_t *chroma, size_t count,
                       const uint8_t *mark, const LipLevel &level)
{
    int32_t passing = 0;
    for (size_t k = 0; k < count; ++k)
        passing += mark[k] && chroma[k] < level.chroma && luma[k] > level.luma;
    return passing;
}

// Teeth are less red and brighter than the lips around them. The trace marks what lies between
// the lips' inner edges and lets through anything no redder than the line between the lips: on
// a closed mouth that is the crease itself, or skin where a curve strayed off the lips, and
// whitening either leaves a pale smear on the lip or the moustache. A marked sample stays only
// when its chroma is below that of both lips and its luma above that of both, the lips read
// along the record's upper and lower curves (the chroma ridges the curve builder traced) over
// its trusted columns. On a wide smile a curve may run along the teeth or the dark between them
// for much of the mouth: read there, the "lip" was as bright as the teeth, or as pale, and too
// few teeth stayed to whiten, teeth the fitted lips had just shown. Only then are the lips read
// again from their lip-coloured readings alone (lipLevelAlongCurves); a mouth whose teeth pass
// the plain reading keeps it, as a pale lip's readings keep that lip off the teeth. Closed
// mouths and pale things around them never get here: the fitted lips must show teeth first.
// upperRows and lowerRows are scratch of pw entries. Answers how many samples stay marked.
int32_t keepToothSamples(const uint8_t *luma, const uint8_t *chroma, int32_t pw, int32_t ph,
                         int32_t scaledWidth, const FaceShapeRecord &curves,
                         const MouthColours &lips, int32_t *upperRows, int32_t *lowerRows,
                         uint8_t *mark)
{
    curveForPatch(curves.lowerCurveUpper, curves, pw, ph, scaledWidth, upperRows);
    curveForPatch(curves.lowerCurveLower, curves, pw, ph, scaledWidth, lowerRows);
    int32_t first = 0, last = 0;
    curveColumnsForPatch(curves, pw, scaledWidth, &first, &last);
    const size_t count = size_t(pw) * ph;
    LipLevel level =
        lipLevelAlongCurves(luma, chroma, pw, first, last, upperRows, lowerRows, lips, false);
    if (samplesPassing(luma, chroma, count, mark, level) < kLeastContourSamples)
        level =
            lipLevelAlongCurves(luma, chroma, pw, first, last, upperRows, lowerRows, lips, true);
    int32_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!mark[k])
            continue;
        if (chroma[k] < level.chroma && luma[k] > level.luma)
            ++kept;
        else
            mark[k] = 0;
    }
    return kept;
}

// Whether the face's fitted mouth is a plausible one with teeth showing between its lips (in
// the pixels of `image`, the mouth's shape and its lips' colours coming out in them).
bool fittedMouthShowsTeeth(const InnerEngine *inner, const EngineImage &image,
                           const FaceListEntry &entry, MouthShape *mouth, MouthColours *colours)
{
    if (inner->runWidth <= 0 || inner->runHeight <= 0)
        return false;
    const int32_t fx = int32_t(int64_t(image.width) * 1024 / inner->runWidth);
    const int32_t fy = int32_t(int64_t(image.height) * 1024 / inner->runHeight);
    return mouthShapeOf(entry, fx, fy, mouth) && mouthPlausible(*mouth) &&
           measureMouthColours(image, *mouth, colours) &&
           teethShow(visibleTeeth(image, *mouth, *colours), *mouth);
}

// A fitted face's eye boxes from its fitted eye centres (scaled, like its lips, to the image the
// stage works on) when it has none: the run clears eye boxes under 16 pixels. They place the
// lower-face patch where the fit puts the face; for a caller that gave the fitted eye centres
// as the face's eyes (as the beautify tool does) it is the very patch the shape record's curves
// were traced in. Other faces are left as they are.
void eyeBoxesFromFit(const InnerEngine &inner, const EngineImage &image, const FaceListEntry &entry,
                     FaceWork *face)
{
    if (bothEyeBoxesPresent(*face) || !faceHasFit(entry) || entry.face.pointCount < kSecondEyePoints + 6 ||
        inner.runWidth <= 0 || inner.runHeight <= 0)
        return;
    const int32_t fx = int32_t(int64_t(image.width) * 1024 / inner.runWidth);
    const int32_t fy = int32_t(int64_t(image.height) * 1024 / inner.runHeight);
    const auto scaled = [&](VXL_POINT p) { return VXL_POINT{scaleQ10(p.x, fx), scaleQ10(p.y, fy)}; };
    eyeBoxesFromEyes(scaled(fittedEyeCentre(entry.face.points, kFirstEyePoints)),
                     scaled(fittedEyeCentre(entry.face.points, kSecondEyePoints)), image.width, image.height,
                     &face->eye1Box, &face->eye2Box);
}

// Multiplies the mask (rectangle r of the image at 1/step) by the mouth's opening, grown by a
// sample and softened, so that the weight fades to nothing at the lips. 0 or -3.
int keepBetweenTheLips(EngineAllocator *allocator, const MouthShape &mouth, const EngineRect &r, int32_t step,
                       EngineImage *mask)
{
    EngineImage opening{};
    int result = allocateGreyFilled(allocator, &opening, r.width, r.height, 0);
    if (result != kResultOk)
        return result;
    const int32_t stride = opening.planes[0].stride;
    uint8_t *open = opening.planes[0].pixels;
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            if (insidePolygon(mouth.opening, 8, (r.x + x) * step + step / 2, (r.y + y) * step + step / 2))
                for (int32_t dy = std::max(y - 1, 0); dy <= std::min(y + 1, r.height - 1); ++dy)
                    std::memset(open + size_t(dy) * stride + std::max(x - 1, 0), 255,
                                size_t(std::min(x + 1, r.width - 1) - std::max(x - 1, 0) + 1));
    result = boxBlurRepeat(allocator, &opening, nullptr, 3, 2);
    if (result == kResultOk) {
        uint8_t *px = mask->planes[0].pixels;
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x) {
                uint8_t &v = px[size_t(y) * mask->planes[0].stride + x];
                v = uint8_t(v * open[size_t(y) * stride + x] / 255);
            }
    }
    imageRelease(allocator, &opening);
    return result;
}

} // namespace

const std::array<uint8_t, 256> teethLumaCurve = curveThrough(kTeethLumaRows);
const std::array<uint8_t, 256> teethCbCurve = curveThrough(kTeethCbRows);
const std::array<uint8_t, 256> teethCrCurve = curveThrough(kTeethCrRows);

void teethBlendTable(const uint8_t *curve, int32_t strength, uint8_t *out)
{
    const int32_t a = 16 * strength;
    for (int32_t i = 0; i < 256; ++i)
        out[i] = uint8_t((curve[i] * a + i * (4096 - a)) >> 12);
}

int blendTeethMask(EngineImage *image, const EngineRect &rect, int32_t scale, const uint8_t *tY,
                   const uint8_t *tCb, const uint8_t *tCr, const uint8_t *mask,
                   int32_t maskWidth, int32_t maskHeight)
{
    if (!imageValid(image) || !mask || maskWidth <= 0 || maskHeight <= 0 || scale <= 0 ||
        !tY || !tCb || !tCr)
        return kResultBadArgument;
    if (!curveFormatAddressing(image->format))
        return kResultUnsupported;
    const auto sample = [&](int32_t x, int32_t y) {
        return int32_t(mask[size_t(std::min(y, maskHeight - 1)) * maskWidth + std::min(x, maskWidth - 1)]);
    };
    const auto index = [](int32_t, int32_t, int32_t p) { return p; };
    if (scale == 1) {
        const EngineRect even = evenRect(rect);
        if (!rectInsideImage(even, image->width, image->height))
            return kResultBadArgument;
        const int64_t rows = even.height > 1 ? even.height - 1 : 1;
        return blendCurvesWeighted(image, even, tY, tCb, tCr,
            [&](int32_t j, int32_t i) {
                const int64_t cx = roundShiftHalfUp(int64_t(j) * maskWidth * 65536 / even.width, 16);
                const int64_t cy =
                    roundShiftHalfUp(int64_t(i) * (int64_t(maskHeight) * 65536 - 65535) / rows, 16);
                return sample(int32_t(cx), int32_t(cy));
            },
            index);
    }
    if (!rectInsideImage(rect, image->width, image->height))
        return kResultBadArgument;
    const int32_t area = scale * scale;
    return blendCurvesWeighted(image, rect, tY, tCb, tCr,
        [&](int32_t j, int32_t i) {
            const int32_t cx = j / scale, fx = j % scale, cy = i / scale, fy = i % scale;
            const int32_t sum = sample(cx, cy) * (scale - fx) * (scale - fy) +
                                sample(cx + 1, cy) * fx * (scale - fy) +
                                sample(cx, cy + 1) * (scale - fx) * fy +
                                sample(cx + 1, cy + 1) * fx * fy;
            return sum / area;
        },
        index);
}

namespace {

// The patch around the lower face the teeth are looked for in: its centre and size at 1/step of
// the image, its angle and that angle's turn index.
struct TeethPatch {
    int32_t step;
    int32_t angle;
    int32_t turn;
    VXL_POINT centre;
    VXL_POINT size;
};

// The lower face's patch; false when it is empty or, turned, reaches past the image.
bool teethPatchOf(const EngineImage &image, const FaceWork &face, TeethPatch *patch)
{
    const int32_t step = patchStepForImage(image);
    int32_t angle = 0;
    VXL_POINT point{}, full{};
    lowerFaceGeometry(face, &angle, &point, &full);
    const VXL_POINT P{unscaleQ10(point.x, step), unscaleQ10(point.y, step)};
    const VXL_POINT size{unscaleQ10(full.x, step), unscaleQ10(full.y, step)};
    const int32_t pw = size.x, ph = size.y;
    if (pw <= 0 || ph <= 0)
        return false;
    const int32_t turn = turnIndex5(angle);
    const int32_t sn = std::abs(sineTable5[turn]), cs = std::abs(cosineTable5[turn]);
    const int32_t bw = (cs * pw + sn * ph) / 100, bh = (sn * pw + cs * ph) / 100;
    const int32_t left0 = P.x - bw / 2, top0 = P.y - bh / 2;
    if (left0 < 0 || (left0 + bw - 1) * step >= image.width || top0 < 0 || (top0 + bh - 1) * step >= image.height)
        return false;
    *patch = TeethPatch{step, angle, turn, P, size};
    return true;
}

// The teeth marked in the patch (the trace between the lips, kept where it is tooth-coloured),
// turned back to the image's orientation: *turned holds rw x rh samples about the patch's
// centre, allocated from the engine's allocator. kResultNothingToDo when no teeth show.
int markTeethUpright(InnerEngine *inner, EngineImage *image, const FaceWork &face,
                     const FaceShapeRecord &curves, const MouthColours &lips,
                     const TeethPatch &patch, uint8_t **turned, int32_t *rw, int32_t *rh)
{
    EngineAllocator *allocator = inner->allocator;
    const int32_t pw = patch.size.x, ph = patch.size.y;
    // The mark, with the two rows of pw entries ahead of it that the trace and the tooth test
    // use as scratch.
    auto *block = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(pw) * ph + 8u * pw));
    if (!block)
        return kResultNoMemory;
    auto *rows = reinterpret_cast<int32_t *>(block);
    uint8_t *mark = block + 8 * size_t(pw);
    uint8_t *luma = nullptr, *chroma = nullptr;
    int result = extractPatchPlanes(inner, image, patch.centre, patch.size, patch.angle, patch.step, &luma, &chroma);
    if (result == kResultOk) {
        const int32_t scaledWidth = unscaleQ10(face.box.width, patch.step);
        result = traceDarkContour(allocator, scaledWidth, patch.size, luma, chroma, curves, mark, rows,
                                  rows + pw);
        if (result == kResultOk && keepToothSamples(luma, chroma, pw, ph, scaledWidth, curves, lips,
                                                    rows, rows + pw, mark) < kLeastContourSamples)
            result = kResultNothingToDo;  // no teeth show: a closed mouth
    }
    allocatorFree(allocator, luma);
    allocatorFree(allocator, chroma);
    // The mark turned back to the image's orientation: the patch sampling undone.
    if (result == kResultOk)
        result = turnGrey(allocator, mark, pw, ph, sineTable5Fixed[patch.turn], cosineTable5Fixed[patch.turn],
                          turned, rw, rh);
    allocatorFree(allocator, block);
    return result;
}

// Writes the upright mark (rw x rh, its corner at (x0, y0) of the image at 1/step) into the
// cleared mask over rectangle r of that image: 255 where marked.
void placeTeethMark(const uint8_t *turned, int32_t rw, int32_t rh, int32_t x0, int32_t y0, const EngineRect &r,
                    EngineImage *mask)
{
    uint8_t *px = mask->planes[0].pixels;
    const int32_t stride = mask->planes[0].stride;
    for (int32_t y = 0; y < r.height; ++y)
        std::memset(px + size_t(y) * stride, 0, size_t(r.width));
    for (int32_t y = 0; y < rh; ++y) {
        const int32_t my = y0 - r.y + y;
        if (my < 0 || my >= r.height)
            continue;
        for (int32_t x = 0; x < rw; ++x) {
            const int32_t mx = x0 - r.x + x;
            if (mx >= 0 && mx < r.width && turned[size_t(y) * rw + x])
                px[size_t(my) * stride + mx] = 255;
        }
    }
}

// Softens the mask (over rectangle r at 1/step) by a box of kw, raises it towards full strength
// by at most 255 / kLeastMaskPeak and keeps it between the lips, fading at their edge. Raised
// to its own largest value whatever that was, a few stray samples became full strength.
int softenTeethMask(EngineAllocator *allocator, const MouthShape &mouth, const EngineRect &r, int32_t step,
                    int32_t kw, EngineImage *mask)
{
    const int result = boxBlurRepeat(allocator, mask, nullptr, kw, 4);
    if (result != kResultOk)
        return result;
    uint8_t *px = mask->planes[0].pixels;
    const int32_t stride = mask->planes[0].stride;
    int32_t top = 0;
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            top = std::max<int32_t>(top, px[size_t(y) * stride + x]);
    top = std::max(top, kLeastMaskPeak);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            uint8_t &v = px[size_t(y) * stride + x];
            v = uint8_t(v * 255 / top);
        }
    return keepBetweenTheLips(allocator, mouth, r, step, mask);
}

// Blends the teeth curves at `strength` into the image through the mask over rectangle r of
// the image at 1/step.
int blendTeethThroughMask(EngineImage *image, const EngineImage &mask, const EngineRect &r, int32_t step,
                          int32_t strength)
{
    uint8_t tables[3][256];
    teethBlendTable(teethLumaCurve.data(), strength, tables[0]);
    teethBlendTable(teethCbCurve.data(), strength, tables[1]);
    teethBlendTable(teethCrCurve.data(), strength, tables[2]);
    const EngineRect blend = {r.x * step, r.y * step, r.width * step, r.height * step};
    return blendTeethMask(image, blend, step, tables[0], tables[1], tables[2], mask.planes[0].pixels, r.width,
                          r.height);
}

} // namespace

int whitenFaceTeeth(InnerEngine *inner, EngineImage *image, const FaceWork &face,
                    const FaceListEntry &entry, const FaceShapeRecord *curves, int32_t strength)
{
    const int32_t W = image->width, H = image->height;
    if (!faceRegionValid(&face.box, &face.eye1Box, &face.eye2Box, W, H))
        return kResultBadArgument;
    if (entry.inUse && !faceHasFit(entry))
        return kResultNothingToDo;
    if (!curves || curves->curvesReady != 1 || !curves->lowerCurveUpper ||
        !curves->lowerCurveLower || !curves->lowerCurveDark ||
        curves->curveFirstColumn >= curves->curveLastColumn)
        return kResultNothingToDo;
    FaceWork placed = face;
    eyeBoxesFromFit(*inner, *image, entry, &placed);
    if (!entry.inUse || !bothEyeBoxesPresent(placed))
        return kResultBadArgument;
    // Whitening needs teeth to show between the fitted lips: on a closed mouth the trace below
    // marks the crease, the lip or the moustache, and whitening left a pale patch there.
    MouthShape mouth;
    MouthColours lips;
    if (!fittedMouthShowsTeeth(inner, *image, entry, &mouth, &lips))
        return kResultNothingToDo;
    TeethPatch patch;
    if (!teethPatchOf(*image, placed, &patch))
        return kResultNothingToDo;

    EngineAllocator *allocator = inner->allocator;
    uint8_t *turned = nullptr;
    int32_t rw = 0, rh = 0;
    int result = markTeethUpright(inner, image, placed, *curves, lips, patch, &turned, &rw, &rh);
    if (result != kResultOk)
        return result;
    // The mask covers the upright mark with room for softening by kw on every side.
    const int32_t step = patch.step;
    const int32_t x0 = patch.centre.x - rw / 2, y0 = patch.centre.y - rh / 2;
    const int32_t longer = std::max(rw, rh);
    const int32_t kw = std::max(5, roundShiftHalfUp(longer * 1024 / 18, 10)) | 1;
    EngineRect r;
    r.x = std::max(0, x0 - 2 * kw);
    r.y = std::max(0, y0 - 2 * kw);
    r.width = std::min(W / step - r.x, rw + 4 * kw);
    r.height = std::min(H / step - r.y, rh + 4 * kw);
    if (r.width <= 0 || r.height <= 0) {
        allocatorFree(allocator, turned);
        return kResultBadArgument;
    }
    EngineImage mask{};
    result = imageAllocate(allocator, &mask, r.width, r.height, kFormatGrey8);
    if (result == kResultOk)
        placeTeethMark(turned, rw, rh, x0, y0, r, &mask);
    allocatorFree(allocator, turned);
    if (result == kResultOk)
        result = softenTeethMask(allocator, mouth, r, step, kw, &mask);
    if (result == kResultOk)
        result = blendTeethThroughMask(image, mask, r, step, strength);
    imageRelease(allocator, &mask);
    return result;
}

int applyTeethWhitening(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner)
        return kResultBadArgument;
    const int32_t strength = inner->settings.teethStrength;
    if (strength <= 0 || !inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    const RunStageTarget target = runStageTarget(inner);
    if (!imageValid(target.image))
        return kResultBadArgument;
    // A face that cannot be placed (outside the picture, not in use, without eye boxes even
    // from its fit) is reported once every face was seen: in a group photo it leaves the teeth
    // of the others to be whitened. Memory and format failures stop at once.
    int result = kResultNothingToDo;
    bool unplaced = false;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &entry = inner->faceList[k];
        if (!entry.inUse && entry.face.size != sizeof(FaceWork))
            continue;  // a skin region of stage kFeatureSmoothing, not a face
        FaceWork face{};
        scaleFaceRecord(entry.face, &face, target.fx, target.fy);
        const int answer = whitenFaceTeeth(inner, target.image, face, entry,
                                           shapeRecordOf(inner, entry.face), strength);
        if (answer == kResultOk)
            result = kResultOk;
        else if (answer == kResultBadArgument)
            unplaced = true;
        else if (answer != kResultNothingToDo)
            return answer;
    }
    return unplaced ? kResultBadArgument : result;
}
