// Skin colour: the generic test and its chroma radius, the per-face colour model with its
// percentile limits, and the fixed-point Householder + QL eigen-solver.
#include "facesdk/engine/skin_model.h"

#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"

// ---- Pixel layouts --------------------------------------------------------------------------

namespace {

// The chroma of the pixel pair (or 2 x 2 block) that holds column x of row y: that of the pair's
// first pixel.
void chromaAt(const EngineImage &image, const YuvAddressing &layout, int32_t x, int32_t y, int32_t *u,
              int32_t *v)
{
    *u = yuvCbAt(image, layout, x & ~1, y);
    *v = yuvCrAt(image, layout, x & ~1, y);
}

// The semi-planar layout's chroma is taken once per 2 x 2 block, the others' once per pixel pair.
bool chromaPerBlock(const YuvAddressing &layout) { return yuvSemiPlanar(layout); }

// Calls fn(Y, U, V, chromaTurn) for every pixel of the box, row by row in pixel pairs. The
// chroma turn is true once per chroma sample's share: on the first pixel of every pair, and for
// the semi-planar layout only on even rows of the box (once per 2 x 2 block).
template <typename Fn>
void walkBox(const EngineImage &image, const YuvAddressing &layout, const EngineRect &box, Fn &&fn)
{
    // Rows are counted from the box top, so for the semi-planar layout the chroma turn falls on
    // the box's even rows whatever the parity of y itself. Each chroma sample then counts once per
    // 2 x 2 block of the box.
    for (int32_t row = 0; row < box.height; ++row) {
        const int32_t y = box.y + row;
        const bool chromaRow = !chromaPerBlock(layout) || (row & 1) == 0;
        // x moves by whole pairs, and chromaAt rounds x down to even, so both pixels visited in
        // one step share the U and V of the pair's first column.
        for (int32_t x = box.x; x < box.x + box.width; x += 2) {
            int32_t u = 0, v = 0;
            chromaAt(image, layout, x, y, &u, &v);
            fn(yuvLumaAt(image, layout, x, y), u, v, chromaRow);
            // With an odd box width, the last step of a row has no partner pixel: that pixel is
            // visited alone, with the chroma fetched for its pair.
            if (x + 1 < box.x + box.width)
                fn(yuvLumaAt(image, layout, x + 1, y), u, v, false);
        }
    }
}

// The small working copy and its layout, with the box checked against it.
int checkModelInput(const InnerEngine *inner, const EngineRect *box, const YuvAddressing **layout)
{
    // Only the detection image is checked. A null engine or box, or an invalid image, is a bad
    // argument, while a format with no analysis addressing is reported as unsupported.
    if (!inner || !box || !imageValid(&inner->detectionImage))
        return kResultBadArgument;
    const EngineImage &image = inner->detectionImage;
    *layout = analysisAddressing(image.format);
    if (!*layout)
        return kResultUnsupported;
    // At least 2 x 2 keeps n at 4 or more, so the model's divisions by n and by the chroma count
    // have a non-zero divisor. The box must also lie wholly inside the image.
    if (box->width < 2 || box->height < 2 || !rectInsideImage(*box, image.width, image.height))
        return kResultBadArgument;
    return kResultOk;
}

// Signed distance of a colour from the model mean along one eigen-axis. Pixel values are lifted to
// 1/128 units to match the mean, and each product with an axis component (also in 1/128) is
// shifted back by 7, so the result is in 1/128 units. Example: mean Y 140·128, an axis with luma
// component 128 and Y 150 give dY = 1280 and (1280·128) >> 7 = 1280, i.e. 10 in pixel units.
int32_t projection(const SkinModel &model, int axis, int32_t y, int32_t u, int32_t v)
{
    const int32_t dY = y * 128 - model.mean[0];
    const int32_t dU = u * 128 - model.mean[1];
    const int32_t dV = v * 128 - model.mean[2];
    return ((dV * model.axes[2][axis]) >> 7) + ((dU * model.axes[1][axis]) >> 7) +
           ((dY * model.axes[0][axis]) >> 7);
}

}  // namespace

