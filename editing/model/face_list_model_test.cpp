/*
 * Tests SFBFacesModel's editing, creation, removal and crop filtering against TestPlatform, whose
 * faces, recorded calls and answers the tests set and read. The platform is reached through a
 * QVXLPlatform adapter and a VxlImage document. The fixture chains platform, adapter, document and
 * model and loads the same two boxed faces into both platform and model, so each test starts from
 * matching state. Signals are captured with QSignalSpy and their arguments read back through
 * QVariant. The last test repeats creation and editing on a platform made by VxlPlatformCreate, to
 * check that a created face is keyed by the id that platform assigns.
 */
#include "editing/model/face_list_model.h"

#include "editing/model/image_model.h"
#include "editing/model/image_state.h"
#include "editing/model/testing/test_platform.h"
#include "editing/model/qvxl_platform.h"
#include "editing/model/vxl_image.h"
#include "facesdk/engine/face_box.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using platform_test::TestPlatform;
using platform_test::faceWithEyes;

namespace {

VXL_POINT point(int x, int y)
{
    return VXL_POINT{x, y};
}

// A platform face: eyes and the box the platform computes from them.
VXL_FACE boxedFace(int id, int eye1X, int eye1Y, int eye2X, int eye2Y)
{
    VXL_FACE face = faceWithEyes(id, eye1X, eye1Y, eye2X, eye2Y);
    faceBoxFromEyes(&face);
    return face;
}

QList<int> ids(const QList<VXL_FACE>& faces)
{
    QList<int> result;
    for (const VXL_FACE& face : faces)
        result.append(face.id);
    return result;
}

struct FaceListFixture : ::testing::Test {
    TestPlatform platform;
    QVXLPlatform adapter;
    VxlImage document;
    SFBFacesModel model;

    FaceListFixture()
    {
        // endFaceEdit and endFaceCreation reach the platform only through this chain of platform,
        // adapter, document and model.
        adapter.setPlatform(&platform);
        document.setPlatform(&adapter);
        model.setImage(&document);
        loadBothFaces();
    }

    // Face 1 at (40, 40, 220, 220); face 2 to the right at (540, 40, 220, 220), in the model as
    // in the platform.
    void loadBothFaces()
    {
        // Resets the platform's own faces too, so a loop case can restore both sides to this
        // start.
        platform.faces = {boxedFace(1, 100, 100, 200, 100), boxedFace(2, 600, 100, 700, 100)};
        model.loadFaces(QList<VXL_FACE>(platform.faces.begin(), platform.faces.end()));
    }

    // Searches allFaces; an id that matches no record gives a default SFBFace.
    SFBFace face(int id) const
    {
        for (const SFBFace& record : model.allFaces()) {
            if (record.id == id)
                return record;
        }
        return SFBFace();
    }
};

using FaceListEdits = FaceListFixture;
using FaceListCreation = FaceListFixture;

}  // namespace

TEST_F(FaceListEdits, AnAcceptedEditIsCommittedAndSentToThePlatform)
{
    QSignalSpy changes(&model, &SFBFacesModel::requestFaceChange);
    QSignalSpy updates(&model, &SFBFacesModel::facesUpdated);
    model.startFaceEdit(1);
    EXPECT_TRUE(face(1).editing);
    // Right eye from (200, 100) to (180, 120): only the working face changes, and one
    // requestFaceChange carries the whole record.
    model.moveEye(1, false, point(180, 120));
    EXPECT_EQ(changes.count(), 1);
    const SFBFace moved = changes[0][0].value<SFBFace>();
    EXPECT_EQ(moved.face.eye2X, 180);
    EXPECT_EQ(moved.face.width, 181) << "box follows the eyes: 2.2 x sqrt(80^2 + 20^2)";
    EXPECT_EQ(moved.committedFace.eye2X, 200) << "not committed while editing";

    // The box stays clear of face 2 and the platform's default answer accepts, so the edit is
    // committed and sent once.
    model.endFaceEdit(1);
    ASSERT_EQ(platform.setFaceCalls.size(), 1u);
    EXPECT_EQ(platform.setFaceCalls[0].eye2X, 180);
    EXPECT_EQ(face(1).committedFace.eye2X, 180);
    EXPECT_FALSE(face(1).editing);
    EXPECT_EQ(changes.count(), 2);
    // No image model is set, so facesUpdated lists every committed face.
    ASSERT_EQ(updates.count(), 1);
    const QList<VXL_FACE> listed = updates[0][0].value<QList<VXL_FACE>>();
    EXPECT_EQ(ids(listed), (QList<int>{1, 2}));
    EXPECT_EQ(listed[0].eye2Y, 120);
}

