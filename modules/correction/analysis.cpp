// Image analysis: VXL_Calc builds a profile (tone histogram and exposure estimate, colour cast,
// noise, descriptors, the faces and their skin) and the profile queries read it.
#include "modules/correction/vexilo_exports.h"

#include "modules/correction/engine.h"
#include "modules/correction/faces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vexilo {
namespace {

constexpr int kMinAnalysedSide = 8;
constexpr int kMaxSamplesPerSide = 1024;   // larger images are sampled on a grid
constexpr double kMiddleGrey = 0.18;       // linear key the exposure estimate aims at
constexpr double kMaxExposureEv = 2.0;
constexpr double kCastNorm = 4.0;          // Minkowski norm of the colour-cast estimate
constexpr double kNoiseThresholdBase = 1.5;  // sigma above which level 0 reports noise
constexpr double kNoiseThresholdStep = 1.0;  // added per level
constexpr double kDefaultTintThreshold = 0.06;

// Luma of every sampled pixel (0..1, gamma-encoded) on a grid of at most 1024 x 1024.
struct LumaGrid {
    int width = 0, height = 0;
    LargeArray<float> luma;  // every sample written by analyseTone before it is read
};

double percentile(const uint32_t histogram[256], uint32_t total, double share) {
    const double wanted = share * total;
    double seen = 0.0;
    for (int i = 0; i < 256; ++i) {
        seen += histogram[i];
        if (seen >= wanted)
            return i / 255.0;
    }
    return 1.0;
}

// One sample of the tone analysis, with the logarithm and powers it adds to the sums.
struct ToneSample {
    float rgb[3];
    float luma;
    double logKey;   // log of the linear luma
    double cast[3];  // each linear colour to the cast norm's power
    bool castEvidence;
};

// The log key of a sample's luma, remembered: samples of a photograph often share their luma
// exactly, and a look-up costs far less than the logarithm and the power. The value is the one the
// sample would work out.
class LogKeys {
public:
    LogKeys() : m_entries(kEntries, Entry{kEmpty, 0.0}) {}
    double of(float luma) {
        uint32_t bits;
        std::memcpy(&bits, &luma, sizeof bits);
        Entry& entry = m_entries[(bits * 2654435761u) >> (32 - kIndexBits)];
        if (entry.bits != bits) {
            entry.bits = bits;
            entry.value = std::log(srgbToLinear(luma) + 1e-4);
        }
        return entry.value;
    }

private:
    static constexpr int kIndexBits = 12;
    static constexpr size_t kEntries = size_t(1) << kIndexBits;
    static constexpr uint32_t kEmpty = 0xffffffffu;  // a NaN: no luma of a sample
    struct Entry {
        uint32_t bits;
        double value;
    };
    std::vector<Entry> m_entries;
};

constexpr int kToneBlockRows = 128;   // grid rows whose samples are worked out at once
constexpr int kToneSampleWork = 16;   // a sample's logarithm and powers cost about as much as 16
                                      // pixels of a simple per-pixel step (for the band count)
constexpr int kNoiseSampleWork = 4;   // a noise response against a per-pixel step

void analyseTone(VxlProfile* profile, const PixelLayout& layout, const VxlEngineImage* image, LumaGrid* grid,
                 bool single) {
    const int stepX = std::max(1, image->width / kMaxSamplesPerSide);
    const int stepY = std::max(1, image->height / kMaxSamplesPerSide);
    grid->width = (image->width + stepX - 1) / stepX;
    grid->height = (image->height + stepY - 1) / stepY;
    // Neither the grid nor the block is cleared first: the threads write every sample, and
    // they first touch the pages too.
    grid->luma = largeArray<float>(size_t(grid->width) * grid->height);

    double lumaSum = 0.0, logSum = 0.0;
    double castSum[3] = {0, 0, 0};
    uint32_t castCount = 0;
    uint32_t samples = 0;
    // Each 8-bit sample value's cast-norm power of its linear value, worked out once: the same
    // numbers the samples would each work out.
    const bool eightBit = layout.bytesPerSample == 1;
    std::vector<double> castPower(eightBit ? 256 : 0);
    for (size_t v = 0; v < castPower.size(); ++v)
        castPower[v] = std::pow(srgbToLinear(float(v) * (1.0f / 255.0f)), kCastNorm);
    const int index[3] = {layout.red, layout.green, layout.blue};
    // The logarithms and powers of a block of grid rows are worked out on threads; the sums then
    // take them one by one in grid order, as one pass over the grid would.
    const LargeArray<ToneSample> block = largeArray<ToneSample>(size_t(std::min(kToneBlockRows, grid->height)) * grid->width);
    for (int blockFirst = 0; blockFirst < grid->height; blockFirst += kToneBlockRows) {
        const int blockRows = std::min(kToneBlockRows, grid->height - blockFirst);
        forRowBands(single, blockRows, grid->width * kToneSampleWork, [&](int first, int end) {
            LogKeys logKeys;
            for (int r = first; r < end; ++r) {
                const uint8_t* row = rowOf(image, (blockFirst + r) * stepY);
                for (int gx = 0; gx < grid->width; ++gx) {
                    ToneSample& t = block[size_t(r) * grid->width + gx];
                    readRgb(layout, row, gx * stepX, t.rgb);
                    t.luma = lumaOf(t.rgb);
                    grid->luma[size_t(blockFirst + r) * grid->width + gx] = t.luma;
                    t.logKey = logKeys.of(t.luma);
                    // Colour-cast evidence: every pixel that is neither dark nor clipped.
                    const float mx = std::max({t.rgb[0], t.rgb[1], t.rgb[2]});
                    t.castEvidence = t.luma > 0.05f && mx < 0.98f;
                    if (t.castEvidence && eightBit)
                        for (int c = 0; c < 3; ++c)
                            t.cast[c] = castPower[row[size_t(gx) * stepX * layout.channels + index[c]]];
                    else if (t.castEvidence)
                        for (int c = 0; c < 3; ++c)
                            t.cast[c] = std::pow(srgbToLinear(t.rgb[c]), kCastNorm);
                }
            }
        });
        for (int r = 0; r < blockRows; ++r) {
            for (int gx = 0; gx < grid->width; ++gx) {
                const ToneSample& t = block[size_t(r) * grid->width + gx];
                const int bin = std::min(255, int(t.luma * 255.0f + 0.5f));
                ++profile->lumaHistogram[bin];
                for (int c = 0; c < 3; ++c)
                    ++profile->channelHistogram[c][std::min(255, int(t.rgb[c] * 255.0f + 0.5f))];
                lumaSum += t.luma;
                logSum += t.logKey;
                ++samples;
                if (t.castEvidence) {
                    for (int c = 0; c < 3; ++c)
                        castSum[c] += t.cast[c];
                    ++castCount;
                }
            }
        }
    }
    profile->samples = samples;
    profile->meanLuma = lumaSum / samples;
    profile->keyLinear = std::exp(logSum / samples);
    profile->exposureEv = std::clamp(std::log2(kMiddleGrey / profile->keyLinear), -kMaxExposureEv, kMaxExposureEv);
    profile->blackPoint = percentile(profile->lumaHistogram, samples, 0.005);
    profile->whitePoint = percentile(profile->lumaHistogram, samples, 0.995);

    // Colour cast ("shades of grey"): the p-norm mean of each channel should be equal in a
    // balanced picture; the norm leans on bright surfaces, which mostly reflect the light's colour.
    for (int c = 0; c < 3; ++c)
        profile->channelMean[c] = castCount ? std::pow(castSum[c] / castCount, 1.0 / kCastNorm) : 0.0;
    const double grey = kLumaR * profile->channelMean[0] + kLumaG * profile->channelMean[1] +
                        kLumaB * profile->channelMean[2];
    profile->colourValid = grey > 1e-4;
    profile->castStrength = 0.0;
    if (profile->colourValid)
        for (int c = 0; c < 3; ++c)
            profile->castStrength = std::max(profile->castStrength, std::fabs(profile->channelMean[c] / grey - 1.0));
}

// Noise: the fast estimate from the response to a Laplacian difference kernel, which cancels
// smooth structure; edges are left out so that they do not count as noise.
void analyseNoise(VxlProfile* profile, const LumaGrid& grid, bool single) {
    if (grid.width < 3 || grid.height < 3) {
        profile->flags |= VXL_PROFILE_NO_NOISE;
        return;
    }
    // Each grid row's responses are found on threads, into its own stretch of one block that this
    // thread allocates (the threads' own heaps would keep their blocks after use); the sum then
    // takes them in grid order.
    const int rows = grid.height - 2;
    const size_t perRow = size_t(grid.width - 2);
    const LargeArray<double> responses = largeArray<double>(size_t(rows) * perRow);  // written before read
    std::vector<size_t> found(rows, 0);
    auto at = [&](int x, int y) { return double(grid.luma[size_t(y) * grid.width + x]) * 255.0; };
    forRowBands(single, rows, grid.width * kNoiseSampleWork, [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            const int y = r + 1;
            double* row = &responses[size_t(r) * perRow];
            size_t n = 0;
            for (int x = 1; x < grid.width - 1; ++x) {
                const double v = at(x - 1, y - 1) - 2 * at(x, y - 1) + at(x + 1, y - 1) - 2 * at(x - 1, y) +
                                 4 * at(x, y) - 2 * at(x + 1, y) + at(x - 1, y + 1) - 2 * at(x, y + 1) +
                                 at(x + 1, y + 1);
                const double gx = at(x + 1, y) - at(x - 1, y), gy = at(x, y + 1) - at(x, y - 1);
                if (std::fabs(gx) + std::fabs(gy) < 40.0)
                    row[n++] = std::fabs(v);
            }
            found[r] = n;
        }
    });
    double sum = 0.0;
    size_t count = 0;
    for (int r = 0; r < rows; ++r) {
        const double* row = &responses[size_t(r) * perRow];
        for (size_t i = 0; i < found[r]; ++i)
            sum += row[i];
        count += found[r];
    }
    if (count == 0) {
        profile->noiseSigma = 0.0;
        return;
    }
    // For white noise of deviation s the mean absolute response is s * 6 * sqrt(2 / pi).
    profile->noiseSigma = sum / count / 6.0 * std::sqrt(M_PI / 2.0);
}

