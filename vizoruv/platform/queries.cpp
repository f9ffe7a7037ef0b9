// Queries of the platform that change nothing: LUT keys, histogram, image facts, thumbnails of any
// file, the layers' mask overlays, the finishing curve and the fingerprint. Thumbnails and overlays
// are handed out until FreeThumbnail. Divisions: histogram helpers; the slots.
#include "vizoruv/platform/queries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vizoruv/adjust/layer_mask.h"
#include "vizoruv/adjust/mask_overlays.h"
#include "vizoruv/adjust/mask_planes.h"
#include "vizoruv/adjust/tone_curve.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/file_processing.h"
#include "vizoruv/platform/raw_open.h"
#include "vizoruv/platform/vxl_platform_win.h"

namespace {

constexpr int kBins = 256;
constexpr int kHistogramCount = 4;  // red, green, blue, luminance
// Bins are scaled so the reference level lands on 254; taller bins are capped at 255 by
// scaledByte.
constexpr double kHistogramTop = 254.0;
constexpr int kThumbnailPreviewSide = 1200;
constexpr int kRawThumbnailDevelopSide = 500;  // larger thumbnails are developed in full
// Seven symmetric taps summing to 1.001; convolve1D divides by the sum, so the total count is
// kept.
const std::vector<double> kSmoothingKernel = {0.006, 0.061, 0.242, 0.383, 0.242, 0.061, 0.006};

using Histogram = std::vector<double>;

uint8_t scaledByte(double value, double scale) {
    // Truncates and caps at 255: a bin of 300 at scale 0.9 gives 270, written as 255.
    return uint8_t(std::min(255.0, value * scale));
}

// The largest sum of four neighbouring bins, a quarter of it: the level of a peak one bin wide
// after the display's own smoothing.
double peakLevel(const Histogram& bins) {
    // Windows start at bins 0 to 252. A single bin of 400 among zeros gives a level of 100.
    double best = 0;
    for (int i = 0; i + 3 < kBins; ++i)
        best = std::max(best, bins[i] + bins[i + 1] + bins[i + 2] + bins[i + 3]);
    return best * 0.25;
}

// An 8-bit four-channel view of the overlay's pixels in a new malloc'ed block; false (view
// untouched) when memory is short.
bool handOutOverlay(const MaskOverlay& overlay, ImageView* view) {
    const size_t bytes = overlay.pixels.size();
    // The caller frees this block with std::free, through FreeThumbnail once recorded.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block)
        return false;
    std::memcpy(block, overlay.pixels.data(), bytes);
    *view = ImageView{};
    view->format = kImageFormat8;
    view->width = overlay.width;
    view->height = overlay.height;
    // Assumes the overlay's pixels are tightly packed four-byte rows, as the copy above takes them
    // whole.
    view->rowBytes = 4 * overlay.width;
    view->bytesPerPixel = 4;
    view->hasAlpha = 1;
    // Channel pointers at byte offsets 0, 1 and 2 of each four-byte pixel; data[0] is the block's
    // start, which is what gets freed.
    for (int c = 0; c < 3; ++c)
        view->data[c] = block + c;
    return true;
}

}  // namespace

std::vector<double> convolve1D(const std::vector<double>& input, const std::vector<double>& kernel,
                               ConvolveEdge edge) {
    const int n = int(input.size()), k = int(kernel.size());
    double sum = 0;
    for (double value : kernel)
        sum += value;
    std::vector<double> output;
    // An empty input or kernel, or a kernel summing to zero, gives an empty result instead of
    // dividing by zero.
    if (n == 0 || k == 0 || sum == 0)
        return output;
    if (edge == kConvolveClamp) {
        output.resize(n);
        for (int j = 0; j < n; ++j) {
            double value = 0;
            for (int t = 0; t < k; ++t)
                value += input[std::clamp(j - k / 2 + t, 0, n - 1)] * kernel[k - 1 - t];
            output[j] = value / sum;
        }
        return output;
    }
    // Without clamping only full overlaps are kept: 256 bins and 7 taps give 250 outputs, and an
    // input shorter than the kernel gives none.
    for (int i = 0; i + k <= n; ++i) {
        double value = 0;
        for (int t = 0; t < k; ++t)
            value += input[i + t] * kernel[k - 1 - t];
        output.push_back(value / sum);
    }
    return output;
}