TEST_F(FaceListEdits, RefusedEditsFallBackToTheCommittedFaceWithTheSameSignals)
{
    // For the first case the eyes are 100 apart and centred at x 550, giving a 220-wide box from x
    // 440 that overlaps face 2 at 540, so it is refused before any platform call. The second case
    // passes the overlap test and fails at the platform.
    struct Case {
        const char* name;
        VXL_POINT left, right;  // new eyes of face 1
        int platformAnswer;
        bool accepted;
        size_t platformCalls;
    } const cases[] = {
        {"moved onto face 2", {500, 100}, {600, 100}, 0, false, 0},
        {"platform refuses", {110, 100}, {210, 100}, -1, false, 1},
        // Face 1's box becomes (320, 40, 220, 220): its right edge 540 touches face 2's left edge.
        {"touching edges do not overlap", {380, 100}, {480, 100}, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores both faces, since an accepted case leaves face 1 moved.
        loadBothFaces();
        platform.setFaceCalls.clear();
        platform.setFaceAnswer = c.platformAnswer;
        QSignalSpy changes(&model, &SFBFacesModel::requestFaceChange);
        QSignalSpy updates(&model, &SFBFacesModel::facesUpdated);
        model.startFaceEdit(1);
        model.moveEye(1, true, c.left);
        model.moveEye(1, false, c.right);
        model.endFaceEdit(1);
        EXPECT_EQ(platform.setFaceCalls.size(), c.platformCalls);
        const SFBFace result = face(1);
        EXPECT_EQ(result.face.eye1X, c.accepted ? c.left.x : 100);
        EXPECT_EQ(result.committedFace.eye1X, c.accepted ? c.left.x : 100);
        // Two moveEye calls plus endFaceEdit give three changes whether or not the edit is kept.
        EXPECT_EQ(changes.count(), 3);
        EXPECT_EQ(updates.count(), 1);
    }
}

TEST_F(FaceListEdits, UnknownIdsChangeNothingAndEmitNothing)
{
    QSignalSpy changes(&model, &SFBFacesModel::requestFaceChange);
    QSignalSpy updates(&model, &SFBFacesModel::facesUpdated);
    // Each call looks the id up first, so an unknown id changes nothing and emits nothing.
    model.startFaceEdit(9);
    model.moveEye(9, true, point(1, 1));
    model.endFaceEdit(9);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(updates.count(), 0);
    EXPECT_TRUE(platform.setFaceCalls.empty());
}

TEST_F(FaceListEdits, WithoutAnAdapterAnEditFallsBack)
{
    VxlImage detached;
    // The moved eyes are 110 apart, so the 242-wide box runs from x 24 to 266 and stays clear of
    // face 2: only the missing adapter refuses the edit.
    model.setImage(&detached);
    model.startFaceEdit(1);
    model.moveEye(1, true, point(90, 100));
    model.endFaceEdit(1);
    EXPECT_EQ(face(1).face.eye1X, 100);
    // With no document at all the edit falls back the same way.
    model.setImage(nullptr);
    model.moveEye(1, true, point(90, 100));
    model.endFaceEdit(1);
    EXPECT_EQ(face(1).face.eye1X, 100);
}

TEST_F(FaceListCreation, TwoEyesMakeAFaceThatThePlatformNumbers)
{
    QSignalSpy creating(&model, &SFBFacesModel::requestFaceCreationChange);
    QSignalSpy added(&model, &SFBFacesModel::requestFaceAdd);
    QSignalSpy deleted(&model, &SFBFacesModel::requestFaceDelete);
    QSignalSpy updates(&model, &SFBFacesModel::facesUpdated);

    // The temporary record is announced through requestFaceAdd before any eye is placed.
    model.startFaceCreation();
    EXPECT_TRUE(model.isCreating());
    EXPECT_EQ(model.creatingFaceId(), -1);
    ASSERT_EQ(creating.count(), 1);
    EXPECT_TRUE(creating[0][0].toBool());
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added[0][0].value<SFBFace>().id, -1);

    // (150, 150) lies inside face 1's box, which spans 40 to 260 on both axes.
    EXPECT_EQ(model.addEye(point(150, 150)), SFBFacesModel::EyeRefused) << "inside face 1";
    EXPECT_EQ(model.addEye(point(0, 0)), SFBFacesModel::LeftEyePlaced);
    EXPECT_EQ(model.addEye(point(1000, 500)), SFBFacesModel::LeftEyePlaced) << "(0, 0) counts as not set";
    EXPECT_EQ(model.addEye(point(1100, 500)), SFBFacesModel::RightEyePlaced);
    // Both eyes are already set, so a third point is refused.
    EXPECT_EQ(model.addEye(point(1200, 500)), SFBFacesModel::EyeRefused);
    const SFBFace temporary = face(-1);
    EXPECT_EQ(temporary.face.width, 220) << "the box follows the second eye";

    // Accepting sends the face to the platform, which numbers it 3; the record is rekeyed, the -1
    // record is deleted and one facesUpdated follows.
    model.endFaceCreation(-1, true);
    EXPECT_FALSE(model.isCreating());
    ASSERT_EQ(platform.setFacesCalls.size(), 1u);
    EXPECT_EQ(platform.faces.back().id, 3) << "numbered by the platform";
    const SFBFace created = face(3);
    EXPECT_EQ(created.id, 3);
    EXPECT_TRUE(created.created);
    EXPECT_FALSE(created.editing);
    EXPECT_EQ(created.committedFace.eye1X, 1000);
    // face() finds no record and falls back to SFBFace(), whose id this check expects to be -1.
    EXPECT_EQ(face(-1).id, -1) << "gone: the default record";
    EXPECT_EQ(model.allFaces().size(), 3);
    EXPECT_EQ(added.count(), 2);
    EXPECT_EQ(added[1][0].value<SFBFace>().id, 3);
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted[0][0].toInt(), -1);
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(ids(updates[0][0].value<QList<VXL_FACE>>()), (QList<int>{1, 2, 3}));
}

