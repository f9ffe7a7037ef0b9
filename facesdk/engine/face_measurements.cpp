// Face tone and colour measurements: sample addressing, the RGB copies and their preparation,
// black and white levels, the face tone curve, skin colour gains, and what the two face
// operations share.
#include "facesdk/engine/face_measurements.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/resample.h"
#include "facesdk/workers/row_bands.h"

// ---- Sample addressing ----------------------------------------------------------------------

namespace {

// True only when the luma plane and the two planes this addressing names for Cb and Cr all have
// pixels, and the chroma grid has at least one sample per row and at least one row; imageToRgb
// checks this before it indexes any chroma.
bool yuvPlanesPresent(const YuvAddressing &a, const EngineImage &image)
{
    return image.planes[0].pixels && image.planes[a.cbPlane].pixels &&
           image.planes[a.crPlane].pixels && chromaSamplesPerRow(a, image.width) > 0 &&
           chromaRows(a, image.height) > 0;
}

}  // namespace

// ---- RGB copies -----------------------------------------------------------------------------

int imageToRgb(const EngineImage *source, EngineImage *rgb)
{
    // The RGB target is never allocated here: the caller must pass an RGB24 image of exactly the
    // source's size with pixels already in place.
    if (!imageValid(source) || !rgb || rgb->format != kFormatRgb24 ||
        rgb->width != source->width || rgb->height != source->height || !rgb->planes[0].pixels)
        return kResultBadArgument;
    // Formats with no YCbCr addressing yield null and are rejected as a bad argument rather than
    // as unsupported.
    const YuvAddressing *a = yuvAddressing(source->format);
    if (!a || !yuvPlanesPresent(*a, *source))
        return kResultBadArgument;
    for (int32_t y = 0; y < source->height; ++y) {
        const YuvRow row = yuvRow(*a, *source, y);
        uint8_t *out = rgb->planes[0].pixels + size_t(y) * rgb->planes[0].stride;
        for (int32_t x = 0; x < source->width; ++x) {
            // The chroma index is the pixel column shifted down by the horizontal subsampling and
            // clamped to the row's last sample, so an odd width never reads past the chroma row;
            // with a shift of 1 and a step of 2, x = 5 reads chroma byte 4.
            const int32_t sample = std::min(x >> row.chromaShiftX, row.lastSample) * row.chromaStep;
            const RgbValue c = yuvToRgb(row.luma[x * row.lumaStep], row.cb[sample], row.cr[sample]);
            out[3 * x] = uint8_t(c.r);
            out[3 * x + 1] = uint8_t(c.g);
            out[3 * x + 2] = uint8_t(c.b);
        }
    }
    return kResultOk;
}

int cropScaled(EngineAllocator *allocator, const EngineRect *rect, const EngineImage *image,
               uint32_t longerSide, EngineImage *out)
{
    // Zeroing first means every early return leaves out describing no image.
    if (out)
        std::memset(out, 0, sizeof *out);
    // The upper bound on longerSide keeps the later casts of the output size to int32_t within
    // range.
    if (!allocator || !out || !rect || !imageValid(image) || rect->width <= 0 ||
        rect->height <= 0 || longerSide == 0 || longerSide > uint32_t(INT32_MAX))
        return kResultBadArgument;
    const uint32_t w = uint32_t(rect->width), h = uint32_t(rect->height);
    int64_t outW, outH;
    // The longer side of the rectangle becomes longerSide and the shorter one scales in
    // proportion, truncated: a 300x200 rect with longerSide 256 gives 256x170 before
    // evenSizeUpForFamily adjusts it.
    if (w >= h) {
        outW = longerSide;
        outH = int64_t(longerSide) * h / w;
    } else {
        outH = longerSide;
        outW = int64_t(longerSide) * w / h;
    }
    evenSizeUpForFamily(image->format, &outW, &outH);
    // The copy keeps the source's pixel format; only its size changes.
    const int allocated = imageAllocate(allocator, out, int32_t(outW), int32_t(outH), image->format);
    if (allocated != kResultOk)
        return allocated;
    const EngineImageView view = wholeEngineImageView(*image);
    // On a failed resample the new image is released here, so the caller owns out only when
    // kResultOk comes back.
    const int resampled = resampleImage(&view, rect, out);
    if (resampled != kResultOk)
        imageRelease(allocator, out);
    return resampled;
}