bool histogramOfView(const ImageView& view, const MaskTransform* region, int smoothing, uint8_t* table1024) {
    if (!view.data[0] || view.width <= 0 || view.height <= 0)
        return false;
    int x0 = 0, y0 = 0, x1 = view.width, y1 = view.height;
    if (region) {
        // The rectangle is clipped to the view; one lying wholly outside leaves the loops empty
        // and every count 0.
        const PixelRect rect = regionToPixelRect(*region, view.width, view.height);
        x0 = std::max(0, rect.x);
        y0 = std::max(0, rect.y);
        x1 = std::min(view.width, rect.x + rect.width);
        y1 = std::min(view.height, rect.y + rect.height);
    }
    Histogram bins[kHistogramCount];
    for (Histogram& h : bins)
        h.assign(kBins, 0.0);
    // Only 8-bit samples are read; four or more bytes per pixel steps by 4, anything less by 3.
    const int bytesPerPixel = view.bytesPerPixel >= 4 ? 4 : 3;
    // Host order keeps blue first, so red and blue swap places within the pixel.
    const int red = view.hostOrder ? 2 : 0, blue = view.hostOrder ? 0 : 2;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = view.data[0] + size_t(y) * view.rowBytes + size_t(x0) * bytesPerPixel;
        for (int x = x0; x < x1; ++x, p += bytesPerPixel) {
            const uint8_t r = p[red], g = p[1], b = p[blue];
            bins[0][r] += 1;
            bins[1][g] += 1;
            bins[2][b] += 1;
            // Weighted luminance: r 100, g 200, b 50 gives 153.5, counted in bin 153.
            bins[3][std::min(255, int(0.59 * g + 0.3 * r + 0.11 * b))] += 1;
        }
    }
    // Smoothed tables share one scale, so the tallest smoothed bin of all four becomes 254.
    if (smoothing > 0) {
        double largest = 0;
        for (Histogram& h : bins) {
            h = convolve1D(h, kSmoothingKernel, kConvolveClamp);
            largest = std::max(largest, *std::max_element(h.begin(), h.end()));
        }
        // The floor of 1 keeps an empty histogram from dividing by zero.
        const double scale = kHistogramTop / std::max(largest, 1.0);
        for (int c = 0; c < kHistogramCount; ++c)
            for (int i = 0; i < kBins; ++i)
                table1024[c * kBins + i] = scaledByte(bins[c][i], scale);
        return true;
    }
    // The three colour channels share the scale of the lowest of their three peak levels;
    // luminance is scaled on its own. A level of 1000 gives scale 0.254, so a bin of 5000 caps at
    // 255.
    const double colourLevel = std::min({peakLevel(bins[0]), peakLevel(bins[1]), peakLevel(bins[2])});
    const double lumaLevel = peakLevel(bins[3]);
    // An empty region has no peak: every byte stays 0.
    const double colourScale = colourLevel > 0 ? kHistogramTop / colourLevel : 0;
    const double lumaScale = lumaLevel > 0 ? kHistogramTop / lumaLevel : 0;
    for (int c = 0; c < kHistogramCount; ++c)
        for (int i = 0; i < kBins; ++i)
            table1024[c * kBins + i] = scaledByte(bins[c][i], c < 3 ? colourScale : lumaScale);
    return true;
}

// ---- Slots ----

std::vector<std::string> VXLPlatformWin::GetLutKeys() {
    return userLutKeys(&luts_);
}