TEST_F(FaceListCreation, CancelledAndRefusedCreationsDropTheTemporaryFace)
{
    // A cancelled creation and one the platform refuses end the same way: only the temporary face
    // was announced, and it is deleted.
    struct Case {
        bool accept;
        int platformAnswer;
    } const cases[] = {{false, 0}, {true, -1}};
    for (const Case& c : cases) {
        platform.setFacesAnswer = c.platformAnswer;
        QSignalSpy added(&model, &SFBFacesModel::requestFaceAdd);
        QSignalSpy deleted(&model, &SFBFacesModel::requestFaceDelete);
        QSignalSpy updates(&model, &SFBFacesModel::facesUpdated);
        model.startFaceCreation();
        // The second case runs after the first, so its temporary id is -2; reading creatingFaceId
        // keeps the checks independent of that.
        const int temporaryId = model.creatingFaceId();
        model.addEye(point(1000, 500));
        model.addEye(point(1100, 500));
        model.endFaceCreation(temporaryId, c.accept);
        EXPECT_EQ(added.count(), 1) << "only the temporary face";
        ASSERT_EQ(deleted.count(), 1);
        EXPECT_EQ(deleted[0][0].toInt(), temporaryId);
        EXPECT_EQ(updates.count(), 1);
        EXPECT_EQ(model.allFaces().size(), 2);
    }
}

