// Corrections: the synchronous render (slot 3), the background request (slot 4) with its correction
// worker and restarter, the render step they share, the report, and stopping the workers.
#include "vizoruv/platform/vxl_platform_win.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "vizoruv/adjust/adjustment_set.h"
#include "vizoruv/adjust/background_mask.h"
#include "vizoruv/platform/correction_pipeline.h"
#include "vizoruv/platform/engine_session.h"

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(1);

}  // namespace

void clearReportKeepingCallerFields(CorrectionReport* report) {
    const uint8_t callerByte = report->callerByte;
    const int32_t callerInt = report->callerInt;
    std::memset(report, 0, sizeof *report);
    report->callerByte = callerByte;
    report->callerInt = callerInt;
}

// ---- Workers ----

void VXLPlatformWin::stopWorkers() {
    workers_[kAnalysisWorker]->wait();
    stopFlag_.store(1);
    workers_[kRestartWorker]->wait();
    workers_[kCorrectionWorker]->wait();
}

void VXLPlatformWin::correctionWorker(VXLPlatformWin* platform) {
    AdjustmentSet pending;
    {
        std::lock_guard<std::mutex> lock(platform->pendingMutex_);
        if (!platform->pendingSet_)
            return;
        createAdjustmentSet(&pending, platform->pendingSet_->count());
        copyAdjustmentSet(&pending, *platform->pendingSet_);
    }
    platform->runCorrection(pending, nullptr, true);
}

void VXLPlatformWin::restartWorker(VXLPlatformWin* platform) {
    platform->workers_[kCorrectionWorker]->wait();
    platform->stopFlag_.store(0);
    platform->workers_[kCorrectionWorker]->start();
}

// ---- Slots 3, 4 and 5 ----

int VXLPlatformWin::ApplyCorrection(const CorrectionStack* stack, CorrectionReport* report, bool fullSize) {
    // No set can be made without a stack: nothing to render.
    if (!stack || stack->count < 1)
        return kVxlOk;
    AdjustmentSet set;
    createAdjustmentSet(&set, stack->count);
    updateFromStack(&set, *stack);
    runCorrection(set, report, fullSize);
    return kVxlOk;
}

int VXLPlatformWin::StartCorrection(const CorrectionStack* stack, VxlProgressCallback progress, void* progressData) {
    stopFlag_.store(1);
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pendingSet_.reset();
        if (!stack)
            return kVxlOk;
        pendingSet_ = makeAdjustmentSet(kLayersPerSet);
        updateFromStack(pendingSet_.get(), *stack);
        progress_ = progress;
        progressData_ = progressData;
    }
    // Refused only while the restart worker still waits for the correction worker; that run then
    // starts the correction worker on the newest set.
    workers_[kRestartWorker]->start();
    return kVxlOk;
}

int VXLPlatformWin::ConvertResultForDisplay(bool fullSize) {
    if (!hostMode())
        return kVxlOk;
    std::lock_guard<std::recursive_mutex> instance(instanceMutex_);
    std::lock_guard<std::mutex> lock(displayMutex_);
    ImageBuffer& result = buffers_[fullSize ? kFullResult : kPreviewResult];
    if (!result.displayReady) {
        ImageBuffer converted;
        if (makeDisplayCopy(result, &converted))
            publishResult(&result, &converted);
        result.displayReady = 1;
    }
    return kVxlOk;
}

// ---- The render step ----

// Views of a result handed out earlier (slot 2, the histogram, the pictures the Qt adapter shares)
// point into its block, so new pixels are written into that block whenever it holds them. A block
// too small for them is kept with the image (retiredResults_) and the result takes the new one.
// Callers hold the instance lock, which GetImage and the histogram take too.
void VXLPlatformWin::publishResult(ImageBuffer* result, ImageBuffer* pixels) {
    if (result->pixels && pixels->pixels && result->size >= pixels->size) {
        std::memcpy(result->pixels, pixels->pixels, size_t(pixels->size));
        result->bitsPerChannel = pixels->bitsPerChannel;
        result->channels = pixels->channels;
        result->noColourManagement = pixels->noColourManagement;
        result->noSourceContexts = pixels->noSourceContexts;
        result->displayReady = pixels->displayReady;
        result->width = pixels->width;
        result->height = pixels->height;
        result->rowBytes = pixels->rowBytes;
        freeImageBuffer(pixels);
        return;
    }
    if (result->pixels)
        retiredResults_.push_back(*result);
    *result = *pixels;
    *pixels = ImageBuffer();
}

bool VXLPlatformWin::lockInstanceForRender(std::unique_lock<std::recursive_mutex>* lock, bool onWorker) {
    // Opening an image holds the instance lock while it waits for this worker to stop, so the
    // worker must not block on the lock: it retries and gives up once asked to stop.
    if (!onWorker) {
        lock->lock();
        return true;
    }
    while (!lock->try_lock()) {
        if (stopFlag_.load())
            return false;
        std::this_thread::sleep_for(kLockRetry);
    }
    return true;
}

void VXLPlatformWin::copyReport(CorrectionReport* out) {
    if (!out)
        return;
    const uint8_t callerByte = out->callerByte;
    const int32_t callerInt = out->callerInt;
    if (report_.valid) {
        if (session_)
            session_->readDescriptors(&report_);
        *out = report_;
    } else {
        std::memset(out, 0, sizeof *out);
    }
    out->callerByte = callerByte;
    out->callerInt = callerInt;
}

// ---- runCorrection and its steps ----

// A render's progress: reported to the caller of slot 4 on the correction worker; a synchronous
// render reports none and is never stopped.
struct CorrectionProgress {
    bool onWorker = false;
    VxlProgressCallback callback = nullptr;
    void* data = nullptr;
    int total = 0;

