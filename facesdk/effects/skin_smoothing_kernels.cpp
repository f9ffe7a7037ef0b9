// The row kernels of the skin smoothing stage: they pull the full-resolution luma of a block
// row toward the smoothing means through the weights, interpolated across each block.
//
// Divisions: the kernels; the lift rule; the kernel table.
#include "facesdk/effects/skin_smoothing_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"

// ---- The kernels ----------------------------------------------------------------------------

namespace {

// 1024 / (n + 1): the interpolation step across a block of n pixels.
int32_t reciprocal(int32_t n)
{
    // Entries are 1024 / (n + 1) truncated (n 2 gives 341); longer blocks divide directly.
    static const int32_t kTable[20] = {1024, 512, 341, 256, 204, 170, 146, 128, 113, 102,
                                       93,   85,  78,  73,  68,  64,  60,  56,  53,  51};
    return n >= 0 && n < 20 ? kTable[n] : 1024 / (n + 1);
}

// Weights are in 128ths: p + round128(w x (mu - p)) moves p w/128 of the way to mu, so p 100, mu
// 140 and w 64 give 120.
constexpr int32_t round128(int32_t v) { return roundShift(v, 7); }

// Bilinear weight and mean across a block in Q10, advanced sample by sample and row by row.
struct BlockInterpolation {
    // W and M start at the block's top-left weight and mean in Q10. cW and cM step one pixel
    // right, dW and dM one row down, and ddW and ddM change the horizontal step each row, which
    // traces the bilinear surface between four samples.
    int32_t W, M, cW, cM, dW, dM, ddW, ddM;
    // Reads sample k + 1 and the next weight row, so it is built only where both exist: never in
    // the last column or the last block row.
    BlockInterpolation(const SmoothingRowJob &job, int32_t k, int32_t n)
    {
        const int32_t fx = reciprocal(n), fy = reciprocal(job.rows);
        const uint8_t *wr = job.weights, *mr = job.means;
        const uint8_t *wd = wr + job.weightRowLength, *md = mr + job.weightRowLength;
        const int32_t w = wr[k], wR = wr[k + 1], wD = wd[k], wDR = wd[k + 1];
        const int32_t m = mr[k], mR = mr[k + 1], mD = md[k], mDR = md[k + 1];
        W = w * 1024, M = m * 1024;
        cW = (wR - w) * fx, cM = (mR - m) * fx;
        dW = (wD - w) * fy, dM = (mD - m) * fy;
        ddW = ((wDR + w - wR - wD) * fy * fx) >> 10;
        ddM = ((mDR + m - mR - mD) * fy * fx) >> 10;
    }
};

template <int Step>
void simpleBlend(uint8_t *block, int32_t n, int32_t rows, int32_t stride, int32_t w, int32_t mu)
{
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t *px = block + size_t(r) * stride;
        for (int32_t s = 0; s < n; ++s) {
            const int32_t p = px[s * Step];
            px[s * Step] = uint8_t(p + round128(w * (mu - p)));
        }
    }
}

// Each pixel's weight comes from liftWeight with the lift-table thresholds for the block's mean; 0
// or less leaves the pixel as it is.
template <int Step>
void simpleLift(const SmoothingRowJob &job, uint8_t *block, int32_t n, int32_t w, int32_t mu)
{
    const int32_t t1 = job.lift1[mu], t2 = job.lift2[mu];
    for (int32_t r = 0; r < job.rows; ++r) {
        uint8_t *px = block + size_t(r) * job.stride;
        for (int32_t s = 0; s < n; ++s) {
            const int32_t p = px[s * Step];
            const int32_t e = liftWeight(p, mu, w, t1, t2, job.skinLevel);
            if (e > 0)
                px[s * Step] = uint8_t(p + round128(e * (mu - p)));
        }
    }
}

// Kind of block walk: symmetric blend, lift with weight and mean interpolated, lift with only
// the mean interpolated; LastRow never interpolates.
enum class KernelKind { Blend, Lift, LiftMean };

