// Skin tone (kFeatureSkinTone).
//
// Divisions: the fixed tables; the curves by mode; the face rectangles in grey images and the
// weighted mean filter; the eighth-scale work image; the masked curve application; the stage.
//
// The mask is floor(W / 8) x floor(H / 8) of the run image W x H; faces are in work coordinates.
#include "facesdk/effects/skin_tone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/effects/curve_points.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/effects/mouth_shape.h"
#include "facesdk/effects/skin_reach.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/face_boxes.h"
#include "facesdk/engine/face_colour_model.h"
#include "facesdk/engine/face_measurements.h"
#include "facesdk/engine/face_records.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// ---- Fixed tables ---------------------------------------------------------------------------

constexpr CurvePoint kSource0[] = {{0, 0},    {16, 25},   {32, 58},   {64, 111},  {96, 152}, {128, 181},
                                   {160, 206}, {192, 226}, {224, 243}, {240, 249}, {255, 255}};
constexpr CurvePoint kSource1[] = {{0, 0},    {16, 21},   {32, 39},   {64, 73},   {96, 106}, {128, 137},
                                   {160, 168}, {192, 198}, {224, 227}, {240, 241}, {255, 255}};
constexpr CurvePoint kSource2[] = {{0, 0},    {16, 20},   {32, 40},   {64, 77},   {96, 108}, {128, 128},
                                   {160, 148}, {192, 179}, {224, 216}, {240, 236}, {255, 255}};
constexpr CurvePoint kSource3[] = {{0, 0},    {16, 19},   {32, 39},   {64, 75},   {96, 107}, {128, 128},
                                   {160, 149}, {192, 181}, {224, 217}, {240, 237}, {255, 255}};
constexpr CurvePoint kSource4[] = {{0, 0},    {16, 15},   {32, 30},   {64, 61},   {96, 92},  {128, 123},
                                   {160, 155}, {192, 187}, {224, 221}, {240, 238}, {255, 255}};
constexpr CurvePoint kSource5[] = {{0, 0},    {16, 15},   {32, 30},   {64, 56},   {96, 85},  {128, 128},
                                   {160, 171}, {192, 200}, {224, 226}, {240, 241}, {255, 255}};
constexpr CurvePoint kSource6[] = {{0, 0},    {16, 15},   {32, 30},   {64, 54},   {96, 83},  {128, 128},
                                   {160, 173}, {192, 202}, {224, 226}, {240, 241}, {255, 255}};
constexpr CurvePoint kSource7[] = {{0, 0},    {16, 8},    {32, 16},   {64, 34},   {96, 53},  {128, 76},
                                   {160, 102}, {192, 137}, {224, 188}, {240, 221}, {255, 255}};
constexpr CurvePoint kSource8[] = {{0, 0}, {255, 255}};
constexpr CurvePoint kSource9[] = {{0, 0},    {16, 14},   {32, 29},   {64, 60},   {96, 92},  {128, 128},
                                   {160, 164}, {192, 196}, {224, 227}, {240, 242}, {255, 255}};
constexpr CurvePoint kEnvelopeLow[] = {{0, 0},     {16, 6},    {32, 14},   {64, 31},  {96, 54},
                                       {128, 111}, {160, 118}, {192, 159}, {224, 206}, {255, 254}};
constexpr CurvePoint kEnvelopeHigh[] = {{0, 0},     {16, 26},   {32, 50},   {64, 97},  {96, 138},
                                        {128, 156}, {160, 202}, {192, 225}, {224, 242}, {255, 255}};

constexpr std::array<uint8_t, 256> kSources[10] = {
    curveThrough(kSource0), curveThrough(kSource1), curveThrough(kSource2), curveThrough(kSource3),
    curveThrough(kSource4), curveThrough(kSource5), curveThrough(kSource6), curveThrough(kSource7),
    curveThrough(kSource8), curveThrough(kSource9)};
constexpr auto kTintLow = curveThrough(kEnvelopeLow);
constexpr auto kTintHigh = curveThrough(kEnvelopeHigh);

// Luma gains in tenths by the face's mean luma / 10.
constexpr uint8_t kLumaGainA[32] = {6, 6, 6, 6, 6,  6,  6,  6,  7,  8,  9,  10, 10, 10, 10, 10,
                                    9, 8, 8, 8, 8,  7,  7,  7,  6,  6,  0,  0,  0,  0,  0,  0};
constexpr uint8_t kLumaGainB[32] = {6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  7, 8, 9, 10, 10, 10,
                                    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 0, 0, 0, 0,  0,  0};

// curve[i] = (i (4096 - alpha) + alpha source[i]) / 4096; weights above 4096 extrapolate and
// the result is kept a byte.
void blendFromIdentity(const uint8_t *source, int64_t alpha, uint8_t curve[256])
{
    for (int i = 0; i < 256; ++i)
        curve[i] = uint8_t(std::clamp<int64_t>((i * (4096 - alpha) + alpha * source[i]) / 4096, 0, 255));
}

void identityCurve(uint8_t curve[256])
{
    for (int i = 0; i < 256; ++i)
        curve[i] = uint8_t(i);
}

int32_t roundDiv4096(int64_t v) { return int32_t(roundShiftHalfUp(v, 12)); }

// ---- Face rectangles and the weighted mean ----------------------------------------------------

void fillRect(EngineImage &image, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value)
{
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min(x + w, image.width), y1 = std::min(y + h, image.height);
    for (int32_t r = y0; r < y1; ++r)
        if (x1 > x0)
            std::memset(greyRow(image, r) + x0, value, size_t(x1 - x0));
}

// Clears the core of the face (the box without a sixth at each side and its lower part).
void clearFaceCoreInMask(const InnerEngine *inner, const FaceListEntry &entry, EngineImage &image)
{
    const int32_t k = std::max(image.width, image.height) * 1024 /
                      std::max(inner->workingWidth, inner->workingHeight);
    const EngineRect &b = entry.face.box;
    const int32_t X = scaleQ10(b.x, k), Y = scaleQ10(b.y, k);
    const int32_t Wm = scaleQ10(b.width, k), Hm = scaleQ10(b.height, k);
    const int32_t w = Wm - Wm / 3;
    const int32_t h = Hm - w / 6;
    if (h > 0)
        fillRect(image, X + (Wm / 3) / 2, Y, w, h, 0);
}

// Fills the scaled face's box grown along its vertical axis by the roll; answers the rectangle.
EngineRect fillFaceBoxInMask(const FaceWork &face, uint8_t value, EngineImage &image,
                             PixelFormat format)
{
    const int32_t k = rollIndex5(face.roll);
    const int32_t c = cosineTable5[k], s = sineTable5[k];
    const EngineRect &b = face.box;
    const int32_t gy = std::abs(c * (b.height * 25 / 100) / 100);
    const int32_t gx = std::abs(s * (b.width * 25 / 100) / 100);
    const int32_t m = b.width >= 12 ? 0 : 3;
    EngineRect r{};
    r.x = std::max(b.x - gx - m, 0);
    r.y = std::max(b.y - gy - m, 0);
    r.width = std::min(image.width - r.x, b.width + 2 * gx + 2 * m);
    r.height = std::min(image.height - r.y, b.height + 2 * gy + 2 * m);
    evenRectForFamily(&r, format);
    if (r.width > 0 && r.height > 0)
        fillRect(image, r.x, r.y, r.width, r.height, value);
    return r;
}

// ---- Eighth-scale work image ----------------------------------------------------------------

int32_t powerOfTwoAtLeast(int32_t n);

// The faces' boxes, blurred (by the largest face's side), fade the tone out over the face's own
// skin where a head is wider or taller than its box: across the temples and up a bald crown, a
// soft but plain boundary with untoned skin beyond; a smaller face of a group never reached the
// whole tone. Above the mouth (wholly from kUpperFrom hundredths of an eye distance below the eye
// line, none from kUpperTo) the weight is raised to each face's region (see
// skin_face_regions.h), whose edges the skin's own colour and reach then cut; below it the boxes
// alone keep the tone off the neck and chest. Only samples the mask tones are raised. Mask
// sample (x, y) weighs pixel (x l, y l). Answers the samples raised (empty when none). Chosen on
// made bald heads (the crown's and temples' mean weight 90 and 180 of 255, now 240) and the
// annotated training photographs (only the skin beside the faces changes, by up to 22 levels at
// 255; grey hair at a hairline by 1).
constexpr int64_t kUpperFrom = 100, kUpperTo = 150;

// Calls visit(place) for each face in use that places on a stage of the given size.
template <class Visit>
void forEachPlacedFace(InnerEngine *inner, int32_t stageWidth, int32_t stageHeight, Visit visit)
{
    FaceRegionScales scales{};
    if (!faceRegionScalesOf(inner, stageWidth, stageHeight, &scales))
        return;
    for (uint32_t f = 0; f < inner->faceListCount; ++f) {
        FacePlace place{};
        if (inner->faceList[f].inUse && placeFace(inner->faceList[f], scales, &place))
            visit(place);
    }
}

EngineRect raiseToTheUpperRegions(InnerEngine *inner, int32_t stageWidth, int32_t stageHeight,
                                  int32_t l, const EngineImage &mask, EngineImage &weight)
{
    EngineRect raised{};
    int32_t x0 = weight.width, y0 = weight.height, x1 = -1, y1 = -1;
    forEachPlacedFace(inner, stageWidth, stageHeight, [&](const FacePlace &place) {
        const FaceRegion &r = place.region;
        const int64_t d = r.eyeDistance;
        for (int32_t y = 0; y < weight.height; ++y) {
            uint8_t *w = greyRow(weight, y);
            const uint8_t *m = greyRow(mask, y);
            for (int32_t x = 0; x < weight.width; ++x) {
                if (!m[x])
                    continue;
                const int64_t px = int64_t(x) * l, py = int64_t(y) * l;
                const int64_t up = ((px - r.cx) * r.ey - (py - r.cy) * r.ex) / d;
                const int32_t share =
                    weightRamp(up, int32_t(-kUpperTo * d / 100), int32_t(-kUpperFrom * d / 100));
                if (!share)
                    continue;
                const int32_t v = facePlaceWeight(place, int32_t(px), int32_t(py)) * share / 255;
                if (v > w[x]) {
                    w[x] = uint8_t(v);
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                    y1 = std::max(y1, y);
                }
            }
        }
    });
    // A sample's weight reaches the block before it too.
    if (x1 >= 0)
        raised = EngineRect{std::max(x0 - 1, 0), std::max(y0 - 1, 0), x1 - std::max(x0 - 1, 0) + 1,
                            y1 - std::max(y0 - 1, 0) + 1};
    return raised;
}

