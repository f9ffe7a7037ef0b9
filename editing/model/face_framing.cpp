// Face framing of VxlImage: where the face is (detector records, face-list model or face mesh),
// the conversions between a crop rectangle and head-crop properties, and the thumbnail, which
// follows the crop and the head crop.
#include "editing/model/vxl_image.h"

#include "editing/model/face_mesh_pipeline.h"
#include "editing/model/image_model.h"
#include "editing/model/qvxl_platform.h"
#include "manager/app/environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The platform's 52-byte face-region record: face box, first eye region, second eye region
// (x, y, width, height each), then two flag bytes.
constexpr int kFaceRegionRecordBytes = 52;

// The first 48 bytes of one face-region record: three boxes of x, y, width and height; the
// trailing flag bytes are not read.
struct FaceRegions {
    int32_t face[4];
    int32_t eyeA[4];
    int32_t eyeB[4];
};

// Copies record `index` out of the packed array at a stride of kFaceRegionRecordBytes, so no
// record is read through a misaligned struct pointer; `index` must be below the count the platform
// reported.
FaceRegions readFaceRegions(const EngineFaceRecord* records, int index)
{
    FaceRegions regions;
    std::memcpy(&regions, reinterpret_cast<const uint8_t*>(records) + index * kFaceRegionRecordBytes,
                sizeof regions);
    return regions;
}

// Centre of an (x, y, width, height) box in floating point, so odd sizes keep their half pixel:
// (190, 170, 20, 20) gives (200, 180).
QPointF centreOf(const int32_t box[4])
{
    return QPointF(box[0] + box[2] / 2.0, box[1] + box[3] / 2.0);
}

// Eye distances per face-rectangle side: the mesh's faces are framed a little wider.
constexpr double kFaceSidePerEyeDistance = 2.63;
// With eyes 100 apart the detector square is 263 wide and the mesh square 294.56.
constexpr double kMeshFaceSidePerEyeDistance = 2.9456;

// The face-mesh runner is one function-local static shared by every document, starting as
// runDocumentFaceMesh; setFaceMeshRunner replaces it for all documents at once.
FaceMeshRunner& faceMeshRunner()
{
    static FaceMeshRunner runner = runDocumentFaceMesh;
    return runner;
}

// Two values within 1 % of the smaller one count as equal; 0 and 0 are equal.
bool nearlyEqualRatio(double a, double b)
{
    // A difference of at most 1 % of the smaller magnitude counts as equal, e.g. 0.5 and 0.504
    // (0.4 is not above 0.5); against 0 only 0 is equal, so 0.5 and 0 differ (50 exceeds 0).
    return !(std::fabs(a - b) * 100 > std::min(std::fabs(a), std::fabs(b)));
}

}  // namespace

// A null runner restores runDocumentFaceMesh, so the shared runner is never left empty; the test
// fixture relies on this to undo its replacement.
void VxlImage::setFaceMeshRunner(FaceMeshRunner runner)
{
    faceMeshRunner() = runner ? std::move(runner) : FaceMeshRunner(runDocumentFaceMesh);
}

// The path with native separators is both the QPixmapCache key and the key of the shared thumbnail
// aspect table, so documents on the same path share one thumbnail.
QString VxlImage::thumbnailKey() const
{
    return QDir::toNativeSeparators(m_filePath);
}

// Head-crop mode 3 frames by the mesh face rectangle; every other mode frames by m_faceRect, which
// doFaceCalc fills.
QRectF VxlImage::framingRect(const QHeadCropProperties& props) const
{
    return props.mode == 3 ? m_meshFaceRect : m_faceRect;
}

// ---- Face rectangle -------------------------------------------------------------------------

