// Skin smoothing (kFeatureSmoothing): the stage. The skin region map, the weights and the row kernels
// have files of their own (skin_smoothing_regions.h, skin_smoothing_weights.h,
// skin_smoothing_kernels.h); the run state they share is skin_smoothing_run.h.
//
// Divisions: the application of one region in row bands; the stage's walk over the
// regions; the strength curve and the smoothing size; the stage's entry.
#include "facesdk/effects/skin_smoothing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/effects/skin_smoothing_kernels.h"
#include "facesdk/effects/skin_smoothing_regions.h"
#include "facesdk/effects/skin_smoothing_run.h"
#include "facesdk/effects/skin_smoothing_weights.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/face_boxes.h"
#include "facesdk/workers/row_bands.h"

namespace {

// Applies one region's weights and means to the image's luma. The region's D..D+E by d..d+e
// smoothing-size samples become a grid of blocks: column j and block row i each span the image
// pixels between the rounded Q10 edges of samples j and j + 1. px and py are the Q10 image
// position of the first sample's centre. Answers kResultNothingToDo when the region starts past
// the image or has no rows or columns inside it, and kResultProgressCancelled when the progress
// callback asks to stop.
int applySmoothingRows(SmoothingRun &run, const FaceListEntry &entry, const EngineImage &weights,
                       const EngineImage &means, int32_t D, int32_t d, int32_t E, int32_t e,
                       int32_t px, int32_t py)
{
    InnerEngine *inner = run.inner;
    // hT follows the curve's T (0 to 2048) as (T / 2 x 5 + 640) / 128, so it is 5 at T 0 and 45 at
    // T 2048.
    const int32_t hT = roundShiftHalfUp(((run.T * 64) >> 7) * 5 + 640, 7);
    // m is the entry's skin luma held to 60..200, less hT; buildLiftTables adds hT back to recover
    // the clamped luma.
    const int32_t m = std::min(std::max(entry.skinLuma, 60), 200) - hT;
    buildLiftTables(m, hT, run.lift1, run.lift2);
    SmoothingKernels kernels{};
    // A failed kernel lookup ends the region before any memory is taken.
    const int selected = selectSmoothingKernels(run.image->format, run.level, run.quality, &kernels);
    if (selected != kResultOk)
        return selected;
    // px = (D + 0.5) x rx in Q10, so x is the image column of the first sample's centre; D 10 and
    // rx 2048 (two image pixels a sample) give px 21504 and x 21.
    const int32_t y = roundQ10(py), x = roundQ10(px);
    if (y >= run.H || x >= run.W || e <= 0)
        return kResultNothingToDo;

    // One width per block column, with at least one slot so the allocation is never zero bytes.
    auto *widths = static_cast<int32_t *>(
        allocatorAlloc(run.allocator, uint32_t(std::max(E, 1) * sizeof(int32_t))));
    if (!widths)
        return kResultNoMemory;
    int32_t G = 0, columnsSoFar = 0;
    // With px 21504 and rx 2048 the column edges fall at 21, 23, 25 and so on, so each column is 2
    // pixels wide. A column crossing the right edge keeps only its pixels inside, or is dropped
    // when it is a single pixel, and no later column is taken.
    for (int32_t j = 0; j < E; ++j) {
        int32_t wj = roundQ10(px + (j + 1) * run.rx) - roundQ10(px + j * run.rx);
        if (x + columnsSoFar + wj > run.W) {
            const int32_t rest = run.W - x - columnsSoFar;
            if (wj > 1 && rest > 0)
                widths[G++] = rest;
            break;
        }
        widths[G++] = wj;
        columnsSoFar += wj;
    }
    // No column fits inside the image, so nothing is written.
    if (G == 0) {
        allocatorFree(run.allocator, widths);
        return kResultNothingToDo;
    }

    const EnginePlane &luma = run.image->planes[0];
    const int32_t lumaOffset = run.layout->lumaOffset;
    SmoothingRowJob pattern{};
    pattern.columns = G;
    pattern.firstColumn = x;
    pattern.widths = widths;
    pattern.stride = luma.stride;
    pattern.weightRowLength = weights.planes[0].stride;
    pattern.skinLevel = m;
    pattern.theta = kernels.theta;
    pattern.lift1 = run.lift1;
    pattern.lift2 = run.lift2;
    // Builds the job for block row i, starting rowsSoFar image rows below y. The weights and means
    // pointers sit at the row's and column's offset inside the region images; the image pointer
    // sits at the block's first luma byte and steps lumaStep bytes a pixel.
    const auto rowJob = [&](int32_t i, int32_t rowsSoFar, int32_t rows) {
        SmoothingRowJob job = pattern;
        const int32_t wr = d - run.region.y + i, wc = D - run.region.x;
        job.weights = weights.planes[0].pixels + size_t(wr) * weights.planes[0].stride + wc;
        job.means = means.planes[0].pixels + size_t(wr) * means.planes[0].stride + wc;
        job.image = luma.pixels + size_t(y + rowsSoFar) * luma.stride +
                    size_t(x) * kernels.lumaStep + lumaOffset;
        job.rows = rows;
        return job;
    };
    // Block row i covers the image rows from rowsBefore(i) to rowsBefore(i + 1), relative to y.
    const auto rowsBefore = [&](int32_t i) { return roundQ10(py + i * run.ry) - roundQ10(py); };
    const auto blockHeight = [&](int32_t i) { return rowsBefore(i + 1) - rowsBefore(i); };

    // The block rows that end above the image's last row run as row bands; each writes only
    // its own image rows.
    const int32_t n = e;
    // banded counts the block rows wholly above the image's last row; finalRow and finalMain say
    // which block row runs afterwards, and with which kernel.
    int32_t banded = 0;
    int32_t finalRow = n - 1;
    bool finalMain = false, stopAfterPool = false;
    // Every block row but the last is checked, and the first to reach the bottom edge stops the
    // walk. A one-pixel row there is dropped; a taller one becomes the final row, runs with the
    // main kernel and is clipped. If none reaches the edge, the last block row is the final one
    // and gets lastRow, which reads no weight row below it.
    for (int32_t i = 0; i < n - 1; ++i) {
        const int32_t hi = blockHeight(i);
        if (y + rowsBefore(i) + hi >= run.H) {
            if (hi <= 1)
                stopAfterPool = true;
            else
                finalRow = i, finalMain = true;
            break;
        }
        banded = i + 1;
    }
    forEachBand(banded, [&](int32_t i) { kernels.main(rowJob(i, rowsBefore(i), blockHeight(i))); });
    // Here banded equals finalRow whenever the final row is run, so this is where the final row
    // starts.
    const int32_t rowsSoFar = rowsBefore(banded);

    int result = kResultOk;
    if (!stopAfterPool) {
        // The final row is cut to the rows left in the image; a one-pixel row that overruns, or
        // one with no rows left, is skipped.
        int32_t hf = blockHeight(finalRow);
        bool run_ = true;
        if (y + rowsSoFar + hf > run.H) {
            if (hf <= 1)
                run_ = false;
            else
                hf = run.H - y - rowsSoFar;
            run_ = run_ && hf > 0;
        }
        if (run_)
            (finalMain ? kernels.main : kernels.lastRow)(rowJob(finalRow, rowsSoFar, hf));
        // Progress is reported even when the final row was skipped; a non-zero answer from the
        // callback turns the result into kResultProgressCancelled.
        if (inner->progress(inner->progressUser, 1, int((90 * n - 90) / (int64_t(n) * listCount(run)))) != 0)
            result = kResultProgressCancelled;
    }
    // widths is freed on every path past its allocation, cancellation included.
    allocatorFree(run.allocator, widths);
    return result;
}

// Places the entry's face box, with margins, on the smoothing-size grid and checks that it lies
// inside run.region, the area the weights and means images cover; a box reaching outside fails,
// since the row jobs index those images by D - region.x and d - region.y.
int applySmoothingRegion(SmoothingRun &run, const FaceListEntry &entry, const EngineImage &weights,
                         const EngineImage &means)
{
    const EngineRect &b = entry.face.box;
    const EngineRect &reg = run.region;
    // sx and sy take working coordinates to the smoothing size in Q10.
    const int32_t sx = run.Wp * 1024 / run.Wa, sy = run.Hp * 1024 / run.Ha;
    // tX is two small-copy pixels expressed in smoothing pixels, plus 8. Ws 320 and Wp 960 give a
    // ratio of 341, and 2097152 / 341 = 6150, which rounds to 6, so tX = 14. rY is the same margin
    // vertically, without the 8.
    const int32_t tX = roundQ10(2097152 / (run.Ws * 1024 / run.Wp)) + 8;
    const int32_t rY = roundQ10(2097152 / (run.Hs * 1024 / run.Hp));
    // D is the left edge less the margin, floored at 0 and made even. E reaches the right edge
    // plus the margin but stays one short of the grid's last column, and is also even.
    const int32_t D = roundDownEven(std::max(((b.x * sx) >> 10) - tX, 0));
    if (D < reg.x)
        return kResultFailed;
    const int32_t E = roundDownEven(std::min(run.Wp - D - 1, tX + ((sx * (b.x + b.width)) >> 10) - D - 1));
    if (reg.x + reg.width < D + E)
        return kResultFailed;
    // Vertically the top margin is rY + 8 and the bottom one rY + 7, and e is held one row short
    // of Hp.
    const int32_t d = std::max(((b.y * sy) >> 10) - rY - 8, 0);
    if (d < reg.y)
        return kResultFailed;
    const int32_t e = roundDownEven(std::min(run.Hp - d - 1, rY + ((sy * (b.y + b.height)) >> 10) - d + 7));
    if (reg.y + reg.height < d + e)
        return kResultFailed;
    // (D x 128 + 64) x rx >> 7 equals (D + 0.5) x rx: the Q10 image position of the first sample's
    // centre, and likewise for rows.
    return applySmoothingRows(run, entry, weights, means, D, d, E, e,
                              int32_t(((int64_t(D) * 128 + 64) * run.rx) >> 7),
                              int32_t(((int64_t(d) * 128 + 64) * run.ry) >> 7));
}

// ---- The stage ------------------------------------------------------------------------------

void measureSkinLuma(SmoothingRun &run, FaceListEntry &entry)
{
    // Measures on the small working copy, so the working-coordinate box is scaled by Ws/Wa and
    // Hs/Ha in Q10 and clipped; an empty box leaves skinLuma unchanged.
    const EngineImage &small = run.inner->detectionImage;
    const int32_t fx = run.Ws * 1024 / run.Wa, fy = run.Hs * 1024 / run.Ha;
    const EngineRect &b = entry.face.box;
    const int32_t x0 = std::max(roundQ10(fx * b.x), 0);
    const int32_t x1 = std::min(run.Ws - 1, roundQ10(fx * (b.x + b.width - 1)));
    const int32_t y0 = std::max(roundQ10(fy * b.y), 0);
    const int32_t y1 = std::min(run.Hs - 1, roundQ10(fy * (b.y + b.height - 1)));
    if (x1 < x0 || y1 < y0)
        return;
    const YuvAddressing *layout = yuvAddressing(small.format);
    // all sums every sample in the box; skin and count take only samples whose mask value is above
    // 1.
    uint64_t all = 0, skin = 0, count = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const PairReader pixels{yuvRow(*layout, small, y)};
        const uint8_t *mask = maskAt(run.skinMask, 0, y);
        for (int32_t x = x0; x <= x1; ++x) {
            const uint32_t luma = pixels.luma(x);
            all += luma;
            if (mask[x] > 1)
                skin += luma, ++count;
        }
    }
    // skinLuma is the lower of two values: seven eighths of the box's mean (200 gives 175) and the
    // marked samples' mean. The latter is 0 when no sample is marked, so such an entry measures 0.
    int32_t a = int32_t(std::min<uint64_t>(all / (uint64_t(y1 - y0 + 1) * (x1 - x0 + 1)), 255));
    a -= a / 8;
    const int32_t skinMean = count ? int32_t(skin / count) : 0;
    entry.skinLuma = std::min(a, skinMean);
}