int buildStage8WorkImage(InnerEngine *inner, EngineImage &mask, int32_t s, PixelFormat format,
                         int32_t stageWidth, int32_t stageHeight, EngineRect *rect)
{
    EngineAllocator *allocator = inner->allocator;
    const int32_t mw = mask.width, mh = mask.height;
    *rect = EngineRect{0, 0, mw, mh};
    EngineImage weight{};
    int result = allocateGreyFilled(allocator, &weight, mw, mh, 0);
    if (result != kResultOk)
        return result;
    const int32_t e = int32_t(int64_t(s) * mw / inner->workingWidth);
    result = boxBlurRepeat(allocator, &mask, nullptr, e / 12 < 4 ? 3 : e / 12, 1);
    if (result == kResultOk)
        result = boxBlurRepeat(allocator, &mask, nullptr, e / 16, 1);

    const FaceListEntry *list = inner->faceList;
    if (result == kResultOk && inner->settings.skinTone.variant == 2) {
        fillGrey(weight, 255);
        for (uint32_t i = 0; i < inner->faceListCount; ++i)
            if (list[i].inUse)
                clearFaceCoreInMask(inner, list[i], weight);
        result = boxBlurRepeat(allocator, &weight, nullptr, e < 24 ? 3 : e / 8, 2);
        if (result == kResultOk)
            result = boxMeanGrey(allocator, &mask, std::max(e / 8, 3), &weight);
    } else if (result == kResultOk) {
        bool faces = false;
        EngineRect all{};
        const int32_t fx = mw * 1024 / inner->workingWidth, fy = mh * 1024 / inner->workingHeight;
        for (uint32_t i = 0; i < inner->faceListCount; ++i) {
            if (!list[i].inUse)
                continue;
            FaceWork scaled{};
            scaleFaceRecord(list[i].face, &scaled, fx, fy);
            const EngineRect r = fillFaceBoxInMask(scaled, 255, weight, format);
            faces = true;
            if (r.width > 0 && r.height > 0)
                all = unionRect(all, r);
        }
        if (faces) {
            result = boxBlurRepeat(allocator, &weight, nullptr, e / 4 < 4 ? 3 : e / 4, 3);
            if (result == kResultOk && all.width > 0) {
                const int32_t g = 3 * e < 32 ? 3 : 3 * e / 8;
                const int32_t x0 = std::max(all.x - g, 0), y0 = std::max(all.y - g, 0);
                const int32_t x1 = std::min(all.x + all.width + g, mw);
                const int32_t y1 = std::min(all.y + all.height + g, mh);
                *rect = EngineRect{x0, y0, x1 - x0, y1 - y0};
            }
            if (result == kResultOk) {
                const int32_t l = powerOfTwoAtLeast(std::max(1, stageWidth / mw));
                const EngineRect raised =
                    raiseToTheUpperRegions(inner, stageWidth, stageHeight, l, mask, weight);
                if (raised.width > 0)
                    *rect = all.width > 0 ? unionRect(*rect, raised) : raised;
            }
            for (int32_t y = 0; result == kResultOk && y < mh; ++y) {
                uint8_t *m = greyRow(mask, y);
                const uint8_t *w = greyRow(weight, y);
                for (int32_t x = 0; x < mw; ++x)
                    m[x] = uint8_t((m[x] * w[x]) >> 8);
            }
        } else {
            result = boxBlurRepeat(allocator, &mask, nullptr, e < 24 ? 3 : e / 8, 1);
        }
    }
    imageRelease(allocator, &weight);
    return result;
}

// Scales the spread mask by how much each of its samples is skin by the model's own likelihood:
// fully from half the likelihood's top on, not at all where it is 0.
void keepMaskOnSkin(EngineImage &mask, const EngineImage &skin)
{
    for (int32_t y = 0; y < mask.height; ++y) {
        uint8_t *m = greyRow(mask, y);
        const uint8_t *k = greyRow(skin, y);
        for (int32_t x = 0; x < mask.width; ++x)
            m[x] = uint8_t(m[x] * std::min(2 * k[x], 255) / 255);
    }
}

// The tone over each face's crown (kCrownAbove up). A bald scalp lit from above grows brighter
// and paler toward its top: the colour model's likelihood, spread into the mask, and the pixel
// weights both fall away part way up the scalp, the weights within a few pixels where the mask
// still tones, and the tone stopped at a visible edge across the head. In each column of mask
// samples whose scalp runs on into the crown, within the head's ellipse (see withinTheHead), the
// scalp ends where the block means of the pixel weights under a sample first fall under
// kScalpEnds and stay under it for kEndRun hundredths of an eye distance on end or up to the
// picture's top (a mole, a scar or a reddened patch's rim is no end; averaged over kEndColumns
// columns on either side, which a JPEG file's blocks would step). Where the mask tones under
// kToningEnd on the last sample below the end (the face's box fades out above the forehead), no
// edge shows and the column is left as it was. From there up the mask is cleared, and
// below it fades in over kCrownFade hundredths of an eye distance (into the forehead where the
// end lies low in the crown). A column whose scalp ends within kBaldFrom hundredths of an eye
// distance above the crown's lowest row (hair down to the crown), or whose mask is clear just
// below the crown, is left as it was. Mask sample (x, y) weighs the l x l pixels from (x l, y l).
// Above the crown's lowest sample of such a column up to its end, within the head, the mask is
// held at that sample's level before it fades: the colour model's likelihood, spread into the
// mask, fell away up the scalp (to a half and a fifth of the forehead's) well below where the
// scalp's own colour leaves the skin's, and the tone ended there instead. Chosen on made bald
// crowns lit from above and paling toward white, gradually (as measured on a photographed crown)
// or within 15 pixels, to white or to a fifth of the skin's chroma, as they are and back from a
// JPEG file (the tone's weight on the scalp 1.02 eye distances above the eye line 37 to 57 of
// 255, now 85 to 106; the steepest rise of the fade over 8 rows 58 to 69, now 46 to 63, with
// the fade a tenth of an eye distance longer), and on the annotated training photographs.
// A sample's weights are judged against the region's own fade (the region's top, fading out
// above the forehead, is no end of the scalp), and a scalp that still weighs as scalp where the
// head's ellipse ends runs on beyond it: a tall crown's end is looked for, and its mask held and
// faded, within the face's region (another face may lie above it). Chosen on made lit crowns 2.1
// eye distances tall, as wide as the fitted outline or wider, before grey and a beige wall (the
// tone's weight rose by 84 to 106 over 8 rows where the held mask ended at the ellipse; now by
// at most 72, the wall untouched), and on the annotated training photographs and portrait crops
// (4 of 472 runs change, the short hair over two foreheads of 2008_002079 toned a level more on
// the mean).
constexpr int64_t kForeheadFrom = 50, kCrownFade = 60, kBaldFrom = 10, kEndRun = 15;
constexpr int32_t kScalpEnds = 160, kEndColumns = 2, kToningEnd = 8;

int32_t blockMeanWeight(const PixelWeights &w, int32_t x, int32_t y, int32_t l)
{
    int32_t sum = 0;
    for (int32_t j = y * l; j < (y + 1) * l; ++j)
        for (int32_t i = x * l; i < (x + 1) * l; ++i)
            sum += pixelWeightAt(w, i, j);
    return sum / (l * l);
}

// How far above a face's eye line the centre of mask sample (x, y) lies, pixels.
int64_t sampleHeight(const FaceRegion &r, int32_t l, int32_t x, int32_t y)
{
    return ((int64_t(x) * l + l / 2 - r.cx) * r.ey - (int64_t(y) * l + l / 2 - r.cy) * r.ex) /
           r.eyeDistance;
}

// The colour model's likelihood, spread into the mask, falls on shaded skin (a temple or a
// side of the head lit from the other side) where the pixel weights, which keep the skin's hue
// at any luma, still take it as skin: a band of untoned skin between the forehead and the ear.
// Above the mouth (as raiseToTheUpperRegions) within each face's region, a sample whose pixels
// weigh as skin (their block mean from kShadedNone, wholly from kShadedFull) is raised to the
// mask at the face's nose (kNoseDown hundredths of an eye distance below the eyes' middle),
// from kShadedTop hundredths of an eye distance above the eye line up fading out by the crown's
// lowest row (the crown is fadeTheCrowns'), and never about the eyes (see awayFromTheEyes).
// Chosen on made bald heads shaded toward one side to 0.7 and 0.55 of their luma and chroma (the
// shaded temple's mean weight 112 to 126 and 47 to 52 of 255, now 172 to 193) and the annotated
// training photographs (the skin about the brows, the foreheads and the temples changes by up to
// 35 levels at 255, hair and background not; the eyes, toned at first, are left out).
constexpr int32_t kShadedNone = 160, kShadedFull = 224;
constexpr int64_t kNoseDown = 35, kShadedTop = 60;

// A face lit from one side: its shaded skin (a temple, an outer cheek, the jaw beside a hard
// shadow's edge) took much less tone than its lit skin. The colour model's likelihood, learnt on
// the mostly lit face, gives the shaded skin half the lit skin's or less, and the mask spread
// from it stays there; raiseShadedSkin raises only to the nose's level, and only where the mean
// of the pixel weights about a sample takes it as skin, which a band of shaded cheek between the
// nose's dark side and the outline (half its neighbours no skin) fails. So, over the same part
// of the face, a sample whose pixels are darker than the lit cheek (the cheek square of greater
// mean luma; wholly from kShadedFrom hundredths of its luma down, not at all from kLitFrom up)
// is raised to the lit cheek's mask as far as the median of the pixel weights about it takes it
// as skin (from kShadedNone, wholly from kShadedFull). What the raise adds goes to whole skin
// alone: a pixel weighing under kRaisedFull (the blend of skin and hair along a hairline) takes
// of it only as far as its weight lies above kRaisedNone. Chosen on made faces lit from the left
// (see the stage's tests: the shaded outer cheek and jaw took 0.77 of the lit side's weight,
// 0.68 to 0.71 from the mouth down; now 0.82, and 0.86 to 0.89) and on the johns training
// photographs (at 255 the relative change of the shaded cheek against the lit one on 000378,
// lit from its left, 0.58, now 0.83, on 000194 0.83, now 1.02; the darker skin at the sides of
// evenly lit faces toned as their cheeks are; hair beside the temples keeps its colour bar the
// pixel along its edge).
constexpr int64_t kShadedFrom = 75, kLitFrom = 90;
constexpr int32_t kRaisedNone = 192, kRaisedFull = 255;

// The share of the raise a sample at stage pixel (px, py) takes by its height on the face: from
// kUpperTo hundredths of an eye distance below the eye line (wholly from kUpperFrom) up to
// kShadedTop above it, fading out by the crown's lowest row.
int32_t shadedShare(const FaceRegion &r, int64_t px, int64_t py)
{
    const int64_t d = r.eyeDistance;
    const int64_t up = ((px - r.cx) * r.ey - (py - r.cy) * r.ex) / d;
    return weightRamp(up, int32_t(-kUpperTo * d / 100), int32_t(-kUpperFrom * d / 100)) *
           (255 - weightRamp(up, int32_t(kShadedTop * d / 100), int32_t(kCrownAbove * d / 100))) /
           255;
}