bool VxlImage::doFaceCalc()
{
    // Fills m_faceRect by the current mode and answers whether it is non-empty; an unknown mode
    // answers false and leaves the rectangles as they were.
    switch (m_faceCalcMode) {
    case FaceCalcDetector:
        m_faceRect = getLargestFDFaceRect();
        break;
    // Only faces inside the crop count, and the model's first one is taken; no model or no face
    // leaves an empty rectangle.
    case FaceCalcFaceList: {
        m_faceRect = QRectF();
        const QList<SFBFace> faces = m_sfbFacesModel ? m_sfbFacesModel->facesInCrop() : QList<SFBFace>();
        if (!faces.isEmpty()) {
            const VXL_FACE& face = faces.first().face;
            m_faceRect = QRectF(face.x, face.y, face.width, face.height);
        }
        break;
    }
    case FaceCalcMesh: {
        // The mesh runs at most once per document: m_meshComputed is set before the runner, so a
        // failed run is not retried; without a platform nothing is marked and a later call can
        // still run it.
        if (!m_platform || m_meshComputed)
            break;
        // Mesh mode leaves m_faceRect empty, so doFaceCalc answers false here even when the mesh
        // succeeds.
        m_faceRect = QRectF();
        m_meshFaceRect = QRectF();
        m_meshLineY = 0;
        m_meshComputed = true;
        int width = 0, height = 0, rowBytes = 0, hostOrder = 0, hasAlpha = 0;
        const uint8_t* pixels = m_platform->rawImage(&width, &height, &rowBytes, &hostOrder, &hasAlpha, false);
        FaceMeshOutput output;
        // A null picture skips the runner; a false answer from the runner leaves the mesh
        // unavailable.
        if (pixels && faceMeshRunner()(pixels, width, height, rowBytes, hostOrder, hasAlpha, &output)) {
            m_meshReferenceBox.reset(new float[5]);
            std::copy(output.referenceBox, output.referenceBox + 5, m_meshReferenceBox.get());
            // Only faces holding three floats for each of kMeshPointsPerFace points are kept, e.g.
            // 1434 floats for 478 points; the pointers in `complete` point into `output`, which
            // lives until this block ends.
            constexpr int kFloatsPerFace = kMeshPointsPerFace * 3;
            QList<const QVector<float>*> complete;
            for (const QVector<float>& face : output.faces) {
                if (face.size() == kFloatsPerFace)
                    complete.append(&face);
            }
            m_facemeshFacesCount = complete.size();
            // Kept faces are packed back to back, face i starting at float i * kFloatsPerFace;
            // m_meshAvailable follows the runner's success, not whether any face was kept.
            m_facemesh.reset(new float[size_t(m_facemeshFacesCount) * kFloatsPerFace]);
            for (int i = 0; i < complete.size(); ++i)
                std::copy(complete[i]->begin(), complete[i]->end(), m_facemesh.get() + i * kFloatsPerFace);
            m_meshAvailable = true;
        }
        // The platform is called even when the run failed or was skipped, then with a count of 0.
        handMeshToPlatform();
        break;
    }
    default:
        return false;
    }
    return !m_faceRect.isEmpty();
}

// Hands the platform the face count, the document-owned mesh array (null when none was built) and
// the points per face, then the mesh line Y; m_platform must be set.
void VxlImage::handMeshToPlatform()
{
    m_platform->setFaceMesh(m_facemeshFacesCount, m_facemesh.get(), kMeshPointsPerFace);
    m_platform->setMeshLineY(m_meshLineY);
}

// Both out-parameters must be non-null; the array stays owned by the document and is null until a
// mesh is built.
float* VxlImage::getFacemesh(int* facemeshFacesCount, int* landmarksPerFace)
{
    *facemeshFacesCount = m_facemeshFacesCount;
    *landmarksPerFace = kMeshPointsPerFace;
    return m_facemesh.get();
}

// Keeps the detector face with the strictly greatest width, so on equal widths the first wins and
// a width of 0 or less never wins; that face's eye centres then refine it. No platform, a non-zero
// query status or no records give the zero rectangle.
QRectF VxlImage::getLargestFDFaceRect()
{
    const EngineFaceRecord* records = nullptr;
    int count = 0;
    if (!m_platform || m_platform->faceLandmarks(&records, &count) != 0 || count < 1 || !records)
        return QRectF(0, 0, 0, 0);
    int32_t best = 0;
    QRectF rect(0, 0, 0, 0);
    QPointF eyeA, eyeB;
    for (int i = 0; i < count; ++i) {
        const FaceRegions regions = readFaceRegions(records, i);
        if (regions.face[2] > best) {
            best = regions.face[2];
            rect = QRectF(regions.face[0], regions.face[1], regions.face[2], regions.face[3]);
            eyeA = centreOf(regions.eyeA);
            eyeB = centreOf(regions.eyeB);
        }
    }
    // With no face picked, rect stays (0, 0, 0, 0); no eye point lies inside an empty rectangle,
    // so refining and clamping leave it zero.
    refineFaceRect(rect, eyeA, eyeB, m_fullResSize.width(), m_fullResSize.height());
    return rect;
}