int VXLPlatformWin::GetHistogram(uint8_t* table1024, const MaskTransform* region, bool unedited, int smoothing) {
    if (!table1024)
        return kVxlFailed;
    // A render publishes into the result under the instance lock: reading under it too, the
    // histogram sees one whole result.
    std::lock_guard<std::recursive_mutex> instance(instanceMutex_);
    ImageView preview;
    GetImage(&preview, unedited, false);
    // Cleared first so a failed histogram still leaves all 1024 bytes at 0.
    std::memset(table1024, 0, 1024);
    return histogramOfView(preview, region, smoothing, table1024) ? kVxlOk : kVxlFailed;
}

int VXLPlatformWin::GetImageInfo(bool* isRaw, std::string* camera, std::string* lens, int* width, int* height,
                                 int* iso, float* aperture, float* focalLength, float* exposureBias,
                                 float* shutterSpeed) {
    // The open image is a RAW file when the RAW engine developed it, whatever its metadata holds:
    // many RAW files name no lens.
    const bool rawFile = rawEngine_ != nullptr;
    // Every output is optional; a null pointer is skipped.
    if (isRaw)
        *isRaw = rawFile;
    if (camera)
        *camera = camera_;
    if (lens)
        *lens = lens_;
    const bool sizeKnown = sourceWidth_ > 0 && sourceHeight_ > 0;
    // Width and height are written only when both are known; otherwise the caller's values stand.
    if (sizeKnown) {
        if (width)
            *width = sourceWidth_;
        if (height)
            *height = sourceHeight_;
    }
    if (iso)
        *iso = iso_;
    if (aperture)
        *aperture = aperture_;
    if (focalLength)
        *focalLength = focalLength_;
    if (exposureBias)
        *exposureBias = exposureBias_;
    if (shutterSpeed)
        *shutterSpeed = shutterSpeed_;
    // Fails only when the image is neither from the RAW engine nor of known size.
    return rawFile || sizeKnown ? kVxlOk : kVxlFailed;
}

namespace {

// Decodes the file's preview (longest side 1200) into a view whose pixels are a heap block.
bool decodeThumbnail(const char* path, bool hostOrder, ImageView* view) {
    DecodeRequest request;
    request.maxPreviewSide = kThumbnailPreviewSide;
    request.fullSize8 = false;
    DecodedImage image;
    if (decodeImageFile(path, request, &image, nullptr) != 0 || !image.preview.pixels)
        return false;
    const ImageBuffer& preview = image.preview;
    // Only data[0] is set below; the other channel pointers stay null, and the block is released
    // with std::free.
    const size_t bytes = size_t(preview.rowBytes) * size_t(preview.height);
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes));
    if (!copy)
        return false;
    std::memcpy(copy, preview.pixels, bytes);
    *view = ImageView{};
    view->format = kImageFormat8;
    view->width = preview.width;
    view->height = preview.height;
    view->rowBytes = preview.rowBytes;
    view->bytesPerPixel = preview.channels;
    view->hasAlpha = preview.channels > 3;
    view->hostOrder = hostOrder;
    view->data[0] = copy;
    return true;
}

}  // namespace

