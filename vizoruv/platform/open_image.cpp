// Opening an image file (slot 0): decoding into the platform's buffers, the display copies, and the
// start of the analysis on the analysis worker (from the main thread) or on the calling thread.
#include "vizoruv/platform/vxl_platform_win.h"

#include "vizoruv/adjust/adjustment_set.h"
#include "vizoruv/adjust/background_mask.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/raw_open.h"

// Each open starts from three fresh sets of kLayersPerSet layers, so no layer of the previous
// image carries over. Only the open set takes the caller's stack; a null stack leaves it as
// makeAdjustmentSet made it. The detector is kept for analysisWorker, which hands it to the
// analysis.
void VXLPlatformWin::startImageSets(const CorrectionStack* stack, VXLDetector* detector) {
    lastPreviewSet_ = makeAdjustmentSet(kLayersPerSet);
    lastFullSet_ = makeAdjustmentSet(kLayersPerSet);
    openSet_ = makeAdjustmentSet(kLayersPerSet);
    detector_ = detector;
    if (stack)
        updateFromStack(openSet_.get(), *stack);
}

// The whole open runs under the instance mutex. The old image is dropped before the new file is
// checked, so every failure below leaves no image open. The tests then see GetImageInfo and
// GetFingerprint answer -1.
int VXLPlatformWin::OpenImageFile(const char* path, const CorrectionStack* stack, int previewSize, void* reserved,
                                  void* librawModule, const VXLRAWParams* rawParams, VXLDetector* detector) {
    std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
    // Without a path the open RAW file is developed again (with the new RAW parameters).
    if (!path && !rawEngine_)
        return kVxlFailed;
    // The flag is true only when the open RAW file is developed again, which is the one case where
    // rawEngine_ must still be there when decodeOpenImage runs.
    dropImage(path == nullptr);
    if (engine()._SetFilterRecord)
        engine()._SetFilterRecord(nullptr);
    startImageSets(stack, detector);
    previewSize_ = previewSize;
    if (path) {
        // The file is read more than once (RAW test, pixels, facts): a pipe or a device cannot be.
        if (!notAPictureFile(path).empty())
            return kVxlFailed;
        bool damaged = false;
        // A file that is not RAW comes back without an engine and goes to the picture decoder, and
        // so does a DNG when no LibRaw module is given. A damaged RAW file is refused here
        // instead, so its thumbnail is never shown as the picture.
        rawEngine_ = openRawFile(path, librawModule, &damaged);
        if (damaged)
            return kVxlFailed;
    }
    return decodeOpenImage(path, rawParams);
}

int VXLPlatformWin::decodeOpenImage(const char* path, const VXLRAWParams* rawParams) {
    sourceWidth_ = sourceHeight_ = 0;
    if (path)
        lastPath_ = path;

    // The decoder makes the small copy for the face detector only when it can be used: library
    // face analysis is on, the face detector library is loaded and economyNoDetail_ is off.
    const bool detectorCopy =
        !economyNoDetail_ && analyseFaceLibrary_ && libraries_.loaded(ModuleLibrary::FaceDetector);
    DecodedImage image;
    if (rawEngine_) {
        RawDevelopRequest request;
        // With noFullSizeSource_ the RAW file is developed in its reduced mode, and any full-size
        // buffer it still returns is freed at once.
        request.mode = noFullSizeSource_ ? kRawDevelopReduced : kRawDevelopFull;
        request.params = rawParams;
        request.platform = this;
        request.maxPreviewSide = previewSize_;
        request.detectorCopy = detectorCopy;
        if (developRawImage(rawEngine_.get(), request, &image) != kVxlOk)
            return kVxlFailed;
        if (noFullSizeSource_)
            freeImageBuffer(&image.fullSize);
    } else {
        DecodeRequest request;
        request.maxPreviewSide = previewSize_;
        request.fullSize8 = !noFullSizeSource_;
        request.detectorCopy = detectorCopy;
        if (decodeImageFile(path, request, &image, nullptr) != 0)
            return kVxlFailed;
    }
    // Both decoders must yield a preview; without one the open fails, with the sizes already reset
    // to 0 above.
    if (!image.preview.pixels)
        return kVxlFailed;

    const ImageFacts& facts = image.facts;
    iso_ = facts.iso;
    camera_ = facts.camera;
    flashNotFired_ = facts.flashNotFired;
    lens_ = facts.lens;
    aperture_ = facts.aperture;
    focalLength_ = facts.focalLength;
    exposureBias_ = facts.exposureBias;
    shutterSpeed_ = facts.shutterSpeed;
    decoderByte_ = facts.adobeRgbMark;
    orientation_ = facts.orientation;
    sourceWidth_ = facts.recordedWidth;
    sourceHeight_ = facts.recordedHeight;

    // The decoded buffers pass into the platform's slots. The full-size and detector ones may be
    // empty, hence the check before the full-size display copies.
    buffers_[kFullSource] = takeImageBuffer(&image.fullSize);
    buffers_[kPreviewSource] = takeImageBuffer(&image.preview);
    buffers_[kDetectorImage] = takeImageBuffer(&image.detector);
    // The results start as the display copies of the unedited image.
    makeDisplayCopy(buffers_[kPreviewSource], &buffers_[kPreviewDisplay]);
    copyImageBuffer(&buffers_[kPreviewResult], buffers_[kPreviewDisplay]);
    if (buffers_[kFullSource].pixels) {
        makeDisplayCopy(buffers_[kFullSource], &buffers_[kFullDisplay]);
        copyImageBuffer(&buffers_[kFullResult], buffers_[kFullDisplay]);
    }
    // The analysis starts only once every buffer is in place, since analysisWorker reads them.
    startAnalysis();
    return kVxlOk;
}