void VxlImage::refineFaceRect(QRectF& rect, QPointF eyeA, QPointF eyeB, int width, int height) const
{
    // Refines only when both eye centres lie in the rectangle, above its vertical middle, with
    // eyeA left of eyeB. Example: box (100, 100, 300, 300) and eyes (200, 180), (300, 180) give d
    // 100, side 263 and centre (250, 230), so (118.5, 98.5, 263, 263).
    const double k = m_faceCalcMode == FaceCalcMesh ? kMeshFaceSidePerEyeDistance : kFaceSidePerEyeDistance;
    const double middle = rect.top() + rect.height() / 2;
    if (rect.contains(eyeA) && rect.contains(eyeB) && eyeA.y() < middle && eyeB.y() < middle && eyeA.x() < eyeB.x()) {
        // A square whose centre lies half an eye distance below the eyes.
        const double d = std::hypot(eyeB.x() - eyeA.x(), eyeB.y() - eyeA.y());
        const double side = d * k;
        const QPointF m = (eyeA + eyeB) / 2;
        rect = QRectF(m.x() - side / 2, m.y() + d / 2 - side / 2, side, side);
    }
    // Each edge is clamped on its own, so a clamped rectangle shrinks rather than moves: (1400,
    // 900, 200, 200) in a 1500 x 1000 image becomes (1400, 900, 100, 100).
    if (rect.left() < 0)
        rect.setLeft(0);
    if (rect.right() > width)
        rect.setRight(width);
    if (rect.top() < 0)
        rect.setTop(0);
    if (rect.bottom() > height)
        rect.setBottom(height);
}

// ---- Head crop ------------------------------------------------------------------------------

QRectF VxlImage::headCropRect(QHeadCropProperties props, bool withFine)
{
    // The properties and withFine are not used: after the face calculation this answers the unit
    // rectangle (0, 0, 1, 1) in every case.
    Q_UNUSED(props);
    Q_UNUSED(withFine);
    doFaceCalc();
    return QRectF(0, 0, 1, 1);
}

void VxlImage::fitHeadCropToImage(QHeadCropProperties* hcp)
{
    doFaceCalc();
    const QRectF f = framingRect(*hcp);
    const QSizeF s(m_fullResSize);
    // An empty face, image or aspect ratio gives nothing to fit: the properties stay.
    if (f.isEmpty() || s.isEmpty() || hcp->aspectWidth <= 0 || hcp->aspectHeight <= 0)
        return;
    // r is crop width per unit of crop height; kH and kW are how many times the image height and
    // width the crop at zoom z would span, the height taken as face width times zoom.
    const double r = double(hcp->aspectWidth) / double(hcp->aspectHeight);
    double z = hcp->zoom;
    const double kH = f.width() * z / s.height();
    const double kW = f.width() * z * r / s.width();
    const double faceCx = f.left() + f.width() / 2;
    const double faceCy = f.top() + f.height() / 2;
    // Offsets are percentages of the crop: offsetX of the crop width f.width * z * r, offsetY of
    // the crop height f.height * z.
    double cx = faceCx + f.width() * (hcp->offsetX * z) * r / 100;
    double cy = faceCy + f.height() * (z * hcp->offsetY) / 100;
    // A crop larger than the image on either axis is zoomed out by the larger factor, which makes
    // it fill that axis exactly, and is centred on that axis. Example, aspect 4:5, 400-pixel face,
    // zoom 3, 1500 x 1000 image: kH 1.2 beats kW 0.64, giving zoom 2.5 and cy 500.
    if (kH > 1 || kW > 1) {
        if (kH > kW) {
            z = z / kH;
            cy = s.height() / 2;
        } else {
            z = z / kW;
            cx = s.width() / 2;
        }
        hcp->zoom = z;
    }
    const double left = cx - f.width() * z * r / 2;
    const double right = cx + f.width() * z * r / 2;
    const double top = cy - f.height() * z / 2;
    const double bottom = cy + f.height() * z / 2;
    // The centre is then shifted so the crop lies inside the image, one edge per axis; a 160-wide
    // crop at x 1450 ends 30 past 1500 and moves to 1420.
    if (top < 0)
        cy -= top;
    else if (bottom > s.height())
        cy -= bottom - s.height();
    if (left < 0)
        cx -= left;
    else if (right > s.width())
        cx -= right - s.width();
    // Offsets are recomputed from the moved centre, e.g. (1420 - 1450) * 100 / 160 = -18.75.
    hcp->offsetX = (cx - faceCx) * 100 / (f.width() * z * r);
    hcp->offsetY = (cy - faceCy) * 100 / (f.height() * z);
}