// Measures the entry, drops a skin region that belongs to no face and is darker than 70, orders
// the eye boxes and sets the size class; false leaves usable at 0.
bool prepareSmoothingEntry(SmoothingRun &run, FaceListEntry &entry)
{
    if (imageValid(&run.inner->detectionImage) && run.skinMask.planes[0].pixels)
        measureSkinLuma(run, entry);
    if (entry.inUse == 0 && entry.skinOfFace == 0 && entry.skinLuma < 70) {
        entry.usable = 0;
        return false;
    }
    FaceWork &f = entry.face;
    // A roll past 135 either way swaps the eye boxes; after that they are put left to right when
    // bothEyeBoxesWide holds.
    if (std::abs(f.roll) > 135)
        std::swap(f.eye1Box, f.eye2Box);
    if (f.eye2Box.x < f.eye1Box.x && bothEyeBoxesWide(f))
        std::swap(f.eye1Box, f.eye2Box);
    const int64_t area = int64_t(f.box.width) * f.box.height;
    const int64_t work = int64_t(run.Wa) * run.Ha;
    // The size class comes from the box's share of the working image: under 1/25 is 1, a quarter
    // or more is 3, anything between is 2. With a 1000 x 1000 working image, 150 x 150 is class 1
    // and 500 x 500 is class 3.
    entry.sizeClass = area < work / 25 ? 1 : area >= work / 4 ? 3 : 2;
    entry.usable = 1;
    return true;
}