// How far pixel (x, y) lies from a face's eyes, 0..255: none within an ellipse kEyeAcross by
// kEyeDown hundredths of an eye distance about each eye (the eye, its lashes and lids), wholly
// from kEyeClear hundredths of its radius on. The likelihood falls on the eyes too, and the
// pixel weights alone left the iris and the lashes toned.
constexpr int64_t kEyeAcross = 40, kEyeDown = 25, kEyeClear = 130;

int32_t awayFromTheEyes(const FaceRegion &r, int64_t x, int64_t y)
{
    const int64_t d = r.eyeDistance;
    x -= r.cx, y -= r.cy;
    const int64_t across = (x * r.ex + y * r.ey) / d, down = (y * r.ex - x * r.ey) / d;
    int32_t away = 255;
    for (int64_t side : {-1, 1}) {
        const int64_t u =
            (across - side * d / 2) * 100 / std::max<int64_t>(1, kEyeAcross * d / 100);
        const int64_t v = down * 100 / std::max<int64_t>(1, kEyeDown * d / 100);
        away = std::min(away, weightRamp(u * u + v * v, 100 * 100, int32_t(kEyeClear * kEyeClear)));
    }
    return away;
}

int raiseShadedSkin(InnerEngine *inner, int32_t stageWidth, int32_t stageHeight, int32_t l,
                    const PixelWeights &weights, EngineImage &mask)
{
    if (!weights.image.planes[0].pixels)
        return kResultOk;
    forEachPlacedFace(inner, stageWidth, stageHeight, [&](const FacePlace &place) {
        const FaceRegion &r = place.region;
        const int64_t nx = r.cx - kNoseDown * r.ey / 100, ny = r.cy + kNoseDown * r.ex / 100;
        const int32_t sx = int32_t(std::clamp<int64_t>(nx / l, 0, mask.width - 1));
        const int32_t sy = int32_t(std::clamp<int64_t>(ny / l, 0, mask.height - 1));
        const int32_t level = greyRow(mask, sy)[sx];
        for (int32_t y = 0; level && y < mask.height; ++y) {
            uint8_t *m = greyRow(mask, y);
            for (int32_t x = 0; x < mask.width; ++x) {
                if (m[x] >= level)
                    continue;
                const int64_t px = int64_t(x) * l, py = int64_t(y) * l;
                const int32_t share = shadedShare(r, px, py);
                if (!share)
                    continue;
                const int32_t region = facePlaceWeight(place, int32_t(px), int32_t(py));
                if (!region || awayFromTheEyes(r, px, py) == 0)
                    continue;
                int32_t sum = 0, n = 0;
                for (int32_t j = std::max(y - 1, 0); j <= std::min(y + 1, mask.height - 1); ++j)
                    for (int32_t i = std::max(x - 1, 0); i <= std::min(x + 1, mask.width - 1); ++i)
                        sum += blockMeanWeight(weights, i, j, l), ++n;
                const int32_t skin = weightRamp(sum / n, kShadedNone, kShadedFull);
                const int32_t v = level * share / 255 * region / 255 * skin / 255 *
                                  awayFromTheEyes(r, px, py) / 255;
                m[x] = uint8_t(std::max<int32_t>(m[x], v));
            }
        }
    });
    return kResultOk;
}

// The mean luma of the pixels of a square, 0 without one in the picture.
int32_t squareMeanLuma(const EngineImage &picture, const YuvAddressing &a, const SkinSquare &c)
{
    const int64_t x0 = std::max<int64_t>(c.cx - c.half, 0);
    const int64_t x1 = std::min<int64_t>(c.cx + c.half, picture.width - 1);
    const int64_t y0 = std::max<int64_t>(c.cy - c.half, 0);
    const int64_t y1 = std::min<int64_t>(c.cy + c.half, picture.height - 1);
    int64_t sum = 0, n = 0;
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
            sum += yuvLumaAt(picture, a, int32_t(x), int32_t(y)), ++n;
    return n ? int32_t(sum / n) : 0;
}

// The mask at pixel (px, py) as the curves read it: sample (x, y) weighs pixel (x l, y l),
// interpolated toward the next.
int32_t maskAtPixel(const EngineImage &mask, int32_t l, int32_t px, int32_t py)
{
    const int32_t mx = std::min(px / l, mask.width - 1), my = std::min(py / l, mask.height - 1);
    const int32_t nx = std::min(mx + 1, mask.width - 1), ny = std::min(my + 1, mask.height - 1);
    const int32_t tx = px - mx * l, ty = py - my * l;
    const uint8_t *r0 = greyRow(mask, my), *r1 = greyRow(mask, ny);
    const int32_t top = r0[mx] * (l - tx) + r0[nx] * tx, bottom = r1[mx] * (l - tx) + r1[nx] * tx;
    return std::clamp((top * (l - ty) + bottom * ty) / (l * l), 0, 255);
}

// Raises the mask over each face's shaded skin to its lit cheek's (see kShadedFrom) and keeps
// what it adds to whole skin; the weights are the run picture's. 0 or -3.
int raiseShadeToTheLitCheek(InnerEngine *inner, const EngineImage &picture, int32_t l,
                            PixelWeights &weights, EngineImage &mask)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    if (!a || !weights.image.planes[0].pixels)
        return kResultOk;
    EngineImage before{};
    if (imageClone(inner->allocator, &mask, &before) != kResultOk)
        return kResultNoMemory;
    bool raised = false;
    forEachPlacedFace(inner, picture.width, picture.height, [&](const FacePlace &place) {
        const FaceRegion &r = place.region;
        // The lit cheek: the one of greater mean luma, its mask and that luma.
        SkinSquare cheeks[2];
        cheekSquaresOf(place, cheeks);
        int32_t level = 0, lit = 0;
        for (const SkinSquare &c : cheeks) {
            const int32_t luma = squareMeanLuma(picture, *a, c);
            const int32_t cx = int32_t(std::clamp<int64_t>(c.cx / l, 0, mask.width - 1));
            const int32_t cy = int32_t(std::clamp<int64_t>(c.cy / l, 0, mask.height - 1));
            if (luma > lit)
                lit = luma, level = greyRow(mask, cy)[cx];
        }
        for (int32_t y = 0; level && y < mask.height; ++y) {
            uint8_t *m = greyRow(mask, y);
            for (int32_t x = 0; x < mask.width; ++x) {
                if (m[x] >= level)
                    continue;
                const int64_t px = int64_t(x) * l, py = int64_t(y) * l;
                const int32_t share = shadedShare(r, px, py);
                const int32_t region = share ? facePlaceWeight(place, int32_t(px), int32_t(py)) : 0;
                const int32_t away = region ? awayFromTheEyes(r, px, py) : 0;
                if (!away)
                    continue;
                // How far the pixels the sample serves are darker than the lit cheek.
                int64_t sum = 0, n = 0;
                for (int64_t j = std::max<int64_t>(py - l, 0);
                     j < std::min<int64_t>(py + l, picture.height); ++j)
                    for (int64_t i = std::max<int64_t>(px - l, 0);
                         i < std::min<int64_t>(px + l, picture.width); ++i)
                        sum += yuvLumaAt(picture, *a, int32_t(i), int32_t(j)), ++n;
                const int32_t shaded =
                    n ? 255 - weightRamp(sum * 100 / n, int32_t(kShadedFrom * lit),
                                         int32_t(kLitFrom * lit))
                      : 0;
                if (!shaded)
                    continue;
                int32_t means[9], k = 0;
                for (int32_t j = std::max(y - 1, 0); j <= std::min(y + 1, mask.height - 1); ++j)
                    for (int32_t i = std::max(x - 1, 0); i <= std::min(x + 1, mask.width - 1); ++i)
                        means[k++] = blockMeanWeight(weights, i, j, l);
                std::nth_element(means, means + k / 2, means + k);
                const int32_t skin = weightRamp(means[k / 2], kShadedNone, kShadedFull);
                const int32_t v =
                    level * share / 255 * region / 255 * skin / 255 * away / 255 * shaded / 255;
                if (v > m[x])
                    m[x] = uint8_t(v), raised = true;
            }
        }
    });
    // What the raise adds goes to whole skin alone: a pixel weighing less (the blend of skin and
    // hair along a hairline, a shadow's dark core) takes of it only as far as its weight lies
    // between kRaisedNone and kRaisedFull, and keeps what the mask gave it before.
    const int32_t x0 = weights.x0, y0 = weights.y0;
    for (int32_t y = 0; raised && y < weights.image.height; ++y) {
        uint8_t *row = weights.image.planes[0].pixels + size_t(y) * weights.image.planes[0].stride;
        for (int32_t x = 0; x < weights.image.width; ++x) {
            const int32_t w = row[x];
            if (w == 0 || w == 255)
                continue;
            const int32_t after = maskAtPixel(mask, l, x0 + x, y0 + y);
            const int32_t was = maskAtPixel(before, l, x0 + x, y0 + y);
            if (after > was)
                row[x] = uint8_t(
                    (w * was + (after - was) * weightRamp(w, kRaisedNone, kRaisedFull)) / after);
        }
    }
    imageRelease(inner->allocator, &before);
    return kResultOk;
}

// Under a hard side light the shade over the far cheek and the jaw can fall to a third of the
// lit cheek's luma, under the half from which a pixel's weight counts it fully as skin (see
// skin_colour_weight.h: deep shade weighs as dark hair does). Its weight was a quarter to a half,
// the mask's raise (raiseShadeToTheLitCheek), which asks the weights about a sample to take it as
// skin, passed it by, the shadow's edge fade (fadeAtShadowEdges) held the lit skin beside it
// back, and the tone stopped in a seam along the shadow. So on a fitted face lit from one side
// (one cheek square's mean luma under kSideLit hundredths of the other's), on the darker cheek's
// side of the face (from kSideFrom hundredths of an eye distance across the eyes' middle,
// wholly from kSideFull: a side light's shadow starts beside the nose), below the eyes (from
// kBelowFrom hundredths of an eye distance under the eye line, wholly from kBelowFull: the brows
// and the hair over the head lie above) down to the jaw (wholly to kJawTo, none from kJawNone: a
// collar's shadow lies below), away from the eyes (awayFromTheEyes) and within the fitted
// outline (the face's region pulled in by kWithinOutline hundredths of an eye distance, fading
// over kWithinFade: hair beside the cheek lies beyond it), a pixel whose chroma is the skin's at
// its luma (tableChromaWeight) and whose luma lies in the shade's band (from kDeepNone hundredths
// of the lit cheek's mean luma, wholly from kDeepFull, up to kShadeFull and none from kShadeNone:
// lighter pixels weigh as skin already) weighs as skin, as far as such pixels fill a square
// kShadeOpen hundredths of an eye distance to each side that holds it (an opening: a side light's
// shade is wide, a crease, strands of stubble or a spectacle frame narrow). The lips are taken
// out again (keepOffLipPixels). Only where such wide shade covers kShadeArea ten-thousandths of
// an eye distance squared or more, and kAsymmetry times what the same test finds on the lit side
// (a moustache, a beard, a dark skin's own darker parts lie on both sides alike). Darker pixels
// (dark hair, a beard or a nostril in the shade) and faces lit evenly are left as they were.
// Chosen on made faces lit from their left and shaded to 0.35 and 0.4 (see the stage's tests: the
// shaded skin took none of the lit skin's weight) and on the johns training photographs: of 55,
// 000378 (lit from its left, twice) takes 235 pixels of shaded skin beside the nose and mouth
// more at 255; with the side gate at 0.85 eleven took part, among them moustaches, the corners
// of mouths, a collar's edge and blond hair beside a cheek (these two guards took out the hair
// and the collar; the side gate keeps the rest out).
constexpr int64_t kShadeArea = 400, kAsymmetry = 3, kWithinOutline = 15, kWithinFade = 10;
constexpr int32_t kSideLit = 60, kDeepNone = 26, kDeepFull = 32, kShadeFull = 55, kShadeNone = 65;
constexpr int64_t kSideFrom = 0, kSideFull = 10, kBelowFrom = 15, kBelowFull = 30, kJawTo = 140,
                  kJawNone = 170, kShadeOpen = 4;

