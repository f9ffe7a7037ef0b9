// The open image's buffers: views of them, reading a result (slot 2) or a resized copy (slot 6),
// releasing the full-size buffers and dropping the whole image.
#include "vizoruv/platform/image_buffers.h"
#include "vizoruv/platform/vxl_platform_win.h"

#include <algorithm>

#include "vizoruv/adjust/adjustment_set.h"
#include "vizoruv/adjust/background_mask.h"
#include "vizoruv/adjust/engine_params.h"
#include "vizoruv/platform/engine_session.h"

// The view's layout is read from the row length: rows of at least four samples per pixel count as
// carrying alpha. For example, an 8-bit buffer 100 wide with rowBytes 400 gives hasAlpha and 4
// bytes per pixel, and rowBytes 300 gives 3. A buffer without pixels gives a view with null data.
ImageView viewOfImageBuffer(const ImageBuffer& buffer, bool hostOrder) {
    ImageView view{};
    const bool sixteen = buffer.bitsPerChannel == 16;
    view.format = sixteen ? kImageFormat16 : kImageFormat8;
    view.width = buffer.width;
    view.height = buffer.height;
    view.rowBytes = buffer.rowBytes;
    const int sampleBytes = sixteen ? 2 : 1;
    view.hasAlpha = buffer.rowBytes >= 4 * sampleBytes * buffer.width;
    view.bytesPerPixel = (view.hasAlpha ? 4 : 3) * sampleBytes;
    view.hostOrder = hostOrder;
    if (buffer.pixels)
        for (int c = 0; c < 3; ++c)
            view.data[c] = buffer.pixels + c * sampleBytes;
    return view;
}

ImageView VXLPlatformWin::viewOfBuffer(const ImageBuffer& buffer) const {
    return viewOfImageBuffer(buffer, hostMode());
}

void VXLPlatformWin::releaseSourceBuffers() {
    ImageBuffer& full = buffers_[kFullSource];
    // Only when the open set's first layer has bgmOn does the background cache get the full
    // source, and that has to happen before the block is freed below.
    if (backgroundCache_ && openSet_ && !openSet_->layers.empty() && openSet_->layers[0].bgmOn && full.pixels)
        keepSource(backgroundCache_.get(), full.pixels, full.rowBytes, full.width, full.height);
    freeImageBuffer(&buffers_[kFullSource]);
    freeImageBuffer(&buffers_[kFullDisplay]);
    freeImageBuffer(&buffers_[kFullResult]);
}

// The stop flag is raised and every worker is waited for before the session, the sets and the
// buffers go, because a running worker may still be reading them.
void VXLPlatformWin::dropImage(bool keepRawEngine) {
    stopFlag_.store(1);
    workers_[kAnalysisWorker]->wait();
    workers_[kRestartWorker]->wait();
    workers_[kCorrectionWorker]->wait();
    session_.reset();
    lastPreviewSet_.reset();
    lastFullSet_.reset();
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pendingSet_.reset();
    }
    openSet_.reset();
    report_ = CorrectionReport{};
    freeImageBuffer(&buffers_[kPreviewSource]);
    freeImageBuffer(&buffers_[kPreviewDisplay]);
    freeImageBuffer(&buffers_[kPreviewResult]);
    freeImageBuffer(&buffers_[kDetectorImage]);
    releaseSourceBuffers();
    // Blocks of a host stay listed: they go back through the host's next record.
    for (ImageBuffer& retired : retiredResults_)
        freeImageBuffer(&retired);
    // After the loop only the entries that still hold pixels stay listed.
    retiredResults_.erase(std::remove_if(retiredResults_.begin(), retiredResults_.end(),
                                         [](const ImageBuffer& retired) { return !retired.pixels; }),
                          retiredResults_.end());
    if (!keepRawEngine)
        rawEngine_.reset();
    backgroundCache_.reset();
}

// A null view answers kVxlOk without writing anything.
int VXLPlatformWin::GetImage(ImageView* view, bool unedited, bool fullSize) {
    std::unique_lock<std::recursive_mutex> lock(instanceMutex_);
    if (!view)
        return kVxlOk;
    // With previewOnly set, a full-size request is served from the preview buffers.
    const bool full = fullSize && !previewOnly_;
    // Width and height come from the source buffer, while the pixels and row length come from the
    // display or result buffer of the same size.
    const ImageBuffer& geometry = buffers_[full ? kFullSource : kPreviewSource];
    const ImageBuffer& pixels =
        buffers_[full ? (unedited ? kFullDisplay : kFullResult) : (unedited ? kPreviewDisplay : kPreviewResult)];
    *view = ImageView{};
    view->format = kImageFormat8;
    view->bytesPerPixel = 4;
    view->hostOrder = hostMode();
    view->width = geometry.width;
    view->height = geometry.height;
    view->rowBytes = pixels.rowBytes;
    // Rows shorter than four bytes per pixel are read as three-byte pixels without alpha.
    if (view->rowBytes < 4 * view->width)
        view->bytesPerPixel = 3;
    view->hasAlpha = view->rowBytes >= 4 * view->width;
    if (pixels.pixels)
        for (int c = 0; c < 3; ++c)
            view->data[c] = pixels.pixels + c;
    return kVxlOk;
}

int VXLPlatformWin::GetResizedImage(ImageView* view, bool unedited, int side, bool keepAspect) {
    if (!view)
        return kVxlFailed;
    ImageView preview;
    // The resize always starts from the preview, whatever size was opened.
    GetImage(&preview, unedited, false);
    const PFN_VXL_Resize resize = engine().VXL_Resize;
    if (!resize)
        return kVxlFailed;
    int width = side, height = side;
    // side becomes the shorter edge, and the longer edge is scaled and truncated. For example, a
    // 400 x 300 preview with side 200 gives width int(200 x 400 / 300) = 266 and height 200.
    if (keepAspect && preview.width > 0 && preview.height > 0) {
        if (preview.width >= preview.height)
            width = int(double(side) * preview.width / preview.height);
        else
            height = int(double(side) * preview.height / preview.width);
    }
    // The caller's block is taken before the view's fields are overwritten.
    uint8_t* target = view->data[0];
    view->format = kImageFormat8;
    view->width = width;
    view->height = height;
    view->hasAlpha = preview.hasAlpha;
    view->hostOrder = preview.hostOrder;
    view->bytesPerPixel = preview.hasAlpha ? 4 : 3;
    view->rowBytes = view->bytesPerPixel * width;
    // Without a target block only the geometry is filled in, so the caller can size a block of
    // rowBytes x height and call again.
    if (!target)
        return kVxlOk;
    // An empty image or a non-positive side gives nothing to resize from or into.
    if (!preview.data[0] || width <= 0 || height <= 0)
        return kVxlFailed;
    // The resize treats the channels alike, so their order need not be named.
    const int32_t code = enginePixelCode(false, preview.hasAlpha != 0, false);
    // The source keeps the preview's own row length, while the destination is packed tightly.
    const VxlEngineImage source{preview.width, preview.height, preview.rowBytes, code, preview.data[0]};
    const VxlEngineImage destination{width, height, view->rowBytes, code, target};
    return resize(&source, &destination) == VXL_OK ? kVxlOk : kVxlFailed;
}