// The region rectangle at the smoothing size around the entry's box, with a margin of two
// mask pixels (in image pixels) and 10.
void smoothingRegionRect(SmoothingRun &run, const FaceListEntry &entry)
{
    const EngineRect &b = entry.face.box;
    // W 1920 over Ws 320 gives 12 image pixels for two mask pixels, so the margin is 22.
    const int32_t mw = roundQ10(2097152 / (run.Ws * 1024 / run.W));
    const int32_t mh = roundQ10(2097152 / (run.Hs * 1024 / run.H));
    const int32_t e = std::max(mw, mh) + 10;
    const uint32_t sx = uint32_t(run.Wp) * 1024 / uint32_t(run.Wa);
    const uint32_t sy = uint32_t(run.Hp) * 1024 / uint32_t(run.Ha);
    // x0 and w are made even and stop at the smoothing size's right edge; the height keeps its
    // parity here and the caller evens it.
    const int32_t x0 = roundDownEven(std::max(int32_t((sx * uint32_t(b.x)) >> 10) - e, 0));
    const int32_t w = roundDownEven(std::min(run.Wp - x0, int32_t((sx * uint32_t(b.x + b.width)) >> 10) - x0 + e));
    const int32_t y0 = std::max(int32_t((sy * uint32_t(b.y)) >> 10) - e, 0);
    const int32_t h = std::min(run.Hp - y0, int32_t((sy * uint32_t(b.y + b.height)) >> 10) - y0 + e - 1);
    run.region = EngineRect{x0, y0, w, h};
}

