// The whole beautify run: every stage the settings turn on, on a 4000 x 3000 planar 4:2:0 picture
// (18 MB) with one large synthetic face (fitted landmarks and shape records), on one thread and
// on four and eight processors, against the floor: ten memcpy passes over the same 18 MB, all in
// the same run.
//
// One thread is an engine without worker threads (their starts refused when it is made), on
// one processor; four and eight are engines with their workers, each made and run with the
// benchmark thread's affinity set to that many processors, so that every thread it starts
// inherits it (a count the machine does not have is left out). Each run starts from the same
// picture. The report gives the median wall times per run and the ratios: one thread to four
// processors (aim 2.5 at least), one to eight, and four and eight processors to the floor (aim 6
// at most for four). On a machine that others use at the same time, N processors give less
// than N times one; ceiling_one_to_N says how much at that moment: two passes of a byte table
// over the same bytes, as row bands on each engine, on one thread and on N processors. The
// *_work_ms figures are the processor time of all threads during a run.
//
// The stages' answers decide what a run is: each stage answers 0 when it did its work and 97
// when it had nothing to do for this face (the run then answers 99); the report counts both
// (stages_done, stages_nothing_to_do, and the label names the stages of the second kind). A run
// fails the benchmark when it answers anything else, when a stage fails, or when no stage did
// any work.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/effect_stages.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/feature_status.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/testing/every_stage.h"
#include "facesdk/engine/testing/synthetic_face.h"
#include "facesdk/workers/row_bands.h"
#include "sys/threads/thread_faults.h"

#include "bench/engine/bench_image.h"
#include "bench/smoke.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFaceScale = 6;  // the synthetic 200-pixel face drawn 1200 pixels across
constexpr int kFloorPasses = 10;
constexpr int kCeilingPasses = 2;
// The processor counts measured besides one thread, with the names of their figures.
struct ProcessorCount {
    int count;
    const char *name;
};
constexpr ProcessorCount kProcessorCounts[] = {{4, "four"}, {8, "eight"}};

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

// The processors the process may use, and sets of the first n of them.
struct Processors {
    cpu_set_t all;
    int available = 0;
    Processors()
    {
        sched_getaffinity(0, sizeof all, &all);
        available = CPU_COUNT(&all);
    }
    cpu_set_t first(int n) const
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        return set;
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

// What the stages of a run answered.
struct StageAnswers {
    int done = 0;              // stages that did their work (0)
    uint32_t nothingToDo = 0;  // feature bits of the stages with nothing to do (97)
    std::string failure;       // empty, or what went wrong
};

StageAnswers readAnswers(int result, const FeatureStatus *status, uint32_t asked)
{
    StageAnswers answers;
    if (result != kResultOk && result != kResultRunIncomplete) {
        answers.failure = "the run answered " + std::to_string(result);
        return answers;
    }
    if (!status) {
        answers.failure = "the run gave no statuses";
        return answers;
    }
    for (int k = 0; k < kFeatureCount; ++k) {
        const uint32_t bit = 1u << k;
        if (!(asked & bit))
            continue;
        const int32_t answer = status->statuses[k];
        if (answer == kResultOk) {
            ++answers.done;
        } else if (answer == kResultNothingToDo) {
            answers.nothingToDo |= bit;
        } else if (answers.failure.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "stage 0x%x answered %d", unsigned(bit), int(answer));
            answers.failure = text;
        }
    }
    if (answers.failure.empty() && answers.done == 0)
        answers.failure = "no stage did any work";
    return answers;
}

// The runs on one set of processors: its engine, its times and its ceiling passes.
struct Lane {
    const char *name = "one";
    cpu_set_t set;
    InnerEngine *engine = nullptr;
    std::vector<double> times, work, table;
};

// The pictures of the runs: the one each run starts from (the synthetic face with grain) and the
// one it works on.
struct RunPictures {
    BenchImage pristine{kWidth, kHeight, kFormatYuv420Planar};
    BenchImage image{kWidth, kHeight, kFormatYuv420Planar};
    const ScaledSyntheticFace face{kFaceScale, -6, kWidth, kHeight};

    RunPictures()
    {
        std::mt19937 random(7);
        paintYuv(pristine.image, [&](int x, int y) {
            YuvColour c = syntheticFaceColour(face.model, x / double(kFaceScale), y / double(kFaceScale));
            c.y = std::clamp(c.y + int(random() % 13) - 6, 0, 255);  // grain
            return c;
        });
        copyPlanes(pristine.image, image.image);
    }
};

// One lane for one thread, an engine whose worker threads could not start, then one an
// engine for each processor count the machine has. A lane whose engine could not be made has
// none.
std::vector<Lane> makeLanes(const Processors &processors, const BeautySettings &settings, RunPictures &pictures)
{
    std::vector<Lane> lanes(1);
    lanes[0].set = processors.first(1);
    Processors::use(lanes[0].set);
    sys::ThreadFaults noThreads;
    noThreads.failStartAt = 1;
    noThreads.failEveryStartFrom = true;
    sys::armThreadFaults(noThreads);
    lanes[0].engine = createEngine(settings, pictures.image.image, pictures.face.work);
    sys::disarmThreadFaults();
    for (const ProcessorCount &count : kProcessorCounts) {
        if (count.count > processors.available)
            continue;
        Lane lane;
        lane.name = count.name;
        lane.set = processors.first(count.count);
        Processors::use(lane.set);
        lane.engine = createEngine(settings, pictures.image.image, pictures.face.work);
        lanes.push_back(lane);
    }
    Processors::use(processors.all);
    return lanes;
}