void VxlImage::updateHeadCropPropertiesForCropRect(QHeadCropProperties* hcp, QRectF cropRect)
{
    doFaceCalc();
    const QRectF f = framingRect(*hcp);
    if (f.isEmpty())
        return;
    const QSizeF s(m_fullResSize);
    const int fh = int(f.height());
    // A face under one pixel high or a zero aspect part would divide by zero: the properties stay.
    if (fh < 1 || hcp->aspectHeight == 0)
        return;
    // cropRect is in fractions of the image; zoom is its height in pixels over the face height
    // truncated to whole pixels. Example, face 400 square centred (750, 300), aspect 4:5, crop
    // (0.5, 0.1, 0.2, 0.4): 400 high gives zoom 1, gh 400 and gw 320.
    const double zoom = cropRect.height() * s.height() / fh;
    const int gh = int(zoom * fh);
    // gw uses integer division, so a narrow aspect on a short crop can round to 0, which leaves
    // the properties as they were.
    const int gw = hcp->aspectWidth * gh / hcp->aspectHeight;
    if (gh == 0 || gw == 0)
        return;
    hcp->zoom = zoom;
    const QPointF cropCentre = cropRect.center();
    // Offsets are the crop centre's distance from the face centre as a percentage of the crop:
    // (0.6 x 1500 - 750) x 100 / 320 = 46.875.
    hcp->offsetX = (s.width() * cropCentre.x() - (f.left() + f.width() / 2)) * 100 / gw;
    hcp->offsetY = (s.height() * cropCentre.y() - (f.top() + f.height() / 2)) * 100 / gh;
    // The fit may change zoom and offsets again before the line ratio is taken.
    fitHeadCropToImage(hcp);
    const QRectF r = headCropRect(*hcp, false);
    // t is the mesh line's position in the head-crop rectangle as a fraction of its height; the
    // stored ratio is replaced only when it differs by more than 1 %.
    const double t = (m_meshLineY - r.top()) / r.height();
    if (!nearlyEqualRatio(hcp->lineRatio, t))
        hcp->lineRatio = t;
}

// ---- Thumbnail ------------------------------------------------------------------------------

