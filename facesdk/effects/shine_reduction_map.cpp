// The shine map of the shine reduction stage: each face's skin found by colour on an
// eighth-scale mask, skin brighter than its own bright level marked on a quarter-scale map, and
// the marks turned into a smooth weight map scaled by the strength, eyes and mouth cleared.
//
// Divisions: the eighth-scale skin mask; the quarter-scale shine map; the weight map.
#include "facesdk/effects/shine_reduction_map.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/face_boxes.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/regions.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/skin_model.h"
#include "facesdk/workers/row_bands.h"

// ---- Eighth-scale skin mask -----------------------------------------------------------------

namespace {

// Marks the face's skin samples (one per 8 x 8 pixels of its search box) and stores its means.
int markSkinPixels(ShineRun &run, FaceListEntry &entry, EngineImage &mask)
{
    entry.skinMeanY = entry.skinMeanU = entry.skinMeanV = 0;
    const EngineRect &S = entry.smallBox;
    const EngineRect Q{(S.x + S.width / 6) & ~1, (S.y + S.height / 6) & ~1,
                       (S.width - S.width / 3) & ~1, (S.height - S.height / 3) & ~1};
    SkinModel model{};
    int result = fitSkinModel(run.inner, &Q, &model);
    int32_t T0 = 0, T1 = 0;
    if (result == kResultOk)
        result = skinModelThreshold(run.inner, &Q, &model, 0, &T0);
    if (result == kResultOk)
        result = skinModelThreshold(run.inner, &Q, &model, 1, &T1);
    if (result != kResultOk)
        return result;

    const int32_t My = model.mean[0];
    int32_t floor = 60;
    if (My < 12800 && std::abs(std::min(run.workW, run.workH) / 3 - std::min(S.width, S.height)) < 10)
        floor = 20;
    else if (My < 7040)
        floor = run.inner->skinAmountClass == 2 ? 60 : 20;

    EngineRect R{};
    expandBoxByRollLarge(&entry, &R, run.workW, run.workH);
    const int32_t xm = run.w8 * 1024 / run.workW, ym = run.h8 * 1024 / run.workH;
    int32_t mx = std::clamp(toImage(R.x, xm), 0, run.w8 - 1);
    const int32_t my = std::clamp(toImage(R.y, ym), 0, run.h8 - 1);
    int32_t X0 = toImage(R.x, run.xr);
    const int32_t Y0 = toImage(R.y, run.yr);
    // A packed row is read from the first pixel of a pair. The mask column stays where its
    // samples lie: taken down to even as well, it held each sample one column (8 pixels) left of
    // its place, and a face's skin took in the background beside its left side.
    if (run.layout->packed)
        X0 &= ~1;
    const int32_t mw = std::min(run.w8 - mx, std::max(toImage(R.width, xm), 0));
    const int32_t mh = std::min(run.h8 - my, std::max(toImage(R.height, ym), 0));
    int64_t sums[3] = {0, 0, 0}, count = 0;
    for (int32_t j = 0; j < mh; ++j) {
        const int32_t y = Y0 + 8 * j;
        if (y >= run.H)
            break;
        const YuvRow row = yuvRow(*run.layout, *run.image, y);
        uint8_t *out = greyRow(mask, my + j);
        for (int32_t i = 0; i < mw; ++i) {
            const int32_t x = X0 + 8 * i;
            if (x >= run.W)
                break;
            const int32_t Y = row.luma[x * row.lumaStep];
            const int32_t s = std::min(x >> row.chromaShiftX, row.lastSample) * row.chromaStep;
            const int32_t U = row.cb[s], V = row.cr[s];
            if (floor < Y && Y < 240 && skinModelMember(&model, Y, U, V, 0, T0, 1, T1)) {
                out[mx + i] = kSkin;
                sums[0] += Y, sums[1] += U, sums[2] += V, ++count;
            }
        }
    }
    if (count == 0)
        return kResultNothingToDo;
    entry.skinMeanY = int32_t(sums[0] / count);
    entry.skinMeanU = int32_t(sums[1] / count);
    entry.skinMeanV = int32_t(sums[2] / count);
    return kResultOk;
}

// Drops every region whose box meets no face (mask coordinates; faces scaled from work ones).
void dropComponentsAwayFromFaces(const ShineRun &run, RegionList *list)
{
    const InnerEngine *inner = run.inner;
    for (MaskRegion *r = list->head.next; r != &list->head; r = r->next) {
        if (!r->valid)
            continue;
        bool near = false;
        for (uint32_t i = 0; i < inner->faceListCount && !near; ++i) {
            const EngineRect &b = inner->faceList[i].face.box;
            const int32_t X = toImage(b.x, run.xr), Y = toImage(b.y, run.yr);
            const int32_t Wf = toImage(b.width, run.xr), Hf = toImage(b.height, run.yr);
            const int32_t left = roundShift(X, 3), top = roundShift(Y, 3);
            const int32_t right = left + roundShift(Wf, 3), bottom = top + roundShift(Hf, 3);
            near = std::min(r->x1, right) >= std::max(r->x0, left) &&
                   std::min(r->y1, bottom) >= std::max(r->y0, top);
        }
        if (!near)
            r->valid = 0;
    }
}

}  // namespace