// One run on a lane from the pristine picture, timed; false when it failed (`answers` says why).
bool runLane(Lane &lane, RunPictures &pictures, const Processors &processors, StageAnswers *answers)
{
    copyPlanes(pictures.pristine.image, pictures.image.image);
    Processors::use(lane.set);
    FaceWork faceWork = pictures.face.work;
    FeatureStatus *status = nullptr;
    const double start = seconds(), processStart = processSeconds();
    const int result = innerRun(lane.engine, nullptr, nullptr, &pictures.image.image, &faceWork, 1, &status,
                                nullptr, nullptr);
    lane.times.push_back(seconds() - start);
    lane.work.push_back(processSeconds() - processStart);
    Processors::use(processors.all);
    *answers = readAnswers(result, status, lane.engine->settings.mask);
    if (status)
        status->ops->release(status);
    return answers->failure.empty();
}

// A run on every lane; answers what went wrong first, or nothing.
std::string runLanes(std::vector<Lane> &lanes, RunPictures &pictures, const Processors &processors,
                     StageAnswers *answers)
{
    std::string failure;
    for (Lane &lane : lanes)
        if (failure.empty() && !lane.engine)
            failure = std::string("no engine for ") + lane.name;
        else if (failure.empty() && !runLane(lane, pictures, processors, answers))
            failure = "the run failed: " + answers->failure;
    return failure;
}

// The bytes of the floor and ceiling passes: a block as large as the picture's planes and the
// byte table the ceiling passes look up.
struct PassBytes {
    const size_t size;
    std::vector<uint8_t> from, to;
    uint8_t table[256];

    explicit PassBytes(size_t bytes) : size(bytes), from(bytes, 1), to(bytes)
    {
        for (int v = 0; v < 256; ++v)
            table[v] = uint8_t(255 - v);
    }
};

// The floor: kFloorPasses memcpy passes over the block on the floor's processors; answers
// their time.
double floorPasses(PassBytes &bytes, const cpu_set_t &floorSet, const Processors &processors)
{
    Processors::use(floorSet);
    const double start = seconds();
    for (int pass = 0; pass < kFloorPasses; ++pass) {
        std::memcpy(bytes.to.data(), bytes.from.data(), bytes.size);
        benchmark::DoNotOptimize(bytes.to.data());
    }
    const double time = seconds() - start;
    Processors::use(processors.all);
    return time;
}

// The ceiling: kCeilingPasses of the byte table over the block, as row bands on the lane's
// engine and processors; their time goes to the lane.
void tablePasses(Lane &lane, PassBytes &bytes, const Processors &processors)
{
    const int32_t rows = int32_t(bytes.size / kWidth);
    Processors::use(lane.set);
    const BandWorkersScope bands(lane.engine->workers);
    const double start = seconds();
    for (int pass = 0; pass < kCeilingPasses; ++pass)
        forEachRowBand(0, rows, kWidth, [&](int32_t firstRow, int32_t endRow) {
            for (size_t i = size_t(firstRow) * kWidth; i < size_t(endRow) * kWidth; ++i)
                bytes.to[i] = bytes.table[bytes.from[i]];
        });
    lane.table.push_back(seconds() - start);
    Processors::use(processors.all);
}

// The report: the last run's stage answers, the medians of every lane and the ratios.
void reportFigures(benchmark::State &state, const std::vector<Lane> &lanes, const std::vector<double> &floor,
                   const StageAnswers &answers)
{
    const Lane &one = lanes[0];
    state.counters["stages_done"] = answers.done;
    state.counters["stages_nothing_to_do"] = __builtin_popcount(answers.nothingToDo);
    char label[64];
    std::snprintf(label, sizeof label, "nothing to do: 0x%x", unsigned(answers.nothingToDo));
    state.SetLabel(label);
    state.counters["floor_ms"] = median(floor) * 1e3;
    for (size_t k = 0; k < lanes.size(); ++k) {
        const Lane &lane = lanes[k];
        const std::string name = lane.name;
        state.counters[name + "_cpu_ms"] = median(lane.times) * 1e3;
        state.counters[name + "_cpu_work_ms"] = median(lane.work) * 1e3;
        if (k == 0)
            continue;
        state.counters["ratio_one_to_" + name] = median(one.times) / median(lane.times);
        state.counters["ratio_" + name + "_to_floor"] = median(lane.times) / median(floor);
        state.counters["ceiling_one_to_" + name] = median(one.table) / median(lane.table);
    }
}

void beautifyAllStages(benchmark::State &state)
{
    const Processors processors;
    RunPictures pictures;
    std::vector<Lane> lanes = makeLanes(processors, everyStageSettings(), pictures);
    const cpu_set_t floorSet = processors.first(4);
    PassBytes bytes(imageBytes(pictures.pristine.image));
    std::vector<double> floor;
    StageAnswers answers;
    for (auto _ : state) {
        const std::string failure = runLanes(lanes, pictures, processors, &answers);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        floor.push_back(floorPasses(bytes, floorSet, processors));
        for (Lane &lane : lanes)
            tablePasses(lane, bytes, processors);
    }
    for (Lane &lane : lanes)
        if (lane.engine)
            innerFreeFaceData(lane.engine);
    reportFigures(state, lanes, floor, answers);
}
BENCHMARK(beautifyAllStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(30));

}  // namespace
