// The detector side of detectdebug: one frame through the detector's preparation, and the
// buffers it leaves turned into grey pictures.
#include "tools/detectdebug/detect_debug.h"

#include "facesdk/detect/convert.h"
#include "facesdk/detect/detector.h"
#include "facesdk/detect/detector_object.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/window.h"

#include <QDir>

#include <algorithm>

namespace {

QImage greyImage(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(0);
    return image;
}

bool save(const QImage &image, const QString &path, QString *error)
{
    if (image.save(path, "PNG"))
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

} // namespace

int writeDetectDebugImages(const QImage &frame, const QString &outputDir, const QString &baseName,
                           DetectDebugResult *result, QString *error)
{
    if (frame.isNull() || frame.width() < 2 || frame.height() < 2) {
        if (error)
            *error = QStringLiteral("the frame is empty");
        return kResultBadArgument;
    }
    // 32-bit RGB is stored B, G, R, unused in memory: the detector's format 5.
    const QImage bgrx = frame.convertToFormat(QImage::Format_RGB32);
    const DetectorImage image =
        detectorImageOf(kDetectorBgrx, bgrx.width(), bgrx.height(), bgrx.bytesPerLine(), const_cast<uchar *>(bgrx.constBits()));

    DetectorConfig config{};
    config.size = sizeof config;
    config.flags = kDetectorFlagSkinPrefilter;
    FaceDetector *detector = nullptr;
    int rc = faceDetectorCreate(defaultAllocator(), &config, &detector);
    if (rc != kResultOk)
        return rc;
    rc = prepareFrame(detector, nullptr, &image, nullptr, nullptr);
    if (rc == kResultOk) {
        sceneStatistics(detector);
        buildSkinMap(detector, true);
        int32_t search[4];
        searchRectangle(detector, search);
        prepareSearchRegion(detector, search, false);
    }
    // From here on, every return path destroys the detector.
    if (rc != kResultOk) {
        faceDetectorDestroy(detector);
        return rc;
    }

    const FrameBuffers &set = detector->frame;
    const int W = int(set.working.width), H = int(set.working.height);
    QImage working = greyImage(W, H);
    for (int y = 0; y < H; ++y)
        std::copy_n(set.working.data + size_t(y) * W, W, working.scanLine(y));

    // The skin picture is half the working size in each direction and stays black when the
    // prefilter is off. Each map value is multiplied by 128 and capped at 255, so 0 gives black, 1
    // gives 128, and 2 or more give white.
    QImage skin = greyImage(W / 2, H / 2);
    if (set.prefilter.enabled)
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x)
                skin.scanLine(y)[x] = uchar(std::min(255, set.skinMap.data[size_t(y) * (W / 2) + x] * 128));

    QImage integral = greyImage(W, H);
    // The integral buffer is read as W*H 32-bit sums. Each sum is scaled linearly against the
    // largest, so a sum half the largest shows as 127. The floor of 1 prevents division by zero on
    // an all-zero buffer, and the widening to 64 bits keeps sum*255 from overflowing.
    const uint32_t *sums = reinterpret_cast<const uint32_t *>(set.integral.data);
    const uint32_t largest = std::max<uint32_t>(1, *std::max_element(sums, sums + size_t(W) * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            integral.scanLine(y)[x] = uchar(uint64_t(sums[size_t(y) * W + x]) * 255 / largest);
    // The pictures hold copies of the detector's buffers, so the detector can be released before
    // any file is written.
    faceDetectorDestroy(detector);

    const QDir dir(outputDir);
    DetectDebugResult paths{dir.filePath(baseName + QStringLiteral("-working.png")),
                            dir.filePath(baseName + QStringLiteral("-skin.png")),
                            dir.filePath(baseName + QStringLiteral("-integral.png"))};
    // Saving stops at the first file that fails, leaving the later files unwritten. The error then
    // names that file's path, and result is left untouched.
    if (!save(working, paths.workingPath, error) || !save(skin, paths.skinPath, error) ||
        !save(integral, paths.integralPath, error))
        return kResultFailed;
    // result is optional; on success it receives the three paths that were written.
    if (result)
        *result = paths;
    return kResultOk;
}