int buildEighthScaleRegionMap(ShineRun &run)
{
    InnerEngine *inner = run.inner;
    if (run.w8 == 0 || run.h8 == 0)
        return kResultBadArgument;
    int result = allocateGreyFilled(run.allocator, &run.skinMask8, run.w8, run.h8, 0);
    if (result != kResultOk)
        return result;
    const PixelFormat f = run.image->format;
    if (f != kFormatYuv444Planar && f != kFormatYuv422Planar && f != kFormatYuv420SemiPlanar &&
        f != kFormatYuv420Planar && f != kFormatYuv422Yuyv && f != kFormatYuv422Uyvy)
        return kResultMaskFormat;
    int32_t maxW = 0;
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        FaceListEntry &e = inner->faceList[i];
        maxW = std::max(maxW, e.smallBox.width);
        if (!e.inUse || e.face.box.width <= 0 || e.face.box.height <= 0)
            continue;
        setChromaRadius(inner, kInitialChromaRadius);
        result = markSkinPixels(run, e, run.skinMask8);
        if (result != kResultOk)
            return result;
    }
    const int32_t r = std::min(int32_t(int64_t(maxW) * run.W / run.workW / 8 / 10), 5);
    uint8_t *pixels = run.skinMask8.planes[0].pixels;
    result = dilateMaskSquare(run.allocator, pixels, run.w8, run.h8, pixels, r, kSkin, 0);
    if (result != kResultOk)
        return result;

    RegionList list;
    regionListInit(&list);
    const RegionLabeller labeller{&run.skinMask8, 0, 0, run.w8 - 1, run.h8 - 1, kSkin, run.allocator};
    if (labelConnectedRegions(&labeller, &list) == kResultOk) {
        const int kept = keepRegionsAboveSize(&list, uint32_t(int64_t(run.w8) * run.h8 * 5 / 1000));
        if (faceListTotalArea(inner) != 0)
            dropComponentsAwayFromFaces(run, &list);
        if (kept == kResultOk) {
            fillGrey(run.skinMask8, 0);
            paintRegions(&run.skinMask8, &list, kSkin);
        }
        for (MaskRegion *m = list.head.next; m != &list.head; m = m->next) {
            if (!m->valid)
                continue;
            const EngineRect box{m->x0, m->y0, m->x1 - m->x0 + 1, m->y1 - m->y0 + 1};
            fillEnclosedMaskRegions(inner, &box, &run.skinMask8);
        }
    }
    freeRegionList(run.allocator, &list);
    return dilateMaskSquare(run.allocator, pixels, run.w8, run.h8, pixels, r, 0, kSkin);
}

// ---- Quarter-scale shine map ----------------------------------------------------------------