void setSmoothingSize(SmoothingRun &run)
{
    // F is the largest side among faces in use, in working pixels; it is 0 when none is in use,
    // which chooseSmoothingSize treats as no faces.
    int32_t F = 0;
    for (uint32_t i = 0; i < run.inner->faceListCount; ++i) {
        const FaceListEntry &e = run.inner->faceList[i];
        if (e.inUse == 1)
            F = std::max({F, e.face.box.width, e.face.box.height});
    }
    const SmoothingSize size = chooseSmoothingSize(run.W, run.H, run.Wa, run.Ha, run.Ws, run.Hs, F);
    run.Wp = size.width, run.Hp = size.height;
    // rx and ry are image pixels per smoothing pixel in Q10; W 4000 over Wp 888 gives 4612.
    run.rx = run.W * 1024 / run.Wp;
    run.ry = run.H * 1024 / run.Hp;
}

// In mode 1 (the faces' skin) keeps the region's weights within the faces' own regions (face,
// forehead and neck, as the other skin stages place them): a skin region's rectangle reaches
// wherever its skin-coloured pixels do, so a wall or door frame of the skin's colour above or
// beside a head, or a neighbour whose face was not found, would be smoothed with the face.
// A run without faces in use, and mode 2 (all skin), keep their weights.
int keepWeightsToTheFaces(SmoothingRun &run, EngineImage &weights)
{
    // The early return also keeps the divisions below from meeting a zero size. The four scales
    // take run-size and working-size coordinates to the smoothing size in Q10.
    const InnerEngine *inner = run.inner;
    if (run.mode != 1 || inner->runWidth <= 0 || inner->runHeight <= 0 || run.Wa <= 0 || run.Ha <= 0)
        return kResultOk;
    const FaceRegionScales scales{int32_t(int64_t(run.Wp) * 1024 / inner->runWidth),
                                  int32_t(int64_t(run.Hp) * 1024 / inner->runHeight),
                                  int32_t(int64_t(run.Wp) * 1024 / run.Wa),
                                  int32_t(int64_t(run.Hp) * 1024 / run.Ha)};
    return keepWithinFaceRegions(run.allocator, inner->faceList, inner->faceListCount, scales,
                                 MaskGrid{run.region.x, run.region.y, 1, 0}, &weights);
}