void analyseDescriptors(VxlProfile* profile, const PixelLayout& layout, const VxlEngineImage* image,
                        const LumaGrid& grid) {
    const int bins = kDescriptorCount / 3;
    std::vector<uint32_t> colours(4096, 0);
    const int stepX = std::max(1, image->width / kMaxSamplesPerSide);
    const int stepY = std::max(1, image->height / kMaxSamplesPerSide);
    double histogram[kDescriptorCount] = {};
    uint32_t samples = 0;
    for (int gy = 0; gy < grid.height; ++gy) {
        const uint8_t* row = rowOf(image, gy * stepY);
        for (int gx = 0; gx < grid.width; ++gx) {
            float rgb[3];
            readRgb(layout, row, gx * stepX, rgb);
            int key = 0;
            for (int c = 0; c < 3; ++c) {
                histogram[c * bins + std::min(bins - 1, int(rgb[c] * bins))] += 1.0;
                key = key * 16 + std::min(15, int(rgb[c] * 16.0f));
            }
            ++colours[key];
            ++samples;
        }
    }
    for (int i = 0; i < kDescriptorCount; ++i)
        profile->descriptors[i] = float(histogram[i] / samples);

    profile->colourCount = int32_t(std::count_if(colours.begin(), colours.end(), [](uint32_t n) { return n > 0; }));
    std::partial_sort(colours.begin(), colours.begin() + 16, colours.end(), std::greater<uint32_t>());
    double top = 0.0;
    for (int i = 0; i < 16; ++i)
        top += colours[i];
    profile->descriptorB = float(top / samples);

    double gradient = 0.0;
    for (int y = 0; y + 1 < grid.height; ++y)
        for (int x = 0; x + 1 < grid.width; ++x) {
            const float v = grid.luma[size_t(y) * grid.width + x];
            gradient += std::fabs(grid.luma[size_t(y) * grid.width + x + 1] - v) +
                        std::fabs(grid.luma[size_t(y + 1) * grid.width + x] - v);
        }
    const double pairs = std::max(1.0, double(grid.width - 1) * (grid.height - 1));
    profile->descriptorA = float(std::min(1.0, gradient / pairs * 4.0));
    profile->cartoonFlag = profile->colourCount < 512 && profile->descriptorB > 0.5f ? 1 : 0;
    profile->descriptorsValid = true;
}