int weighDeepShadeAsSkin(InnerEngine *inner, const EngineImage &picture, PixelWeights &weights)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    FaceRegionScales scales{};
    if (!a || !weights.image.planes[0].pixels ||
        !faceRegionScalesOf(inner, picture.width, picture.height, &scales))
        return kResultOk;
    EngineAllocator *allocator = inner->allocator;
    int result = kResultOk;
    forEachPlacedFace(inner, picture.width, picture.height, [&](const FacePlace &place) {
        if (result != kResultOk || !place.fitted)
            return;
        const FaceRegion &r = place.region;
        const int64_t d = r.eyeDistance;
        SkinSquare cheeks[2];
        cheekSquaresOf(place, cheeks);
        const int32_t first = squareMeanLuma(picture, *a, cheeks[0]);
        const int32_t second = squareMeanLuma(picture, *a, cheeks[1]);
        const int32_t lit = std::max(first, second);
        if (lit == 0 || std::min(first, second) * 100 >= kSideLit * lit)
            return;
        // +1: the darker cheek lies toward the second eye's side, along the eye line.
        const int64_t darker = second < first ? 1 : -1;
        FaceSkinColour skin{};
        if (!measureFaceSkinColour(picture, place, &skin))
            return;
        SkinTable table;
        fillSkinTable(skin, &table);
        const EngineRect b = faceRegionPixelBounds(r);
        const int32_t x0 = std::max(b.x, weights.x0), y0 = std::max(b.y, weights.y0);
        const int32_t x1 = std::min(b.x + b.width, weights.x0 + weights.image.width);
        const int32_t y1 = std::min(b.y + b.height, weights.y0 + weights.image.height);
        if (x1 <= x0 || y1 <= y0)
            return;
        // The region pulled in to within the fitted outline (see kWithinOutline).
        FaceRegion within = r;
        for (int32_t *row : {within.reach[0], within.reach[1]})
            for (int i = 0; i < kFaceRegionRows; ++i)
                row[i] = int32_t(std::max<int64_t>(0, row[i] - kWithinOutline * d / 100));
        within.sideFade = std::max<int64_t>(1, kWithinFade * d / 100);
        const int32_t w = x1 - x0, h = y1 - y0;
        const int32_t open = int32_t(std::max<int64_t>(1, kShadeOpen * d / 100));
        const size_t pixels = size_t(w) * h;
        // Each side's candidates, then its candidates opened.
        EngineImage candidates[2]{};
        uint8_t *opened[2] = {nullptr, nullptr};
        const auto release = [&] {
            for (int k = 0; k < 2; ++k) {
                imageRelease(allocator, &candidates[k]);
                if (opened[k])
                    allocatorFree(allocator, opened[k]);
            }
        };
        // The running extremes' scratch follows the first side's opened candidates.
        const size_t scratch = 3 * (size_t(std::max(w, h)) + 2 * open);
        for (int k = 0; k < 2; ++k) {
            opened[k] = static_cast<uint8_t *>(
                allocatorAlloc(allocator, uint32_t(pixels + (k == 0 ? scratch : 0))));
            if (!opened[k] || allocateGreyFilled(allocator, &candidates[k], w, h, 0) != kResultOk) {
                release();
                result = kResultNoMemory;
                return;
            }
        }
        uint8_t *line = opened[0] + pixels;
        // How much of each side lies in wide shade, pixels.
        int64_t area[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int64_t side = k == 0 ? darker : -darker;
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t *c = greyRow(candidates[k], y - y0);
                for (int32_t x = x0; x < x1; ++x) {
                    const int64_t dx = x - r.cx, dy = y - r.cy;
                    const int64_t across = side * (dx * r.ex + dy * r.ey) / d;
                    const int64_t down = (dy * r.ex - dx * r.ey) / d;
                    int32_t v = weightRamp(across, int32_t(kSideFrom * d / 100),
                                           int32_t(kSideFull * d / 100)) *
                                weightRamp(down, int32_t(kBelowFrom * d / 100),
                                           int32_t(kBelowFull * d / 100)) /
                                255 *
                                (255 - weightRamp(down, int32_t(kJawTo * d / 100),
                                                  int32_t(kJawNone * d / 100))) /
                                255;
                    const int32_t luma = v ? yuvLumaAt(picture, *a, x, y) : 0;
                    if (v)
                        v = v * weightRamp(int64_t(luma) * 100, kDeepNone * lit, kDeepFull * lit) /
                            255 *
                            (255 -
                             weightRamp(int64_t(luma) * 100, kShadeFull * lit, kShadeNone * lit)) /
                            255;
                    if (v)
                        v = v *
                            tableChromaWeight(table, luma, yuvCbAt(picture, *a, x, y),
                                              yuvCrAt(picture, *a, x, y)) /
                            255;
                    if (v)
                        v = v * facePlaceWeight(place, x, y) / 255 *
                            faceRegionWeight(within, x, y) / 255 * awayFromTheEyes(r, x, y) / 255;
                    c[x - x0] = uint8_t(v);
                }
            }
            // The lips pass for skin by their colour (and a shaded lip for shaded skin).
            keepOffLipPixels(picture, inner->faceList, inner->faceListCount, scales.pointFx,
                             scales.pointFy, x0, y0, &candidates[k]);
            uint8_t *o = opened[k];
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(o + size_t(y) * w, greyRow(candidates[k], y), size_t(w));
            const auto most = [](uint8_t p, uint8_t q) { return std::max(p, q); };
            const auto least = [](uint8_t p, uint8_t q) { return std::min(p, q); };
            squareExtreme(o, w, w, h, open, 0, line, least);
            squareExtreme(o, w, w, h, open, 0, line, most);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *c = greyRow(candidates[k], y);
                for (int32_t x = 0; x < w; ++x)
                    area[k] += std::min(c[x], o[size_t(y) * w + x]) >= 128;
            }
        }
        // A side light shades one side widely; a moustache, a beard or a shadow under the nose
        // shade both alike.
        if (area[0] * 10000 >= kShadeArea * d * d && area[1] * kAsymmetry <= area[0]) {
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t *row = weights.image.planes[0].pixels +
                               size_t(y - weights.y0) * weights.image.planes[0].stride;
                const uint8_t *c = greyRow(candidates[0], y - y0);
                for (int32_t x = x0; x < x1; ++x) {
                    const uint8_t v =
                        std::min(c[x - x0], opened[0][size_t(y - y0) * w + size_t(x - x0)]);
                    uint8_t &weight = row[x - weights.x0];
                    weight = std::max(weight, v);
                }
            }
        }
        release();
    });
    return result;
}

int fadeTheCrowns(InnerEngine *inner, EngineAllocator *allocator, int32_t stageWidth,
                  int32_t stageHeight, int32_t l, const PixelWeights &weights, EngineImage &mask)
{
    FaceRegionScales scales{};
    if (!weights.image.planes[0].pixels ||
        !faceRegionScalesOf(inner, stageWidth, stageHeight, &scales))
        return kResultOk;
    // Per column, where the scalp ends (pixels above the eye line; -1: it runs on or the column
    // is not toned below the crown, -2: hair down to the crown), as found and as averaged.
    const int32_t w = mask.width;
    // And whether its scalp runs on beyond the head's ellipse.
    auto *columns = static_cast<int64_t *>(
        allocatorAlloc(allocator, uint32_t((sizeof(int64_t) * 4 + 1) * w)));
    if (!columns)
        return kResultNoMemory;
    int64_t *found = columns, *ends = columns + w, *level = columns + 2 * w,
            *from = columns + 3 * w;
    auto *beyond = reinterpret_cast<uint8_t *>(columns + 4 * w);
    for (uint32_t f = 0; f < inner->faceListCount; ++f) {
        FacePlace place{};
        if (!inner->faceList[f].inUse || !placeFace(inner->faceList[f], scales, &place))
            continue;
        const FaceRegion &r = place.region;
        const int64_t d = r.eyeDistance, crown = kCrownAbove * d / 100;
        const int64_t fade = std::max<int64_t>(1, kCrownFade * d / 100);
        const auto head = [&](int32_t x, int32_t y) {
            return withinTheHead(r, int64_t(x) * l + l / 2, int64_t(y) * l + l / 2);
        };
        // A scalp running on beyond the head's ellipse is followed only within the face's region
        // (above it may lie another face).
        const auto inRegion = [&](int32_t x, int32_t y) {
            return facePlaceWeight(place, x * l + l / 2, y * l + l / 2) != 0;
        };
        for (int32_t x = 0; x < w; ++x) {
            // Whether the sample just below the crown is toned.
            found[x] = -1;
            int64_t highest = kForeheadFrom * d / 100 - 1;
            bool toned = false;
            level[x] = 0;
            for (int32_t y = 0; y < mask.height; ++y) {
                const int64_t up = sampleHeight(r, l, x, y);
                if (up > highest && up <= crown)
                    highest = up, level[x] = greyRow(mask, y)[x], toned = level[x] != 0;
            }
            from[x] = highest;
            // Up from the crown's lowest samples to where the scalp ends: the lowest of a run of
            // samples weighing less that reaches kEndRun up or the picture's top. A scalp that
            // still weighs as scalp where the head's ellipse ends runs on beyond it (a tall
            // crown): there its end is looked for as far as the region reaches, each sample's
            // weight judged against the region's own fade.
            int64_t run = -1;
            int32_t runMask = 0;
            bool scalpAtTheEdge = false;
            beyond[x] = 0;
            for (int32_t y = mask.height - 1; toned && y >= 0 && found[x] == -1; --y) {
                const int64_t up = sampleHeight(r, l, x, y);
                const int32_t mean = blockMeanWeight(weights, x, y, l);
                const bool inside = head(x, y) != 0;
                if (up > crown && !inside && !beyond[x])
                    beyond[x] = scalpAtTheEdge;
                const int32_t region = facePlaceWeight(place, x * l + l / 2, y * l + l / 2);
                const bool low = up > crown && (inside || beyond[x]) &&
                                 mean * 255 < kScalpEnds * std::max(region, 1);
                if (up > crown && inside)
                    scalpAtTheEdge = !low;
                if (low && run < 0)
                    run = up, runMask = greyRow(mask, std::min(y + 1, mask.height - 1))[x];
                run = low ? run : -1;
                if (run >= 0 && (up - run >= kEndRun * d / 100 || y == 0))
                    found[x] = runMask < kToningEnd && !beyond[x] ? -2 : run;
            }
            if (found[x] >= 0 && found[x] < crown + kBaldFrom * d / 100)
                found[x] = -2;
        }
        for (int32_t x = 0; x < w; ++x) {
            ends[x] = found[x];
            int64_t sum = 0, n = 0;
            for (int32_t i = std::max(x - kEndColumns, 0);
                 found[x] >= 0 && i <= std::min(x + kEndColumns, w - 1); ++i)
                if (found[i] >= 0)
                    sum += found[i], ++n;
            if (n)
                ends[x] = sum / n;
        }
        // Row by row, each column's share (whole where it is left as it was), averaged over
        // kEndColumns columns on either side: a column faded beside one left as it was would
        // show as a seam.
        if (std::none_of(ends, ends + w, [](int64_t end) { return end >= 0; }))
            continue;
        int64_t *share = found;  // the ends as found are done with
        for (int32_t y = 0; y < mask.height; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const int64_t end = ends[x], up = sampleHeight(r, l, x, y);
                const bool outside = up > crown && !head(x, y) && !(beyond[x] && inRegion(x, y));
                share[x] = end < 0 || up <= end - fade || outside ? 255
                           : up >= end                            ? 0
                                       : std::min<int64_t>(255, (end - up) * 255 / fade);
            }
            uint8_t *m = greyRow(mask, y);
            for (int32_t x = 0; x < w; ++x) {
                int64_t sum = 0, n = 0;
                for (int32_t i = std::max(x - kEndColumns, 0);
                     i <= std::min(x + kEndColumns, w - 1); ++i)
                    sum += share[i], ++n;
                int32_t v = m[x];
                const int64_t up = sampleHeight(r, l, x, y);
                if (ends[x] >= 0 && up > from[x] && up < ends[x])
                    v = std::max<int32_t>(v, int32_t(level[x]) *
                                                 (beyond[x] && inRegion(x, y) ? 255 : head(x, y)) /
                                                 255);
                m[x] = uint8_t(v * (sum / n) / 255);
            }
        }
    }
    allocatorFree(allocator, columns);
    return kResultOk;
}