// Weights and means of one region, softened by level, then applied. 0 when smoothed.
int smoothRegion(SmoothingRun &run, FaceListEntry &entry)
{
    // weights starts as a zero-filled image of the region's size. Each step runs only if every
    // earlier one succeeded, and both images are released at the end whatever the outcome.
    EngineImage weights{}, means{};
    int result = allocateGreyFilled(run.allocator, &weights, run.region.width, run.region.height, 0);
    if (result == kResultOk)
        result = buildSmoothingWeights(run, &weights, &means, entry);
    if (result == kResultOk)
        result = keepWeightsToTheFaces(run, weights);
    const int32_t w = run.region.width, h = run.region.height;
    if (result == kResultOk) {
        // Level 3 softens more. The weights' border is cleared and blurred, and the means
        // box-blurred, both with size 12 when the smaller side exceeds 220 and 6 otherwise; then a
        // vignette goes over the weights.
        if (run.level == 3) {
            result = clearBorderAndBlur(run, weights, std::min(w, h) > 220 ? 12 : 6);
            if (result == kResultOk)
                result = boxBlurRepeat(run.allocator, &means, nullptr,
                                       std::min(means.width, means.height) > 220 ? 12 : 6, 1);
            if (result == kResultOk)
                result = applyVignette(run, weights);
        } else {
            // At other levels the weights get a 4x4 box mean only when 2 x Wa / Wp is below 5 and
            // the smaller side exceeds 64; Wa 1000 with Wp 500 gives 4, so it qualifies. The means
            // always get it.
            if (2 * run.Wa / run.Wp < 5 && std::min(w, h) > 64)
                result = boxMean4x4(run, weights);
            if (result == kResultOk)
                result = boxMean4x4(run, means);
        }
    }
    if (result == kResultOk)
        result = applySmoothingRegion(run, entry, weights, means);
    imageRelease(run.allocator, &weights);
    imageRelease(run.allocator, &means);
    return result;
}

// Walks the face list and smooths each entry the mode selects. A region whose application falls
// outside the image is passed over; any other failure ends the walk.
int smoothRegions(SmoothingRun &run, int mapResult)
{
    InnerEngine *inner = run.inner;
    // The smoothing size is set before the empty-list check, so Wp, Hp, rx and ry are ready for
    // every later use.
    setSmoothingSize(run);
    if (inner->faceListCount == 0)
        return kResultNothingToDo;
    bool smoothed = false;
    int result = kResultOk;
    for (uint32_t i = 0; i < inner->faceListCount && result == kResultOk; ++i) {
        const FaceListEntry &listed = inner->faceList[i];
        // Mode 2 takes entries not in use as faces, and mode 1 takes those marked as face skin;
        // any other mode smooths nothing.
        const bool takesPart = (run.mode == 2 && listed.inUse == 0) ||
                               (run.mode == 1 && listed.skinOfFace != 0);
        if (!takesPart)
            continue;
        // A copy, so the eye swaps, the measured skin luma and the level 3 growth stay out of the
        // engine's list.
        FaceListEntry entry = listed;
        if (!prepareSmoothingEntry(run, entry))
            continue;
        // Level 3 grows the box by 8 working pixels on the left and top and 9 on the right and
        // bottom (the size grows by 17), kept inside the working image.
        if (run.level == 3) {
            EngineRect &b = entry.face.box;
            const int32_t x = std::clamp(b.x - 8, 0, run.Wa - 1), y = std::clamp(b.y - 8, 0, run.Ha - 1);
            b.width = std::min(run.Wa - x, std::max(b.width + 17, 0));
            b.height = std::min(run.Ha - y, std::max(b.height + 17, 0));
            b.x = x, b.y = y;
        }
        smoothingRegionRect(run, entry);
        run.region.width = roundDownEven(run.region.width);
        run.region.height = roundDownEven(run.region.height);
        // An empty region after evening ends the whole stage with kResultBadArgument, not just
        // this entry.
        if (run.region.width <= 0 || run.region.height <= 0)
            return kResultBadArgument;
        result = smoothRegion(run, entry);
        if (result == kResultOk)
            smoothed = true;
        else if (result == kResultNothingToDo)
            result = kResultOk;  // the region's application lay outside the image: go on
    }
    if (result != kResultOk)
        return result;
    if (smoothed)
        return kResultOk;
    // The caller passes only kResultOk or kResultNothingToDo here, so a run that smoothed nothing
    // answers kResultNothingToDo.
    return mapResult != kResultOk ? mapResult : kResultNothingToDo;
}

}  // namespace

// ---- Strength and size ----------------------------------------------------------------------