// Walks a block row's columns left to right. The last-row kernel, the last column and low weights
// (below 46 for Lift, up to theta otherwise) use one weight and mean per block; the rest
// interpolate.
template <int Step, KernelKind Kind, bool LastRow>
void smoothingKernel(const SmoothingRowJob &job)
{
    uint8_t *block = job.image;
    for (int32_t k = 0; k < job.columns; ++k) {
        const int32_t n = job.widths[k];
        const int32_t w = job.weights[k], mu = job.means[k];
        uint8_t *const here = block;
        // The pointer moves on before the zero-weight skip so later blocks stay aligned.
        block += size_t(n) * Step;
        if (w == 0)
            continue;
        const bool simple = LastRow || k == job.columns - 1 ||
                            (Kind == KernelKind::Lift ? w < 46 : w <= job.theta);
        if (simple) {
            if (Kind == KernelKind::Blend)
                simpleBlend<Step>(here, n, job.rows, job.stride, w, mu);
            else
                simpleLift<Step>(job, here, n, w, mu);
            continue;
        }
        BlockInterpolation in(job, k, n);
        const int32_t t1 = job.lift1 ? job.lift1[mu] : 0, t2 = job.lift2 ? job.lift2[mu] : 0;
        int32_t rowW = in.W, rowM = in.M;
        for (int32_t r = 0; r < job.rows; ++r) {
            uint8_t *px = here + size_t(r) * job.stride;
            int32_t W = rowW, M = rowM;
            for (int32_t s = 0; s < n; ++s) {
                const int32_t p = px[s * Step];
                if (Kind == KernelKind::Blend) {
                    // From a weight of 125 (128000 in Q10) the pixel becomes the mean outright.
                    px[s * Step] = W < 128000 ? uint8_t(p + round128((W >> 10) * ((M >> 10) - p)))
                                              : uint8_t(M >> 10);
                } else {
                    // Lift interpolates the weight; LiftMean keeps the block's own weight and
                    // interpolates only the mean. A lift weight of 125 or more sets the mean.
                    const int32_t v = Kind == KernelKind::Lift ? (W >> 10) : w;
                    const int32_t e = liftWeight(p, rowM >> 10, v, t1, t2, job.skinLevel);
                    if (e >= 125)
                        px[s * Step] = uint8_t(M >> 10);
                    else if (e > 0)
                        px[s * Step] = uint8_t(p + round128(e * ((M >> 10) - p)));
                }
                W += in.cW, M += in.cM;
            }
            rowW += in.dW, rowM += in.dM;
            in.cW += in.ddW, in.cM += in.ddM;
        }
    }
}

}  // namespace

// ---- The lift rule --------------------------------------------------------------------------

void buildLiftTables(int32_t m, int32_t hT, uint8_t t1[256], uint8_t t2[256])
{
    const auto round = [](int32_t v) { return roundShiftHalfUp(v, 7); };
    for (int32_t n = 0; n < 256; ++n) {
        // For each mean n, c averages the clamped skin luma (m + hT) and n; t1 and t2 are 102/128
        // and 90/128 of c, at least 60, less hT. With hT at most 45 both stay 15 or more. Skin
        // luma 150, hT 25 and n 130 give c 140, t1 87 and t2 73.
        const int32_t c = (m + hT + n) >> 1;
        t1[n] = uint8_t(std::max(60, round(102 * c)) - hT);
        t2[n] = uint8_t(std::max(60, round(90 * c)) - hT);
    }
}

int32_t liftWeight(int32_t p, int32_t cmp, int32_t v, int32_t t1, int32_t t2, int32_t m)
{
    // A pixel darker than the mean but above t2 keeps v less 26 below t1, v less 13 below m, or
    // all of v otherwise. Any other pixel gets v - 38, capped at 38 once v reaches 76.
    if (p < cmp && p > t2) {
        if (p < t1)
            return v - 26;
        return p < m ? v - 13 : v;
    }
    return v < 76 ? v - 38 : 38;
}

// ---- The kernel table -----------------------------------------------------------------------

int selectSmoothingKernels(PixelFormat format, int32_t level, int32_t quality,
                           SmoothingKernels *out)
{
    if (!out || level < 1 || level > 3 || quality < 1 || quality > 3)
        return kResultBadArgument;
    bool packed = false;
    switch (format) {
    case kFormatYuv444Planar:
    case kFormatYuv422Planar:
    case kFormatYuv420Planar:
    case kFormatYuv420SemiPlanar:
        break;
    case kFormatYuv422Yuyv:
    case kFormatYuv422Uyvy:
        packed = true;
        break;
    default:
        return kResultBadArgument;
    }
    // Level 1 lifts and levels 2 and 3 blend; quality 3 lifts also interpolate the weight. theta
    // is 64 at quality 1, 45 otherwise.
    const bool lift = level == 1;
    out->theta = quality == 1 ? 64 : 45;
    // Packed 4:2:2 orders hold luma every second byte; the layout's lumaOffset finds the first.
    out->lumaStep = packed ? 2 : 1;
    if (!packed) {
        out->main = lift ? (quality == 3 ? smoothingKernel<1, KernelKind::Lift, false>
                                         : smoothingKernel<1, KernelKind::LiftMean, false>)
                         : smoothingKernel<1, KernelKind::Blend, false>;
        out->lastRow = lift ? smoothingKernel<1, KernelKind::Lift, true>
                            : smoothingKernel<1, KernelKind::Blend, true>;
    } else {
        out->main = lift ? (quality == 3 ? smoothingKernel<2, KernelKind::Lift, false>
                                         : smoothingKernel<2, KernelKind::LiftMean, false>)
                         : smoothingKernel<2, KernelKind::Blend, false>;
        out->lastRow = lift ? smoothingKernel<2, KernelKind::Lift, true>
                            : smoothingKernel<2, KernelKind::Blend, true>;
    }
    return kResultOk;
}
