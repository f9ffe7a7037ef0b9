// File processing of a 24-megapixel (6000 x 4000) JPEG made at run time from a photograph of the
// face-data packages, each measured beside its floor in the same run:
//   - tools/processfile as a user runs it, one process per file, with no correction and with a
//     one-line preset that raises R, G and B by 40 (its defaults bring in the engine's automatic
//     corrections), beside `djpeg | cjpeg -quality 90` of the same file as processes (paired run by
//     run); the process's peak resident size beside the RGBA frame;
//   - ProcessFile in-process with exposure, contrast and saturation, written as JPEG at quality 90,
//     warm (one platform, buffers the allocator keeps) and cold (a fresh platform and fresh pages
//     each run), beside
//     libjpeg-turbo reading, decoding (to R, G, B, A), encoding at quality 90 and writing the same
//     file; and the heap's peak during ProcessFile beside the size of the RGBA frame;
//   - the decode that ProcessFile asks for, beside libjpeg-turbo's decode of the same file.
// The times are medians of paired runs (wall clock: the platform may use several cores; the
// floor uses one; the whole processes also show their CPU time); the counters whose names start
// with "ratio" are the figures to watch.
//
// The photograph comes from the folder of tools/facedata/fetch.sh ($SOLVANE_FACE_DATA, else
// ~/.cache/solvane-facedata); without it the benchmarks stop with an error that says so.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "sys/wic/wic.h"
#include "vizoruv/adjust/correction_stack.h"
#include "vizoruv/adjust/layer_mask.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/metadata.h"
#include "vizoruv/io/output_settings.h"
#include "vizoruv/platform/vxl_platform_win.h"
#include "bench/smoke.h"

// ---- Counting allocator ----
// Every heap block of the process passes through these, so the live total and its peak are known
// at any moment (the sanitizers bring allocators of their own: there the peak reads 0).

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define FILES_BENCH_COUNTS_HEAP 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
#endif

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

#ifdef FILES_BENCH_COUNTS_HEAP
void counted(void* block, int64_t sign) {
    if (!block)
        return;
    const int64_t now = liveBytes.fetch_add(sign * int64_t(malloc_usable_size(block)), std::memory_order_relaxed) +
                        sign * int64_t(malloc_usable_size(block));
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
#endif

}  // namespace

#ifdef FILES_BENCH_COUNTS_HEAP
extern "C" {
void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    counted(block, 1);
    return block;
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    counted(block, 1);
    return block;
}
void* realloc(void* old, size_t size) {
    counted(old, -1);
    void* block = __libc_realloc(old, size);
    counted(block ? block : (size ? old : nullptr), 1);
    return block;
}
void free(void* block) {
    counted(block, -1);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    counted(block, 1);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(size_t size) { return memalign(4096, size); }
}
#endif

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr int kQuality = 90;
constexpr double kMiB = 1024.0 * 1024.0;