// ---- Generic test and chroma radius ---------------------------------------------------------

SkinChromaLines skinChromaLines(int32_t radius)
{
    // Both line offsets grow linearly with the radius, so a larger radius moves both lines towards
    // rejecting more colours. Radius 5 gives a = 154860 and b = −1980091; radius 25 gives a =
    // 774300 and b = −1045151.
    return {30972 * radius, 46747 * radius - 2213826};
}

int32_t chromaRadius(const InnerEngine *inner) { return inner->skinChromaRadius; }

void setChromaRadius(InnerEngine *inner, int32_t radius)
{
    // Only an upper cap is applied; a negative radius is stored as given.
    inner->skinChromaRadius = radius < kMaxChromaRadius ? radius : kMaxChromaRadius;
}

bool genericSkinTest(const SkinChromaLines &lines, int32_t y, int32_t u, int32_t v,
                     bool withGreyTest)
{
    // First chroma line, traced with (Y,U,V) = (150,122,136): 65536·136 + 10656·122 − 9752818 =
    // 460110. That is above a = 154860 at radius 5, so the colour passes, but not above a = 774300
    // at radius 25. Grey (128,128) gives −242 here, which fails even at radius 0, where a is 0.
    if (65536 * v + 10656 * u - 9752818 <= lines.a)
        return false;
    // Second line, same colour at radius 5: 65536·136 = 8912896 against 82831·122 + b = 8125291. V
    // lies above the line, so the test goes on.
    if (65536 * v <= 82831 * u + lines.b)
        return false;
    // A box of high V with mid-range U is rejected separately from the two lines.
    if (v > 168 && u >= 104 && u <= 152)
        return false;
    // Dark pixels are rejected whatever their chroma.
    if (y < 40)
        return false;
    // The optional grey box rejects chroma within 9 of the 128 midpoint on both channels.
    if (withGreyTest && u >= 119 && u <= 137 && v >= 119 && v <= 137)
        return false;
    return u >= 90;
}

// Estimates saturation as the root mean squared chroma distance from (128,128), sampled every
// step-th column and row, then maps it linearly to a radius. Without an entry it samples the whole
// detection image every 16 pixels and stores the result in the engine. With an entry it samples
// that face's box every 2 pixels and only returns the value.
int measureChromaRadius(InnerEngine *inner, const FaceListEntry *entry, int32_t *radiusOut)
{
    if (!inner || !imageValid(&inner->detectionImage))
        return kResultBadArgument;
    const EngineImage &image = inner->detectionImage;
    const YuvAddressing *layout = analysisAddressing(image.format);
    if (!layout)
        return kResultUnsupported;

    int32_t x0 = 0, y0 = 0, x1 = image.width, y1 = image.height, step = 16;
    if (entry) {
        // The entry's box, corners made even, kept inside the copy.
        const EngineRect &b = entry->smallBox;
        // Rounding corners down to even keeps the samples on even columns and rows, the same grid
        // the whole-copy pass uses when stepping 16 from 0.
        x0 = b.x & ~1, y0 = b.y & ~1;
        x1 = (b.x + b.width) & ~1, y1 = (b.y + b.height) & ~1;
        // Clamping alone decides emptiness: a box wholly outside leaves x0 ≥ x1 or y0 ≥ y1, so no
        // sample is taken and the default radius applies.
        x0 = x0 < 0 ? 0 : x0, y0 = y0 < 0 ? 0 : y0;
        x1 = x1 > image.width ? image.width : x1, y1 = y1 > image.height ? image.height : y1;
        step = 2;
    }
    uint64_t sum = 0;
    uint32_t samples = 0;
    for (int32_t y = y0; y < y1; y += step)
        for (int32_t x = x0; x < x1; x += step) {
            int32_t u = 0, v = 0;
            chromaAt(image, *layout, x, y, &u, &v);
            // Each term is at most 2·128² = 32768; the sum is 64-bit.
            sum += uint64_t((u - 128) * (u - 128) + (v - 128) * (v - 128));
            ++samples;
        }
    // Nothing sampled: 11 for a face (r taken as 15), 21 for the whole copy.
    int32_t radius = entry ? 11 : 21;
    if (samples) {
        // r is the integer root of the mean squared distance, and radius = (53·r + 345)/100. So r
        // = 50 (chroma offsets 30 and 40) gives 29 before the cap, and r = 0 gives 3.
        const int32_t r = int32_t(isqrt32(uint32_t(sum / samples)));
        radius = (53 * r + 345) / 100;
        radius = radius < kMaxChromaRadius ? radius : kMaxChromaRadius;
    }
    // Only the whole-copy measurement updates the engine's radius; a face's radius is just
    // returned through radiusOut.
    if (!entry)
        setChromaRadius(inner, radius);
    if (radiusOut)
        *radiusOut = radius;
    return kResultOk;
}