namespace {

// A face's box on the eighth-scale mask and the quarter-scale map.
struct ShineBoxes {
    int32_t X, Y;              // image pixels
    int32_t x8, y8, bw8, bh8;  // eighth scale
    int32_t x4, y4, bw4, bh4;  // quarter scale
};

ShineBoxes shineBoxesOf(const ShineRun &run, const FaceListEntry &e)
{
    EngineRect R{};
    expandBoxByRoll(&e, &R, run.workW, run.workH);
    ShineBoxes b{};
    b.X = toImage(R.x, run.xr), b.Y = toImage(R.y, run.yr);
    const int32_t Wr = toImage(R.width, run.xr), Hr = toImage(R.height, run.yr);
    b.x8 = std::max(divCeil(b.X, 8), 0), b.y8 = std::max(divCeil(b.Y, 8), 0);
    b.bw8 = std::min(run.w8 - b.x8, divCeil(Wr, 8));
    b.bh8 = std::min(run.h8 - b.y8, divCeil(Hr, 8));
    b.x4 = std::max(divCeil(b.X, 4), 0), b.y4 = std::max(divCeil(b.Y, 4), 0);
    b.bw4 = std::min(run.w4 - b.x4, divCeil(Wr, 4));
    b.bh4 = std::min(run.h4 - b.y4, divCeil(Hr, 4));
    return b;
}

// The threshold of a face whose own skin was not found: no pixel of it is marked.
constexpr int32_t kNoShineLevel = 256;

}  // namespace

int buildQuarterScaleShineMap(ShineRun &run, const EngineImage &luma8)
{
    InnerEngine *inner = run.inner;
    if (run.w4 == 0 || run.h4 == 0)
        return kResultBadArgument;
    const int made = allocateGreyFilled(run.allocator, &run.shineMap4, run.w4, run.h4, 0);
    if (made != kResultOk)
        return made;
    // Each face's bright level: its brightest skin within its box, of the samples nearer to it
    // than to any other face (a neighbour's lighter skin in its box would hide its shine), and
    // its shine threshold, at most 230.
    auto *levels = static_cast<int32_t *>(
        allocatorAlloc(run.allocator, uint32_t(inner->faceListCount * 3 * sizeof(int32_t))));
    if (!levels)
        return kResultNoMemory;
    int32_t *thresholds = levels + inner->faceListCount;
    int32_t *skinCells = thresholds + inner->faceListCount;
    int32_t lowestThreshold = kNoShineLevel;
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        FaceListEntry &e = inner->faceList[i];
        levels[i] = 0, thresholds[i] = kNoShineLevel, skinCells[i] = 0;
        if (!e.inUse || !bothEyeBoxesWide(e.face))
            continue;
        const ShineBoxes b = shineBoxesOf(run, e);
        int32_t G = 0, own = 0;
        for (int32_t r = 0; r < b.bh8; ++r) {
            const uint8_t *m = greyRow(run.skinMask8, b.y8 + r) + b.x8;
            const uint8_t *l = greyRow(luma8, b.y8 + r) + b.x8;
            for (int32_t c = 0; c < b.bw8; ++c)
                if (m[c]) {
                    ++skinCells[i];
                    if (shineShareOf(run, i, 8 * (b.x8 + c), 8 * (b.y8 + r)) >= 128) {
                        G = std::max<int32_t>(G, l[c]);
                        ++own;
                    }
                }
        }
        if (own > 0) {
            levels[i] = G;
            thresholds[i] = std::min(G, 230);
            lowestThreshold = std::min(lowestThreshold, thresholds[i]);
        }
    }
    // A pixel is shine above the threshold of its own face, the thresholds of two faces nearly
    // as near faded by their shares (shineSharesAt).
    const auto thresholdAt = [&](int32_t x, int32_t y) {
        int64_t sum = 0;
        shineSharesAt(run, x, y,
                      [&](uint32_t f, int32_t share) { sum += int64_t(share) * thresholds[f]; });
        return int32_t((sum + 127) / 255);
    };
    int64_t skinCount = 0, shineCount = 0;
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        FaceListEntry &e = inner->faceList[i];
        if (!e.inUse || !bothEyeBoxesWide(e.face)) {
            e.shineFound = 0;
            continue;
        }
        const ShineBoxes b = shineBoxesOf(run, e);
        skinCount += skinCells[i];
        if (skinCount == 0) {
            e.shineFound = 0;
            continue;
        }
        // Every quarter-scale row of the box, down to the picture's last: a face filling a close
        // crop has shine on its lower cheeks too.
        const int32_t rows = std::min(std::max(1, b.bh4 & ~1), run.h4 - b.y4);
        std::atomic<int64_t> marked{0};
        forEachRowBand(
            0, rows, 4 * int64_t(std::max(b.bw4, 0)), [&](int32_t firstRow, int32_t endRow) {
                int64_t count = 0;
                for (int32_t r = firstRow; r < endRow; ++r) {
                    const int32_t imageRow = std::min(b.Y + 4 * r, run.H - 1);
                    const YuvRow row = yuvRow(*run.layout, *run.image, imageRow);
                    const uint8_t *mask =
                        greyRow(run.skinMask8, std::min(b.y8 + r / 2, run.h8 - 1));
                    uint8_t *map = greyRow(run.shineMap4, b.y4 + r);
                    int32_t c8 = 0;
                    for (int32_t c = 0; c < b.bw4; ++c) {
                        const int32_t imageColumn = std::min(b.X + 4 * c, run.W - 1);
                        const int32_t luma = row.luma[imageColumn * row.lumaStep];
                        if (mask[std::min(b.x8 + c8, run.w8 - 1)] && luma > lowestThreshold &&
                            luma > thresholdAt(imageColumn, imageRow)) {
                            map[b.x4 + c] = kShine;
                            ++count;
                        }
                        if ((b.bw4 - c) % 2 == 1)
                            ++c8;
                    }
                }
                marked.fetch_add(count, std::memory_order_relaxed);
            });
        shineCount += marked.load(std::memory_order_relaxed);
        if (shineCount != 0 && thresholds[i] != kNoShineLevel) {
            const int32_t side = std::max(e.face.box.width, e.face.box.height);
            e.shineBlur = uint8_t(100 * shineCount > 2 * skinCount ? side / 16 : side / 32);
            e.shineLumaMax = levels[i];
            e.shineFound = 1;
        } else {
            e.shineFound = 0;
        }
    }
    allocatorFree(run.allocator, levels);
    return kResultOk;
}