TEST_F(FaceListCreation, TemporaryIdsCountDownAcrossCancelledCreations)
{
    model.startFaceCreation();
    EXPECT_EQ(model.creatingFaceId(), -1);
    model.endFaceCreation(-1, false);
    model.startFaceCreation();
    EXPECT_EQ(model.creatingFaceId(), -2);
}

TEST_F(FaceListCreation, EndingAnUnknownCreationLeavesItRunningSilently)
{
    model.startFaceCreation();
    QSignalSpy creating(&model, &SFBFacesModel::requestFaceCreationChange);
    QSignalSpy updates(&model, &SFBFacesModel::facesUpdated);
    // -7 matches no record, so the creation with id -1 keeps running and still accepts eyes.
    model.endFaceCreation(-7, true);
    EXPECT_TRUE(model.isCreating());
    EXPECT_EQ(creating.count(), 0);
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(model.addEye(point(0, 0)), SFBFacesModel::LeftEyePlaced);
}

TEST_F(FaceListCreation, AddEyeOutsideACreationIsRefused)
{
    // No creation is running, so the point is refused and no record is added.
    EXPECT_EQ(model.addEye(point(1000, 1000)), SFBFacesModel::EyeRefused);
    EXPECT_EQ(model.allFaces().size(), 2);
}

TEST_F(FaceListEdits, RemovingAFaceAlwaysAnnouncesIt)
{
    QSignalSpy deleted(&model, &SFBFacesModel::requestFaceDelete);
    // Face 2 exists and 42 does not; both removals are announced.
    model.removeFace(2);
    model.removeFace(42);
    ASSERT_EQ(deleted.count(), 2);
    EXPECT_EQ(deleted[1][0].toInt(), 42);
    EXPECT_EQ(model.allFaces().size(), 1);
    EXPECT_TRUE(platform.setFacesCalls.empty()) << "the platform is not told";
}

TEST_F(FaceListEdits, FacesInCropFollowTheImageModelsCrop)
{
    ImageModel geometry;
    // Crop fractions scale to the 1000 by 500 size given here, so 0.65 puts the crop edge at x
    // 650.
    geometry.setSize({100, 50}, {1000, 500});
    model.setImageModel(&geometry);
    struct Case {
        const char* name;
        CropSettings crop;
        QList<int> expected;
    };
    CropSettings none;
    none.cropRect = QRectF();
    CropSettings leftHalf;
    leftHalf.cropRect = QRectF(0, 0, 0.5, 1);
    CropSettings rightEdge;
    rightEdge.cropRect = QRectF(0.65, 0, 0.35, 1);  // from x = 650: only face 2's right eye (700)
    CropSettings mirrored = leftHalf;               // the mirrored left half shows the right half
    mirrored.flipH = true;
    // The left half runs to x 500: face 1's eyes at 100 and 200 fall inside, while face 2's at 600
    // and 700 fall outside. Mirrored, face 2's eyes land at 400 and 300 and face 1's at 900 and
    // 800.
    const Case cases[] = {
        {"no valid crop: every face", none, {1, 2}},
        {"left half", leftHalf, {1}},
        {"one eye inside is enough", rightEdge, {2}},
        {"mirrored picture", mirrored, {2}},
    };
    for (const Case& c : cases) {
        // Only the image model changes between cases; the face model reads the crop on each call.
        geometry.applyCropSettings(c.crop);
        EXPECT_EQ(ids(model.committedFacesInCrop()), c.expected) << c.name;
    }
}

TEST_F(FaceListEdits, CommittedFacesCarryOnlyTheFramingFields)
{
    // Fields outside the framing set get values, so their zeroing can be seen.
    VXL_FACE rich = boxedFace(5, 100, 100, 200, 100);
    rich.score = 77;
    rich.lowerX = 123;
    rich.pointCount = 62;
    // Replaces the fixture's two faces, leaving only face 5.
    model.loadFaces({rich});
    const QList<VXL_FACE> faces = model.committedFacesInCrop();
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0].id, 5);
    EXPECT_EQ(faces[0].width, rich.width);
    EXPECT_EQ(faces[0].eye2X, 200);
    EXPECT_EQ(faces[0].score, 0);
    EXPECT_EQ(faces[0].lowerX, 0);
    EXPECT_EQ(faces[0].pointCount, 0);
}

