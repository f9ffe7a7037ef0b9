// Shared inside of the engine: handle and profile checks, pixel layouts, row bands, plane blur.
#include "modules/correction/engine.h"

#include <algorithm>
#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vexilo {

Engine* engineOf(VxlEngineHandle handle) {
    Engine* engine = static_cast<Engine*>(handle);
    return engine && engine->magic == kEngineMagic ? engine : nullptr;
}

bool isProfile(const VxlProfile* profile) {
    return profile && std::memcmp(profile->magic, "VXLPROF", 8) == 0;
}

bool layoutOf(int32_t code, PixelLayout* layout) {
    // channels, bytes per sample, index of R, G, B
    static const PixelLayout kLayouts[] = {
        {3, 1, 2, 1, 0},  // 0 BGR 8
        {3, 1, 0, 1, 2},  // 1 RGB 8
        {4, 1, 0, 1, 2},  // 2 RGBA 8
        {3, 2, 2, 1, 0},  // 3 BGR 16
        {4, 2, 2, 1, 0},  // 4 BGRA 16
        {4, 1, 2, 1, 0},  // 5 BGRA 8
        {3, 2, 0, 1, 2},  // 6 RGB 16
        {4, 2, 0, 1, 2},  // 7 RGBA 16
    };
    if (code < 0 || code >= int32_t(sizeof kLayouts / sizeof kLayouts[0]))
        return false;
    *layout = kLayouts[code];
    return true;
}

int32_t checkImage(const VxlEngineImage* image, PixelLayout* layout) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0)
        return VXL_ERR_ARGUMENT;
    if (!layoutOf(image->format, layout))
        return VXL_ERR_FORMAT;
    if (int64_t(image->rowBytes) < int64_t(image->width) * layout->bytesPerPixel())
        return VXL_ERR_ARGUMENT;
    // 16-bit samples are read in place: every row must start on a sample boundary.
    if (layout->bytesPerSample == 2 && ((image->rowBytes | reinterpret_cast<uintptr_t>(image->pixels)) & 1))
        return VXL_ERR_ARGUMENT;
    return VXL_OK;
}

void* allocateLarge(size_t bytes) {
    constexpr size_t kLargePage = size_t(2) << 20;
    if (bytes < kLargePage) {
        void* block = std::malloc(bytes ? bytes : 1);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    if (bytes > SIZE_MAX - kLargePage)
        throw std::bad_alloc();
    const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (!block)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, rounded, MADV_HUGEPAGE);  // advice only: a kernel without it keeps small pages
#endif
    return block;
}