// Marks the profile as not analysed, with the reason.
void markFailed(VxlProfile* profile, int32_t status) {
    profile->status = status;
    profile->flags = VXL_PROFILE_FAILED | VXL_PROFILE_NO_NOISE;
}

// A profile of the caller's settings, not analysed yet; null without memory.
VxlProfile* newProfile(uint32_t mask, int32_t iso, const char* camera, int32_t extra) {
    VxlProfile* profile = new (std::nothrow) VxlProfile();
    if (!profile)
        return nullptr;
    std::memcpy(profile->magic, "VXLPROF", 8);
    profile->mask = mask;
    profile->iso = iso;
    profile->extra = extra;
    if (camera)
        std::snprintf(profile->camera, sizeof profile->camera, "%s", camera);
    return profile;
}

// The descriptors, worked out (in one pass on one thread) beside the noise estimate and the
// face-area search when there is a processor to spare: each writes fields of the profile of its
// own. finish() waits for the thread and passes on its failure, or works the descriptors out on
// the calling thread when none was started.
class DescriptorPass {
public:
    DescriptorPass(VxlProfile* profile, const PixelLayout& layout, const VxlEngineImage* image, const LumaGrid& grid,
                   bool asked, bool single)
        : profile_(profile), layout_(layout), image_(image), grid_(grid), asked_(asked) {
        if (!asked || single || usableProcessors() <= 1)
            return;
        try {
            thread_ = std::thread([this] {
                try {
                    analyseDescriptors(profile_, layout_, image_, grid_);
                } catch (...) {
                    failure_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // no thread: worked out in finish() on the calling one
        }
    }
    DescriptorPass(const DescriptorPass&) = delete;
    DescriptorPass& operator=(const DescriptorPass&) = delete;
    ~DescriptorPass() {
        if (thread_.joinable())
            thread_.join();
    }

    void finish() {
        if (thread_.joinable()) {
            thread_.join();
            if (failure_)
                std::rethrow_exception(failure_);
        } else if (asked_) {
            analyseDescriptors(profile_, layout_, image_, grid_);
        }
    }

private:
    VxlProfile* profile_;
    const PixelLayout& layout_;
    const VxlEngineImage* image_;
    const LumaGrid& grid_;
    bool asked_;
    std::thread thread_;
    std::exception_ptr failure_;
};

// Fills the profile with what the mask asks for; throws std::bad_alloc when memory runs out.
void fillProfile(VxlProfile* profile, const PixelLayout& layout, const VxlEngineImage* image, uint32_t mask,
                 bool single) {
    // Tone and colour are the base of every correction: always analysed.
    LumaGrid grid;
    analyseTone(profile, layout, image, &grid, single);
    DescriptorPass descriptors(profile, layout, image, grid, mask & VXL_CALC_DESCRIPT, single);
    if (mask & VXL_CALC_NOISE)
        analyseNoise(profile, grid, single);
    else
        profile->flags |= VXL_PROFILE_NO_NOISE;
    // Pictures with one side more than 20 times the other hold no faces worth searching.
    if (!(mask & VXL_CALC_EXTREME))
        findFaceAreas(profile, layout, image);
    descriptors.finish();
}

}  // namespace
}  // namespace vexilo

using namespace vexilo;

VxlProfile* VXL_Calc(const VxlEngineImage* image, void* reserved, VxlEngineHandle engine, uint32_t mask,
                     int32_t iso, const char* camera, void* reserved2, void* reserved3, int32_t extra,
                     VxlEngineHandle engine2) {
    VxlProfile* profile = newProfile(mask, iso, camera, extra);
    if (!profile)
        return nullptr;
    PixelLayout layout;
    const int32_t check = checkImage(image, &layout);
    if (check != VXL_OK) {
        markFailed(profile, check == VXL_ERR_FORMAT ? VXL_STATUS_BAD_FORMAT : VXL_STATUS_BAD_ARGUMENT);
        return profile;
    }
    profile->width = image->width;
    profile->height = image->height;
    if (image->width < kMinAnalysedSide || image->height < kMinAnalysedSide) {
        markFailed(profile, VXL_STATUS_TOO_SMALL);
        return profile;
    }
    try {
        const Engine* calcEngine = engineOf(engine);
        fillProfile(profile, layout, image, mask, calcEngine && calcEngine->singleThreaded);
        profile->status = VXL_STATUS_OK;
    } catch (const std::bad_alloc&) {
        markFailed(profile, VXL_STATUS_NO_MEMORY);
        profile->descriptorsValid = false;
        profile->faceCount = 0;
        profile->skin = SkinReading();
        return profile;
    }
    rememberSkin(profile->skin);
    return profile;
}

void VXL_ReleaseProfile(VxlProfile* profile) {
    if (!isProfile(profile))
        return;
    profile->magic[0] = 0;
    delete profile;
}

uint8_t VXL_IsNoiseDetected(const VxlProfile* profile, int32_t level) {
    if (!isProfile(profile) || (profile->flags & (VXL_PROFILE_FAILED | VXL_PROFILE_NO_NOISE)))
        return 0;
    const double threshold = kNoiseThresholdBase + kNoiseThresholdStep * std::clamp(level, 0, 4);
    return profile->noiseSigma > threshold ? 1 : 0;
}

uint8_t VXL_AbnormalTintDetected(const VxlProfile* profile, int32_t threshold) {
    if (!isProfile(profile) || (profile->flags & VXL_PROFILE_FAILED) || !profile->colourValid)
        return 0;
    // threshold: percent of cast that counts as abnormal; 0 or less takes the engine's own.
    const double limit = threshold > 0 ? threshold / 100.0 : kDefaultTintThreshold;
    return profile->castStrength > limit ? 1 : 0;
}

int32_t VXL_GetCartoonDetectionDescriptors(const VxlProfile* profile, float* buffer, int32_t* count, float* a,
                                           float* b, int32_t* colours, int32_t* flag) {
    if (!isProfile(profile) || !profile->descriptorsValid) {
        if (count)
            *count = 0;
        return VXL_ERR_ARGUMENT;
    }
    if (count)
        *count = kDescriptorCount;
    if (a)
        *a = profile->descriptorA;
    if (b)
        *b = profile->descriptorB;
    if (colours)
        *colours = profile->colourCount;
    if (flag)
        *flag = profile->cartoonFlag;
    if (buffer)
        std::memcpy(buffer, profile->descriptors, sizeof profile->descriptors);
    return VXL_OK;
}
