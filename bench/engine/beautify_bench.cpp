// The whole beautify run: all seventeen stages on a 4000 x 3000 planar 4:2:0 picture (18 MB)
// with one large synthetic face (fitted landmarks and shape records), on one thread and on
// four processors, against the floor: ten memcpy passes over the same 18 MB, all in the same
// run.
//
// One thread is an engine without worker threads (their starts refused when it is made), on
// one processor; four is an engine with its workers, made and run with the benchmark thread's
// affinity set to four processors, so that every thread it starts inherits it. Each run starts
// from the same picture. The report gives the median wall times per run and the ratios: one
// thread to four processors (aim 2.5 at least) and four processors to the floor (aim 6 at
// most). On a machine that others use at the same time, four processors give less than four
// times one; ceiling_one_to_four says how much at that moment: two passes of a byte table over
// the same bytes, as row bands on each engine, on one thread and on four processors. The
// *_work_ms figures are the processor time of all threads during a run.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "facesdk/effects/effect_stages.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/testing/every_stage.h"
#include "facesdk/engine/testing/synthetic_face.h"
#include "facesdk/workers/row_bands.h"
#include "sys/threads/thread_faults.h"

#include "bench/engine/bench_image.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFaceScale = 6;  // the synthetic 200-pixel face drawn 1200 pixels across
constexpr int kFloorPasses = 10;
constexpr int kCeilingPasses = 2;

// The bytes of every plane of an image, rows and strides, in one block.
size_t imageBytes(const EngineImage &image)
{
    size_t bytes = 0;
    for (int p = 0; p < formatPlaneCount(image.format); ++p)
        bytes += size_t(image.planes[p].stride) * (p ? image.height / 2 : image.height);
    return bytes;
}

void copyPlanes(const EngineImage &from, EngineImage &to)
{
    for (int p = 0; p < formatPlaneCount(from.format); ++p)
        std::memcpy(to.planes[p].pixels, from.planes[p].pixels,
                    size_t(from.planes[p].stride) * (p ? from.height / 2 : from.height));
}

// Processor sets of one and of four processors taken from those the process may use.
struct Processors {
    cpu_set_t all, one, four;
    bool enough = false;
    Processors()
    {
        CPU_ZERO(&one);
        CPU_ZERO(&four);
        sched_getaffinity(0, sizeof all, &all);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                if (taken == 0)
                    CPU_SET(cpu, &one);
                CPU_SET(cpu, &four);
                ++taken;
            }
        enough = taken == 4;
    }
    static void use(const cpu_set_t &set) { sched_setaffinity(0, sizeof set, &set); }
};

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of every thread of the process.
double processSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

InnerEngine *createEngine(const BeautySettings &settings, EngineImage &image, const FaceWork &face)
{
    BeautyParams block{};
    settingsToParams(settings, &block);
    InnerEngine *inner = nullptr;
    if (innerEngineCreate(nullptr, &block, &kEffectStageTable, &inner) != 0)
        return nullptr;
    FaceWork work = face;
    innerFitFaces(inner, &image, &work, 1, nullptr);
    return inner;
}

void beautifyAllStages(benchmark::State &state)
{
    Processors processors;
    if (!processors.enough) {
        state.SkipWithError("fewer than four processors");
        return;
    }
    BenchImage pristine(kWidth, kHeight, kFormatYuv420Planar);
    BenchImage image(kWidth, kHeight, kFormatYuv420Planar);
    const ScaledSyntheticFace face(kFaceScale, -6, kWidth, kHeight);
    std::mt19937 random(7);
    paintYuv(pristine.image, [&](int x, int y) {
        YuvColour c = syntheticFaceColour(face.model, x / double(kFaceScale), y / double(kFaceScale));
        c.y = std::clamp(c.y + int(random() % 13) - 6, 0, 255);  // grain
        return c;
    });
    copyPlanes(pristine.image, image.image);
    const BeautySettings settings = everyStageSettings();

    Processors::use(processors.one);
    sys::ThreadFaults noThreads;
    noThreads.failStartAt = 1;
    noThreads.failEveryStartFrom = true;
    sys::armThreadFaults(noThreads);
    InnerEngine *onOne = createEngine(settings, image.image, face.work);
    sys::disarmThreadFaults();
    Processors::use(processors.four);
    InnerEngine *onFour = createEngine(settings, image.image, face.work);
    Processors::use(processors.all);

    const size_t floorBytes = imageBytes(pristine.image);
    std::vector<uint8_t> floorFrom(floorBytes, 1), floorTo(floorBytes);
    std::vector<double> one, four, floor, tableOne, tableFour, workOne, workFour;
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t(255 - v);
    auto tablePasses = [&](InnerEngine *inner, const cpu_set_t &set, std::vector<double> &times) {
        const int32_t rows = int32_t(floorBytes / kWidth);
        Processors::use(set);
        const BandWorkersScope bands(inner->workers);
        const double start = seconds();
        for (int pass = 0; pass < kCeilingPasses; ++pass)
            forEachRowBand(0, rows, kWidth, [&](int32_t firstRow, int32_t endRow) {
                for (size_t i = size_t(firstRow) * kWidth; i < size_t(endRow) * kWidth; ++i)
                    floorTo[i] = table[floorFrom[i]];
            });
        times.push_back(seconds() - start);
        Processors::use(processors.all);
    };
    int result = 0;
    auto run = [&](InnerEngine *inner, const cpu_set_t &set, std::vector<double> &times,
                   std::vector<double> &work) {
        copyPlanes(pristine.image, image.image);
        Processors::use(set);
        FaceWork faceWork = face.work;
        const double start = seconds(), processStart = processSeconds();
        result = innerRun(inner, nullptr, nullptr, &image.image, &faceWork, 1, nullptr, nullptr, nullptr);
        times.push_back(seconds() - start);
        work.push_back(processSeconds() - processStart);
        Processors::use(processors.all);
        return result == 0;
    };
    for (auto _ : state) {
        if (!onOne || !onFour || !run(onOne, processors.one, one, workOne) ||
            !run(onFour, processors.four, four, workFour)) {
            state.SkipWithError("the run failed");
            break;
        }
        Processors::use(processors.four);
        const double start = seconds();
        for (int pass = 0; pass < kFloorPasses; ++pass) {
            std::memcpy(floorTo.data(), floorFrom.data(), floorBytes);
            benchmark::DoNotOptimize(floorTo.data());
        }
        floor.push_back(seconds() - start);
        Processors::use(processors.all);
        tablePasses(onOne, processors.one, tableOne);
        tablePasses(onFour, processors.four, tableFour);
    }
    if (onOne)
        innerFreeFaceData(onOne);
    if (onFour)
        innerFreeFaceData(onFour);
    state.counters["result"] = result;
    state.counters["one_cpu_ms"] = median(one) * 1e3;
    state.counters["four_cpu_ms"] = median(four) * 1e3;
    state.counters["floor_ms"] = median(floor) * 1e3;
    state.counters["ratio_one_to_four"] = median(one) / median(four);
    state.counters["ratio_four_to_floor"] = median(four) / median(floor);
    state.counters["ceiling_one_to_four"] = median(tableOne) / median(tableFour);
    state.counters["one_cpu_work_ms"] = median(workOne) * 1e3;
    state.counters["four_cpu_work_ms"] = median(workFour) * 1e3;
}
BENCHMARK(beautifyAllStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