// ---- Weight map -----------------------------------------------------------------------------

namespace {

// Clears a work-coordinate box in a grey map of another size.
void clearWorkBox(const ShineRun &run, EngineImage &map, const EngineRect &b)
{
    const int32_t mw = map.width, mh = map.height;
    const int32_t a = mw * 1024 / run.workW, c = mh * 1024 / run.workH;
    const int32_t cx = std::clamp(toImage(b.x, a), 0, mw - 1);
    const int32_t cy = std::clamp(toImage(b.y, c), 0, mh - 1);
    const int32_t w = std::min(mw - cx, std::max(toImage(b.width, a), 0));
    const int32_t h = std::min(mh - cy, std::max(toImage(b.height, c), 0));
    for (int32_t y = cy; y < cy + h; ++y)
        std::memset(greyRow(map, y) + cx, 0, size_t(w));
}

bool insideBox(const EngineRect &inner, const EngineRect &outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The eyes and the mouth of every shine face are never blended.
void clearEyesAndMouthInMap(const ShineRun &run, EngineImage &map)
{
    for (uint32_t i = 0; i < run.inner->faceListCount; ++i) {
        const FaceListEntry &e = run.inner->faceList[i];
        if (!e.inUse || !e.shineFound)
            continue;
        for (const EngineRect *eye : {&e.face.eye2Box, &e.face.eye1Box})
            if (eye->width != 0 && insideBox(*eye, e.face.box))
                clearWorkBox(run, map, *eye);
        EngineRect mouth{};
        mouthBoxFromEyes(run.inner, &e.face.eye1Box, &e.face.eye2Box, e.face.roll, &mouth);
        if (mouth.width != 0)
            clearWorkBox(run, map, mouth);
    }
}

// Inside the box (destination coordinates): 255 where any of the four source pixels under a
// destination pixel is non-zero; 0 elsewhere in the destination.
void halveMaskAny(const EngineImage &source, EngineImage &destination, const EngineRect &box)
{
    fillGrey(destination, 0);
    for (int32_t y = box.y; y < box.y + box.height; ++y) {
        const uint8_t *s0 = greyRow(source, std::min(2 * y, source.height - 1));
        const uint8_t *s1 = greyRow(source, std::min(2 * y + 1, source.height - 1));
        uint8_t *d = greyRow(destination, y);
        for (int32_t x = box.x; x < box.x + box.width; ++x) {
            const int32_t a = std::min(2 * x, source.width - 1), b = std::min(2 * x + 1, source.width - 1);
            d[x] = (s0[a] | s0[b] | s1[a] | s1[b]) ? 255 : 0;
        }
    }
}

// Small faces' marks come unblurred: a box blur of them after the strength table left each a
// flat plateau with straight sides. Two passes of the three-cell box give each a smooth hump of
// the same sum instead. The faintest of the rim they add past one box's reach (under 7 of 255)
// is dropped: every pixel the blend touches loses a level at least, and the whole rim took more
// shine off small faces than the plateaus did.
int smallFaceWeights(EngineAllocator *allocator, EngineImage &marks, int32_t strength)
{
    constexpr uint8_t kFaintest = 7;
    const int result = boxBlurRepeat(allocator, &marks, nullptr, 3, 2);
    for (int32_t y = 0; y < marks.height && result == kResultOk; ++y) {
        uint8_t *w = greyRow(marks, y);
        for (int32_t x = 0; x < marks.width; ++x)
            w[x] = w[x] < kFaintest ? 0 : shineStrengthWeight(strength, w[x]);
    }
    return result;
}

}  // namespace

int buildShineWeightMap(ShineRun &run, int32_t strength)
{
    EngineImage &map = run.shineMap4;
    const int32_t w1 = map.width / 2, h1 = map.height / 2;
    if (w1 == 0 || h1 == 0)
        return kResultBadArgument;
    EngineImage half{}, weight{};
    int result = allocateGreyFilled(run.allocator, &half, w1, h1, 0);
    if (result != kResultOk)
        return result;

    const int32_t xr8 = run.xr / 8, yr8 = run.yr / 8;
    int32_t A = std::max(w1, h1);
    EngineRect U{};
    for (uint32_t i = 0; i < run.inner->faceListCount; ++i) {
        EngineRect R{};
        expandBoxByRoll(&run.inner->faceList[i], &R, run.workW, run.workH);
        const EngineRect b{toImage(R.x, xr8), toImage(R.y, yr8), toImage(R.width, xr8),
                           toImage(R.height, yr8)};
        A = std::min({A, b.width, b.height});
        U = unionRect(U, b);
    }
    const int32_t m = A / 4;
    const int32_t bx = std::max(U.x - m, 0), by = std::max(U.y - m, 0);
    EngineRect B{bx & ~1, by & ~1, std::min(w1 - bx, U.width + 2 * m) & ~1,
                 std::min(h1 - by, U.height + 2 * m) & ~1};
    B.width = std::max(0, std::min(B.width, w1 - B.x));
    B.height = std::max(0, std::min(B.height, h1 - B.y));

    clearEyesAndMouthInMap(run, map);
    halveMaskAny(map, half, B);
    const int32_t n = A / 30;
    if (n >= 1) {
        if (n >= 2)
            result = boxBlurFull(run.allocator, &half, n);
        for (int32_t y = B.y; y < B.y + B.height && result == kResultOk; ++y) {
            uint8_t *row = greyRow(half, y);
            for (int32_t x = B.x; x < B.x + B.width; ++x)
                row[x] = row[x] > 16 ? 255 : 0;
        }
    }
    if (result == kResultOk)
        result = imageClone(run.allocator, &half, &weight);
    if (result == kResultOk && A >= 16) {
        result = boxBlurFull(run.allocator, &half, A / 8);
        if (result == kResultOk) {
            const uint8_t *gain = kGainCurve.data();
            for (int32_t y = B.y; y < B.y + B.height; ++y) {
                uint8_t *w = greyRow(weight, y);
                const uint8_t *h = greyRow(half, y);
                for (int32_t x = B.x; x < B.x + B.width; ++x)
                    w[x] = shineStrengthWeight(strength, std::max(w[x], gain[h[x]]));
            }
            result = boxBlurFull(run.allocator, &weight, std::max(A / 24, 2));
        }
    } else if (result == kResultOk) {
        result = smallFaceWeights(run.allocator, weight, strength);
    }
    if (result == kResultOk) {
        const EngineImageView view = wholeEngineImageView(weight);
        const EngineRect whole{0, 0, weight.width, weight.height};
        result = resizePlaneBilinear(&view, &whole, &map);
    }
    imageRelease(run.allocator, &half);
    imageRelease(run.allocator, &weight);
    return result;
}

uint8_t shineStrengthWeight(int32_t strength, int32_t i)
{
    const int32_t K = std::clamp(strength, 0, 255) * 4096 / 340;
    return uint8_t(roundShiftHalfUp(i * K, 12));
}