int VXLPlatformWin::GetThumbnail(const char* path, int size, ImageView* view, int* decoded, void* librawModule) {
    if (!path || !view)
        return kVxlFailed;
    const std::string extension = lowerExtension(path);
    // fromDecoder tells the caller, through decoded, that the decoder made the thumbnail rather
    // than the RAW engine.
    bool made = false, fromDecoder = false;
    if (extension == ".jpg" || extension == ".jpeg")
        made = fromDecoder = decodeThumbnail(path, hostMode(), view);
    if (!made) {
        // A RAW file: the full development for large thumbnails, else its embedded bitmap thumbnail.
        // An embedded JPEG thumbnail answers false and the file goes to the decoder below.
        if (std::unique_ptr<VXLRawEngine> raw = openRawFile(path, librawModule)) {
            ImageView developed{};
            // Sizes above 500 are developed in full; up to 500 the thumbnail mode is used.
            made = raw->develop(size > kRawThumbnailDevelopSide ? kRawDevelopFull : kRawDevelopThumbnail, size,
                                &developed, nullptr, nullptr) &&
                   developed.data[0];
            if (made)
                *view = developed;
            else
                releaseRawView(&developed);
        }
    }
    if (!made)
        made = fromDecoder = decodeThumbnail(path, hostMode(), view);
    if (!made)
        return kVxlFailed;
    // Only ever set to 1; in every other case the caller's value is left as it was.
    if (fromDecoder && decoded)
        *decoded = 1;
    std::lock_guard<std::mutex> lock(thumbnailMutex_);
    // The caller's view address is the key, so FreeThumbnail must be given this same ImageView;
    // the recorded block is later released with std::free.
    thumbnails_.push_back({view, view->data[0]});
    return kVxlOk;
}

int VXLPlatformWin::GetMaskOverlays(ImageView* overlayA, ImageView* overlayB, const CorrectionStack* stack,
                                    int layerB, int layerC, float aspect, int side, int sampling) {
    // Read before the arguments are checked; a failing check just drops it.
    const MaskRasterizer rasterize = pipelineHooks().rasterizeMask;
    if (!overlayA || !overlayB || !stack)
        return kVxlFailed;
    MaskOverlay a, b;
    if (renderMaskOverlays(&a, &b, *stack, layerB, layerC, aspect, side, sampling, rasterize) != 0)
        return kVxlFailed;
    ImageView viewA, viewB;
    if (!handOutOverlay(a, &viewA))
        return kVxlFailed;
    if (!handOutOverlay(b, &viewB)) {
        // The first overlay's block is freed when the second fails, so a failure hands out
        // nothing.
        std::free(viewA.data[0]);
        return kVxlFailed;
    }
    *overlayA = viewA;
    *overlayB = viewB;
    std::lock_guard<std::mutex> lock(thumbnailMutex_);
    // The caller's views are recorded, not the locals, since FreeThumbnail matches by address.
    thumbnails_.push_back({overlayA, overlayA->data[0]});
    thumbnails_.push_back({overlayB, overlayB->data[0]});
    return kVxlOk;
}

// Frees every record made for this view address; data[0] is cleared only when it still points at
// the recorded block. An unknown view is not an error.
int VXLPlatformWin::FreeThumbnail(ImageView* view) {
    std::lock_guard<std::mutex> lock(thumbnailMutex_);
    for (auto it = thumbnails_.begin(); it != thumbnails_.end();) {
        if (it->view == view) {
            if (view->data[0] == it->block)
                view->data[0] = nullptr;
            std::free(it->block);
            it = thumbnails_.erase(it);
        } else {
            ++it;
        }
    }
    return kVxlOk;
}

int VXLPlatformWin::GetToneCurves(uint8_t* table1024, const VXLParams* params, int, int, int, int) {
    // A null table is answered as success.
    if (!table1024)
        return kVxlOk;
    const ToneCurve curve = params ? composeFinishingCurve(*params) : identityCurve();
    // The one 256-entry curve fills all four quarters of the table.
    for (int quarter = 0; quarter < 4; ++quarter)
        std::memcpy(table1024 + quarter * kBins, curve.entry, kBins);
    return kVxlOk;
}

int VXLPlatformWin::GetFingerprint(std::string* fingerprint) {
    if (!fingerprint)
        return kVxlFailed;
    // Waits for the analysis worker so session_ and its fingerprint are read after it is done.
    workers_[kAnalysisWorker]->wait();
    if (!session_)
        return kVxlFailed;
    // Appended, so any text already in the string stays in front.
    fingerprint->append(session_->fingerprint);
    return kVxlOk;
}