// ---- Per-face model -------------------------------------------------------------------------

int fitSkinModel(InnerEngine *inner, const EngineRect *box, SkinModel *model)
{
    const YuvAddressing *layout = nullptr;
    const int check = checkModelInput(inner, box, &layout);
    if (check != kResultOk)
        return check;
    if (!model)
        return kResultBadArgument;
    const EngineImage &image = inner->detectionImage;
    // n counts pixels. Chroma samples number one per 2 x 2 block for the semi-planar layout and
    // one per pixel pair otherwise, e.g. a 16 x 16 box gives n = 256 and 64 or 128 chroma samples.
    const int64_t n = int64_t(box->width) * box->height;
    const int64_t chromaSamples = chromaPerBlock(*layout) ? n / 4 : n / 2;

    // Sums are 64-bit: large boxes of strongly varying colour overflow 32 bits.
    int64_t sumY = 0, sumU = 0, sumV = 0;
    // First pass: luma is summed per pixel, chroma only on chroma turns, so each chroma sample is
    // counted once.
    walkBox(image, *layout, *box, [&](int32_t y, int32_t u, int32_t v, bool chromaTurn) {
        sumY += y;
        if (chromaTurn)
            sumU += u, sumV += v;
    });
    // The whole model is zeroed before it is filled. The means are stored times 128 (7 fraction
    // bits), e.g. a luma sum of 35840 over 256 pixels gives 17920, i.e. 140.
    std::memset(model, 0, sizeof(SkinModel));
    model->mean[0] = int32_t((sumY << 7) / n);
    model->mean[1] = int32_t((sumU << 7) / (chromaSamples ? chromaSamples : 1));
    model->mean[2] = int32_t((sumV << 7) / (chromaSamples ? chromaSamples : 1));

    int64_t yy = 0, uy = 0, vy = 0, uu = 0, uv = 0, vv = 0;
    const int64_t chromaShare = chromaPerBlock(*layout) ? 1 : 2;
    // The second pass builds the covariance in 1/128 units: a difference d in pixel units is 128·d
    // here, and (128d)² >> 7 = 128·d². Terms involving luma are added per pixel; chroma-only terms
    // are added once per chroma turn.
    walkBox(image, *layout, *box, [&](int32_t y, int32_t u, int32_t v, bool chromaTurn) {
        const int64_t dY = int64_t(y) * 128 - model->mean[0];
        const int64_t dU = int64_t(u) * 128 - model->mean[1];
        const int64_t dV = int64_t(v) * 128 - model->mean[2];
        yy += (dY * dY) >> 7;
        uy += (dU * dY) >> 7;
        vy += (dV * dY) >> 7;
        if (chromaTurn) {
            // Weighting by chromaShare, and by 4 afterwards for the semi-planar layout, makes each
            // chroma sample stand for every pixel that shares it (2 or 4). Dividing all six sums
            // by n then gives per-pixel averages.
            uu += chromaShare * ((dU * dU) >> 7);
            uv += chromaShare * ((dU * dV) >> 7);
            vv += chromaShare * ((dV * dV) >> 7);
        }
    });
    if (chromaPerBlock(*layout))
        uu *= 4, uv *= 4, vv *= 4;
    int32_t(&k)[3][3] = model->covariance;
    k[0][0] = int32_t(yy / n);
    k[1][0] = k[0][1] = int32_t(uy / n);
    k[2][0] = k[0][2] = int32_t(vy / n);
    k[1][1] = int32_t(uu / n);
    k[2][1] = k[1][2] = int32_t(uv / n);
    k[2][2] = int32_t(vv / n);

    // Multiplying by 512 turns 1/128 units into 1/65536 units, the s = 16 fixed point the solver
    // is called with. Shifting results right by 9 brings eigenvalues back to 1/128, and unit
    // eigenvectors to components in 1/128 with a length of about 128.
    int64_t scaled[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            scaled[i][j] = int64_t(k[i][j]) * 512;
    int64_t values[3];
    int64_t vectors[3][3];
    symmetricEigen3(scaled, 16, values, vectors);
    // The solver returns eigenvalues ascending and eigenvectors as columns. So
    // axes[component][axis] holds the largest-variance axis at index 2, which is the index
    // projection takes as its axis.
    for (int i = 0; i < 3; ++i) {
        model->eigenvalues[i] = int32_t(values[i] >> 9);
        for (int j = 0; j < 3; ++j)
            model->axes[i][j] = int32_t(vectors[i][j] >> 9);
    }
    return kResultOk;
}

// Picks a limit on |projection| along one axis so that a class-dependent share of the box's pixels
// lies within it. Projections are stored, their range is split into 101 bins, and the cumulative
// count is walked to the wanted percentile. The limit is that bin's edge in projection units. The
// buffer comes from the engine's allocator and is freed before each later return.
int skinModelThreshold(InnerEngine *inner, const EngineRect *box, const SkinModel *model,
                       int axis, int32_t *limit)
{
    const YuvAddressing *layout = nullptr;
    const int check = checkModelInput(inner, box, &layout);
    if (check != kResultOk)
        return check;
    if (!model || !limit || axis < 0 || axis > 2)
        return kResultBadArgument;
    const int64_t n = int64_t(box->width) * box->height;
    // Caps n so the byte count n·4 fits the allocator's 32-bit size.
    if (n > int64_t(UINT32_MAX / sizeof(int32_t)))
        return kResultBadArgument;
    auto *values = static_cast<int32_t *>(
        allocatorAlloc(inner->allocator, uint32_t(n * int64_t(sizeof(int32_t)))));
    if (!values)
        return kResultNoMemory;

    int64_t count = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    walkBox(inner->detectionImage, *layout, *box, [&](int32_t y, int32_t u, int32_t v, bool) {
        const int32_t p = std::abs(projection(*model, axis, y, u, v));
        values[count++] = p;
        lo = p < lo ? p : lo;
        hi = p > hi ? p : hi;
    });
    // With all projections equal there is no range to bin: the limit is 0 and the histogram is
    // skipped, which also avoids dividing by hi − lo.
    if (hi == lo) {
        *limit = 0;
        allocatorFree(inner->allocator, values);
        return kResultOk;
    }
    uint32_t histogram[101] = {};
    for (int64_t i = 0; i < count; ++i) {
        // bin = round(100·(p − lo)/(hi − lo)), computed in 1/128 and rounded half up by 7 bits.
        // With lo 0 and hi 1000, p = 505 gives 6464, i.e. 50.5, rounded to 51.
        int64_t bin = roundShiftHalfUp((int64_t(values[i]) - lo) * 12800 / (int64_t(hi) - lo), 7);
        bin = bin < 0 ? 0 : (bin > 100 ? 100 : bin);
        ++histogram[bin];
    }
    allocatorFree(inner->allocator, values);

    // Percentiles in 1/1024: class 0 keeps about 97.5% of the pixels, class 1 about 92.5%, class 2
    // about 90%. Classes outside 0..2 are clamped.
    static const int64_t kPercentile[3] = {998, 947, 922};  // in 1/1024
    const int32_t cls = inner->skinAmountClass;
    const int64_t q = kPercentile[cls < 0 ? 0 : (cls > 2 ? 2 : cls)];
    int32_t bin = 0;
    if (q * n > 1023) {
        // wanted = q·n/1024: for a 48 x 48 box (n = 2304) at class 0 this is 2245 pixels, and the
        // first bin whose cumulative count reaches it is chosen. The limit is then lo + (hi −
        // lo)·bin/100, e.g. bin 51 over 0..1000 gives 510.
        const int64_t wanted = (q * n) >> 10;
        int64_t sum = 0;
        for (bin = 0; bin <= 100; ++bin) {
            sum += histogram[bin];
            if (sum >= wanted)
                break;
        }
        // A loop that runs to its end leaves bin at 101, which is clamped back to the last bin.
        bin = bin > 100 ? 100 : bin;
    } else {
        // Otherwise the first non-empty bin is taken.
        while (bin < 100 && histogram[bin] == 0)
            ++bin;
    }
    *limit = int32_t(lo + (int64_t(hi) - lo) * bin / 100);
    return kResultOk;
}

// A colour belongs to the model when its absolute projection lies within the limit on each of the
// two chosen axes. l1 and l2 are in the projection's 1/128 units, as skinModelThreshold returns
// them.
bool skinModelMember(const SkinModel *model, int32_t y, int32_t u, int32_t v, int k1, int32_t l1,
                     int k2, int32_t l2)
{
    return std::abs(projection(*model, k1, y, u, v)) <= l1 &&
           std::abs(projection(*model, k2, y, u, v)) <= l2;
}

// ---- Eigen-solver ---------------------------------------------------------------------------
// The steps follow the published tred2 and tql2 procedures in their order of operations; every
// floating-point product is one mul and every quotient one div, each shifted by s at once.

namespace {

// Fixed-point arithmetic with s fraction bits, a real x being stored as x·2^s. mul drops the extra
// s bits of a product, and div pre-scales the dividend by 2^s. The product of two values must fit
// 64 bits before the shift.
struct Fixed {
    int s;
    int64_t one() const { return int64_t(1) << s; }
    int64_t mul(int64_t a, int64_t b) const { return (a * b) >> s; }
    // A zero divisor answers 0 instead of faulting; it only arises for degenerate inputs.
    int64_t div(int64_t a, int64_t b) const { return b ? (a * one()) / b : 0; }
};

int64_t abs64(int64_t a) { return a < 0 ? -a : a; }

// Caps the QL sweeps per eigenvalue; when the cap is reached, the current d and e are kept as they
// are.
constexpr int kMaxQlIterations = 60;

}  // namespace

// Returns sqrt(a² + b²) in the same 2^s scale as a and b. The small path splits each value into a
// rounded whole part and a remainder, forming a² as one·whole² + 2·whole·rem + rem²/one before
// scaling back by one. For example, a = 3·2^16 and b = 4·2^16 give whole parts 3 and 4, h =
// 2^16·25·2^16 and a root of 5·2^16.
int64_t hypot64(int64_t a, int64_t b, int s)
{
    const int64_t one = int64_t(1) << s;
    // The sum below is about a^2 + b^2: beyond 2^31 it would overflow 64 bits (QL meets such
    // values when an off-diagonal element is tiny next to a diagonal gap). Scale both down
    // instead; the root loses only bits far below one.
    const uint64_t larger = uint64_t(abs64(a) > abs64(b) ? abs64(a) : abs64(b));
    if (larger >= (uint64_t(1) << 31)) {
        int shift = 0;
        while ((larger >> shift) >= (uint64_t(1) << 31))
            ++shift;
        const uint64_t sa = uint64_t(abs64(a)) >> shift, sb = uint64_t(abs64(b)) >> shift;
        // The root of the scaled-down squares, shifted back up, equals the true root up to the
        // dropped low bits.
        return int64_t(isqrt64(sa * sa + sb * sb) << shift);
    }
    auto whole = [s](int64_t v) { return roundShift(v, s); };
    const int64_t ai = whole(a), bi = whole(b);
    const int64_t ra = a - ai * one, rb = b - bi * one;
    const int64_t h = (one * (ai * ai + bi * bi) + 2 * (ai * ra + bi * rb) + ((ra * ra) >> s) +
                       ((rb * rb) >> s)) *
                      one;
    // If h comes out 0 or its root is 0, the fallbacks below answer instead.
    if (h > 0) {
        const int64_t root = int64_t(isqrt64(uint64_t(h)));
        if (root != 0)
            return root;
    }
    // Two zeros give 1 rather than 0, so the QL step's divisions by r get a non-zero divisor.
    // Otherwise the larger magnitude is returned, which is within a factor of √2 of the true
    // value.
    if (a == 0 && b == 0)
        return 1;
    return abs64(a) > abs64(b) ? abs64(a) : abs64(b);
}

// Reduces the symmetric matrix in v to tridiagonal form in place. On return d holds the diagonal,
// e[1..2] the sub-diagonal with e[0] = 0, and v the orthogonal product of the reflections, all in
// 2^s fixed point. Rows are reflected from the last one upward, each scaled by the magnitude sum
// of the elements left of its diagonal; the reflections are then multiplied out from the top.
void householderTridiagonal(int64_t v[3][3], int64_t d[3], int64_t e[3], int s)
{
    const Fixed fx{s};
    const int n = 3;
    for (int j = 0; j < n; ++j)
        d[j] = v[n - 1][j];
    for (int i = n - 1; i > 0; --i) {
        int64_t scale = 0;
        int64_t h = 0;
        for (int k = 0; k < i; ++k)
            scale += abs64(d[k]);
        // A row already zero left of its diagonal needs no reflection. h stays 0, which later
        // skips this step in the accumulation.
        if (scale == 0) {
            e[i] = d[i - 1];
            for (int j = 0; j < i; ++j) {
                d[j] = v[i - 1][j];
                v[i][j] = 0;
                v[j][i] = 0;
            }
        } else {
            // Dividing by scale keeps the squares summed into h within range; e[i] multiplies
            // scale back in.
            for (int k = 0; k < i; ++k) {
                d[k] = fx.div(d[k], scale);
                h += fx.mul(d[k], d[k]);
            }
            int64_t f = d[i - 1];
            // isqrt64 of h shifted left by s yields √h in 2^s units. g takes the sign opposite to
            // f, so f − g never cancels.
            int64_t g = h > 0 ? int64_t(isqrt64(uint64_t(h) << s)) : 0;
            if (f >= 1)
                g = -g;
            e[i] = fx.mul(scale, g);
            h = h - fx.mul(f, g);
            d[i - 1] = f - g;
            for (int j = 0; j < i; ++j)
                e[j] = 0;
            for (int j = 0; j < i; ++j) {
                f = d[j];
                v[j][i] = f;
                g = e[j] + fx.mul(v[j][j], f);
                for (int k = j + 1; k <= i - 1; ++k) {
                    g += fx.mul(v[k][j], d[k]);
                    e[k] += fx.mul(v[k][j], f);
                }
                e[j] = g;
            }
            f = 0;
            for (int j = 0; j < i; ++j) {
                e[j] = fx.div(e[j], h);
                f += fx.mul(e[j], d[j]);
            }
            // hh = f / 2h; subtracting hh·d from e gives the vector used for the rank-two update
            // of the remaining block.
            const int64_t hh = fx.div(f, h + h);
            for (int j = 0; j < i; ++j)
                e[j] -= fx.mul(hh, d[j]);
            for (int j = 0; j < i; ++j) {
                f = d[j];
                g = e[j];
                for (int k = j; k <= i - 1; ++k)
                    v[k][j] -= fx.mul(f, e[k]) + fx.mul(g, d[k]);
                d[j] = v[i - 1][j];
                v[i][j] = 0;
            }
        }
        // d[i] keeps h for the accumulation pass, where a zero h marks a skipped reflection.
        d[i] = h;
    }
    // Accumulate the transformations.
    for (int i = 0; i < n - 1; ++i) {
        v[n - 1][i] = v[i][i];
        v[i][i] = fx.one();
        const int64_t h = d[i + 1];
        // A skipped reflection (h = 0) leaves these columns as they are.
        if (h != 0) {
            for (int k = 0; k <= i; ++k)
                d[k] = fx.div(v[k][i + 1], h);
            for (int j = 0; j <= i; ++j) {
                int64_t g = 0;
                for (int k = 0; k <= i; ++k)
                    g += fx.mul(v[k][i + 1], v[k][j]);
                for (int k = 0; k <= i; ++k)
                    v[k][j] -= fx.mul(g, d[k]);
            }
        }
        for (int k = 0; k <= i; ++k)
            v[k][i + 1] = 0;
    }
    // The last row, used as scratch for the diagonal, yields d and is then reset to the unit row.
    for (int j = 0; j < n; ++j) {
        d[j] = v[n - 1][j];
        v[n - 1][j] = 0;
    }
    v[n - 1][n - 1] = fx.one();
    e[0] = 0;
}

// Diagonalises the tridiagonal matrix left by householderTridiagonal with implicitly shifted QL
// steps, rotating the columns of v along. d ends with the eigenvalues and the columns of v with
// the matching eigenvectors, sorted ascending. It must run after householderTridiagonal with the
// same v, d, e and s.
void tridiagonalQL(int64_t v[3][3], int64_t d[3], int64_t e[3], int s)
{
    const Fixed fx{s};
    const int n = 3;
    // Moves the sub-diagonal down, so that e[i] couples d[i] and d[i + 1].
    for (int i = 1; i < n; ++i)
        e[i - 1] = e[i];
    e[n - 1] = 0;
    int64_t f = 0;
    int64_t tst1 = 0;
    for (int l = 0; l < n; ++l) {
        // tst1 is the largest |d| + |e| seen so far. An off-diagonal element counts as zero once
        // it is no more than tst1·2^−s, one fixed-point unit relative to that size. m is the first
        // such element at or after l.
        const int64_t size = abs64(d[l]) + abs64(e[l]);
        tst1 = size > tst1 ? size : tst1;
        int m = l;
        while (m < n && abs64(e[m]) > (tst1 >> s))
            ++m;
        if (m == n)
            m = n - 1;
        if (m > l) {
            // Fixed point may stall short of convergence; the iteration count is bounded.
            for (int iteration = 0; iteration < kMaxQlIterations; ++iteration) {
                // The shift: p = (d[l+1] − d[l]) / 2e[l] and r = √(p² + 1) with p's sign. d[l] is
                // replaced by e[l]/(p + r), and the change is subtracted from the remaining
                // diagonal elements. f keeps the running total so it can be added back once d[l]
                // has converged.
                int64_t g = d[l];
                int64_t p = fx.div(d[l + 1] - g, 2 * e[l]);
                int64_t r = hypot64(p, fx.one(), s);
                if (p < 0)
                    r = -r;
                d[l] = fx.div(e[l], p + r);
                d[l + 1] = fx.mul(e[l], p + r);
                const int64_t dl1 = d[l + 1];
                int64_t h = g - d[l];
                for (int i = l + 2; i < n; ++i)
                    d[i] -= h;
                f += h;
                p = d[m];
                int64_t c = fx.one(), c2 = c, c3 = c;
                const int64_t el1 = e[l + 1];
                int64_t sn = 0, s2 = 0;
                // Plane rotations from m − 1 down to l chase the bulge, c and sn being each
                // rotation's cosine and sine. The two previous cosines and the previous sine are
                // kept for the correction of e[l] after the sweep.
                for (int i = m - 1; i >= l; --i) {
                    c3 = c2;
                    c2 = c;
                    s2 = sn;
                    g = fx.mul(c, e[i]);
                    h = fx.mul(c, p);
                    r = hypot64(p, e[i], s);
                    e[i + 1] = fx.mul(sn, r);
                    sn = fx.div(e[i], r);
                    c = fx.div(p, r);
                    p = fx.mul(c, d[i]) - fx.mul(sn, g);
                    d[i + 1] = h + fx.mul(sn, fx.mul(c, g) + fx.mul(sn, d[i]));
                    // The same rotation, applied to columns i and i + 1 of v, builds up the
                    // eigenvectors.
                    for (int k = 0; k < n; ++k) {
                        h = v[k][i + 1];
                        v[k][i + 1] = fx.mul(sn, v[k][i]) + fx.mul(c, h);
                        v[k][i] = fx.mul(c, v[k][i]) - fx.mul(sn, h);
                    }
                }
                // Final update of e[l] and d[l] from the last rotation. The loop ends once |e[l]|
                // falls under the same threshold.
                p = fx.div(fx.mul(fx.mul(fx.mul(fx.mul(-sn, s2), c3), el1), e[l]), dl1);
                e[l] = fx.mul(sn, p);
                d[l] = fx.mul(c, p);
                if (abs64(e[l]) <= (tst1 >> s))
                    break;
            }
        }
        // Restores the accumulated shift and clears the coupling before the next eigenvalue.
        d[l] = d[l] + f;
        e[l] = 0;
    }
    // Ascending order, the vectors moving with their values.
    for (int i = 0; i < n - 1; ++i) {
        // Selection sort: each pass swaps the smallest remaining value into place, together with
        // its column of v.
        int k = i;
        int64_t p = d[i];
        for (int j = i + 1; j < n; ++j)
            if (d[j] < p) {
                k = j;
                p = d[j];
            }
        if (k != i) {
            d[k] = d[i];
            d[i] = p;
            for (int j = 0; j < n; ++j) {
                const int64_t swap = v[j][i];
                v[j][i] = v[j][k];
                v[j][k] = swap;
            }
        }
    }
}

// Eigen-decomposition of a symmetric 3 x 3 matrix in 2^s fixed point: values ascending,
// eigenvectors as the columns of vectors, each of length about 2^s. The input is copied first and
// left untouched; e is scratch handed from one stage to the next.
void symmetricEigen3(const int64_t matrix[3][3], int s, int64_t eigenvalues[3],
                     int64_t vectors[3][3])
{
    int64_t e[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            vectors[i][j] = matrix[i][j];
    householderTridiagonal(vectors, eigenvalues, e, s);
    tridiagonalQL(vectors, eigenvalues, e, s);
}

// ---- Face list ------------------------------------------------------------------------------

int32_t faceListTotalArea(const InnerEngine *inner)
{
    int32_t area = 0;
    // Sums width·height of the first faceListCount entries; a null engine or list gives 0.
    for (uint32_t i = 0; inner && inner->faceList && i < inner->faceListCount; ++i) {
        const EngineRect &box = inner->faceList[i].smallBox;
        area += box.width * box.height;
    }
    return area;
}