namespace {

// The YCbCr image converted into a new RGB image; the YCbCr image is released either way.
int convertToRgbCopy(EngineAllocator *allocator, EngineImage *yuv, EngineImage *out)
{
    int result = imageAllocate(allocator, out, yuv->width, yuv->height, kFormatRgb24);
    if (result == kResultOk) {
        result = imageToRgb(yuv, out);
        if (result != kResultOk)
            imageRelease(allocator, out);
    }
    // The YCbCr input is released on success and failure alike, so callers must not release it
    // again; out is owned by the caller only on success.
    imageRelease(allocator, yuv);
    return result;
}

}  // namespace

// Crops the job's rectangle to a copy whose longer side is kFaceCopySide, then converts it to RGB
// into job->output; the output is zeroed first, so a failed job leaves an empty image, and the
// result is stored in the job as well as returned.
int cropToRgbJob(void *argument)
{
    RgbCopyJob *job = static_cast<RgbCopyJob *>(argument);
    std::memset(job->output, 0, sizeof *job->output);
    EngineImage scaled;
    job->result = cropScaled(job->allocator, job->rect, job->source, kFaceCopySide, &scaled);
    if (job->result == kResultOk)
        job->result = convertToRgbCopy(job->allocator, &scaled, job->output);
    return job->result;
}

// Like cropToRgbJob but for the whole image, through makeWorkingCopy capped at kWholeCopyMaxSide;
// the intermediate copy is released inside convertToRgbCopy.
int workingCopyToRgbJob(void *argument)
{
    RgbCopyJob *job = static_cast<RgbCopyJob *>(argument);
    std::memset(job->output, 0, sizeof *job->output);
    EngineImage copy;
    job->result = makeWorkingCopy(job->allocator, job->source, kWholeCopyMaxSide, &copy);
    if (job->result == kResultOk)
        job->result = convertToRgbCopy(job->allocator, &copy, job->output);
    return job->result;
}

int makeFaceCopies(EngineAllocator *allocator, const EngineImage *image, const EngineRect &faceBox,
                   FaceCopies *copies)
{
    std::memset(copies, 0, sizeof *copies);
    // Both jobs start as kResultStageNotRun; only the crop job carries a rectangle, and each
    // writes straight into its own member of copies.
    RgbCopyJob crop = {kResultStageNotRun, 0, allocator, image, &faceBox, &copies->face};
    RgbCopyJob whole = {kResultStageNotRun, 1, allocator, image, nullptr, &copies->whole};
    // Band 0 runs the face crop and band 1 the whole-image copy. The function returns kResultOk
    // whatever the jobs report, so a failure shows only as a zeroed copy, which later checks such
    // as skinColourGains treat as a bad argument.
    forEachBand(2, [&](int32_t k) { k == 0 ? cropToRgbJob(&crop) : workingCopyToRgbJob(&whole); });
    return kResultOk;
}

void releaseFaceCopies(EngineAllocator *allocator, FaceCopies *copies)
{
    imageRelease(allocator, &copies->face);
    imageRelease(allocator, &copies->whole);
}

// ---- Levels and tone curves -----------------------------------------------------------------

namespace {

// Run lengths of the lift's offset a = 0, 1, ..., 15, 14, ..., 0 from level 0 upwards.
constexpr uint8_t kLiftRuns[31] = {5, 8, 9, 9, 8, 9, 9, 8, 9, 9, 8, 9, 9, 8, 9, 9,
                                   8, 8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 5};

// Builds the lift: level j maps to j plus an offset that climbs from 0 to 15 and back to 0 over
// the 31 runs, whose lengths add up to exactly 256. Levels 0 to 4 and 251 to 255 stay unchanged,
// and levels 126 to 134 get the peak offset, so 130 becomes 145.
std::array<uint8_t, 256> makeLiftCurve()
{
    std::array<uint8_t, 256> lift{};
    int j = 0;
    for (int run = 0; run < 31; ++run) {
        const int offset = run <= 15 ? run : 30 - run;
        for (int n = 0; n < kLiftRuns[run]; ++n, ++j)
            lift[j] = uint8_t(j + offset);
    }
    return lift;
}


// Levels below the black cap and above the white floor are never taken as black or white.
constexpr int32_t kBlackCap = 50;
constexpr int32_t kWhiteFloor = 230;
// Fractions are in 1/102400: 307 is about 0.3% of the pixels, 461 about 0.45%, and 100352 exactly
// 98%.
constexpr uint32_t kFractionOne = 102400;
constexpr uint32_t kImageLowFraction = 307, kFaceLowFraction = 461, kHighFraction = 100352;
// Weight of the lift in the face curve, in 1/4096: (1024 - 512) x 4096 / 410.
constexpr int32_t kFaceLiftWeight = 5115;
// How far the face's black may lie from the image's, and its white below the image's.
constexpr int32_t kBlackPull = 15;
constexpr int32_t kWhiteGap = 25;

}  // namespace