// Strands of hair over the forehead and temples are no skin: a brown strand keeps the skin's hue
// and its chroma falls with its luma, as a shadow's does, so the pixel weights took it as shaded
// skin and the tone coloured it. A strand is a valley of luma narrower than the skin about it:
// the luma of the skin (each pixel's luma scaled by its weight) closed (dilated, then eroded)
// over a square kStrandReach hundredths of an eye distance to each side fills it, while a
// shadow's or a highlight's edge, a hairline's, the head's outline and the skin between strands
// keep their own; and it runs on as a line: how much darker than its closed luma a pixel lies is
// opened along lines kStrandLength hundredths of an eye distance long in four directions, which
// a dot of stubble or a mole does not hold. From kStrandsFrom hundredths of an eye distance above
// the eye line (wholly from kStrandsAbove: the brows and up), within the face's head (see
// withinTheHead: the chin of another face above it is no forehead of this one), a pixel lying
// darker than its closed luma by kStrandDepthFull 256ths of it along such a line keeps none of
// its weight, one within kStrandDepthNone all of it (the skin's grain, pores and lines). Chosen
// on made heads with strands of dark, mid and light brown two to four pixels wide over the
// forehead and with stubble over a shaved scalp, as painted and back from a JPEG file (the
// weight the tone took on the strands' middles 32 to 245 of 255, now 0; the stubble's as
// before), and on the annotated training photographs (a fringe's strands, the brows, a
// hairline's tufts and spectacle frames above the eyes keep their own colour; skin, other hair
// and background as before).
constexpr int64_t kStrandsFrom = 20, kStrandsAbove = 35, kStrandReach = 6, kStrandLength = 8;
constexpr int32_t kStrandDepthNone = 31, kStrandDepthFull = 64;  // 0.12, 0.25

int keepOffStrands(InnerEngine *inner, EngineAllocator *allocator, const EngineImage &picture,
                   PixelWeights &weights)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    if (!a || !weights.image.planes[0].pixels)
        return kResultOk;
    int result = kResultOk;
    forEachPlacedFace(inner, picture.width, picture.height, [&](const FacePlace &place) {
        const FaceRegion &f = place.region;
        const int64_t d = f.eyeDistance;
        const int32_t r = int32_t(std::max<int64_t>(2, kStrandReach * d / 100));
        // The part of the head from kStrandsFrom up (see withinTheHead), the pixels that weigh
        // anything within it, and the closing's reach about them.
        const int64_t across = std::max(f.reach[0][0], f.reach[1][0]) * 21 / 20 + 1;
        const int64_t low = kStrandsFrom * d / 100, high = f.top + f.fade;
        int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
        for (int64_t u : {-across, across})
            for (int64_t v : {low, high}) {
                const int64_t x = f.cx + (u * f.ex + v * f.ey) / d,
                              y = f.cy + (u * f.ey - v * f.ex) / d;
                bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y),
                by1 = std::max(by1, y);
            }
        const int32_t wx0 = weights.x0, wy0 = weights.y0;
        const int32_t wx1 = wx0 + weights.image.width, wy1 = wy0 + weights.image.height;
        int32_t x0 = int32_t(std::max<int64_t>(bx0, wx0)),
                x1 = int32_t(std::min<int64_t>(bx1 + 1, wx1));
        int32_t y0 = int32_t(std::max<int64_t>(by0, wy0)),
                y1 = int32_t(std::min<int64_t>(by1 + 1, wy1));
        if (result != kResultOk || x1 <= x0 || y1 <= y0)
            return;
        int32_t tx0 = x1, ty0 = y1, tx1 = x0 - 1, ty1 = y0 - 1;
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t *w =
                weights.image.planes[0].pixels + size_t(y - wy0) * weights.image.planes[0].stride;
            int32_t first = x0;
            while (first < x1 && !w[first - wx0])
                ++first;
            if (first == x1)
                continue;
            int32_t last = x1 - 1;
            while (!w[last - wx0])
                --last;
            tx0 = std::min(tx0, first), tx1 = std::max(tx1, last), ty0 = std::min(ty0, y), ty1 = y;
        }
        if (tx1 < tx0)
            return;
        x0 = tx0, x1 = tx1 + 1, y0 = ty0, y1 = ty1 + 1;
        const int32_t cx0 = std::max(x0 - r, 0), cy0 = std::max(y0 - r, 0);
        const int32_t cw = std::min(x1 + r, picture.width) - cx0,
                      ch = std::min(y1 + r, picture.height) - cy0;
        const int32_t m = int32_t(std::max<int64_t>(2, kStrandLength * d / 200));
        const size_t pixels = size_t(cw) * ch,
                     line = size_t(std::max(cw, ch) + 4 * std::max(r, m) + 1);
        auto *closed =
            static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(4 * pixels + 3 * line)));
        if (!closed) {
            result = kResultNoMemory;
            return;
        }
        uint8_t *other = closed + pixels, *along = other + pixels, *strands = along + pixels;
        uint8_t *work = strands + pixels;
        // The luma as far as the pixel weighs as skin: a light background beyond the head's
        // outline (sky between leaves) closed over the scalp's darker rim as over a strand.
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x)
                closed[size_t(y) * cw + x] =
                    uint8_t(yuvLumaAt(picture, *a, cx0 + x, cy0 + y) *
                            pixelWeightAt(weights, cx0 + x, cy0 + y) / 255);
        const auto most = [](uint8_t p, uint8_t q) { return std::max(p, q); };
        const auto least = [](uint8_t p, uint8_t q) { return std::min(p, q); };
        squareExtreme(closed, cw, cw, ch, r, 0, work, most);
        squareExtreme(closed, cw, cw, ch, r, 255, work, least);
        // How much darker than its closed luma each pixel lies (256ths of it), opened along lines
        // of kStrandLength hundredths of an eye distance in four directions: a strand holds such
        // a line, a dot of stubble or a mole does not.
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                const int32_t c = closed[size_t(y) * cw + x];
                const int32_t luma = yuvLumaAt(picture, *a, cx0 + x, cy0 + y);
                other[size_t(y) * cw + x] =
                    uint8_t(std::clamp((c - luma) * 256 / std::max(c, 1), 0, 255));
            }
        std::memset(strands, 0, pixels);
        const auto open = [&](size_t start, size_t step, int32_t n, int32_t reach) {
            // (A line nowhere as deep as a strand's least depth holds no strand.)
            uint8_t deepest = 0;
            for (int32_t i = 0; i < n; ++i)
                deepest = std::max(deepest, other[start + i * step]);
            if (deepest <= kStrandDepthNone)
                return;
            for (int32_t i = 0; i < n; ++i)
                along[start + i * step] = other[start + i * step];
            runningExtreme(along + start, ptrdiff_t(step), n, reach, 0, work, least);
            runningExtreme(along + start, ptrdiff_t(step), n, reach, 0, work, most);
            for (int32_t i = 0; i < n; ++i)
                strands[start + i * step] = std::max(strands[start + i * step], along[start + i * step]);
        };
        const int32_t slant = std::max(1, m * 10 / 14);
        for (int32_t y = 0; y < ch; ++y)
            open(size_t(y) * cw, 1, cw, m);
        for (int32_t x = 0; x < cw; ++x)
            open(size_t(x), size_t(cw), ch, m);
        for (int32_t k = 1 - ch; cw > 1 && k < cw; ++k) {
            // Down and right from (k, 0) or (0, -k); down and left from (k, 0) or (cw - 1, -k).
            const int32_t x = std::max(k, 0), y = std::max(-k, 0);
            open(size_t(y) * cw + x, size_t(cw + 1), std::min(cw - x, ch - y), slant);
            const int32_t xl = k >= 0 ? k : cw - 1;
            open(size_t(y) * cw + xl, size_t(cw - 1), std::min(xl + 1, ch - y), slant);
        }
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t *w =
                weights.image.planes[0].pixels + size_t(y - wy0) * weights.image.planes[0].stride;
            for (int32_t x = x0; x < x1; ++x) {
                if (!w[x - wx0])
                    continue;
                const int64_t up = ((x - f.cx) * f.ey - (y - f.cy) * f.ex) / d;
                const int32_t share =
                    weightRamp(up, int32_t(low), int32_t(kStrandsAbove * d / 100));
                if (!share)
                    continue;
                const int32_t depth = strands[size_t(y - cy0) * cw + (x - cx0)];
                int32_t strand =
                    weightRamp(depth, kStrandDepthNone, kStrandDepthFull) * share / 255;
                if (strand)
                    strand = strand * withinTheHead(f, x, y) / 255;
                w[x - wx0] = uint8_t(w[x - wx0] * (255 - strand) / 255);
            }
        }
        allocatorFree(allocator, closed);
    });
    return result;
}

