// Opening images through slot 0: decoding, the analysis on its worker or inline, the facts.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "sys/dynlib/dynlib.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/output_settings.h"
#include "vizoruv/io/raw_params.h"
#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/testing/raw_test_files.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/testing/platform_fixture.h"

namespace {

using platform_test::PlatformFixture;

struct OpenImage : PlatformFixture {};

// Three containers, each 160 by 120 and opened on the main thread. The analysis runs on the
// analysis worker, a new thread each time, and the fingerprint's first 16 characters are the same
// for all three containers.
TEST_F(OpenImage, PicturesOpenOnTheMainThreadAndAreAnalysedOnWorkerA) {
    struct Case {
        const char* name;
        wic::Container container;
    } const cases[] = {
        {"a.jpg", wic::Container::Jpeg},
        {"b.png", wic::Container::Png},
        {"c.tif", wic::Container::Tiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = platform->worker(kAnalysisWorker).lastThreadId();
        ASSERT_EQ(open(picture(c.name, c.container, 160, 120)), 0);
        EXPECT_NE(platform->worker(kAnalysisWorker).lastThreadId(), before);  // a new thread per run
        std::string fingerprint;
        ASSERT_EQ(platform->GetFingerprint(&fingerprint), 0);  // waits for the analysis
        EXPECT_EQ(fingerprint.size(), 32u);
        EXPECT_EQ(fingerprint.substr(0, 16), "000000a000000078");
        ASSERT_NE(platform->session(), nullptr);
        EXPECT_NE(platform->session()->profile, nullptr);

        int width = 0, height = 0, iso = 0;
        bool raw = true;
        ASSERT_EQ(platform->GetImageInfo(&raw, nullptr, nullptr, &width, &height, &iso, nullptr, nullptr, nullptr,
                                         nullptr),
                  0);
        EXPECT_FALSE(raw);
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 120);
        // A picture without an ISO fact reports -1.
        EXPECT_EQ(iso, -1);

        ImageView full, preview;
        platform->GetImage(&full, false, true);
        platform->GetImage(&preview, true, false);
        EXPECT_EQ(full.width, 160);
        EXPECT_EQ(preview.height, 120);
        EXPECT_NE(preview.data[0], nullptr);
        EXPECT_EQ(preview.bytesPerPixel, 4);
        // Room for what GetHistogram fills; it answers 0 while an image is open.
        uint8_t histogram[1024];
        EXPECT_EQ(platform->GetHistogram(histogram, nullptr, true, 1), 0);
    }
}

// Here the open runs on a thread of its own, so startAnalysis runs the analysis inline. The
// session exists the moment open returns, and the worker's last thread id stays 0.
TEST_F(OpenImage, OffTheMainThreadTheAnalysisRunsBeforeTheCallReturns) {
    const std::string path = picture("inline.jpg", wic::Container::Jpeg);
    int answer = -1;
    bool analysed = false;
    std::thread([&] {
        answer = open(path);
        analysed = platform->session() != nullptr;  // no waiting: the session is already there
    }).join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(analysed);
    EXPECT_EQ(platform->worker(kAnalysisWorker).lastThreadId(), 0u);  // the analysis worker never ran
}

// A probe that answers false means the main thread can't be identified, so startAnalysis uses the
// worker even from a side thread. The probe is reset right after the join, before any check that
// could end the test.
TEST_F(OpenImage, WhenTheMainThreadCannotBeFoundTheAnalysisStartsOnWorkerA) {
    setMainThreadProbe([](bool*) { return false; });
    const std::string path = picture("unknown.jpg", wic::Container::Jpeg);
    int answer = -1;
    std::thread([&] { answer = open(path); }).join();
    setMainThreadProbe(nullptr);
    EXPECT_EQ(answer, 0);
    EXPECT_NE(platform->worker(kAnalysisWorker).lastThreadId(), 0u);
}

// EXIF tags 271 and 272 (make and model) come back joined by a space. A file without a lens fact
// clears the lens string passed in. Orientation 6 swaps the reported size: the 160 by 120 picture
// reads as 120 by 160, and so does the full image.
TEST_F(OpenImage, TheFactsFollowTheFileAndItsOrientation) {
    const std::string path = picture("turned.jpg", wic::Container::Jpeg, 160, 120, [](ImageMetadata& m) {
        m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Solvane"));
        m.set("/app1/ifd/{ushort=272}", MetaValue::ofString("One"));
        m.set("System.Photo.Orientation", MetaValue::ofUInt16(6));
    });
    ASSERT_EQ(open(path), 0);
    int width = 0, height = 0;
    std::string camera, lens = "unchanged";
    ASSERT_EQ(platform->GetImageInfo(nullptr, &camera, &lens, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                     nullptr),
              0);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 160);
    EXPECT_EQ(camera, "Solvane One");
    EXPECT_EQ(lens, "");
    ImageView full;
    platform->GetImage(&full, true, true);
    EXPECT_EQ(full.width, 120);
}