// Built once during static initialisation, before any curve is derived from it.
const std::array<uint8_t, 256> kLiftCurve = makeLiftCurve();

// Increasing slope thresholds in 1/1024 units; castDirectionWeight counts how many are at or below
// a slope to get an angle step from 0 to 88.
const int32_t kTangentTable[88] = {
    54,   72,   90,   108,  126,  144,  162,  181,  199,  218,   236,   255,   274,   294,  313,
    333,  353,  373,  393,  414,  435,  456,  477,  499,  522,   544,   568,   591,   615,  640,
    665,  691,  717,  744,  772,  800,  829,  859,  890,  922,   955,   989,   1024,  1060, 1098,
    1137, 1178, 1220, 1265, 1311, 1359, 1409, 1462, 1518, 1577,  1639,  1704,  1774,  1847, 1926,
    2010, 2100, 2196, 2300, 2412, 2534, 2668, 2813, 2974, 3152,  3349,  3571,  3822,  4107, 4435,
    4818, 5268, 5807, 6465, 7286, 8340, 9743, 11704, 14644, 19539, 29324, 58665, 100000,
};

// Black is one past the last level added while the pixels below it are still under lowFraction of
// the total, stopping at level 50 at most. White is the highest level at which the pixels at or
// below it are at most highFraction of the total, raised to at least 230. For example, if levels 0
// to 8 hold 300 of 102400 bytes and level 9 brings that to 310, a low fraction of 307 gives black
// 10.
int histogramLevels(const uint8_t *bytes, uint32_t length, uint32_t lowFraction,
                    uint32_t highFraction, int32_t *black, int32_t *white)
{
    if (!bytes || length == 0 || lowFraction > kFractionOne || highFraction > kFractionOne ||
        !black || !white)
        return kResultBadArgument;
    // Counts fit in uint32_t because length itself is a uint32_t.
    uint32_t histogram[256] = {};
    for (uint32_t i = 0; i < length; ++i)
        ++histogram[bytes[i]];
    // Both sides of each comparison are scaled by 102400 in 64 bits, so the products of fraction
    // and length cannot overflow.
    const uint64_t lowLimit = uint64_t(lowFraction) * length;
    const uint64_t highLimit = uint64_t(highFraction) * length;

    int32_t level = 0;
    uint64_t below = 0;
    while (level < kBlackCap && below * kFractionOne < lowLimit)
        below += histogram[level++];
    *black = level;

    uint64_t atOrBelow = length;
    int32_t d = 255;
    while (d > 0 && atOrBelow * kFractionOne > highLimit)
        atOrBelow -= histogram[d--];
    *white = std::max(d, kWhiteFloor);
    return kResultOk;
}

// Because the weight exceeds 4096, the blend pushes past the lift: each level becomes j plus its
// lift offset times 5115/4096, truncated and clamped. Level 130, with offset 15, gives 148.
void faceBaseCurve(uint8_t curve[256])
{
    for (int32_t j = 0; j < 256; ++j)
        curve[j] = uint8_t(clampByte(
            (kLiftCurve[j] * kFaceLiftWeight + j * (4096 - kFaceLiftWeight)) / 4096));
}