// The platform numbers the faces it is given: the model must key a face it creates by that number,
// or every later edit of the face goes to a face the platform does not have.
TEST(FaceListOnThePlatform, ACreatedFaceIsKeyedAndEditedByThePlatformsId)
{
    // A uniform picture gives the platform no face to detect, so every face it lists later comes
    // from the model.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plain.png"));
    ASSERT_TRUE(platform_test::filledPicture(320, 240, QImage::Format_RGB888, QColor(90, 120, 150)).save(path));
    // The deleter calls Release, so the platform is released on every exit, including a failed
    // ASSERT.
    const std::unique_ptr<IVXLPlatform, void (*)(IVXLPlatform*)> platform(
        VxlPlatformCreate("Face List Test", EDITING_MODULES_DIR, "", "", 0, 0, 0),
        [](IVXLPlatform* p) { p->Release(); });
    ASSERT_NE(platform, nullptr);
    ASSERT_EQ(platform->OpenImageFile(path.toUtf8().constData(), nullptr, 1200, nullptr, nullptr, nullptr, nullptr), 0);
    // GetFaces fills a pointer and a count; a negative count is clamped to zero so the vector
    // stays empty.
    const auto platformFaces = [&platform] {
        VXL_FACE* list = nullptr;
        int count = -1;
        EXPECT_EQ(platform->GetFaces(&list, &count), 0);
        return std::vector<VXL_FACE>(list, list + std::max(count, 0));
    };
    ASSERT_TRUE(platformFaces().empty()) << "a plain picture has no face to detect";

    QVXLPlatform adapter;
    adapter.setPlatform(platform.get());
    VxlImage document;
    document.setPlatform(&adapter);
    SFBFacesModel model;
    model.setImage(&document);

    model.startFaceCreation();
    ASSERT_EQ(model.addEye(point(100, 100)), SFBFacesModel::LeftEyePlaced);
    ASSERT_EQ(model.addEye(point(160, 100)), SFBFacesModel::RightEyePlaced);
    // The platform assigns the id, and both the record and its face must carry it.
    model.endFaceCreation(model.creatingFaceId(), true);
    std::vector<VXL_FACE> listed = platformFaces();
    ASSERT_EQ(listed.size(), 1u);
    const int id = listed[0].id;
    ASSERT_EQ(model.allFaces().size(), 1);
    EXPECT_EQ(model.allFaces()[0].id, id);
    EXPECT_EQ(model.allFaces()[0].face.id, id);

    // Dragging an eye of the new face moves the platform's face.
    model.startFaceEdit(id);
    model.moveEye(id, false, point(170, 104));
    model.endFaceEdit(id);
    listed = platformFaces();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].eye2X, 170);
    EXPECT_EQ(listed[0].eye2Y, 104);
    EXPECT_EQ(model.allFaces()[0].committedFace.eye2X, 170);

    // A face the platform does not have cannot be edited: the edit falls back.
    VXL_FACE stranger = boxedFace(id + 7, 250, 150, 290, 150); // clear of the first face
    // The model now holds a face the platform lacks; the test expects setFace to refuse it, so the
    // committed eyes are restored and the platform's only face keeps its left eye at 100.
    model.loadFaces({listed[0], stranger});
    model.startFaceEdit(stranger.id);
    model.moveEye(stranger.id, true, point(252, 151));
    model.endFaceEdit(stranger.id);
    SFBFace kept;
    for (const SFBFace& record : model.allFaces())
        if (record.id == stranger.id)
            kept = record;
    EXPECT_EQ(kept.face.eye1X, 250);
    EXPECT_EQ(kept.committedFace.eye1X, 250);
    ASSERT_EQ(platformFaces().size(), 1u);
    EXPECT_EQ(platformFaces()[0].eye1X, 100);
}