// When the main thread can't be identified, or this is it, the analysis goes to its worker and the
// open returns at once. On any other thread it runs here, before the open returns.
void VXLPlatformWin::startAnalysis() {
    bool isMain = false;
    const bool known = isMainThread(&isMain);
    if (!known || isMain)
        workers_[kAnalysisWorker]->start();
    else
        analysisWorker(this);
}

// The full view falls back to the preview when no full-size source is kept, and the face view
// stays empty without a detector copy. The old background cache is dropped before the new session
// replaces the old one, and the new cache is installed only once it is built. Each analysis needs
// its option and a loaded library, except plain face detection, which needs only its option.
void VXLPlatformWin::analysisWorker(VXLPlatformWin* platform) {
    const ImageView preview = platform->viewOfBuffer(platform->buffers_[kPreviewSource]);
    const ImageView full =
        platform->noFullSizeSource_ ? preview : platform->viewOfBuffer(platform->buffers_[kFullSource]);
    const ImageBuffer& detectorImage = platform->buffers_[kDetectorImage];
    const ImageView faceView = detectorImage.pixels ? platform->viewOfBuffer(detectorImage) : ImageView{};

    platform->backgroundCache_.reset();
    platform->session_ = std::make_unique<EngineSession>(platform);
    EngineSession* session = platform->session_.get();
    auto cache = std::make_unique<BackgroundMaskCache>();
    createBackgroundMaskCache(cache.get(), platform,
                              {platform->engine().VXL_FillBGMask, platform->engineHandle_, nullptr});
    platform->backgroundCache_ = std::move(cache);

    const bool engineLoaded = platform->libraries_.loaded(ModuleLibrary::Engine);
    AnalysisRequest request;
    request.engineAnalysis = platform->analyseEngine_ && engineLoaded;
    request.noiseDetection = platform->analyseNoise_ && engineLoaded;
    request.redEyeDetection = platform->analyseRedEye_ && platform->libraries_.loaded(ModuleLibrary::RedEye);
    request.faceDetection = platform->analyseFaces_;
    request.faceLibrary = platform->analyseFaceLibrary_ && platform->libraries_.loaded(ModuleLibrary::FaceDetector);
    request.bgrOrder = platform->hostMode();
    if (platform->openSet_) {
        request.callerFaces = platform->openSet_->faces.get();
        request.callerFaceCount = platform->openSet_->faceCount;
    }
    request.expectedFingerprint = platform->expectedFingerprint_;
    request.detector = platform->detector_;
    analyseImage(session, full, preview, faceView, platform->iso_, platform->camera_, platform->flashNotFired_,
                 platform->hostRecord_, request);
    platform->backgroundCache_->session.profile = session->profile;

    // The source buffers are released only after analyseImage has read them.
    if (platform->previewOnly_)
        platform->releaseSourceBuffers();
}