// Three failures in turn: text under a JPEG name, a PNG cut to half its bytes, and a file that
// doesn't exist. Each answers -1 and leaves no image, so the size and fingerprint queries answer
// -1 too. A null path then fails because no RAW engine is open, and a good file still opens
// afterwards.
TEST_F(OpenImage, BadOrMissingFilesAnswerMinusOneAndTheNextOpenWorks) {
    const std::string junk = scratch.file("junk.jpg");
    std::ofstream(junk) << "no picture in here";
    const std::string truncated = scratch.file("cut.png");
    {
        // The whole PNG is written first and then cut to its first half, so the file starts like a
        // real PNG but ends early.
        std::vector<uint8_t> bytes = io_test::fileBytes(picture("whole.png", wic::Container::Png));
        bytes.resize(bytes.size() / 2);
        wic::writeFileBytes(truncated, bytes, nullptr);
    }
    const std::vector<uint8_t> junkBefore = io_test::fileBytes(junk);
    for (const std::string& path : {junk, truncated, scratch.file("missing.jpg")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open(path), -1);
        int width = 0, height = 0;
        EXPECT_EQ(platform->GetImageInfo(nullptr, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr,
                                         nullptr, nullptr),
                  -1);
        std::string fingerprint;
        EXPECT_EQ(platform->GetFingerprint(&fingerprint), -1);
    }
    EXPECT_EQ(io_test::fileBytes(junk), junkBefore);  // the file is only read
    EXPECT_EQ(platform->OpenImageFile(nullptr, nullptr, 1200, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(open(picture("good.jpg", wic::Container::Jpeg)), 0);
}

// A 600 by 400 picture with preview size 300: the preview's longer side becomes 300 and its height
// follows the aspect, 400 × 300 / 600 = 200. The full image keeps its 600.
TEST_F(OpenImage, PreviewsFitThePreviewSize) {
    const std::string path = picture("wide.png", wic::Container::Png, 600, 400);
    ASSERT_EQ(platform->OpenImageFile(path.c_str(), nullptr, 300, nullptr, nullptr, nullptr, nullptr), 0);
    ImageView preview, full;
    platform->GetImage(&preview, false, false);
    platform->GetImage(&full, false, true);
    EXPECT_EQ(preview.width, 300);
    EXPECT_EQ(preview.height, 200);
    EXPECT_EQ(full.width, 600);
    EXPECT_EQ(platform->previewSize(), 300);
}

}  // namespace

// ---- RAW files, developed through the caller's LibRaw module ----

namespace {

using platform_test::PlatformFixture;
using platform_test::Stack;

void* librawModule() {
    // Loaded once and never unloaded: LibRaw's worker threads outlive its calls.
    static void* const module = sysDynlibOpen(PLATFORM_LIBRAW_MODULE);
    return module;
}

// Writes a 96 by 64 DNG with a bitmap thumbnail into the scratch folder and gives its path.
struct RawFiles : PlatformFixture {
    std::string dng(const char* name) {
        rawtest::DngOptions options;
        options.width = 96;
        options.height = 64;
        options.thumbnail = rawtest::Thumbnail::Bitmap;
        const std::string path = scratch.file(name);
        rawtest::writeFile(path, rawtest::makeDng(options));
        return path;
    }
};

// The DNG writer's camera and ISO 400 come back as facts. Developing again with a finishing
// exposure of 80 must keep the preview's width and make it brighter than the plain development
// measured just before.
TEST_F(RawFiles, OpenDevelopAgainAndReportTheCamera) {
    ASSERT_NE(librawModule(), nullptr);
    const std::string path = dng("shot.dng");
    ASSERT_EQ(platform->OpenImageFile(path.c_str(), nullptr, 1200, nullptr, librawModule(), nullptr, nullptr), 0);
    bool raw = false;
    std::string camera, lens;
    int width = 0, height = 0, iso = 0;
    ASSERT_EQ(platform->GetImageInfo(&raw, &camera, &lens, &width, &height, &iso, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(raw);
    EXPECT_EQ(camera, "Keltrix RX-1");
    EXPECT_EQ(iso, 400);
    EXPECT_GT(width, 0);
    std::string fingerprint;
    EXPECT_EQ(platform->GetFingerprint(&fingerprint), 0);

    // A null path develops the open RAW file again, here with a correction block in the RAW record.
    const uint64_t plain = previewBrightness(true);
    // Default RAW parameters, with the finishing exposure switched on in the correction block.
    VXLRAWParams params;
    fillDefaultRawParams(&params);
    params.params.version = 6;
    params.params.bGroupFinishing = true;
    params.params.bFinishExposure = true;
    params.params.iFinishExposure = 80;
    EXPECT_EQ(platform->OpenImageFile(nullptr, nullptr, 1200, nullptr, librawModule(), &params, nullptr), 0);
    ImageView preview;
    platform->GetImage(&preview, true, false);
    EXPECT_EQ(preview.width, width);
    ASSERT_NE(preview.data[0], nullptr);
    EXPECT_GT(previewBrightness(true), plain);

    // A RAW thumbnail keeps the caller's decoded flag.
    ImageView thumbnail{};
    // Any value set beforehand would do; 7 shows that the call leaves the flag untouched.
    int decoded = 7;
    ASSERT_EQ(platform->GetThumbnail(path.c_str(), 1000, &thumbnail, &decoded, librawModule()), 0);
    EXPECT_EQ(decoded, 7);
    EXPECT_GT(thumbnail.width, 0);
    platform->FreeThumbnail(&thumbnail);

    // Without the module the file goes to the picture decoder (a DNG reads as its TIFF thumbnail);
    // no RAW engine is then open, so there is nothing to develop again.
    EXPECT_EQ(open(path), 0);
    ASSERT_EQ(platform->GetImageInfo(&raw, &camera, &lens, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                     nullptr),
              0);
    EXPECT_FALSE(raw);
    EXPECT_EQ(platform->OpenImageFile(nullptr, nullptr, 1200, nullptr, nullptr, nullptr, nullptr), -1);
}

// A RAW file counts as RAW whether or not it names its lens, and whichever facts the caller asks for.
TEST_F(RawFiles, ARawFileIsRawWithoutLensData) {
    ASSERT_NE(librawModule(), nullptr);
    // One lens name and an empty one, the second standing for a file that names no lens.
    for (const char* lensModel : {"Keltrix 50mm F1.8", ""}) {
        SCOPED_TRACE(lensModel);
        rawtest::DngOptions options;
        options.lens = lensModel;
        const std::string path = scratch.file("lens.dng");
        rawtest::writeFile(path, rawtest::makeDng(options));
        ASSERT_EQ(platform->OpenImageFile(path.c_str(), nullptr, 1200, nullptr, librawModule(), nullptr, nullptr), 0);
        bool raw = false;
        std::string camera, lens;
        int width = 0, height = 0;
        ASSERT_EQ(platform->GetImageInfo(&raw, &camera, &lens, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                         nullptr),
                  0);
        EXPECT_TRUE(raw);
        EXPECT_EQ(camera, "Keltrix RX-1");
        // Reset so that the second call, which asks for no camera or lens, must set the flag
        // itself.
        raw = false;
        ASSERT_EQ(platform->GetImageInfo(&raw, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                         nullptr),
                  0);
        EXPECT_TRUE(raw);
    }
}

// A RAW file cut short (its mosaic's directory lost, or half its mosaic) is refused by both slots:
// the picture reader would show its thumbnail as the picture. A JPEG under a RAW name, whose EXIF
// names a camera, still opens as the picture it is.
TEST_F(RawFiles, ARawFileCutShortIsRefusedNotShownAsItsThumbnail) {
    ASSERT_NE(librawModule(), nullptr);
    // Two ways to cut the file: before the mosaic's directory, and inside the mosaic itself. Each
    // file keeps a bitmap thumbnail that the picture reader could show.
    for (const auto cut : {rawtest::DngOptions::Cut::BeforeMosaicDirectory, rawtest::DngOptions::Cut::InsideMosaic}) {
        SCOPED_TRACE(int(cut));
        rawtest::DngOptions options;
        options.width = 96;
        options.height = 64;
        options.thumbnail = rawtest::Thumbnail::Bitmap;
        options.cut = cut;
        const std::string path = scratch.file("cut.cr2"), out = scratch.file("cut.jpg");
        rawtest::writeFile(path, rawtest::makeDng(options));
        EXPECT_EQ(platform->OpenImageFile(path.c_str(), nullptr, 1200, nullptr, librawModule(), nullptr, nullptr), -1);
        Stack plain;
        OutputSettings settings{};
        EXPECT_EQ(platform->ProcessFile(path.c_str(), out.c_str(), &plain.stack, nullptr, &settings, nullptr, 1, "Test",
                                        nullptr, nullptr, nullptr, nullptr, nullptr, librawModule(), nullptr, nullptr,
                                        nullptr),
                  -1);
        // A refused ProcessFile must leave no output file behind.
        EXPECT_FALSE(std::ifstream(out).good());
    }
    const std::string jpeg = scratch.file("camera.nef");
    io_test::writePicture(jpeg, wic::Container::Jpeg, io_test::smooth(40, 30),
                          [](ImageMetadata& m) { m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Keltrix")); });
    EXPECT_EQ(platform->OpenImageFile(jpeg.c_str(), nullptr, 1200, nullptr, librawModule(), nullptr, nullptr), 0);
}

// A pipe (here one nobody writes to, which an open would wait on for ever) and a device are refused
// by both slots before they are opened, whatever their names.
TEST_F(RawFiles, PipesAndDevicesAreRefusedUnread) {
    // Both inputs carry picture names: a FIFO named .cr2 and a link to /dev/zero named .jpg;
    // /dev/zero itself is tried too. OpenImageFile rejects them in notAPictureFile before
    // openRawFile reads anything.
    const std::string pipe = scratch.file("pipe.cr2"), endless = scratch.file("endless.jpg");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", endless.c_str()), 0);
    for (const std::string& input : {pipe, endless, std::string("/dev/zero")}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(platform->OpenImageFile(input.c_str(), nullptr, 1200, nullptr, librawModule(), nullptr, nullptr), -1);
        Stack plain;
        OutputSettings settings{};
        const std::string out = scratch.file("out.jpg");
        EXPECT_EQ(platform->ProcessFile(input.c_str(), out.c_str(), &plain.stack, nullptr, &settings, nullptr, 1, "Test",
                                        nullptr, nullptr, nullptr, nullptr, nullptr, librawModule(), nullptr, nullptr,
                                        nullptr),
                  -1);
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

// ProcessFile develops the DNG through the LibRaw module with a plain stack and writes a JPEG at
// quality 0.9. Decoding the output with a default request shows that a real picture was written.
TEST_F(RawFiles, ProcessFileDevelopsAndEncodes) {
    const std::string path = dng("process.dng");
    Stack plain;
    OutputSettings settings{};
    settings.quality = 0.9f;
    const std::string out = scratch.file("developed.jpg");
    ASSERT_EQ(platform->ProcessFile(path.c_str(), out.c_str(), &plain.stack, nullptr, &settings, nullptr, 1, "Test",
                                    nullptr, nullptr, nullptr, nullptr, nullptr, librawModule(), nullptr, nullptr,
                                    nullptr),
              0);
    DecodedImage result;
    ASSERT_EQ(decodeImageFile(out, DecodeRequest(), &result, nullptr), 0);
    EXPECT_GT(result.fullSize.width, 0);
}

}  // namespace