// The processors this process may run on: more threads than these only take turns.
int usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void forRowBands(bool single, int rows, int width, const std::function<void(int, int)>& work) {
    constexpr int64_t kPixelsPerThread = 256 * 1024;
    const int64_t pixels = int64_t(rows) * width;
    int threads = int(std::min<int64_t>(8, pixels / kPixelsPerThread));
    threads = std::min(threads, usableProcessors());
    threads = std::min(threads, rows);
    if (single || threads <= 1) {
        work(0, rows);
        return;
    }
    std::vector<std::thread> bands;
    std::vector<std::exception_ptr> failures(threads);
    bands.reserve(threads);
    const int step = rows / threads;
    int started = 0;
    for (; started < threads; ++started) {
        const int first = started * step;
        const int end = started == threads - 1 ? rows : first + step;
        std::exception_ptr* failure = &failures[started];
        try {
            bands.emplace_back([&work, first, end, failure] {
                try {
                    work(first, end);
                } catch (...) {
                    *failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            break;  // no more threads: the calling thread takes the rest
        }
    }
    std::exception_ptr inlineFailure;
    if (started < threads) {
        try {
            work(started * step, rows);
        } catch (...) {
            inlineFailure = std::current_exception();
        }
    }
    for (std::thread& band : bands)
        band.join();
    if (inlineFailure)
        std::rethrow_exception(inlineFailure);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void boxPass(float* line, int n, ptrdiff_t stride, int r, float* scratch) {
    if (r <= 0 || n <= 1)
        return;
    for (int i = 0; i < n; ++i)
        scratch[i] = line[i * stride];
    const float scale = 1.0f / float(2 * r + 1);
    double sum = 0.0;
    for (int k = -r; k <= r; ++k)
        sum += scratch[std::clamp(k, 0, n - 1)];
    // The sum moves on by the sample entering and the one leaving; at the ends they are clamped.
    // The middle, where neither is, runs without the clamps.
    const int middleFirst = std::min(r, n), middleEnd = std::max(middleFirst, n - r - 1);
    auto step = [&](int i) {
        line[i * stride] = float(sum * scale);
        sum += scratch[std::min(i + r + 1, n - 1)] - scratch[std::max(i - r, 0)];
    };
    int i = 0;
    for (; i < middleFirst; ++i)
        step(i);
    for (; i < middleEnd; ++i) {
        line[i * stride] = float(sum * scale);
        sum += scratch[i + r + 1] - scratch[i - r];
    }
    for (; i < n; ++i)
        step(i);
}

void boxPassesFour(float* const lines[4], int n, int r, int passes, float* scratch) {
    if (r <= 0 || n <= 1 || passes <= 0)
        return;
    typedef float Four __attribute__((vector_size(4 * sizeof(float))));
    typedef double FourSums __attribute__((vector_size(4 * sizeof(double))));
    // Sample i of line k at in[i][k]; each pass reads `in` and writes `out`, then they swap.
    Four* in = reinterpret_cast<Four*>(scratch);
    Four* out = in + n;
    for (int i = 0; i < n; ++i)
        in[i] = Four{lines[0][i], lines[1][i], lines[2][i], lines[3][i]};
    const float scale = 1.0f / float(2 * r + 1);
    const int middleFirst = std::min(r, n), middleEnd = std::max(middleFirst, n - r - 1);
    for (int pass = 0; pass < passes; ++pass) {
        FourSums sum{};
        for (int k = -r; k <= r; ++k)
            sum += __builtin_convertvector(in[std::clamp(k, 0, n - 1)], FourSums);
        // The four running sums of boxPass side by side: the same float differences and double sums.
        auto step = [&](int i, int entering, int leaving) {
            out[i] = __builtin_convertvector(sum * double(scale), Four);
            sum += __builtin_convertvector(in[entering] - in[leaving], FourSums);
        };
        int i = 0;
        for (; i < middleFirst; ++i)
            step(i, std::min(i + r + 1, n - 1), std::max(i - r, 0));
        for (; i < middleEnd; ++i)
            step(i, i + r + 1, i - r);
        for (; i < n; ++i)
            step(i, std::min(i + r + 1, n - 1), std::max(i - r, 0));
        std::swap(in, out);
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            lines[k][i] = in[i][k];
}

int blurBoxRadius(float sigma) {
    // Three boxes of width w give the variance of the Gaussian when w^2 = 12 sigma^2 / 3 + 1.
    const double boxWidth = std::sqrt(4.0 * double(sigma) * sigma + 1.0);
    return std::max(1, int(std::lround((boxWidth - 1.0) / 2.0)));
}

void gaussianBlurPlane(float* plane, int width, int height, float sigma, bool single) {
    if (sigma <= 0.0f || width <= 0 || height <= 0)
        return;
    const int r = blurBoxRadius(sigma);
    forRowBands(single, height, width, [&](int first, int end) {
        std::vector<float> scratch(size_t(width) * 8);
        int y = first;
        for (; y + 4 <= end; y += 4) {
            float* const lines[4] = {plane + ptrdiff_t(y) * width, plane + ptrdiff_t(y + 1) * width,
                                     plane + ptrdiff_t(y + 2) * width, plane + ptrdiff_t(y + 3) * width};
            boxPassesFour(lines, width, r, 3, scratch.data());
        }
        for (; y < end; ++y)
            for (int pass = 0; pass < 3; ++pass)
                boxPass(plane + ptrdiff_t(y) * width, width, 1, r, scratch.data());
    });
    // Columns: split by column ranges, reusing the band helper on the transposed count.
    forRowBands(single, width, height, [&](int first, int end) {
        std::vector<float> scratch(height);
        for (int x = first; x < end; ++x)
            for (int pass = 0; pass < 3; ++pass)
                boxPass(plane + x, height, width, r, scratch.data());
    });
}

}  // namespace vexilo