// On success the caller owns both 256-byte curves from the allocator: the identity as the image
// curve and the boosted lift as the face curve. The four outputs are the image's black, the larger
// of the image's white and the face white mapped through the face curve, the mapped face black
// held within 15 of the image's black, and the mapped face white.
int faceToneLevels(EngineAllocator *allocator, const EngineImage *whole, const EngineImage *face,
                   uint8_t **imageCurve, uint8_t **faceCurve, int32_t *e, int32_t *f, int32_t *h,
                   int32_t *g)
{
    if (!allocator || !imageValid(whole) || !imageValid(face) || !whole->planes[0].pixels ||
        !face->planes[0].pixels || !imageCurve || !faceCurve || !e || !f || !h || !g)
        return kResultBadArgument;
    // If either allocation fails, both pointers go to allocatorFree and nothing is written to the
    // outputs.
    auto *identity = static_cast<uint8_t *>(allocatorAlloc(allocator, 256));
    auto *lifted = static_cast<uint8_t *>(allocatorAlloc(allocator, 256));
    if (!identity || !lifted) {
        allocatorFree(allocator, identity);
        allocatorFree(allocator, lifted);
        return kResultNoMemory;
    }
    int32_t imageBlack, imageWhite, faceBlack, faceWhite;
    // The length is stride times height, so any padding bytes at the row ends are counted in the
    // histogram too; the face uses a larger low fraction than the whole image.
    int result = histogramLevels(whole->planes[0].pixels,
                                 uint32_t(whole->planes[0].stride) * uint32_t(whole->height),
                                 kImageLowFraction, kHighFraction, &imageBlack, &imageWhite);
    if (result == kResultOk)
        result = histogramLevels(face->planes[0].pixels,
                                 uint32_t(face->planes[0].stride) * uint32_t(face->height),
                                 kFaceLowFraction, kHighFraction, &faceBlack, &faceWhite);
    if (result != kResultOk) {
        allocatorFree(allocator, identity);
        allocatorFree(allocator, lifted);
        return result;
    }
    for (int32_t j = 0; j < 256; ++j)
        identity[j] = uint8_t(j);
    faceBaseCurve(lifted);

    const int32_t black = imageBlack;
    // For example, with an image black of 20 and a face black of 10, the face curve maps 10 to 11,
    // which lies inside 5 to 35 and stays 11.
    const int32_t faceBlackMapped = std::clamp<int32_t>(lifted[faceBlack], black - kBlackPull,
                                                        black + kBlackPull);
    int32_t faceWhiteMapped = lifted[faceWhite];
    const int32_t white = std::max(faceWhiteMapped, imageWhite);
    if (faceWhiteMapped + kWhiteGap < white)
        faceWhiteMapped = white - kWhiteGap;
    *imageCurve = identity;
    *faceCurve = lifted;
    *e = black;
    *f = white;
    *h = faceBlackMapped;
    *g = faceWhiteMapped;
    return kResultOk;
}

// ---- Skin colour gains ----------------------------------------------------------------------

namespace {

constexpr int32_t kBandEdges[kBrightnessBands + 1] = {0, 42, 85, 128, 171, 214, 256};
// Channel mean over grey mean x 1024 of reference skin, per band (R, G, B).
constexpr int32_t kReferenceRatio[3][kBrightnessBands] = {
    {1270, 1311, 1311, 1270, 1198, 1075},
    {870, 870, 870, 870, 870, 922},
    {727, 717, 881, 860, 911, 922},
};
// Pixels this far from grey (sum of the channels' distances to their mean) are not skin.
constexpr int32_t kSaturatedDistance = 190;
// Largest ratio step between neighbouring bands.
constexpr int32_t kRatioStep = 154;
// Grey levels at which the band gains sit in the tables; the first and last hold flat.
constexpr int32_t kGainKnots[kBrightnessBands + 2] = {0, 21, 64, 107, 150, 193, 235, 256};

// Returns the index of the last band edge at or below m: m = 100 falls in band 2, since 85 <= 100
// < 128, and 255 in band 5.
int32_t brightnessBand(int32_t m)
{
    int32_t band = 0;
    while (band + 1 < kBrightnessBands && m >= kBandEdges[band + 1])
        ++band;
    return band;
}

// One entry per grey level; the entries are gains in kGainOne units.
int32_t *allocateGainTable(EngineAllocator *allocator)
{
    return static_cast<int32_t *>(allocatorAlloc(allocator, 256 * sizeof(int32_t)));
}

void freeGainTables(EngineAllocator *allocator, int32_t *tables[3])
{
    for (int c = 0; c < 3; ++c) {
        allocatorFree(allocator, tables[c]);
        tables[c] = nullptr;
    }
}

// Softens both ends of a table: the shadows rise towards gain 1 quadratically, the highlights
// from 190 on fall back to gain 1 linearly, and from 230 on no gain applies.
void easeGainTable(int32_t *gain)
{
    // The table's values at 70 and 190 anchor the two ramps. If gain[70] is kGainOne + 100, then
    // gain[35] becomes kGainOne + 25, and gain[210] lands halfway between gain[190] and kGainOne.
    const int64_t low = gain[70] - kGainOne;
    for (int64_t i = 0; i < 70; ++i)
        gain[i] = int32_t(kGainOne + low * i * i / 4900);
    const int64_t high = gain[190];
    for (int64_t i = 191; i < 230; ++i)
        gain[i] = int32_t(high + (kGainOne - high) * (i - 190) / 40);
    for (int i = 230; i < 256; ++i)
        gain[i] = kGainOne;
}

}  // namespace