// The heap's growth above its level at the start.
struct HeapPeak {
    int64_t start = liveBytes.load();
    HeapPeak() { peakBytes.store(start); }
    double mib() const { return double(peakBytes.load() - start) / kMiB; }
};

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Times {
    std::vector<double> wall, cpu;
    template <typename Work>
    void add(Work work) {
        const double wall0 = wallSeconds(), cpu0 = cpuSeconds();
        work();
        wall.push_back(wallSeconds() - wall0);
        cpu.push_back(cpuSeconds() - cpu0);
    }
    static double median(std::vector<double> v) {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double wallMs() const { return median(wall) * 1e3; }
    double cpuMs() const { return median(cpu) * 1e3; }
};

// ---- The floor: libjpeg-turbo alone ----

struct JpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void jumpOut(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

std::vector<uint8_t> readWhole(const std::string& path) {
    std::vector<uint8_t> bytes;
    wic::readFileBytes(path, &bytes, nullptr);
    return bytes;
}

// Decodes to R, G, B, A rows; false on any error.
bool floorDecode(const std::vector<uint8_t>& file, std::unique_ptr<uint8_t[]>* pixels, uint32_t* width,
                 uint32_t* height) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = jumpOut;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    *width = info.output_width;
    *height = info.output_height;
    pixels->reset(new uint8_t[size_t(*width) * *height * 4]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels->get() + size_t(info.output_scanline) * *width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool floorEncode(const uint8_t* pixels, uint32_t width, uint32_t height, const std::string& path) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = jumpOut;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(info.next_scanline) * width * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file && std::fwrite(out, 1, outSize, file) == outSize;
    if (file)
        std::fclose(file);
    std::free(out);
    return written;
}

// ---- The scene ----

std::string faceDataRoot() {
    if (const char* root = std::getenv("SOLVANE_FACE_DATA"); root && *root)
        return root;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.cache/solvane-facedata";
}

// A 6000 x 4000 JPEG at quality 90 with a camera's EXIF block, made from the middle 3:2 part of a
// photograph scaled up (a 6028 x 3391 photograph of lomiri-wallpapers, else the astronaut).
struct Scene {
    std::filesystem::path folder;
    std::string input, output, preset, error;
    VXLPlatformWin* platform = nullptr;

    Scene() {
        char pattern[] = "/tmp/files-bench-XXXXXX";
        folder = mkdtemp(pattern);
        input = (folder / "photo.jpg").string();
        output = (folder / "out.jpg").string();
        preset = (folder / "brighter.preset").string();
        std::ofstream(preset) << "<profiles><profile><names><name lang='en'>Brighter</name></names><correction>"
                                 "<iDeltaR>40</iDeltaR><iDeltaG>40</iDeltaG><iDeltaB>40</iDeltaB>"
                                 "</correction></profile></profiles>\n";
        const std::string root = faceDataRoot() + "/root";
        wic::Frame photo;
        std::string reason;
        if (wic::decodeFile(root + "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", &photo, &reason) != wic::kWicOk &&
            wic::decodeFile(root + "/usr/lib/python3/dist-packages/skimage/data/astronaut.png", &photo, &reason) !=
                wic::kWicOk) {
            error = "no photograph in " + faceDataRoot() + " (run tools/facedata/fetch.sh): " + reason;
            return;
        }
        const wic::Bitmap& p = photo.bitmap;
        uint32_t cropWidth = p.width, cropHeight = p.height;
        if (uint64_t(p.width) * 2 > uint64_t(p.height) * 3)
            cropWidth = p.height * 3 / 2;
        else
            cropHeight = p.width * 2 / 3;
        const int pixel = wic::bitsPerPixel(p.format) / 8;
        const wic::BitmapRef middle{p.format, cropWidth, cropHeight, p.stride,
                                    p.pixels.data() + size_t((p.height - cropHeight) / 2) * p.stride +
                                        size_t((p.width - cropWidth) / 2) * pixel};
        wic::Bitmap large;
        wic::EncodeFrame frame;
        std::vector<uint8_t> bytes;
        if (!wic::scaleBitmap(middle, kWidth, kHeight, wic::Interpolation::Cubic, &large)) {
            error = "cannot scale the photograph";
            return;
        }
        frame.pixels = wic::refOf(large);
        if (wic::encodeMemory(wic::Container::Jpeg, frame, {{"ImageQuality", kQuality / 100.0}}, &bytes, &reason) !=
            wic::kWicOk) {
            error = "cannot encode the photograph: " + reason;
            return;
        }
        ImageMetadata metadata;
        metadata.read(bytes.data(), bytes.size(), nullptr);
        metadata.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Bench"));
        metadata.set("/app1/ifd/{ushort=272}", MetaValue::ofString("Camera 24"));
        metadata.set("/app1/ifd/{ushort=274}", MetaValue::ofUInt16(1));
        metadata.set("/app1/ifd/exif/{ushort=34855}", MetaValue::ofUInt16(200));
        metadata.writeInto(&bytes, nullptr);
        wic::writeFileBytes(input, bytes, nullptr);

        const std::string user = folder.string();
        platform = static_cast<VXLPlatformWin*>(
            VxlPlatformCreate("Bench", FILES_BENCH_MODULES_DIR, user.c_str(), user.c_str(), 1, 0, 0));
        if (!platform)
            error = "no platform";
    }
    ~Scene() {
        if (platform)
            platform->Release();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// Exposure, contrast and saturation of the finishing group, over the whole picture.
struct Corrections {
    VXLParams blocks[4]{};
    LayerMask masks[4] = {defaultLayerMask(), defaultLayerMask(), defaultLayerMask(), defaultLayerMask()};
    MaskTransform transform = defaultMaskTransform();
    CorrectionStack stack{4, blocks, masks, &transform, nullptr, 0};
    Corrections() {
        for (VXLParams& b : blocks)
            b.version = 6;
        VXLParams& p = blocks[0];
        p.vexoOpacity = 100;
        p.bGroupFinishing = true;
        p.bFinishExposure = p.bFinishContrast = p.bFinishSaturation = true;
        p.iFinishExposure = 15;
        p.iFinishContrast = 20;
        p.iFinishSaturation = 25;
    }
};

constexpr double kFrameMiB = double(kWidth) * kHeight * 4 / kMiB;

// Paired runs of the floor and of our work, each answering whether it succeeded; the heap's peak is
// taken over our work. Prints our median as `<name>_ms` (and its CPU time), the floor's, the ratio
// of the two and the peak beside the RGBA frame.
template <typename Floor, typename Ours>
void measureBesideTheFloor(benchmark::State& state, const std::string& name, Floor floorWork, Ours ourWork) {
    Times ours, floor;
    double peakMiB = 0;
    for (auto _ : state) {
        bool ok = true;
        floor.add([&] { ok = floorWork(); });
        const HeapPeak heap;
        ours.add([&] { ok = ourWork() && ok; });
        peakMiB = std::max(peakMiB, heap.mib());
        if (!ok) {
            state.SkipWithError((name + " or its floor failed").c_str());
            return;
        }
    }
    state.counters[name + "_ms"] = ours.wallMs();
    state.counters[name + "_cpu_ms"] = ours.cpuMs();
    state.counters["floor_ms"] = floor.wallMs();
    state.counters["ratio_to_floor"] = ours.wallMs() / floor.wallMs();
    state.counters["peak_heap_mib"] = peakMiB;
    state.counters["rgba_frame_mib"] = kFrameMiB;
    state.counters["ratio_peak_to_frame"] = peakMiB / kFrameMiB;
}

// Warm: the scene's platform, and buffers the allocator keeps from run to run. Cold: a platform
// made for the run, after the allocator gave its free pages back (what one call costs in a process
// that has done nothing else).
void BM_ProcessFile24MP(benchmark::State& state, bool cold) {
    Scene& s = scene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Corrections corrections;
    OutputSettings settings{};
    settings.quality = kQuality / 100.0f;
    const std::string floorOutput = (s.folder / "floor.jpg").string(), user = s.folder.string();
    measureBesideTheFloor(
        state, cold ? "processfile_cold" : "processfile",
        [&] {
            if (cold)
                malloc_trim(0);
            std::unique_ptr<uint8_t[]> pixels;
            uint32_t width = 0, height = 0;
            return floorDecode(readWhole(s.input), &pixels, &width, &height) &&
                   floorEncode(pixels.get(), width, height, floorOutput);
        },
        [&] {
            if (cold)
                malloc_trim(0);
            IVXLPlatform* platform =
                cold ? VxlPlatformCreate("Bench", FILES_BENCH_MODULES_DIR, user.c_str(), user.c_str(), 1, 0, 0)
                     : s.platform;
            if (!platform)
                return false;
            const bool written =
                platform->ProcessFile(s.input.c_str(), s.output.c_str(), &corrections.stack, nullptr, &settings,
                                      nullptr, 1, "bench", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr) == 0;
            if (cold)
                platform->Release();
            return written;
        });
}
BENCHMARK_CAPTURE(BM_ProcessFile24MP, warm, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(7));
BENCHMARK_CAPTURE(BM_ProcessFile24MP, cold, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(5));

// ---- Whole processes ----

struct ProcessRun {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;  // the process's peak resident size
    double cpuSeconds = 0;  // user and system time of the process and the children it waited for
};

// Runs the program with its arguments (standard output to `stdoutPath` when given) and waits.
ProcessRun spawnAndWait(const std::vector<std::string>& arguments, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProcessRun run;
    const double start = wallSeconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            run.peakMiB = usage.ru_maxrss / 1024.0;
            run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        }
    }
    run.seconds = wallSeconds() - start;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Linux counts the memory a process held before exec in its peak resident size, and a process
// spawned by this one holds this one's pages until its exec: measured from here, every child
// would show at least this process's peak (the 24-megapixel scene and the warm runs' buffers).
// So the processes are started by a launcher forked before main, while this process is small;
// requests and results pass through two pipes.
class Launcher {
public:
    Launcher() {
        int request[2], reply[2];
        if (pipe(request) != 0)
            return;
        if (pipe(reply) != 0) {
            close(request[0]);
            close(request[1]);
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(request[1]);
            close(reply[0]);
            serve(request[0], reply[1]);
            _exit(0);
        }
        close(request[0]);
        close(reply[1]);
        if (pid < 0) {
            close(request[1]);
            close(reply[0]);
            return;
        }
        m_pid = pid;
        m_request = request[1];
        m_reply = reply[0];
    }
    ~Launcher() {
        if (m_pid <= 0)
            return;
        close(m_request);  // the launcher sees the end of its requests and leaves
        close(m_reply);
        waitpid(m_pid, nullptr, 0);
    }

    // Runs the program through the launcher; without one (it could not start), from here.
    ProcessRun run(const std::vector<std::string>& arguments, const std::string& stdoutPath) {
        if (m_pid <= 0)
            return spawnAndWait(arguments, stdoutPath);
        std::string message;
        for (const std::string& a : arguments)
            message += a + '\0';
        message += '\0';
        message += stdoutPath + '\0';
        const uint64_t length = message.size();
        ProcessRun result;
        if (!writeAll(m_request, &length, sizeof length) || !writeAll(m_request, message.data(), message.size()) ||
            !readAll(m_reply, &result, sizeof result))
            return ProcessRun{};
        return result;
    }

private:
    // The whole of `size` bytes through read or write, across interruptions and short transfers.
    template <typename Byte, typename Transfer>
    static bool transferAll(int fd, Byte* data, size_t size, Transfer transfer) {
        while (size > 0) {
            const ssize_t n = transfer(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }
    static bool writeAll(int fd, const void* data, size_t size) {
        return transferAll(fd, static_cast<const char*>(data), size, ::write);
    }
    static bool readAll(int fd, void* data, size_t size) {
        return transferAll(fd, static_cast<char*>(data), size, ::read);
    }
    // Each request: its length, then the arguments each ended by NUL, an empty one, and the
    // standard output's path (empty: none) ended by NUL.
    static void serve(int requests, int replies) {
        uint64_t length = 0;
        while (readAll(requests, &length, sizeof length)) {
            std::string message(length, '\0');
            if (!readAll(requests, message.data(), message.size()))
                return;
            // NUL-ended fields: the arguments up to the first empty one, then the path.
            std::vector<std::string> fields;
            for (size_t at = 0, end; (end = message.find('\0', at)) != std::string::npos; at = end + 1)
                fields.push_back(message.substr(at, end - at));
            const auto empty = std::find(fields.begin(), fields.end(), std::string());
            const std::vector<std::string> arguments(fields.begin(), empty);
            const std::string stdoutPath = empty != fields.end() && empty + 1 != fields.end() ? *(empty + 1) : "";
            const ProcessRun result = spawnAndWait(arguments, stdoutPath);
            if (!writeAll(replies, &result, sizeof result))
                return;
        }
    }

    pid_t m_pid = -1;
    int m_request = -1, m_reply = -1;
};

Launcher launcher;  // started before main, while the process is small

ProcessRun runProcess(const std::vector<std::string>& arguments, const std::string& stdoutPath = {}) {
    return launcher.run(arguments, stdoutPath);
}

// processfile with the arguments, paired run by run with `djpeg IN | cjpeg -quality 90 > floor`.
void measureWholeProcess(benchmark::State& state, const std::vector<std::string>& options) {
    Scene& s = scene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const std::string floorCommand =
        "djpeg '" + s.input + "' | cjpeg -quality " + std::to_string(kQuality) + " > '" + (s.folder / "floor.jpg").string() + "'";
    std::vector<std::string> ours{FILES_BENCH_PROCESSFILE};
    ours.insert(ours.end(), options.begin(), options.end());
    ours.push_back(s.input);
    ours.push_back(s.output);
    std::vector<double> ourTimes, floorTimes, ourCpu, floorCpu;
    double peakMiB = 0;
    for (auto _ : state) {
        const ProcessRun floor = runProcess({"bash", "-o", "pipefail", "-c", floorCommand});
        const ProcessRun run = runProcess(ours);
        if (!floor.ok || !run.ok) {
            state.SkipWithError(!floor.ok ? "djpeg | cjpeg failed (install libjpeg-turbo-progs)" : "processfile failed");
            return;
        }
        floorTimes.push_back(floor.seconds);
        ourTimes.push_back(run.seconds);
        floorCpu.push_back(floor.cpuSeconds);
        ourCpu.push_back(run.cpuSeconds);
        peakMiB = std::max(peakMiB, run.peakMiB);
        state.SetIterationTime(run.seconds);
    }
    const double ourMs = Times::median(ourTimes) * 1e3, floorMs = Times::median(floorTimes) * 1e3;
    state.counters["processfile_ms"] = ourMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio_to_floor"] = ourMs / floorMs;
    state.counters["processfile_cpu_ms"] = Times::median(ourCpu) * 1e3;
    state.counters["floor_cpu_ms"] = Times::median(floorCpu) * 1e3;
    state.counters["peak_rss_mib"] = peakMiB;
    state.counters["rgba_frame_mib"] = kFrameMiB;
    state.counters["ratio_peak_to_frame"] = peakMiB / kFrameMiB;
}

// Goals: at most 1.5 times the floor and 1.5 times the frame.
void BM_WholeProcessNoCorrection(benchmark::State& state) {
    measureWholeProcess(state, {});
}
BENCHMARK(BM_WholeProcessNoCorrection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(benchIterations(7));

// Goals: at most 3 times the floor and 2 times the frame.
void BM_WholeProcessPreset(benchmark::State& state) {
    measureWholeProcess(state, {"--preset", scene().preset});
}
BENCHMARK(BM_WholeProcessPreset)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(benchIterations(7));

void BM_Decode24MP(benchmark::State& state) {
    Scene& s = scene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // What ProcessFile asks for a JPEG output.
    DecodeRequest request;
    request.maxPreviewSide = 1200;
    request.fullSize8 = true;
    request.roomForRotation = true;
    measureBesideTheFloor(
        state, "decode",
        [&] {
            std::unique_ptr<uint8_t[]> pixels;
            uint32_t width = 0, height = 0;
            return floorDecode(readWhole(s.input), &pixels, &width, &height);
        },
        [&] {
            DecodedImage decoded;
            return decodeImageFile(s.input, request, &decoded, nullptr) == 0;
        });
}
BENCHMARK(BM_Decode24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(7));

}  // namespace