int32_t smoothStrengthCurve(int32_t strength)
{
    // Within one unit of 2048 s^2 / 255^2: 0 up to 4, rounded up below 32, truncated above.
    const int32_t s = std::clamp(strength, 0, 255);
    // 16 gives (524288 + 65024) / 65025 = 9, 128 gives 516, and 255 gives the full 2048.
    if (s <= 4)
        return 0;
    return s < 32 ? (2048 * s * s + 65024) / 65025 : 2048 * s * s / 65025;
}

// Picks the smoothing resolution. Without faces the longer side is capped at 1024 and the other
// follows the aspect ratio. With faces, k scales the image so the largest face is about 222
// pixels, and the longer side is then held between the small copy's and the working copy's sides.
SmoothingSize chooseSmoothingSize(int32_t W, int32_t H, int32_t Wa, int32_t Ha, int32_t Ws,
                                  int32_t Hs, int32_t largestFaceSide)
{
    // Fs is the largest face side in image pixels: W 4000 and Wa 1000 turn 250 into 1000.
    const uint32_t Fs = uint32_t(uint64_t(uint32_t(std::max(largestFaceSide, 0))) * uint32_t(W) /
                                 uint32_t(std::max(Wa, 1)));
    int64_t Wp = 0, Hp = 0;
    if (Fs == 0) {
        if (W > H)
            Wp = std::min(W, 1024), Hp = int64_t(H) * Wp / W;
        else
            Hp = std::min(H, 1024), Wp = int64_t(W) * Hp / H;
    } else {
        // Fs 1000 gives k 909, and W 4000 x 909 / 4096 rounds to 888. That stays 888 between Ws
        // 320 and Wa 1000, and H 3000 then gives Hp 666.
        const int64_t k = std::max<int64_t>(909312 / Fs, 819);  // 222 x 4096 / F', at least 0.2
        const auto round = [](int64_t v) { return roundShiftHalfUp(v, 12); };
        if (W > H) {
            Wp = std::min<int64_t>(std::max<int64_t>(round(W * k), Ws), Wa);
            Hp = int64_t(H) * Wp / W;
        } else {
            Hp = std::min<int64_t>(std::max<int64_t>(round(H * k), Hs), Ha);
            Wp = int64_t(W) * Hp / H;
        }
    }
    // At least 2 x 2, so that the ratios to the image stay defined.
    return SmoothingSize{std::max(int32_t(Wp) & ~1, 2), std::max(int32_t(Hp) & ~1, 2)};
}

// ---- The stage's entry ----------------------------------------------------------------------

int applyBoxSmoothing(InnerEngine *inner, FaceWork *, int32_t)
{
    // These checks return before anything is allocated; past refreshWorkingCopy, the skin mask and
    // the working copy are released on every path.
    if (!inner)
        return kResultBadArgument;
    const RunStageTarget target = runStageTarget(inner);
    SmoothingRun run{};
    run.inner = inner;
    run.allocator = inner->allocator;
    run.image = target.image;
    if (!imageValid(run.image))
        return kResultBadArgument;
    run.layout = yuvAddressing(run.image->format);
    SmoothingKernels kernels{};
    // The lookup with level 1 and quality 1 only tests that the format has kernels; the real
    // choice is made per region.
    if (!run.layout || selectSmoothingKernels(run.image->format, 1, 1, &kernels) != kResultOk)
        return kResultBadArgument;
    run.W = run.image->width, run.H = run.image->height;
    run.Wa = inner->workingWidth, run.Ha = inner->workingHeight;
    // Level and strength use the low byte only; the strength goes through the curve to give T,
    // from 0 to 2048.
    run.level = int32_t(inner->settings.smoothing.level & 0xff);
    run.mode = inner->settings.smoothing.regionMode;
    run.quality = inner->settings.quality;
    run.T = smoothStrengthCurve(inner->settings.smoothing.strength & 0xff);
    if (run.Wa <= 0 || run.Ha <= 0)
        return kResultBadArgument;

    int result = refreshWorkingCopy(inner, run.image);
    if (result == kResultOk) {
        // The small copy's size is read only after refreshWorkingCopy, and the skin map is built
        // at that size.
        run.Ws = inner->detectionImage.width, run.Hs = inner->detectionImage.height;
        const int mapResult = buildSkinRegionMap(run);
        // kResultNothingToDo from the map is not an error: smoothRegions still walks the list and
        // passes that code on if nothing is smoothed.
        if (mapResult == kResultOk || mapResult == kResultNothingToDo)
            result = smoothRegions(run, mapResult);
        else
            result = mapResult;
    }
    imageRelease(run.allocator, &run.skinMask);
    releaseWorkingCopy(inner);
    return result;
}