// Sorts every pixel that is not too saturated into a brightness band by its grey mean and records,
// per band, each channel's sum over the grey sum in 1/1024. For example, (200,100,60) is 160 from
// its grey mean of 120 and counts, while (250,50,30) is 280 away and is skipped. Inputs that are
// not RGB24 are unsupported.
int bandColourRatios(const EngineImage *rgb, BandColourStatistics *stats)
{
    if (!rgb || !stats || !rgb->planes[0].pixels)
        return kResultBadArgument;
    if (rgb->format != kFormatRgb24)
        return kResultUnsupported;
    uint64_t sum[4][kBrightnessBands] = {};  // R, G, B and grey
    uint64_t count[kBrightnessBands] = {};
    for (int32_t y = 0; y < rgb->height; ++y) {
        const uint8_t *p = rgb->planes[0].pixels + size_t(y) * rgb->planes[0].stride;
        for (int32_t x = 0; x < rgb->width; ++x, p += 3) {
            const int32_t m = (p[0] + p[1] + p[2]) / 3;
            if (std::abs(p[0] - m) + std::abs(p[1] - m) + std::abs(p[2] - m) >= kSaturatedDistance)
                continue;
            const int32_t band = brightnessBand(m);
            sum[0][band] += p[0];
            sum[1][band] += p[1];
            sum[2][band] += p[2];
            sum[3][band] += uint64_t(m);
            ++count[band];
        }
    }
    uint64_t total = 0;
    for (uint64_t n : count)
        total += n;
    // A band needs strictly more than 1/128 of the accepted pixels; otherwise it keeps the
    // reference ratios.
    const uint64_t minimum = total >> 7;
    uint64_t weightedR = 0, weightedG = 0;
    for (int band = 0; band < kBrightnessBands; ++band) {
        // A band of black pixels has no grey to divide by; it keeps the reference like a band
        // with too few pixels.
        const bool counts = count[band] > minimum && sum[3][band] > 0;
        for (int c = 0; c < 3; ++c)
            stats->ratio[c][band] = counts ? int32_t(sum[c][band] * 1024 / sum[3][band])
                                           : kReferenceRatio[c][band];
        if (counts) {
            // Only the bands that count add to these sums, yet both means are divided by every
            // accepted pixel, and both are 0 when no pixel was accepted.
            weightedR += count[band] * (sum[0][band] * 1024 / count[band]);
            weightedG += count[band] * (sum[1][band] * 1024 / count[band]);
        }
    }
    stats->meanR = total ? int32_t(roundShiftHalfUp(int64_t(weightedR / total), 10)) : 0;
    stats->meanG = total ? int32_t(roundShiftHalfUp(int64_t(weightedG / total), 10)) : 0;
    return kResultOk;
}

