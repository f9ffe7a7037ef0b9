// The skin region map of the skin smoothing stage: the skin mask at the small working copy's
// size (the generic skin test, or each face's own skin model) and the skin regions cut from it
// and appended to the run's face list.
#include "facesdk/effects/skin_smoothing_regions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/face_boxes.h"
#include "facesdk/engine/regions.h"
#include "facesdk/engine/skin_model.h"

namespace {

constexpr uint32_t kRunWithoutFacesFlag = 0x1;  // parameter flags bit 0

// Fills the skin mask with the generic skin test over the whole small working copy.
int markGenericSkin(SmoothingRun &run)
{
    InnerEngine *inner = run.inner;
    const EngineImage &small = inner->detectionImage;
    const YuvAddressing *layout = imageValid(&small) ? yuvAddressing(small.format) : nullptr;
    if (!imageValid(&small))
        return kResultBadArgument;
    if (!layout)
        return kResultUnsupported;
    imageRelease(run.allocator, &run.skinMask);
    const int made = allocateGreyFilled(run.allocator, &run.skinMask, run.Ws, run.Hs, 0);
    if (made != kResultOk)
        return made;
    measureChromaRadius(inner, nullptr, nullptr);
    const SkinChromaLines lines = skinChromaLines(chromaRadius(inner));
    for (int32_t y = 0; y < run.Hs; ++y) {
        const PairReader pixels{yuvRow(*layout, small, y)};
        uint8_t *mask = maskAt(run.skinMask, 0, y);
        // Each horizontal pair shares one chroma sample, so both pixels take the test's answer for
        // the first pixel's luma.
        for (int32_t x = 0; x < run.Ws; x += 2) {
            int32_t u = 0, v = 0;
            pixels.chroma(x, &u, &v);
            const uint8_t value = genericSkinTest(lines, pixels.luma(x), u, v, true) ? kMaskSkin : 0;
            mask[x] = value;
            if (x + 1 < run.Ws)
                mask[x + 1] = value;
        }
    }
    return kResultOk;
}

// The eroded generic skin map in out, its large regions only; sets the skin-amount class.
int buildGenericSkinMap(SmoothingRun &run, EngineImage *out)
{
    // Builds the generic mask, erodes it into out, drops small regions and sets the class, then
    // clears the skin mask. The class is set even when the region steps fail; out is released on
    // failure.
    int result = markGenericSkin(run);
    if (result != kResultOk)
        return result;
    result = allocateGreyFilled(run.allocator, out, run.Ws, run.Hs, 0);
    if (result != kResultOk)
        return result;
    int ret = dilateMaskSquare(run.allocator, run.skinMask.planes[0].pixels, run.Ws, run.Hs,
                               out->planes[0].pixels, 1, 0, kMaskSkin);
    if (ret == kResultOk) {
        RegionList list;
        regionListInit(&list);
        const RegionLabeller labeller{out, 0, 0, run.Ws - 1, run.Hs - 1, kMaskSkin, run.allocator};
        ret = labelConnectedRegions(&labeller, &list);
        if (ret == kResultOk)
            ret = keepRegionsAboveSize(&list, uint32_t(run.Ws * run.Hs * 75 / 76800));
        if (ret == kResultOk) {
            // Only the large regions stay: clear, then paint them back.
            fillGrey(*out, 0);
            paintRegions(out, &list, kMaskSkin);
        }
        freeRegionList(run.allocator, &list);
    }

    int32_t count = 0;
    for (int32_t y = 0; y < run.Hs; ++y) {
        const uint8_t *row = maskAt(*out, 0, y);
        for (int32_t x = 0; x < run.Ws; ++x)
            count += row[x] == kMaskSkin;
    }
    const int32_t faces = faceListTotalArea(run.inner);
    const int64_t S = int64_t(run.Ws) * run.Hs;
    // At 320 x 240 the class becomes 0 when the smaller of face area and skin count is under 500
    // and the larger under 5000. It becomes 2 when skin exceeds 5.5 times the face area (5632 /
    // 1024). Otherwise the class stays as it was.
    if (std::min(faces, count) < S * 500 / 76800 && std::max(faces, count) < S * 5000 / 76800)
        run.inner->skinAmountClass = 0;
    else if (roundShiftHalfUp(5632 * int64_t(faces), 10) < count)
        run.inner->skinAmountClass = 2;

    // Cleared so the per-face marking in markSkinFromFaces starts from an empty mask.
    fillGrey(run.skinMask, 0);
    if (ret == kResultOk)
        return kResultOk;
    imageRelease(run.allocator, out);
    return ret;
}

// Marks with 254 every pixel whose colour fits the face's model, in horizontal pairs.
void markModelSkin(SmoothingRun &run, int32_t floor, const SkinModel &model, int32_t thr1,
                   int32_t thr2, int i1, int i2)
{
    const EngineImage &small = run.inner->detectionImage;
    const YuvAddressing *layout = yuvAddressing(small.format);
    // Pairs whose chroma lies inside the square of half-side m around 128 are never marked; level
    // 3 narrows that square to 10/11, so more pairs are tested.
    int32_t m = chromaRadius(run.inner);
    if (run.level == 3)
        m = m * 10 / 11;
    for (int32_t y = 0; y < run.Hs; ++y) {
        const PairReader pixels{yuvRow(*layout, small, y)};
        uint8_t *mask = maskAt(run.skinMask, 0, y);
        for (int32_t x = 0; x < run.Ws; x += 2) {
            int32_t u = 0, v = 0;
            pixels.chroma(x, &u, &v);
            if (128 - m < u && u < 128 + m && 128 - m < v && v < 128 + m)
                continue;
            for (int32_t k = x; k < std::min(x + 2, run.Ws); ++k) {
                const int32_t luma = pixels.luma(k);
                // Each pixel of a pair is tested on its own luma: above floor, below 240, and
                // inside the model on axes i1 and i2.
                if (floor < luma && luma < 240 &&
                    skinModelMember(&model, luma, u, v, i1, thr1, i2, thr2))
                    mask[k] = kMaskSkin;
            }
        }
    }
}

// Fits the face's colour model on the face's central (or chin-side) box and marks its skin.
int markFaceSkin(SmoothingRun &run, const FaceListEntry &entry)
{
    if (!yuvAddressing(run.inner->detectionImage.format))
        return kResultUnsupported;
    const EngineRect &s = entry.smallBox;
    // The model is fitted on the middle three fifths of the small box. Unless the class is 2, a
    // roll of -90, 0, 90 or 180 stretches it to four fifths toward one side; at roll 0 and height
    // 50 it covers rows 10 to 49.
    int32_t x = s.x + s.width / 5, y = s.y + s.height / 5;
    int32_t w = s.width - 2 * s.width / 5, h = s.height - 2 * s.height / 5;
    if (run.inner->skinAmountClass != 2) {
        switch (entry.face.roll) {
        case -90: w = 4 * s.width / 5; break;
        case 0: h = 4 * s.height / 5; break;
        case 90: x = s.x; w = 4 * s.width / 5; break;
        case 180: y = s.y; h = 4 * s.height / 5; break;
        default: break;
        }
    }
    // After evening, a box under 2 x 2 skips the face without failing.
    EngineRect box{roundDownEven(x), roundDownEven(y), roundDownEven(w), roundDownEven(h)};
    if (box.width < 2 || box.height < 2)
        return kResultOk;  // no pixel to model: the face is passed over
    SkinModel model{};
    int result = fitSkinModel(run.inner, &box, &model);
    if (result != kResultOk)
        return result;

    const int32_t meanY = model.mean[0];
    const bool bright = meanY > 12799;
    // The luma floor rises from 20 to 60 for a bright face. It also rises for a face whose smaller
    // side is more than 9 samples off a third of the copy's smaller side (60 against 80 at 320 x
    // 240), when its mean passes the lower limit or the class is 2.
    const bool far = std::abs(std::min(run.Ws, run.Hs) / 3 - std::min(s.width, s.height)) > 9;
    int32_t floor = 20;
    if (bright)
        floor = 60;
    else if (far && (meanY > 7039 || run.inner->skinAmountClass == 2))
        floor = 60;

    const int32_t *e = model.eigenvalues;
    int i1 = 0, i2 = 1;
    // The tested axes are 0 and 1 when e[1] < e[2], else 0 and 2 when e[0] < e[2], else 2 then 0;
    // each gets its own threshold from the box.
    if (e[1] < e[2]) {
        i1 = 0, i2 = 1;
    } else if (e[0] < e[2]) {
        i1 = 0, i2 = 2;
    } else {
        i1 = 2, i2 = 0;
    }
    int32_t thr1 = 0, thr2 = 0;
    result = skinModelThreshold(run.inner, &box, &model, i1, &thr1);
    if (result == kResultOk)
        result = skinModelThreshold(run.inner, &box, &model, i2, &thr2);
    if (result != kResultOk)
        return result;
    markModelSkin(run, floor, model, thr1, thr2, i1, i2);
    return kResultOk;
}

bool insideHalfOpen(const EngineRect &b, int32_t x, int32_t y)
{
    return b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height;
}

// Fills holes of non-skin that the face's skin encloses from the generic map, except in the
// eyes and the mouth.
int fillFaceSkinHoles(SmoothingRun &run, const FaceListEntry &entry, const EngineImage &generic)
{
    const EngineRect &s = entry.smallBox;
    int32_t x0 = s.x, y0 = s.y, x1 = s.x + s.width - 1, y1 = s.y + s.height - 1;
    // The small box is stretched by roll, a quarter of a side one way and half the other (roll 0:
    // a quarter up, half down), then clipped to the small copy.
    switch (entry.face.roll) {
    case -90: x0 -= s.width / 4; x1 += s.width / 2; break;
    case 0: y0 -= s.height / 4; y1 += s.height / 2; break;
    case 90: x0 -= s.width / 2; x1 += s.width / 4; break;
    case 180: y0 -= s.height / 2; y1 += s.height / 4; break;
    default: break;
    }
    x0 = std::clamp(x0, 0, run.Ws - 1), x1 = std::clamp(x1, 0, run.Ws - 1);
    y0 = std::clamp(y0, 0, run.Hs - 1), y1 = std::clamp(y1, 0, run.Hs - 1);
    if (x1 < x0 || y1 < y0)
        return kResultOk;

    RegionList list;
    regionListInit(&list);
    // Labels the non-skin regions inside the area; those reaching the area's edge are not enclosed
    // and are skipped below.
    const RegionLabeller labeller{&run.skinMask, x0, y0, x1, y1, 0, run.allocator};
    const int labelled = labelConnectedRegions(&labeller, &list);
    if (labelled != kResultOk) {
        freeRegionList(run.allocator, &list);
        return labelled;
    }
    // Each hole sample is mapped to working coordinates for the eye and mouth test; outside those
    // boxes the generic map's value is kept where it is higher.
    const int32_t fx = run.Wa * 1024 / run.Ws, fy = run.Ha * 1024 / run.Hs;
    for (MaskRegion *r = list.head.next; r != &list.head; r = r->next) {
        if (!r->valid || r->x0 == x0 || r->y0 == y0 || r->x1 == x1 || r->y1 == y1)
            continue;
        for (int32_t i = r->y0; i <= r->y1; ++i) {
            const int32_t ya = roundQ10(i * fy);
            uint8_t *mask = maskAt(run.skinMask, 0, i);
            const uint8_t *gen = generic.planes[0].pixels + size_t(i) * generic.planes[0].stride;
            for (int32_t j = r->x0; j <= r->x1; ++j) {
                const int32_t xa = roundQ10(j * fx);
                if (insideHalfOpen(entry.face.mouthBox, xa, ya) ||
                    insideHalfOpen(entry.face.eye1Box, xa, ya) ||
                    insideHalfOpen(entry.face.eye2Box, xa, ya))
                    continue;
                mask[j] = std::max(mask[j], gen[j]);
            }
        }
    }
    freeRegionList(run.allocator, &list);
    return kResultOk;
}

int markSkinFromFaces(SmoothingRun &run)
{
    InnerEngine *inner = run.inner;
    EngineImage generic{};
    const int g = buildGenericSkinMap(run, &generic);
    // Only running out of memory stops here; any other generic-map failure just leaves that map
    // out.
    if (g == kResultNoMemory)
        return g;
    const bool hasGeneric = g == kResultOk;
    const int32_t wholeImageRadius = chromaRadius(inner);
    int result = kResultOk;
    for (uint32_t i = 0; i < inner->faceListCount && result == kResultOk; ++i) {
        FaceListEntry entry = inner->faceList[i];
        if (int64_t(entry.face.box.width) * entry.face.box.height <= 0)
            continue;
        EngineRect mouth{};
        mouthBoxFromEyes(inner, &entry.face.eye1Box, &entry.face.eye2Box, entry.face.roll, &mouth);
        // The mouth box shrinks by a sixteenth on each side: 64 wide becomes 56 wide, starting 4
        // in.
        if (mouth.width != 0) {
            mouth.x += mouth.width / 16;
            mouth.y += mouth.height / 16;
            mouth.width -= mouth.width / 8;
            mouth.height -= mouth.height / 8;
        }
        entry.face.mouthBox = mouth;
        // Each face uses the smaller of the whole image's chroma radius and its own, taking 15
        // when its own cannot be measured.
        int32_t faceRadius = 15;
        if (measureChromaRadius(inner, &entry, &faceRadius) == kResultBadArgument)
            faceRadius = 15;
        setChromaRadius(inner, std::min(wholeImageRadius, faceRadius));
        result = markFaceSkin(run, entry);
        if (result == kResultOk && hasGeneric && fillFaceSkinHoles(run, entry, generic) == kResultNoMemory)
            result = kResultNoMemory;
    }
    // Unless the class is 2, generic skin that no face marked is kept as weak skin.
    if (result == kResultOk && hasGeneric && inner->skinAmountClass != 2) {
        for (int32_t y = 0; y < run.Hs; ++y) {
            uint8_t *mask = maskAt(run.skinMask, 0, y);
            const uint8_t *gen = generic.planes[0].pixels + size_t(y) * generic.planes[0].stride;
            for (int32_t x = 0; x < run.Ws; ++x)
                if (mask[x] == 0 && gen[x] == kMaskSkin)
                    mask[x] = kMaskWeakSkin;
        }
    }
    imageRelease(run.allocator, &generic);
    return result;
}

// Widens every entry's small box toward the rest of the head.
void widenFaceSmallBoxes(SmoothingRun &run)
{
    // Changes the engine's list in place. A roll of 46 to 134 either way grows a box half a width
    // left, to twice the width, and a quarter height up, to one and a half heights; otherwise the
    // growth runs the other way round. Each box is clipped to end before the small copy's last row
    // and column.
    for (uint32_t i = 0; i < run.inner->faceListCount; ++i) {
        FaceListEntry &e = run.inner->faceList[i];
        EngineRect &b = e.smallBox;
        const int32_t r = std::abs(e.face.roll);
        if (46 <= r && r <= 134) {
            b.y = std::max(b.y - b.height / 4, 0);
            b.height = std::min(run.Hs - b.y - 1, b.height + b.height / 2);
            b.x = std::max(b.x - b.width / 2, 0);
            b.width = std::min(run.Ws - b.x - 1, 2 * b.width);
        } else {
            b.y = std::max(b.y - b.height / 2, 0);
            b.height = std::min(run.Hs - b.y - 1, 2 * b.height);
            b.x = std::max(b.x - b.width / 4, 0);
            b.width = std::min(run.Ws - b.x - 1, b.width + b.width / 2);
        }
    }
}

void countFaceHits(SmoothingRun &run, RegionList *list)
{
    // For each valid region, the entry whose small box holds most of its x, y points becomes
    // bestFace; on equal counts the earlier entry stays.
    for (MaskRegion *r = list->head.next; r != &list->head; r = r->next) {
        if (!r->valid)
            continue;
        for (uint32_t i = 0; i < run.inner->faceListCount; ++i) {
            FaceListEntry &e = run.inner->faceList[i];
            uint32_t hits = 0;
            for (uint32_t k = 0; k < r->count; ++k)
                hits += insideHalfOpen(e.smallBox, r->points[2 * k], r->points[2 * k + 1]);
            if (hits > r->faceHits) {
                r->faceHits = hits;
                r->bestFace = &e;
            }
        }
    }
}

void mergeOverlappingRegions(RegionList *list)
{
    // Each valid region q absorbs every other valid region whose box overlaps its own, edges
    // included, and the absorbed region is invalidated. Hits add up when both name the same face;
    // otherwise the larger count and its face win.
    for (MaskRegion *q = list->head.next; q != &list->head; q = q->next) {
        if (!q->valid)
            continue;
        for (MaskRegion *r = list->head.next; r != &list->head; r = r->next) {
            if (r == q || !r->valid)
                continue;
            if (std::min(q->x1, r->x1) < std::max(q->x0, r->x0) ||
                std::min(q->y1, r->y1) < std::max(q->y0, r->y0))
                continue;
            q->x0 = std::min(q->x0, r->x0), q->y0 = std::min(q->y0, r->y0);
            q->x1 = std::max(q->x1, r->x1), q->y1 = std::max(q->y1, r->y1);
            if (r->faceHits) {
                if (q->bestFace == r->bestFace) {
                    q->faceHits += r->faceHits;
                } else if (r->faceHits > q->faceHits) {
                    q->faceHits = r->faceHits;
                    q->bestFace = r->bestFace;
                }
            }
            r->valid = 0;
        }
    }
}

// Every pixel of a 0/2 mask becomes 254 when no 0 lies within two pixels, else 0.
int erodeRegionMask(EngineAllocator *allocator, EngineImage &mask)
{
    if (mask.width < 1 || mask.height < 1)
        return kResultBadArgument;
    return dilateMaskSquare(allocator, mask.planes[0].pixels, mask.width, mask.height,
                            mask.planes[0].pixels, 2, 0, kMaskSkin);
}

// Appends the valid regions to the face list as skin-region entries (a run without faces gets
// a list of its own). 0, -3.
int appendRegionEntries(SmoothingRun &run, RegionList *list)
{
    InnerEngine *inner = run.inner;
    // In a mode 1 run without faces that has the flag set, every region counts as face skin.
    const bool fill = run.mode == 1 && (inner->settings.flags & kRunWithoutFacesFlag) &&
                      inner->faceListCount == 0;
    // Room is runFaceCount entries plus the spare ones; with no list yet, a zeroed list of only
    // the spare entries is made.
    uint32_t capacity = uint32_t(std::max(inner->runFaceCount, 0)) + kFaceListSpareEntries;
    if (!inner->faceList) {
        const uint32_t bytes = kFaceListSpareEntries * kFaceListEntrySize;
        inner->faceList = static_cast<FaceListEntry *>(allocatorAlloc(run.allocator, bytes));
        if (!inner->faceList)
            return kResultNoMemory;
        std::memset(inner->faceList, 0, bytes);
        inner->faceListCount = 0;
        capacity = kFaceListSpareEntries;
    }
    // Regions are in small-copy samples; fx and fy (Q10) turn their inclusive bounds into the
    // working-coordinate face box.
    const int32_t fx = run.Wa * 1024 / run.Ws, fy = run.Ha * 1024 / run.Hs;
    uint32_t appended = 0;
    for (MaskRegion *r = list->head.next; r != &list->head; r = r->next) {
        if (!r->valid)
            continue;
        // At most kFaceListSpareEntries regions are added, however many faces the list holds:
        // the run keeps that much room after the faces.
        if (inner->faceListCount >= capacity || appended >= kFaceListSpareEntries)
            break;
        FaceListEntry &e = inner->faceList[inner->faceListCount];
        std::memset(&e, 0, sizeof e);
        e.face.size = kFaceListEntrySize;
        e.smallBox = EngineRect{r->x0, r->y0, r->x1 - r->x0 + 1, r->y1 - r->y0 + 1};
        e.face.box = EngineRect{roundQ10(e.smallBox.x * fx), roundQ10(e.smallBox.y * fy),
                                roundQ10(e.smallBox.width * fx), roundQ10(e.smallBox.height * fy)};
        e.inUse = 0;
        // A region is face skin when more than a sixteenth of its points lie in its best face's
        // box (1600 points need 101 hits), or when fill is set. Such an entry borrows that face's
        // eye and mouth boxes.
        e.skinOfFace = (r->count / 16 < r->faceHits || fill) ? 1 : 0;
        if (e.skinOfFace && r->bestFace) {
            e.face.eye1Box = r->bestFace->face.eye1Box;
            e.face.eye2Box = r->bestFace->face.eye2Box;
            e.face.mouthBox = r->bestFace->face.mouthBox;
        }
        ++inner->faceListCount;
        ++appended;
    }
    return kResultOk;
}

// Copies the skin mask into `saved` and drops its weak skin; answers how many samples stay
// marked.
int32_t saveMaskDroppingWeakSkin(SmoothingRun &run, uint8_t *saved)
{
    int32_t count = 0;
    for (int32_t y = 0; y < run.Hs; ++y) {
        uint8_t *mask = maskAt(run.skinMask, 0, y);
        // saved is packed at Ws bytes a row and copied before weak skin is dropped, so it still
        // holds weak skin.
        std::memcpy(saved + size_t(y) * run.Ws, mask, size_t(run.Ws));
        for (int32_t x = 0; x < run.Ws; ++x) {
            if (mask[x] == kMaskWeakSkin)
                mask[x] = 0;
            count += mask[x] != 0;
        }
    }
    return count;
}

// The face list's largest face in use (the first of equal ones); null when none is in use.
const FaceListEntry *largestFaceInUse(const InnerEngine &inner)
{
    const FaceListEntry *largest = nullptr;
    int64_t largestArea = -1;
    for (uint32_t i = 0; i < inner.faceListCount; ++i) {
        const FaceListEntry &e = inner.faceList[i];
        const int64_t area = int64_t(e.face.box.width) * e.face.box.height;
        if (e.inUse && area > largestArea)
            largest = &e, largestArea = area;
    }
    return largest;
}

// Erodes or dilates the skin mask by a sample: first one, then the other at level 3; else grown
// when the skin marked (count samples) is small against the largest face, shrunk when some face
// covers more than an eighth of the picture (or there are no faces).
int erodeOrDilateSkin(SmoothingRun &run, const FaceListEntry *largest, int32_t count)
{
    const InnerEngine *inner = run.inner;
    const uint32_t entries = inner->faceListCount;
    const bool faces = entries > 0;
    bool erode = false, dilate = false;
    if (run.level == 3) {
        // Level 3 erodes, then dilates by one sample, so specks the erosion removes do not come
        // back.
        erode = dilate = true;
    } else {
        bool grow = false;
        if (faces) {
            const int32_t area = largest->smallBox.width * largest->smallBox.height;
            // The growth limit is a fifth of the largest face's small-box area (205 / 1024) when
            // the class is not 0, and twice that area otherwise; a 40 x 50 box gives 400 or 4000.
            const int32_t limit = inner->skinAmountClass != 0 ? roundQ10(area * 205) : roundQ10(area * 2048);
            grow = count < limit;
        }
        // allSmall holds only when there are faces and none covers more than an eighth of the
        // working image; without growth, anything else erodes.
        bool allSmall = faces;
        for (uint32_t i = 0; i < entries; ++i) {
            const FaceListEntry &e = inner->faceList[i];
            if (int64_t(e.face.box.width) * e.face.box.height > int64_t(run.Wa) * run.Ha / 8)
                allSmall = false;
        }
        if (grow)
            dilate = true;
        else if (!allSmall)
            erode = true;
    }
    uint8_t *pixels = run.skinMask.planes[0].pixels;
    int result = kResultOk;
    // The same call erodes or dilates depending on the value it spreads: 0 erodes, kMaskSkin
    // dilates.
    if (erode)
        result = dilateMaskSquare(run.allocator, pixels, run.Ws, run.Hs, pixels, 1, 0, kMaskSkin);
    if (result == kResultOk && dilate)
        result = dilateMaskSquare(run.allocator, pixels, run.Ws, run.Hs, pixels, 1, kMaskSkin, 0);
    return result;
}

// Labels the skin mask's regions into `list` and keeps those large enough; with faces, counts
// which faces each touches, and in mode 1 keeps only regions a face touches.
// kResultNothingToDo when that leaves none.
int labelSkinRegions(SmoothingRun &run, RegionList *list)
{
    const RegionLabeller labeller{&run.skinMask, 0, 0, run.Ws - 1, run.Hs - 1, kMaskSkin, run.allocator};
    int result = labelConnectedRegions(&labeller, list);
    if (result == kResultOk)
        result = keepRegionsAboveSize(list, uint32_t(run.Ws * run.Hs * 75 / 76800));
    if (result != kResultOk || run.inner->faceListCount == 0)
        return result;
    countFaceHits(run, list);
    if (run.mode != 1)
        return kResultOk;
    // In mode 1 a region that no face's box touches is dropped.
    bool any = false;
    for (MaskRegion *r = list->head.next; r != &list->head; r = r->next) {
        if (r->valid && r->faceHits == 0)
            r->valid = 0;
        any = any || r->valid;
    }
    return any ? kResultOk : kResultNothingToDo;
}

// Repaints the skin mask from the regions, merged and eroded; what the mask marked before
// (`saved`) outside them comes back as weak skin.
int repaintSkinFromRegions(SmoothingRun &run, RegionList *list, const uint8_t *saved)
{
    fillGrey(run.skinMask, 0);
    // Painted with 2 because erodeRegionMask takes a 0/2 mask; merging alters only the list's
    // boxes, which appendRegionEntries then uses.
    paintRegions(&run.skinMask, list, 2);
    mergeOverlappingRegions(list);
    const int result = erodeRegionMask(run.allocator, run.skinMask);
    if (result != kResultOk)
        return result;
    // Samples marked before, weak skin included, that the repaint cleared come back as weak skin.
    for (int32_t y = 0; y < run.Hs; ++y) {
        uint8_t *mask = maskAt(run.skinMask, 0, y);
        const uint8_t *old = saved + size_t(y) * run.Ws;
        for (int32_t x = 0; x < run.Ws; ++x)
            if (mask[x] == 0 && old[x] != 0)
                mask[x] = kMaskWeakSkin;
    }
    return kResultOk;
}

// extractSkinRegions with the mask's copy `saved` and the region list held by the caller.
int extractSkinRegionsInto(SmoothingRun &run, uint8_t *saved, RegionList *list)
{
    const int32_t count = saveMaskDroppingWeakSkin(run, saved);
    // Four marked samples or fewer give no regions.
    if (count <= 4)
        return kResultNothingToDo;
    // The widened boxes are what largestFaceInUse measures and countFaceHits tests.
    widenFaceSmallBoxes(run);
    const FaceListEntry *largest = largestFaceInUse(*run.inner);
    // A list that has entries but none in use offers no face to size the mask against.
    if (run.inner->faceListCount > 0 && !largest)
        return kResultNothingToDo;
    int result = erodeOrDilateSkin(run, largest, count);
    if (result == kResultOk)
        result = labelSkinRegions(run, list);
    if (result == kResultOk)
        result = repaintSkinFromRegions(run, list, saved);
    if (result == kResultOk && run.inner->hasFaces)
        result = appendRegionEntries(run, list);
    return result;
}

int extractSkinRegions(SmoothingRun &run)
{
    // saved holds one byte per small-copy sample; it and the list are freed on every path.
    auto *saved = static_cast<uint8_t *>(allocatorAlloc(run.allocator, uint32_t(size_t(run.Ws) * run.Hs)));
    if (!saved)
        return kResultNoMemory;
    RegionList list;
    regionListInit(&list);
    const int result = extractSkinRegionsInto(run, saved, &list);
    freeRegionList(run.allocator, &list);
    allocatorFree(run.allocator, saved);
    return result;
}

}  // namespace

int buildSkinRegionMap(SmoothingRun &run)
{
    InnerEngine *inner = run.inner;
    // With faces in the run, skin is marked per face model helped by the generic map; without
    // faces, by the generic test alone.
    const int marked = inner->runFaceCount > 0 ? markSkinFromFaces(run) : markGenericSkin(run);
    if (marked != kResultOk)
        return marked;
    // Reports 10 once skin is marked; a non-zero answer cancels.
    if (inner->progress(inner->progressUser, 1, 10) != 0)
        return kResultProgressCancelled;
    run.largestFaceArea = 0;
    // Covers every entry, in use or not, before any region is appended.
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        const EngineRect &b = inner->faceList[i].face.box;
        run.largestFaceArea = std::max(run.largestFaceArea, b.width * b.height);
    }
    return extractSkinRegions(run);
}