// The colour model's likelihood is a sample every l pixels: a strand crossing a sample left it
// as no skin, and the mask, spread from it and kept to it (keepMaskOnSkin), lost its tone over
// the skin about the strand too, a hole between strands (their skin kept 0.90 of its tone on
// made heads). From kStrandsFrom hundredths of an eye distance above the eye line (wholly from
// kStrandsAbove), within the face's head (`share`, 0..255 per sample), a sample is raised to the
// likelihood closed along its row over pairs of samples (a dip a sample wide between samples of
// skin to either side, as a strand hanging down makes: the brows and the eyes, wider across,
// stay as they are); the pixel weights keep the strand itself untoned (keepOffStrands). Answers
// whether any sample lies in the band.
bool strandShares(InnerEngine *inner, int32_t stageWidth, int32_t stageHeight, int32_t l,
                  EngineImage &share)
{
    bool any = false;
    forEachPlacedFace(inner, stageWidth, stageHeight, [&](const FacePlace &place) {
        const FaceRegion &f = place.region;
        const int64_t d = f.eyeDistance;
        for (int32_t y = 0; y < share.height; ++y) {
            uint8_t *s = greyRow(share, y);
            for (int32_t x = 0; x < share.width; ++x) {
                const int64_t px = int64_t(x) * l, py = int64_t(y) * l;
                const int64_t up = ((px - f.cx) * f.ey - (py - f.cy) * f.ex) / d;
                int32_t v = weightRamp(up, int32_t(kStrandsFrom * d / 100),
                                       int32_t(kStrandsAbove * d / 100));
                if (v)
                    v = v * withinTheHead(f, px + l / 2, py + l / 2) / 255;
                s[x] = uint8_t(std::max<int32_t>(s[x], v));
                any = any || v;
            }
        }
    });
    return any;
}

void closeOverStrands(EngineImage &likelihood, const EngineImage &share)
{
    const int32_t w = likelihood.width;
    for (int32_t y = 0; y < likelihood.height; ++y) {
        uint8_t *s = greyRow(likelihood, y);
        const uint8_t *k = greyRow(share, y);
        // Each pair's larger sample, then the smaller of the two pairs a sample is in.
        int32_t before = std::max(s[0], s[std::min(1, w - 1)]);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t after = std::max(s[x], s[std::min(x + 1, w - 1)]);
            const int32_t closed = std::min(before, after);
            before = after;
            if (k[x])
                s[x] = uint8_t(std::max<int32_t>(s[x], closed * k[x] / 255));
        }
    }
}

// ---- Shadows' edges -------------------------------------------------------------------------

// A pixel weighs nothing under 0.3 of its face's cheeks' luma and wholly from 0.5 (see
// skin_colour_weight.h): deep shadow on the skin weighs as dark hair and background do, which
// must keep their colour. Across a hard shadow's edge (a side light beside the nose) the luma
// falls past both within a pixel or two, and the tone stopped along the edge in a line, the lit
// skin beside it toned as wholly as the mask tones it. So the tone a pixel takes (its weight
// times the mask there) is kept under what its dark neighbours take, given back by at most 255
// over kShadowFade hundredths of the nearest face's eye distance (kLeastShadowFade pixels at
// least) for every pixel away from them (3/2 of that diagonally): the tone fades in over the lit
// side of the edge, while the shadow, dark hair and dark background keep none of it. Only dark
// pixels of the skin's hue count (a shadow's, dark brown hair's: lashes, black or blue are
// edges of colour that the weights cut as they are), and only where they are wider than a
// square of kThinDark hundredths of the largest face's eye distance to each side: strands of
// hair over a forehead are closed over and the skin between them keeps its tone. Chosen on a
// made nose's shadow (see the stage's tests: the change stepped by a third of the lit cheek's
// at a pixel; faded over 0.12 of an eye distance, still by a quarter between 4:2:0's chroma
// samples, now by a sixth) and on the johns training photographs (at 255 the tone's change
// summed over steps across luma edges 413,000, now 390,000; the tone on skin within 0.6 %, less
// along dark brows, nostrils and the outline beside dark hair).
constexpr int64_t kShadowFade = 16;
constexpr int32_t kLeastShadowFade = 3;
constexpr int64_t kThinDark = 4;

int fadeAtShadowEdges(InnerEngine *inner, const EngineImage &picture, const EngineImage &mask,
                      int32_t l, PixelWeights &weights)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    FaceRegionScales scales{};
    if (!a || !weights.image.planes[0].pixels || inner->faceListCount == 0 ||
        !faceRegionScalesOf(inner, picture.width, picture.height, &scales))
        return kResultOk;
    EngineAllocator *allocator = inner->allocator;
    const uint32_t count = inner->faceListCount;
    const int32_t w = weights.image.width, h = weights.image.height;
    auto *skins = static_cast<FaceSkinColour *>(
        allocatorAlloc(allocator, uint32_t(sizeof(FaceSkinColour) * count)));
    auto *tables =
        static_cast<SkinTable *>(allocatorAlloc(allocator, uint32_t(sizeof(SkinTable) * count)));
    // The cap of each pixel's tone, then the nearest face's fade step per pixel across (below).
    auto *cap = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(2 * size_t(w) * h)));
    uint8_t *fadeStep = cap ? cap + size_t(w) * h : nullptr;
    int result = skins && tables && cap ? kResultOk : kResultNoMemory;
    uint32_t measured = 0;
    for (uint32_t f = 0; result == kResultOk && f < count; ++f) {
        FacePlace place{};
        if (inner->faceList[f].inUse && placeFace(inner->faceList[f], scales, &place) &&
            measureFaceSkinColour(picture, place, &skins[measured]))
            fillSkinTable(skins[measured], &tables[measured]), ++measured;
    }
    if (result == kResultOk && measured > 0) {
        // A face's increment of the cap per pixel across (3/2 of it diagonally): 85 at most.
        const auto stepOf = [&](uint32_t f) {
            const int64_t fade =
                std::max<int64_t>(kLeastShadowFade, kShadowFade * skins[f].eyeDistance / 100);
            return uint8_t((255 + fade - 1) / fade);
        };
        // The mask at a pixel as the curves read it: sample (x, y) weighs pixel (x l, y l),
        // interpolated toward the next.
        const auto maskAt = [&](int32_t px, int32_t py) {
            const int32_t mx = std::min(px / l, mask.width - 1),
                          my = std::min(py / l, mask.height - 1);
            const int32_t nx = std::min(mx + 1, mask.width - 1),
                          ny = std::min(my + 1, mask.height - 1);
            const int32_t tx = px - mx * l, ty = py - my * l;
            const uint8_t *r0 = greyRow(mask, my), *r1 = greyRow(mask, ny);
            const int32_t top = r0[mx] * (l - tx) + r0[nx] * tx,
                          bottom = r1[mx] * (l - tx) + r1[nx] * tx;
            return std::clamp((top * (l - ty) + bottom * ty) / (l * l), 0, 255);
        };
        const int32_t x0 = weights.x0, y0 = weights.y0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t px = x0 + x, py = y0 + y;
                const uint32_t f = measured == 1 ? 0 : nearestFaceOf(skins, measured, px, py);
                fadeStep[size_t(y) * w + x] = stepOf(f);
                const int32_t luma = yuvLumaAt(picture, *a, px, py);
                // Deep shade the weights take as skin (weighDeepShadeAsSkin) is no dark edge.
                const int32_t weight = pixelWeightAt(weights, px, py);
                const int32_t dark = std::min<int32_t>(255 - tables[f].luma[luma], 255 - weight);
                const int32_t hue =
                    dark ? tableChromaWeight(tables[f], luma, yuvCbAt(picture, *a, px, py),
                                             yuvCrAt(picture, *a, px, py))
                         : 0;
                // The tone the pixel takes as far as it is dark (255: not dark).
                const int32_t share = 255 - dark * hue / 255;
                cap[size_t(y) * w + x] = uint8_t(share < 255 ? maskAt(px, py) * share / 255 : 255);
            }
        // Dark lines narrower than the square (strands of hair) are closed over.
        int64_t largest = 1;
        for (uint32_t f = 0; f < measured; ++f)
            largest = std::max(largest, skins[f].eyeDistance);
        const int32_t r = int32_t(std::max<int64_t>(1, kThinDark * largest / 100));
        auto *line = static_cast<uint8_t *>(
            allocatorAlloc(allocator, uint32_t(3 * (std::max(w, h) + 2 * r))));
        if (!line) {
            result = kResultNoMemory;
        } else {
            const auto most = [](uint8_t p, uint8_t q) { return std::max(p, q); };
            const auto least = [](uint8_t p, uint8_t q) { return std::min(p, q); };
            squareExtreme(cap, w, w, h, r, 0, line, most);
            squareExtreme(cap, w, w, h, r, 255, line, least);
            allocatorFree(allocator, line);
        }
        // The least of (a pixel's share + its increments away) over the pixels about each: a
        // pass down and to the right, then one up and to the left.
        const auto lower = [&](int32_t i, int32_t j, int32_t step, int32_t &v) {
            if (i >= 0 && i < w && j >= 0 && j < h)
                v = std::min(v, cap[size_t(j) * w + i] + step);
        };
        for (int pass = 0; result == kResultOk && pass < 2; ++pass) {
            const int32_t d = pass == 0 ? 1 : -1;
            for (int32_t k = 0; k < h; ++k) {
                const int32_t y = pass == 0 ? k : h - 1 - k;
                for (int32_t n = 0; n < w; ++n) {
                    const int32_t x = pass == 0 ? n : w - 1 - n;
                    int32_t v = cap[size_t(y) * w + x];
                    if (v == 0)
                        continue;
                    const int32_t across = fadeStep[size_t(y) * w + x], diagonal = across * 3 / 2;
                    lower(x - d, y, across, v);
                    lower(x, y - d, across, v);
                    lower(x - 1, y - d, diagonal, v);
                    lower(x + 1, y - d, diagonal, v);
                    cap[size_t(y) * w + x] = uint8_t(v);
                }
            }
        }
        // The weight as far as the mask times it stays under the cap.
        for (int32_t y = 0; result == kResultOk && y < h; ++y) {
            uint8_t *row =
                weights.image.planes[0].pixels + size_t(y) * weights.image.planes[0].stride;
            for (int32_t x = 0; x < w; ++x) {
                const int32_t m = maskAt(x0 + x, y0 + y), c = cap[size_t(y) * w + x];
                if (m && c < 255 && row[x] * m > c * 255)
                    row[x] = uint8_t(std::min(c * 255 / m, 255));
            }
        }
    }
    for (void *block :
         {static_cast<void *>(skins), static_cast<void *>(tables), static_cast<void *>(cap)})
        if (block)
            allocatorFree(allocator, block);
    return result;
}

// ---- Masked curve application ---------------------------------------------------------------