// Turns the measured ratios into three 256-entry gain tables. Each band's gain is its reference
// ratio over the measured one, in 1/1024, so a measured red of 1411 against a reference of 1270
// gives 921. The gains are set at the grey levels in kGainKnots and joined by straight lines.
void ratiosToGainTables(const BandColourStatistics &stats, int32_t *gains[3])
{
    for (int c = 0; c < 3; ++c) {
        int32_t ratio[kBrightnessBands];
        std::copy(stats.ratio[c], stats.ratio[c] + kBrightnessBands, ratio);
        // Band 2 is the anchor: bands 3 to 5 are held within 154 of the band below, then bands 1
        // and 0 within 154 of the band above.
        for (int band = 3; band < kBrightnessBands; ++band)
            ratio[band] = std::clamp(ratio[band], ratio[band - 1] - kRatioStep,
                                     ratio[band - 1] + kRatioStep);
        for (int band = 1; band >= 0; --band)
            ratio[band] = std::clamp(ratio[band], ratio[band + 1] - kRatioStep,
                                     ratio[band + 1] + kRatioStep);
        int64_t knot[kBrightnessBands + 2];
        for (int band = 0; band < kBrightnessBands; ++band)
            knot[band + 1] = ratio[band] > 0
                                 ? int64_t(kReferenceRatio[c][band]) * 1024 / ratio[band]
                                 : kGainOne;
        knot[0] = knot[1];
        knot[kBrightnessBands + 1] = knot[kBrightnessBands];
        int segment = 0;
        for (int32_t i = 0; i < 256; ++i) {
            // For i = 40 the segment is 21 to 64, so the gain lies 19/43 of the way from band 0's
            // knot to band 1's.
            while (i >= kGainKnots[segment + 1])
                ++segment;
            const int64_t x0 = kGainKnots[segment], x1 = kGainKnots[segment + 1];
            gains[c][i] =
                int32_t(knot[segment] + (knot[segment + 1] - knot[segment]) * (i - x0) / (x1 - x0));
        }
    }
}

// Each pixel looks up its gains by its grey mean and multiplies each channel through
// productQ10HalfUp. All three channels are then scaled by the old rgbLuma over the new one, so the
// colour shifts while the luma stays close to where it was. When the new luma is 0, the gained
// values are kept as they are.
void applyGainsRgb(EngineImage *rgb, int32_t *const gains[3])
{
    for (int32_t y = 0; y < rgb->height; ++y) {
        uint8_t *p = rgb->planes[0].pixels + size_t(y) * rgb->planes[0].stride;
        for (int32_t x = 0; x < rgb->width; ++x, p += 3) {
            const int32_t index = (p[0] + p[1] + p[2]) / 3;
            const int32_t oldLuma = rgbLuma(p[0], p[1], p[2]);
            int32_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = clampByte(productQ10HalfUp(p[k], gains[k][index]));
            const int32_t newLuma = rgbLuma(c[0], c[1], c[2]);
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(newLuma ? clampByte(c[k] * oldLuma / newLuma) : c[k]);
        }
    }
}

// Works out a rough angle in degrees for the change (r1 - r2, g1 - g2) from the slope table and
// its quadrant, then weights it: rising from 0 at 0 degrees to 1024 at 45, 1024 up to 225, falling
// back to 0 at 270, and 0 beyond. For example, dR = dG = 10 gives slope 1024, k = 43, angle 44 and
// weight 1001.
int32_t castDirectionWeight(int32_t r1, int32_t g1, int32_t r2, int32_t g2)
{
    const int64_t dR = int64_t(r1) - r2, dG = int64_t(g1) - g2;
    const int64_t slope = dR == 0 ? 1000000 : std::abs(dG) * 1024 / std::abs(dR);
    int32_t k = 0;
    while (k < 88 && kTangentTable[k] <= slope)
        ++k;
    int32_t angle;
    if (dR > 0)
        angle = dG > 0 ? k + 1 : 359 - k;
    else
        angle = dG > 0 ? 179 - k : k + 181;
    if (angle >= 1 && angle <= 44)
        return angle * 1024 / 45;
    if (angle >= 45 && angle <= 225)
        return 1024;
    if (angle >= 226 && angle <= 269)
        return (270 - angle) * 1024 / 45;
    return 0;
}