namespace {

// The thumbnail's size in device pixels: the configured size, shaped like the crop unless the
// photo-identity thumbnails fill it whole.
QSize thumbnailPixels(const QRectF& cropRect, qreal ratio, bool photo)
{
    // The configured thumbnail size is multiplied by the device pixel ratio to get device pixels.
    QSize size = AppEnvironment::thumbnailSize() * ratio;
    if (photo)
        return size;
    // The box shrinks on one axis to the crop's aspect, truncating: a 172 x 112 box gives 149 x
    // 112 for a 4:3 crop and 74 x 112 for a 2:3 crop.
    const float a = float(cropRect.width() / cropRect.height());
    if (double(size.width()) / size.height() > a)
        return QSize(int(size.height() * a), size.height());
    return QSize(size.width(), int(size.width() / a));
}

// Draws the low-resolution result, turned as the image is, with the crop model's crop rectangle
// centred in the thumbnail: filling it for photo-identity thumbnails, fitted into it otherwise.
QPixmap drawThumbnail(const QImage& result, const ImageModel& cropModel, const ImageModel& imageModel, QSize size,
                      bool photo)
{
    // Where the low-resolution result lies in the crop model's normalised space; its top-left
    // later anchors the picture.
    const QRectF mapped = cropModel.normalizedTransform().mapRect(QRectF(result.rect()));
    const QRectF cropRect = cropModel.lowResCropRect();
    QPixmap pixmap(size);
    pixmap.fill(QColor(0, 0, 0, 0));
    {
        // The painter lives in its own block, so painting ends before the pixmap is returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

        // Photo-identity thumbnails cover the box and the overflow is clipped; others fit inside
        // it. One uniform scale keeps the crop's aspect.
        const QSizeF target =
            cropRect.size().scaled(QSizeF(size), photo ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        const double scale = target.width() / cropRect.width();
        const QRectF scaledCrop = QTransform::fromScale(scale, scale).mapRect(cropRect);
        QTransform t;
        // Translating before scaling puts the scaled crop's centre at the pixmap centre.
        t.translate(size.width() / 2.0 - scaledCrop.center().x(), size.height() / 2.0 - scaledCrop.center().y());
        t.scale(scale, scale);

        const QRectF visible = t.mapRect(cropRect);
        // Clipping to the crop keeps parts of the result outside it from showing.
        painter.setClipRect(QRect(visible.topLeft().toPoint(), visible.size().toSize()), Qt::ReplaceClip);

        // The result's origin is moved to the mapped corner, and the image model's normalised
        // transform is applied before everything else in t, so the result lands where the crop
        // expects it.
        t.translate(-mapped.left(), -mapped.top());
        t = imageModel.normalizedTransform() * t;
        const QRectF dst = t.mapRect(QRectF(result.rect()));
        // The result is turned by the image model's base transform, then smoothly scaled to dst's
        // size keeping its aspect.
        const QImage oriented = result.transformed(imageModel.baseTransform(), Qt::FastTransformation)
                                    .scaled(dst.size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(dst.topLeft(), oriented);
    }
    return pixmap;
}

}  // namespace

bool VxlImage::createAndCacheThumbnail()
{
    // Without a low-resolution result, image model, path or state there is nothing to draw or no
    // key to cache under.
    if (m_resultLowRes.isNull() || m_resultLowRes.size().isEmpty() || !m_imageModel || m_filePath.isEmpty() ||
        !m_state)
        return false;
    // The thumbnail shows the crop, or the head crop when the face for it is known.
    ImageModel model;
    // A fresh model is built from the document's sizes and stored crop; for a head crop with a
    // known face the crop rectangle is replaced by the head-crop rectangle and applied again.
    model.setSize(m_lowResSize, m_fullResSize);
    model.applyCropSettings(m_state->crop);
    CropSettings crop = m_state->crop;
    if (crop.headCrop) {
        doFaceCalc();
        if (!framingRect(crop.headCropProperties).isEmpty())
            crop.cropRect = headCropRect(crop.headCropProperties, false);
        model.applyCropSettings(crop);
    }
    // Without sizes the model has no crop rectangle to draw.
    if (model.lowResCropRect().isEmpty())
        return false;

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the ratio is 1.
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const bool photo = AppEnvironment::isPhotoIdentity();
    const QSize size = thumbnailPixels(model.lowResCropRect(), ratio, photo);
    if (size.isEmpty())
        return false;
    QPixmap pixmap = drawThumbnail(m_resultLowRes, model, *m_imageModel, size, photo);
    // The ratio is set after drawing, so the pixmap keeps its device-pixel size and the aspect is
    // taken from those pixels.
    pixmap.setDevicePixelRatio(ratio);
    const double aspect = double(pixmap.width()) / pixmap.height();

    const QString key = thumbnailKey();
    QHash<QString, double>& aspects = AppEnvironment::thumbnailAspectRatios();
    // The previous aspect defaults to the new one, so the first thumbnail of a path reports no
    // change; the table is updated before the cache insert.
    const double previous = aspects.value(key, aspect);
    aspects.insert(key, aspect);
    // The signal fires only when the cache accepts the pixmap; its second argument is true when
    // the aspect moved beyond qFuzzyCompare's tolerance.
    if (QPixmapCache::insert(key, pixmap))
        emit requestThumbChanged(m_filePath, !qFuzzyCompare(previous, aspect));
    return true;
}