// One plane of the image: its samples and how many of them a mask block spans.
struct CurvePlane {
    uint8_t *base;        // sample (0, 0)
    int32_t sampleStep;   // bytes between samples of a row
    int32_t stride;
    int32_t blockW, blockH;  // samples per mask pixel across and down
    int shiftX, shiftY;      // a sample serves 1 << shiftX pixels across, 1 << shiftY down
};

// v + ((d[v] a) >> 8) over rows firstRow .. endRow - 1 of the plane samples of the rectangle
// (plane coordinates), with a the mask bilinearly interpolated inside each block; the last
// block of a row repeats its left corners, the last mask row its own values. Blocks are powers
// of two on a side, so the interpolation is a shift, and blocks whose four corners are 0 are
// skipped.
void applyCurvePlaneMasked(const CurvePlane &plane, const EngineRect &r, int32_t firstRow,
                           int32_t endRow, const int32_t delta[256], const EngineImage &mask,
                           const PixelWeights &weights)
{
    const int32_t bw = plane.blockW, bh = plane.blockH;
    const int shift = highestBit(uint32_t(bw * bh));
    for (int32_t y = firstRow; y < endRow; ++y) {
        const int32_t my = y / bh, t = y % bh;
        const uint8_t *m0 = greyRow(mask, std::min(my, mask.height - 1));
        const uint8_t *m1 = greyRow(mask, std::min(my + 1, mask.height - 1));
        uint8_t *row = plane.base + size_t(y) * plane.stride;
        for (int32_t x = r.x; x < r.x + r.width;) {
            const int32_t mx = std::min(x / bw, mask.width - 1);
            const int32_t mr = mx + 1 < mask.width ? mx + 1 : mx;
            const int32_t end = std::min((x / bw + 1) * bw, r.x + r.width);
            const int32_t left = m0[mx] * (bh - t) + m1[mx] * t;
            const int32_t right = m0[mr] * (bh - t) + m1[mr] * t;
            if (left == 0 && right == 0) {
                x = end;
                continue;
            }
            // left (bw - u) + right u, stepped along the block.
            int32_t weight = left * bw + (right - left) * (x % bw);
            for (; x < end; ++x, weight += right - left) {
                uint8_t &v = row[x * plane.sampleStep];
                const int32_t skin = servedWeightAt(weights, x, y, plane.shiftX, plane.shiftY);
                v = uint8_t(v + ((delta[v] * (((weight >> shift) * skin + 127) / 255)) >> 8));
            }
        }
    }
}

// The three planes' rows in one round of row bands: each band is a run of one plane's rows.
struct MaskedCurvePass {
    const CurvePlane *plane;
    EngineRect rect;         // plane coordinates
    const int32_t *delta;    // curve minus identity
};

void applyCurvesMasked(const MaskedCurvePass (&passes)[3], const EngineImage &mask, const PixelWeights &weights)
{
    int32_t bands[3], first[4] = {0, 0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        bands[p] = rowBandCount(passes[p].rect.height, passes[p].rect.width);
        first[p + 1] = first[p] + bands[p];
    }
    forEachBand(first[3], [&](int32_t k) {
        const int p = k < first[1] ? 0 : k < first[2] ? 1 : 2;
        const MaskedCurvePass &pass = passes[p];
        const EngineRect &r = pass.rect;
        const int32_t band = k - first[p];
        applyCurvePlaneMasked(*pass.plane, r, rowBandStart(r.y, r.height, bands[p], band),
                              rowBandStart(r.y, r.height, bands[p], band + 1), pass.delta, mask, weights);
    });
}

// The smallest power of two not below n.
int32_t powerOfTwoAtLeast(int32_t n)
{
    int32_t l = 1;
    while (l < n)
        l <<= 1;
    return l;
}

}  // namespace

// ---- Exposed parts --------------------------------------------------------------------------

const uint8_t *toneSourceCurve(int index)
{
    return kSources[std::clamp(index, 0, 9)].data();
}

void envelopeTintCurve(int32_t a, int32_t target, int32_t spread, uint8_t curve[256])
{
    const int32_t m = std::clamp(spread, 0, 3200);
    for (int i = 0; i < 256; ++i) {
        const int32_t low = (i * (3200 - m) + m * kTintLow[i]) / 3200;
        const int32_t high = (i * (3200 - m) + m * kTintHigh[i]) / 3200;
        const int32_t pull = (a * target + i * (4096 - a)) / 4096;
        curve[i] = uint8_t(std::clamp(std::min(std::max(low, pull), high), 0, 255));
    }
}

void buildSkinToneCurves(int32_t mode, int32_t strength, int64_t lumaTerm, int64_t chromaTerm,
                         uint8_t targetCb, uint8_t targetCr, uint8_t curveY[256],
                         uint8_t curveCb[256], uint8_t curveCr[256])
{
    const int64_t S = std::clamp(strength, 0, 255);
    const int64_t o = S * 16;
    const int32_t Lm = std::clamp(roundDiv4096(lumaTerm), 0, 319);
    switch (mode) {
    case 1: {
        const int64_t t = std::min<int64_t>(S + 30, 255) * 16;
        blendFromIdentity(kSources[0].data(), (kLumaGainA[Lm / 10] * 4096 / 10) * t / 4096, curveY);
        blendFromIdentity(kSources[2].data(), t * 65 / 100, curveCb);
        blendFromIdentity(kSources[3].data(), t * 25 / 100, curveCr);
        break;
    }
    case 2:
        blendFromIdentity(kSources[1].data(), o, curveY);
        blendFromIdentity(kSources[2].data(), o * 4915 / 4096, curveCb);
        blendFromIdentity(kSources[3].data(), o * 4915 / 4096, curveCr);
        break;
    case 3:
        blendFromIdentity(kSources[4].data(), o, curveY);
        blendFromIdentity(kSources[5].data(), o, curveCb);
        blendFromIdentity(kSources[6].data(), o, curveCr);
        break;
    case 4: {
        blendFromIdentity(kSources[7].data(), (kLumaGainB[Lm / 10] * 4096 / 10) * o / 4096, curveY);
        if (chromaTerm > 2459647) {
            blendFromIdentity(kSources[8].data(), o, curveCb);
            blendFromIdentity(kSources[9].data(), o, curveCr);
        } else {
            const int64_t u = chromaTerm < 200 * 4096 ? 200 : roundDiv4096(chromaTerm);
            const int64_t v = 1700 - u * 5 / 2;
            blendFromIdentity(kSources[6].data(), (v * 4096 / 1000) * o / 4096, curveCr);
            if (u > 399)
                blendFromIdentity(kSources[9].data(), o * 2703 / 4096, curveCb);
            else
                blendFromIdentity(kSources[6].data(), (v * 9 / 10 * 4096 / 1000) * o / 4096, curveCb);
        }
        break;
    }
    default: {  // 5: a tint toward the given colour
        identityCurve(curveY);
        const int32_t a = int32_t(S * 2728 / 256);
        const int32_t dCb = targetCb - 128, dCr = targetCr - 128;
        const int32_t spread = std::min(dCb * dCb + dCr * dCr, 3200);
        envelopeTintCurve(a, targetCb, spread, curveCb);
        envelopeTintCurve(a, targetCr, spread, curveCr);
        break;
    }
    }
}

int boxMeanGrey(EngineAllocator *allocator, EngineImage *image, int32_t window,
                const EngineImage *weights)
{
    const int32_t n = window | 1, r = n / 2;
    if (r == 0)
        return kResultOk;
    const int32_t w = image->width, h = image->height;
    const uint32_t bytes = uint32_t(size_t(w + 1) * (h + 1) * sizeof(uint32_t));
    auto *sums = static_cast<uint32_t *>(allocatorAlloc(allocator, bytes));
    if (!sums)
        return kResultNoMemory;
    const auto S = [&](int32_t y, int32_t x) -> uint32_t & { return sums[size_t(y) * (w + 1) + x]; };
    for (int32_t x = 0; x <= w; ++x)
        S(0, x) = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *row = greyRow(*image, y);
        uint32_t running = 0;
        S(y + 1, 0) = 0;
        for (int32_t x = 0; x < w; ++x) {
            running += row[x];
            S(y + 1, x + 1) = S(y, x + 1) + running;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *row = greyRow(*image, y);
        const uint8_t *wr = greyRow(*weights, y);
        const int32_t y0 = std::max(y - r, 0), y1 = std::min(y + r + 1, h);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = std::max(x - r, 0), x1 = std::min(x + r + 1, w);
            const uint32_t total = S(y1, x1) - S(y0, x1) - S(y1, x0) + S(y0, x0);
            const int32_t m = int32_t(total / uint32_t((y1 - y0) * (x1 - x0)));
            const int32_t wt = wr[x];
            row[x] = uint8_t(((row[x] * (255 - wt) + m * wt + 127) * 257) >> 16);
        }
    }
    allocatorFree(allocator, sums);
    return kResultOk;
}

int toneCurveRect(const EngineImage *image, const EngineRect *rect, EngineRect *out)
{
    if (!imageValid(image) || !rect)
        return kResultBadArgument;
    const PixelFormat f = image->format;
    const YuvAddressing *a = f == kFormatYuv420SemiPlanarCrFirst ? nullptr : yuvAddressing(f);
    if (!a)
        return kResultUnsupported;
    const int32_t W = image->width, H = image->height;
    EngineRect r = *rect;
    if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x + r.width > W || r.y + r.height > H)
        return kResultBadArgument;
    if (a->packed) {
        r.width += r.x & 1;
        r.x &= ~1;
    } else {
        // Planar rows are worked on the mask's 8-pixel grid. A rectangle reaching the grid's
        // last whole block takes the picture's remaining rows and columns with it (they read
        // the mask's last row and column): stopping at the block would leave up to 7 untouched
        // pixels along the bottom and right edges, a hard line across a face that reaches them.
        auto edge = [](int32_t end, int32_t size) {
            const int32_t snapped = (end + 1) & ~7;
            return snapped >= (size & ~7) ? size : snapped;
        };
        const int32_t right = edge(r.x + r.width, W), bottom = edge(r.y + r.height, H);
        r.x &= ~7, r.y &= ~7;
        r.width = right - r.x, r.height = bottom - r.y;
        if (r.width <= 0 || r.height <= 0)
            return kResultBadArgument;
    }
    *out = r;
    return kResultOk;
}