// The face copy is changed in place by the first gains. Its ratios are then measured again to
// build a second set of tables, and the cast weight compares the mean red and green before and
// after. The two sets are multiplied together and eased, and the three resulting tables belong to
// the caller. Both bandColourRatios calls cannot fail here, because their preconditions are
// checked above.
int skinColourGains(InnerEngine *inner, EngineImage *face, int32_t **r, int32_t **g, int32_t **b,
                    int32_t *castWeight)
{
    // A copy that a failed preparation left empty is a missing argument, not a wrong format.
    if (!inner || !imageValid(face) || !face->planes[0].pixels || !r || !g || !b || !castWeight)
        return kResultBadArgument;
    if (face->format != kFormatRgb24)
        return kResultUnsupported;
    EngineAllocator *allocator = inner->allocator;
    BandColourStatistics before, after;
    bandColourRatios(face, &before);

    int32_t *first[3] = {};
    int32_t *second[3] = {};
    for (int c = 0; c < 3; ++c) {
        first[c] = allocateGainTable(allocator);
        second[c] = allocateGainTable(allocator);
        // On any allocation failure, every table in both sets goes through freeGainTables and no
        // table is returned.
        if (!first[c] || !second[c]) {
            freeGainTables(allocator, first);
            freeGainTables(allocator, second);
            return kResultNoMemory;
        }
    }
    ratiosToGainTables(before, first);
    applyGainsRgb(face, first);
    bandColourRatios(face, &after);
    ratiosToGainTables(after, second);
    *castWeight = castDirectionWeight(before.meanR, before.meanG, after.meanR, after.meanG);

    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i)
            first[c][i] = int32_t((int64_t(first[c][i]) * second[c][i]) >> 10);
        easeGainTable(first[c]);
    }
    freeGainTables(allocator, second);
    *r = first[0];
    *g = first[1];
    *b = first[2];
    return kResultOk;
}

// ---- Shared by the face operations ----------------------------------------------------------

int faceOperationFacesValid(InnerEngine *inner, const EngineImage *image, const FaceWork *faces,
                            int32_t count)
{
    // Returns 1 only if the ids pass checkFaceIds and every face's box and both eye boxes are
    // valid for the image's size; any failure gives 0.
    if (!checkFaceIds(inner, faces, count))
        return 0;
    for (int32_t i = 0; i < count; ++i)
        if (!faceRegionValid(&faces[i].box, &faces[i].eye1Box, &faces[i].eye2Box, image->width,
                             image->height))
            return 0;
    return 1;
}

// Returns -1 when no face has a positive width and height; on equal areas the strict comparison
// keeps the first face.
int32_t largestFaceIndex(const FaceWork *faces, int32_t count)
{
    int32_t best = -1;
    int64_t bestArea = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t area = int64_t(faces[i].box.width) * faces[i].box.height;
        if (faces[i].box.width > 0 && faces[i].box.height > 0 && area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

// Shrinks the box by q, a share of its longer side, moving it by q/2 on the left and top: a
// 200x160 box with divisor 10 gives q = 20, so it moves 10 right and 10 down and becomes 180x140,
// before evenRectForFamily adjusts it.
EngineRect innerFaceBox(const EngineRect &box, int32_t divisor, PixelFormat format)
{
    const int32_t q = std::max(box.width, box.height) / divisor;
    EngineRect inner = {box.x + q / 2, box.y + q / 2, box.width - q, box.height - q};
    evenRectForFamily(&inner, format);
    return inner;
}

RunImageScope::RunImageScope(InnerEngine *inner, EngineImage *image) : image_(image)
{
    // result_ holds the set-up's result for the caller to check; the scope sets up and restores
    // the image whatever that result is.
    result_ = prepareRunInput(inner, nullptr, nullptr, image, nullptr, nullptr);
    // The set-up swapped a Cr-first image into Cb-first order; this scope swaps it back.
    converted_ = inner->runImageConverted != 0;
    // Clearing the engine's flag leaves the swap back to this scope alone, which records the need
    // in converted_.
    inner->runImageConverted = 0;
    if (converted_)
        image_->format = kFormatYuv420SemiPlanar;
}

RunImageScope::~RunImageScope()
{
    if (!converted_)
        return;
    // Only half the image's height in chroma rows is swapped, as the 4:2:0 layout has one chroma
    // row for every two luma rows.
    swapChromaBytes(image_->planes[1].pixels, image_->planes[1].stride, image_->height / 2);
    image_->format = kFormatYuv420SemiPlanarCrFirst;
}