    // Reports the step on the worker; false when the callback cancels or a stop was asked.
    bool goesOn(int step, const std::atomic<uint8_t>& stopFlag) const {
        if (!onWorker)
            return true;
        const bool cancelled = callback && callback(step, total, data) != 0;
        return !cancelled && !stopFlag.load();
    }
};

bool VXLPlatformWin::lockForBackgroundMask(const AdjustmentSet& set, bool fullSize, bool onWorker,
                                           std::unique_lock<std::recursive_mutex>* instance) {
    // The background mask is read from the unedited image (GetImage) under the instance lock, taken
    // the way that gives up when the render is asked to stop: opening an image holds the lock while
    // it waits for this render to end.
    if (!lockInstanceForRender(instance, onWorker))
        return false;
    if (backgroundCache_ && !set.layers.empty() && set.layers[0].bgmOn) {
        VXLParams block{};
        exportLayerToParams(set.layers[0], &block);
        getBackgroundMask(backgroundCache_.get(), block, fullSize);
    }
    if (!previewOnly_)
        instance->unlock();
    return true;
}

bool VXLPlatformWin::answerAsLastRender(const AdjustmentSet& set, bool fullSize, bool force, CorrectionReport* report,
                                        const CorrectionProgress& progress) {
    if (force) {
        report_.force = 1;
        return false;
    }
    // Face effects depend on the face list as well, which the set does not show.
    const std::unique_ptr<AdjustmentSet>& last = fullSize ? lastFullSet_ : lastPreviewSet_;
    if (!last || !setEqualsLast(*last, set) || (!set.layers.empty() && hasFaceEffect(set.layers[0])))
        return false;
    copyReport(report);
    if (progress.onWorker && progress.callback && progress.data)
        progress.callback(progress.total + 1, progress.total, progress.data);
    return true;
}

bool VXLPlatformWin::publishRender(const AdjustmentSet& set, bool fullSize, CorrectionReport* report,
                                   const ImageBuffer& working, std::unique_lock<std::recursive_mutex>* instance,
                                   bool onWorker) {
    ImageBuffer display;
    const bool converted = hostMode() ? copyImageBuffer(&display, working) : makeDisplayCopy(working, &display);
    // The result record changes under the instance lock, so GetImage never sees half of it.
    std::unique_lock<std::recursive_mutex> publish(instanceMutex_, std::defer_lock);
    bool published = false;
    if (converted && (instance->owns_lock() || lockInstanceForRender(&publish, onWorker))) {
        std::unique_ptr<AdjustmentSet>& last = fullSize ? lastFullSet_ : lastPreviewSet_;
        if (!last) {
            last = std::make_unique<AdjustmentSet>();
            createAdjustmentSet(last.get(), set.count());
        }
        copyAdjustmentSet(last.get(), set);
        ImageBuffer& result = buffers_[fullSize ? kFullResult : kPreviewResult];
        publishResult(&result, &display);
        if (hostMode())
            result.displayReady = 0;
        report_.noiseLevel0 = session_->noiseLevel0;
        report_.noiseLevel4 = session_->noiseLevel4;
        if (session_->profile && !set.layers.empty())
            report_.tintDetected = session_->tintDetected(set.layers[0].tintMethod);
        report_.valid = 1;
        copyReport(report);
        published = true;
    }
    if (publish.owns_lock())
        publish.unlock();
    freeImageBuffer(&display);
    return published;
}

bool VXLPlatformWin::runCorrection(const AdjustmentSet& set, CorrectionReport* report, bool fullSize) {
    fullSize = fullSize && !previewOnly_;
    AdjustmentSet copy;
    createAdjustmentSet(&copy, set.count());
    copyAdjustmentSet(&copy, set);
    workers_[kAnalysisWorker]->wait();

    CorrectionProgress progress;
    progress.onWorker = workers_[kCorrectionWorker]->isCurrentThread();
    std::unique_lock<std::recursive_mutex> instance(instanceMutex_, std::defer_lock);
    if (!lockForBackgroundMask(copy, fullSize, progress.onWorker, &instance))
        return true;
    if (progress.onWorker) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        progress.callback = progress_;
        progress.data = progressData_;
    }
    progress.total = passCount(copy) * kStepsPerPass;
    const bool goOn = progress.goesOn(0, stopFlag_);
    const bool force = report && report->force;  // the caller's flag, before the report is cleared
    if (goOn && report)
        clearReportKeepingCallerFields(report);
    const ImageBuffer& source = buffers_[fullSize ? kFullSource : kPreviewSource];
    if (!goOn || !source.pixels || !session_ || answerAsLastRender(copy, fullSize, force, report, progress))
        return true;

    ImageBuffer working;
    if (!copyImageBuffer(&working, source))
        return true;
    working.bitsPerChannel = 8;
    int step = 1;
    if (!progress.goesOn(step, stopFlag_)) {
        freeImageBuffer(&working);
        return true;
    }
    step = 2;

    PipelineRun run;
    run.hostRecord = hostRecord_;
    run.set = &copy;
    run.session = session_.get();
    run.iso = iso_;
    run.camera = camera_;
    run.report = &report_;
    run.source = &source;
    run.reportsProgress = progress.onWorker;
    run.step = &step;
    run.total = progress.total;
    run.progress = progress.callback;
    run.progressData = progress.data;
    run.stopFlag = &stopFlag_;
    run.bgrOrder = hostMode();
    run.platform = this;
    if (runPipeline(viewOfBuffer(working), run) &&
        publishRender(copy, fullSize, report, working, &instance, progress.onWorker) && progress.onWorker &&
        progress.callback)
        progress.callback(progress.total, progress.total, progress.data);
    freeImageBuffer(&working);
    return true;
}