int applyToneCurvesMasked(EngineImage *image, const EngineRect *rect, const uint8_t curveY[256],
                          const uint8_t curveCb[256], const uint8_t curveCr[256],
                          const EngineImage *mask, const PixelWeights *weights)
{
    if (!imageValid(image) || !rect || !mask || !imageValid(mask) || mask->width <= 0)
        return kResultBadArgument;
    EngineRect r{};
    if (const int snapped = toneCurveRect(image, rect, &r); snapped != kResultOk)
        return snapped;
    const PixelFormat f = image->format;
    const YuvAddressing *a = yuvAddressing(f);
    const int32_t W = image->width, H = image->height;
    if (f == kFormatYuv420SemiPlanar && W / mask->width != 8)
        return kResultBadArgument;

    int32_t dY[256], dCb[256], dCr[256];
    for (int i = 0; i < 256; ++i)
        dY[i] = curveY[i] - i, dCb[i] = curveCb[i] - i, dCr[i] = curveCr[i] - i;
    const int32_t l = powerOfTwoAtLeast(std::max(1, W / mask->width));
    const int32_t sx = a->chromaShiftX, sy = a->chromaShiftY;
    const CurvePlane luma{image->planes[0].pixels + a->lumaOffset, a->lumaStep, image->planes[0].stride, l, l, 0, 0};
    const EngineRect c{r.x >> sx, r.y >> sy, (r.x + r.width + (1 << sx) - 1) / (1 << sx) - (r.x >> sx),
                       (r.y + r.height + (1 << sy) - 1) / (1 << sy) - (r.y >> sy)};
    EngineRect chroma = c;
    chroma.width = std::min(chroma.width, chromaSamplesPerRow(*a, W) - chroma.x);
    chroma.height = std::min(chroma.height, chromaRows(*a, H) - chroma.y);
    const CurvePlane cb{image->planes[a->cbPlane].pixels + a->cbOffset, a->chromaStep,
                        image->planes[a->cbPlane].stride, std::max(l >> sx, 1), std::max(l >> sy, 1), sx, sy};
    const CurvePlane cr{image->planes[a->crPlane].pixels + a->crOffset, a->chromaStep,
                        image->planes[a->crPlane].stride, std::max(l >> sx, 1), std::max(l >> sy, 1), sx, sy};
    const MaskedCurvePass passes[3] = {{&luma, r, dY}, {&cb, chroma, dCb}, {&cr, chroma, dCr}};
    applyCurvesMasked(passes, *mask, weights ? *weights : PixelWeights{});
    return kResultOk;
}

namespace {

// The face in use whose larger side is the largest, and that side (work pixels); null and 0
// without a face in use.
const FaceListEntry *largestFaceOf(const InnerEngine &inner, int32_t *side)
{
    const FaceListEntry *largest = nullptr;
    *side = 0;
    for (uint32_t i = 0; i < inner.faceListCount; ++i) {
        const FaceListEntry &e = inner.faceList[i];
        const int32_t s = std::max(e.face.box.width, e.face.box.height);
        if (e.inUse && s > *side)
            *side = s, largest = &e;
    }
    return largest;
}

// Fills the mask with the likelihood of the largest face's skin colour (in a run without faces,
// of the default model's) and sets the stored variant as that face asks. Answers the face side
// the mask is spread by (work pixels) and the model's luma and chroma terms; 97 without a face
// in a run that needs one.
int fillSkinLikelihood(InnerEngine *inner, EngineImage &mask, int32_t *side, int64_t *lumaTerm,
                       int64_t *chromaTerm)
{
    EngineAllocator *allocator = inner->allocator;
    const int32_t workW = inner->workingWidth, workH = inner->workingHeight;
    const FaceListEntry *largest = largestFaceOf(*inner, side);
    // The model reads the small working copy and writes the mask through the scratch records;
    // both stay owned here, so the records are cleared again right after.
    imageRelease(allocator, &inner->scratch[kColourSourceScratch]);
    imageRelease(allocator, &inner->scratch[kLikelihoodScratch]);
    inner->scratch[kColourSourceScratch] = inner->detectionImage;
    inner->scratch[kLikelihoodScratch] = mask;
    int result = kResultOk;
    if (*side > 0) {
        if (inner->settings.skinTone.mode == 5)
            inner->settings.skinTone.variant = 1;
        if (std::max(workW, workH) * 10 / *side <= 25)
            inner->settings.skinTone.variant = 2;
        result = faceColourLikelihood(inner, &largest->face, 0, lumaTerm, chromaTerm);
    } else if (inner->settings.flags & 0x1) {  // run without faces
        *side = std::max(workW, workH) / 5;
        result = faceColourLikelihood(inner, nullptr, 0, lumaTerm, chromaTerm);
    } else {
        result = kResultNothingToDo;
    }
    std::memset(&inner->scratch[kColourSourceScratch], 0, sizeof(EngineImage));
    std::memset(&inner->scratch[kLikelihoodScratch], 0, sizeof(EngineImage));
    return result;
}

// Spreads the likelihood into the weight mask (buildStage8WorkImage) and keeps it to the skin:
// where the likelihood was and within the faces' regions. Answers the work rectangle in mask
// samples.
int buildToneMask(InnerEngine *inner, EngineImage &mask, int32_t side, const EngineImage &image,
                  EngineRect *rect)
{
    EngineAllocator *allocator = inner->allocator;
    // The likelihood as the model gave it, before the work image spreads it: the tone stays
    // where the picture is skin. Spread alone, the mask reached hair and clothes around the face.
    // Closed over strands above the brows (see closeOverStrands), it is spread a second time, and
    // only there does the mask take the larger of the two: spread on its own, the closed
    // likelihood changed the mask about the eyes and the mouth as well.
    const int32_t l = powerOfTwoAtLeast(std::max(1, image.width / mask.width));
    EngineImage skin{}, share{}, closed{};
    int result = allocateGreyFilled(allocator, &share, mask.width, mask.height, 0);
    const bool strands =
        result == kResultOk && strandShares(inner, image.width, image.height, l, share);
    if (result == kResultOk)
        result = imageClone(allocator, &mask, &skin);
    if (result == kResultOk && strands) {
        closeOverStrands(skin, share);
        result = imageClone(allocator, &skin, &closed);
    }
    if (result == kResultOk)
        result =
            buildStage8WorkImage(inner, mask, side, image.format, image.width, image.height, rect);
    if (result == kResultOk && strands) {
        EngineRect closedRect{};
        result = buildStage8WorkImage(inner, closed, side, image.format, image.width, image.height,
                                      &closedRect);
        *rect = unionRect(*rect, closedRect);
        for (int32_t y = 0; result == kResultOk && y < mask.height; ++y) {
            uint8_t *m = greyRow(mask, y);
            const uint8_t *c = greyRow(closed, y), *k = greyRow(share, y);
            for (int32_t x = 0; x < mask.width; ++x)
                if (k[x] && c[x] > m[x])
                    m[x] = uint8_t(m[x] + (c[x] - m[x]) * k[x] / 255);
        }
    }
    if (result == kResultOk)
        keepMaskOnSkin(mask, skin);
    if (result == kResultOk) {
        // Skin-coloured background beside a head is no skin to tone. The lips stay in the mask:
        // the tone changes each pixel on its own, and the pixel weights (toneThroughMask) leave
        // out the lips themselves; taken out of the mask, whose samples reach a block and more,
        // they left a ring of untoned skin around the mouth. Mask sample (x, y) weighs pixel
        // (x l, y l); a pixel's weight comes from samples under l + 1 pixels away on each axis.
        result = keepToTheFacesSkin(inner, allocator, image.width, image.height,
                                    MaskGrid{0, 0, l, 3 * l / 2 + 3}, LipsInMask::Kept, &mask);
    }
    for (EngineImage *owned : {&skin, &share, &closed})
        imageRelease(allocator, owned);
    return result;
}

// Tones the image through the mask over its rectangle (mask samples) with the curves of the
// stored mode and the model's terms, each pixel weighed by how much it looks like the faces' own
// skin, the mask over the faces' crowns faded out below where their scalps end.
int toneThroughMask(InnerEngine *inner, EngineImage *image, EngineImage &mask,
                    const EngineRect &rect, int64_t lumaTerm, int64_t chromaTerm)
{
    const int32_t W = image->width, H = image->height;
    uint8_t curveY[256], curveCb[256], curveCr[256];
    const auto &tone = inner->settings.skinTone;
    buildSkinToneCurves(tone.mode, tone.strength & 0xff, lumaTerm, chromaTerm, tone.cb, tone.cr,
                        curveY, curveCb, curveCr);
    const int32_t fx = W * 1024 / mask.width, fy = H * 1024 / mask.height;
    EngineRect scaled{scaleQ10(rect.x, fx), scaleQ10(rect.y, fy), scaleQ10(rect.width, fx),
                      scaleQ10(rect.height, fy)};
    scaled.width = std::min(scaled.width, W - scaled.x);
    scaled.height = std::min(scaled.height, H - scaled.y);
    // Hair, brows, clothes, background and lips within the faces' regions are no skin of theirs.
    PixelWeights skin{};
    EngineRect changed{};
    EngineImage weighed{};
    const int32_t l = powerOfTwoAtLeast(std::max(1, W / mask.width));
    int result = toneCurveRect(image, &scaled, &changed);
    if (result == kResultOk)
        result = smoothSkinChroma(inner->allocator, *image, changed, &mask, &weighed);
    if (result == kResultOk)
        result = faceSkinColourWeights(inner, inner->allocator, *image, inner->faceList,
                                       inner->faceListCount, changed, &skin, &weighed);
    imageRelease(inner->allocator, &weighed);
    if (result == kResultOk)
        result = weighDeepShadeAsSkin(inner, *image, skin);
    if (result == kResultOk)
        result = raiseShadedSkin(inner, W, H, l, skin, mask);
    if (result == kResultOk)
        result = raiseShadeToTheLitCheek(inner, *image, l, skin, mask);
    if (result == kResultOk)
        result = fadeTheCrowns(inner, inner->allocator, W, H, l, skin, mask);
    if (result == kResultOk)
        result = keepOffStrands(inner, inner->allocator, *image, skin);
    if (result == kResultOk)
        result = fadeAtShadowEdges(inner, *image, mask, l, skin);
    if (result == kResultOk)
        result = applyToneCurvesMasked(image, &scaled, curveY, curveCb, curveCr, &mask, &skin);
    imageRelease(inner->allocator, &skin.image);
    return result;
}

}  // namespace

int applySkinTone(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner)
        return kResultBadArgument;
    EngineImage *image = runStageTarget(inner).image;
    if (!imageValid(image) || inner->workingWidth <= 0 || inner->workingHeight <= 0)
        return kResultBadArgument;
    int result = refreshWorkingCopy(inner, image);
    EngineImage mask{};
    const int32_t mw = image->width / 8, mh = image->height / 8;
    if (result == kResultOk && (mw == 0 || mh == 0))
        result = kResultBadArgument;
    if (result == kResultOk)
        result = allocateGreyFilled(inner->allocator, &mask, mw, mh, 0);
    int32_t side = 0;
    int64_t lumaTerm = 0, chromaTerm = 0;
    EngineRect rect{};
    if (result == kResultOk)
        result = fillSkinLikelihood(inner, mask, &side, &lumaTerm, &chromaTerm);
    if (result == kResultOk)
        result = buildToneMask(inner, mask, side, *image, &rect);
    if (result == kResultOk)
        result = toneThroughMask(inner, image, mask, rect, lumaTerm, chromaTerm);
    imageRelease(inner->allocator, &mask);
    releaseWorkingCopy(inner);
    return result;
}
