// VXLRawEngine against the installed LibRaw, on DNG files written by the test (raw_test_files.h).
#include "vizoruv/io/raw_engine.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "sys/dynlib/dynlib.h"
#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/testing/raw_test_files.h"

namespace {

// The LibRaw module as a caller hands it over, with a look-up table that counts the entry points
// asked for and can hide some of them.
std::map<std::string, int> g_lookups;
std::set<std::string> g_hidden;
std::string g_log;

// Counts every look-up by name, hidden ones included, then answers null for a hidden name and
// forwards the rest to the default method. The engine looks an entry point up each time it needs
// it, so a count tells how often a step was reached: libraw_unpack is looked up only while the
// file is not yet unpacked, and libraw_dcraw_process once per full development.
void* countingSymbol(void* library, const char* name)
{
    ++g_lookups[name];
    if (g_hidden.count(name))
        return nullptr;
    return sysDynlibDefaultMethods()->symbol(library, name);
}

// Each test runs with its own look-up counts, hidden names and log, all reset in SetUp after the
// counting table is installed.
class RawEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded once and never unloaded: LibRaw's OpenMP worker threads outlive its calls, and
        // unloading the library under them crashes the process.
        static void* const loaded = sysDynlibOpen(IO_LIBRAW_MODULE);
        // The static is set on the first SetUp only; every later test gets the same handle.
        module = loaded;
        ASSERT_NE(module, nullptr);
        // A copy of the default methods with only the symbol look-up swapped; the table is a
        // fixture member, so it lives while installed, and TearDown hands null over before the
        // fixture goes.
        methods = *sysDynlibDefaultMethods();
        methods.symbol = countingSymbol;
        sysDynlibSetMethods(&methods);
        g_lookups.clear();
        g_hidden.clear();
        g_log.clear();
        // A lambda without captures converts to the plain function pointer RawEngineLogSink needs;
        // it appends each line, so g_log holds the whole log text in order.
        setRawEngineLogSink([](const char* text) { g_log += text; });
    }
    void TearDown() override
    {
        // Null puts the engine's default sink, standard error, back for code outside these tests.
        setRawEngineLogSink(nullptr);
        sysDynlibSetMethods(nullptr);
    }

    // Writes a freshly made DNG into the scratch folder; tests that keep two files at once pass
    // different names so the second does not overwrite the first.
    std::string dng(const rawtest::DngOptions& options, const std::string& name = "shot.dng")
    {
        const std::string path = scratch.file(name);
        rawtest::writeFile(path, rawtest::makeDng(options));
        return path;
    }

    // Mean of one channel over the view, on the 8-bit scale.
    static double channelMean(const ImageView& view, int channel, int x0 = 0, int x1 = -1)
    {
        // A negative x1 means up to the full width.
        if (x1 < 0)
            x1 = view.width;
        double sum = 0;
        for (int y = 0; y < view.height; ++y) {
            for (int x = x0; x < x1; ++x) {
                // data[channel] points at the channel's first sample, so a pixel's sample sits at
                // y x rowBytes + x x bytesPerPixel from it.
                const uint8_t* sample = view.data[channel] + y * view.rowBytes + x * view.bytesPerPixel;
                // A 16-bit sample is little-endian, low byte first; dividing by 257 maps 65535 to
                // 255, so 0x8080 (32896) counts as 128.
                sum += view.format == kImageFormat16 ? (sample[0] | sample[1] << 8) / 257.0 : sample[0];
            }
        }
        // Divides by the samples summed: for x0 0, x1 8 and height 48, 384 samples.
        return sum / (view.height * (x1 - x0));
    }

    io_test::ScratchFolder scratch;
    void* module = nullptr;
    SysDynlibMethods methods{};
};

TEST_F(RawEngineTest, OpensAFileAndReportsTheCameraFactsLibRawRead)
{
    const std::string path = dng({});
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(path.c_str()));
    // The log is compared whole: the path line between the heading and the open result, each
    // ending in a newline.
    EXPECT_EQ(g_log, "VXLRawEngine::initWithFile:\n" + path + "\nlibraw_open_file OK\n");

    std::string camera, lens;
    ASSERT_TRUE(engine.cameraName(&camera));
    EXPECT_EQ(camera, "Keltrix RX-1");
    ASSERT_TRUE(engine.cameraAndLens(&camera, &lens));
    EXPECT_EQ(camera, "Keltrix RX-1");
    EXPECT_EQ(lens, "Keltrix 50mm F1.8");
    // Both outputs may be null; the answer still says a file is open.
    EXPECT_TRUE(engine.cameraAndLens(nullptr, nullptr));
    EXPECT_EQ(engine.iso(), 400);
    EXPECT_FLOAT_EQ(engine.aperture(), 2.8f);
    EXPECT_FLOAT_EQ(engine.shutterSeconds(), 1.0f / 125);
    EXPECT_FLOAT_EQ(engine.focalLength(), 50.0f);
    EXPECT_EQ(engine.width(), 64);
    EXPECT_EQ(engine.height(), 48);
    EXPECT_FALSE(engine.extraCameraData(&camera));
}

TEST_F(RawEngineTest, MissingFactGettersLeaveTheTextsEmpty)
{
    // With the lens getter hidden, initWithFile makes no facts (it needs all three getters), yet
    // the file still opens.
    g_hidden = {"libraw_get_lensinfo"};
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(dng({}).c_str()));
    std::string camera = "old", lens = "old";
    EXPECT_FALSE(engine.cameraName(&camera));
    // cameraAndLens answers true for the open file and overwrites both texts with empty ones;
    // cameraName and iso report no facts.
    EXPECT_TRUE(engine.cameraAndLens(&camera, &lens));
    EXPECT_EQ(camera, "");
    EXPECT_EQ(lens, "");
    EXPECT_EQ(engine.iso(), -1);
}

TEST_F(RawEngineTest, DefaultDevelopmentIsAnUprightEightBitImage)
{
    struct Case {
        int orientation;
        int width, height;
    };
    // Orientations 6 and 8 swap the sides to 48 x 64 because LibRaw hands the developed image out
    // upright, while storedOrientation still reports the file's own orientation through the flip
    // table.
    for (const Case& c : {Case{1, 64, 48}, Case{3, 64, 48}, Case{6, 48, 64}, Case{8, 48, 64}}) {
        SCOPED_TRACE(c.orientation);
        rawtest::DngOptions options;
        options.orientation = c.orientation;
        VXLRawEngine engine(kRawEngineLibRaw, module);
        ASSERT_TRUE(engine.initWithFile(dng(options).c_str()));
        EXPECT_EQ(engine.storedOrientation(), c.orientation);

        ImageView view{};
        VXLRAWParams defaults;
        fillDefaultRawParams(&defaults);
        ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, &defaults, nullptr));
        EXPECT_EQ(view.format, kImageFormat8);
        EXPECT_EQ(view.width, c.width);
        EXPECT_EQ(view.height, c.height);
        EXPECT_EQ(view.bytesPerPixel, 3);
        EXPECT_EQ(view.rowBytes, c.width * 3);
        EXPECT_EQ(view.data[1], view.data[0] + 1);
        EXPECT_EQ(view.data[2], view.data[0] + 2);
        // After a development the engine's size comes from the developed image, not from LibRaw's
        // stored size.
        EXPECT_EQ(engine.width(), c.width);
        EXPECT_EQ(engine.height(), c.height);
        // A neutral file stays neutral.
        EXPECT_NEAR(channelMean(view, 0), channelMean(view, 1), 3.0);
        EXPECT_NEAR(channelMean(view, 2), channelMean(view, 1), 3.0);
        // The first and last 8 columns of the green channel are compared, with a margin of 50 on
        // the 8-bit scale.
        if (c.orientation == 1) { // the ramp rises to the right
            EXPECT_LT(channelMean(view, 1, 0, 8) + 50, channelMean(view, 1, 56, 64));
        } else if (c.orientation == 3) { // turned half round: it rises to the left
            EXPECT_GT(channelMean(view, 1, 0, 8), channelMean(view, 1, 56, 64) + 50);
        }
        releaseRawView(&view);
    }
}

TEST_F(RawEngineTest, OutputDepthOneGivesSixteenBitSamplesAlsoWithoutTheSettingsInUse)
{
    const std::string path = dng({});
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(path.c_str()));
    ImageView eight{};
    // A null record develops with the engine defaults: 8-bit samples.
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &eight, nullptr, nullptr));

    VXLRAWParams params;
    // With the settings not in use, develop takes only outputDepth from the record, so the
    // exposure shift of 4 is dropped.
    defaultRawParams(&params);  // the editing model's: settings not in use, flags on
    params.exposureShift = 4;
    params.outputDepth = kRawDepth16;
    ImageView sixteen{};
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &sixteen, &params, nullptr));
    EXPECT_EQ(sixteen.format, kImageFormat16);
    EXPECT_EQ(sixteen.bytesPerPixel, 6);
    // 64 pixels x 6 bytes: 384 bytes per row, with G and B 2 and 4 bytes after R.
    EXPECT_EQ(sixteen.rowBytes, 64 * 6);
    EXPECT_EQ(sixteen.data[1], sixteen.data[0] + 2);
    EXPECT_EQ(sixteen.data[2], sixteen.data[0] + 4);

    VXLRAWParams expected;
    fillDefaultRawParams(&expected);
    expected.outputDepth = kRawDepth16;
    // The remembered settings are the engine defaults with only the depth changed.
    EXPECT_EQ(std::memcmp(&engine.lastSettings(), &expected, sizeof expected), 0);
    // Same picture, finer samples: the unused exposure shift of the record changed nothing.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channelMean(sixteen, c), channelMean(eight, c), 1.0);
    releaseRawView(&eight);
    releaseRawView(&sixteen);
}

TEST_F(RawEngineTest, ExposureShiftBrightensAndAnOutOfRangeShiftIsSwitchedOff)
{
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(dng({}).c_str()));
    ImageView view{};
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, nullptr, nullptr));
    const double plain = channelMean(view, 1);

    VXLRAWParams params;
    fillDefaultRawParams(&params);
    params.exposureCorrectionOn = 1;
    // A shift of 2 lies within LibRaw's accepted 0.25 to 8, so the correction runs and brightens
    // green by more than 10.
    params.exposureShift = 2;
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, &params, nullptr));
    EXPECT_GT(channelMean(view, 1), plain + 10);
    EXPECT_EQ(engine.lastSettings().exposureCorrectionOn, 1);

    // 10 is beyond 8: develop switches the correction off in its merged copy; that differs from
    // the last development, so it processes again with no correction and matches the plain image.
    params.exposureShift = 10;
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, &params, nullptr));
    EXPECT_EQ(engine.lastSettings().exposureCorrectionOn, 0);
    EXPECT_EQ(params.exposureCorrectionOn, 1);  // the caller's record is not written
    EXPECT_NEAR(channelMean(view, 1), plain, 0.01);
    releaseRawView(&view);
}

TEST_F(RawEngineTest, RepeatedDevelopmentWithTheSameSettingsProcessesOnce)
{
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(dng({}).c_str()));
    // colourTemperature and value28 are not among the settings compared for reuse (correction
    // flag, shift, curve, depth), so this record asks for the same development as the defaults.
    VXLRAWParams params;
    fillDefaultRawParams(&params);
    params.colourTemperature = 3000;  // not read by the development
    params.value28On = 0;
    params.value28 = 5;               // reset to its default: flag clear

    ImageView first{}, second{};
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &first, nullptr, nullptr));
    // Reduced mode develops like full mode and, with unchanged relevant settings, copies the kept
    // image instead of processing again.
    ASSERT_TRUE(engine.develop(kRawDevelopReduced, 0, &second, &params, nullptr));
    EXPECT_EQ(g_lookups["libraw_dcraw_process"], 1);
    EXPECT_EQ(g_lookups["libraw_unpack"], 1);
    // value28 comes back at its default, not the 5 of the record, because its flag is clear.
    EXPECT_EQ(engine.lastSettings().value28, 0.0f);
    ASSERT_EQ(first.rowBytes * first.height, second.rowBytes * second.height);
    EXPECT_EQ(std::memcmp(first.data[0], second.data[0], first.rowBytes * first.height), 0);

    // A different curve makes the settings differ, so LibRaw processes again; unpacked_ is already
    // set, so libraw_unpack is not even looked up a second time.
    params.outputCurve = 0;  // a relevant change develops again, from the same unpacked data
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &second, &params, nullptr));
    EXPECT_EQ(g_lookups["libraw_dcraw_process"], 2);
    EXPECT_EQ(g_lookups["libraw_unpack"], 1);
    EXPECT_NE(std::memcmp(first.data[0], second.data[0], first.rowBytes * first.height), 0);
    releaseRawView(&first);
    releaseRawView(&second);
}

TEST_F(RawEngineTest, TheFilesAsShotWhiteBalanceSetsTheColours)
{
    rawtest::DngOptions warm;
    // The development uses the camera's white balance, so red recorded at half strength is scaled
    // back up and the image comes out warm.
    warm.asShotNeutral[0] = 0.5f;  // red recorded at half strength: doubled back
    VXLRawEngine neutralEngine(kRawEngineLibRaw, module), warmEngine(kRawEngineLibRaw, module);
    ASSERT_TRUE(neutralEngine.initWithFile(dng({}, "neutral.dng").c_str()));
    ASSERT_TRUE(warmEngine.initWithFile(dng(warm, "warm.dng").c_str()));
    ImageView neutral{}, warmView{};
    ASSERT_TRUE(neutralEngine.develop(kRawDevelopFull, 0, &neutral, nullptr, nullptr));
    ASSERT_TRUE(warmEngine.develop(kRawDevelopFull, 0, &warmView, nullptr, nullptr));
    EXPECT_GT(channelMean(warmView, 0) - channelMean(warmView, 2), 30);
    EXPECT_LT(std::abs(channelMean(neutral, 0) - channelMean(neutral, 2)), 3);
    releaseRawView(&neutral);
    releaseRawView(&warmView);
}

TEST_F(RawEngineTest, TheRecordsCorrectionsRunOverEveryDevelopedImage)
{
    struct Seen {
        int calls = 0;
        ImageView* image = nullptr;
        int32_t version = -1;
    } seen;
    // The pass gets the output view itself and the record's embedded block; it zeroes the first
    // byte to show that what it writes stays in the caller's view.
    RawCorrectionPass pass{[](void* platform, ImageView* image, const VXLParams& block) {
                               auto* s = static_cast<Seen*>(platform);
                               ++s->calls;
                               s->image = image;
                               s->version = block.version;
                               image->data[0][0] = 0;  // the pass works in place on the output
                           },
                           &seen};
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(dng({}).c_str()));
    VXLRAWParams params;
    fillDefaultRawParams(&params);
    params.params.version = 6;
    ImageView view{};
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, &params, &pass));
    // The second call reuses the kept image, copies it over the view again and runs the pass
    // again, so the calls count 2 and the byte is zero once more.
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, &params, &pass));  // reused, corrected again
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.image, &view);
    EXPECT_EQ(seen.version, 6);
    EXPECT_EQ(view.data[0][0], 0);
    releaseRawView(&view);
}

TEST_F(RawEngineTest, TheViewsBlockIsReusedWhenLargeEnough)
{
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(dng({}).c_str()));
    ImageView view{};
    // 64 x 48 x 6 bytes, twice what the 8-bit image needs (9216), so prepareViewBlock keeps the
    // block.
    view.data[0] = static_cast<uint8_t*>(std::malloc(64 * 48 * 6));
    view.rowBytes = 64 * 6;
    view.height = 48;
    uint8_t* const big = view.data[0];
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, nullptr, nullptr));
    EXPECT_EQ(view.data[0], big);

    // After the first development rowBytes is 192; with height 2 the block seems to hold 384
    // bytes, fewer than 9216, so it is freed and a new one allocated.
    view.height = 2;  // a block too small for the next image is replaced
    ASSERT_TRUE(engine.develop(kRawDevelopFull, 0, &view, nullptr, nullptr));
    EXPECT_NE(view.data[0], nullptr);
    EXPECT_EQ(view.height, 48);
    releaseRawView(&view);
}

TEST_F(RawEngineTest, EmbeddedThumbnails)
{
    // A bitmap thumbnail is handed out like a developed image.
    rawtest::DngOptions bitmap;
    bitmap.thumbnail = rawtest::Thumbnail::Bitmap;
    VXLRawEngine engine(kRawEngineLibRaw, module);
    ASSERT_TRUE(engine.initWithFile(dng(bitmap, "bitmap.dng").c_str()));
    ImageView view{};
    // Size 500: the 32 x 24 thumbnail is below it on both sides and is chosen.
    ASSERT_TRUE(engine.develop(kRawDevelopThumbnail, 500, &view, nullptr, nullptr));
    EXPECT_EQ(view.format, kImageFormat8);
    EXPECT_EQ(view.width, 32);
    EXPECT_EQ(view.height, 24);
    // 32 pixels x 3 bytes per row.
    EXPECT_EQ(view.rowBytes, 96);
    // The last pixel of the last row: 23 x 96 + 31 x 3 bytes in.
    const uint8_t* last = view.data[0] + 23 * view.rowBytes + 31 * 3;
    EXPECT_EQ(view.data[0][0], 0);
    EXPECT_EQ(view.data[0][2], 77);
    EXPECT_EQ(last[0], 255);
    EXPECT_EQ(last[1], 255);
    // Asked below the thumbnail's size, the first thumbnail serves all the same.
    ASSERT_TRUE(engine.develop(kRawDevelopThumbnail, 10, &view, nullptr, nullptr));
    EXPECT_EQ(view.width, 32);

    // A JPEG thumbnail: its bytes, the count in the width, and false for the caller to decode them.
    rawtest::DngOptions jpeg;
    jpeg.thumbnail = rawtest::Thumbnail::Jpeg;
    jpeg.jpegBytes = io_test::encodeBytes(wic::Container::Jpeg, io_test::smooth(40, 30));
    VXLRawEngine jpegEngine(kRawEngineLibRaw, module);
    ASSERT_TRUE(jpegEngine.initWithFile(dng(jpeg, "jpeg.dng").c_str()));
    // A JPEG thumbnail answers false with kRawErrorJpegThumbnail; its bytes go into a fresh block
    // and the view is reset around it.
    EXPECT_FALSE(jpegEngine.develop(kRawDevelopThumbnail, 500, &view, nullptr, nullptr));
    EXPECT_EQ(jpegEngine.lastResult(), kRawErrorJpegThumbnail);
    // The width is LibRaw's byte count for the thumbnail, checked as at least the bytes written
    // into the file.
    ASSERT_GE(view.width, static_cast<int>(jpeg.jpegBytes.size()));
    // The block starts with the JPEG start marker and ends with the end marker, so the whole
    // stream was copied.
    EXPECT_EQ(view.data[0][0], 0xFF);
    EXPECT_EQ(view.data[0][1], 0xD8);
    EXPECT_EQ(view.data[0][view.width - 2], 0xFF);
    EXPECT_EQ(view.data[0][view.width - 1], 0xD9);

    // No thumbnail at all.
    VXLRawEngine bare(kRawEngineLibRaw, module);
    ASSERT_TRUE(bare.initWithFile(dng({}, "bare.dng").c_str()));
    uint8_t* const kept = view.data[0];
    // Unpacking a missing thumbnail fails before any copy, so the view keeps the block it held.
    EXPECT_FALSE(bare.develop(kRawDevelopThumbnail, 500, &view, nullptr, nullptr));
    EXPECT_EQ(bare.lastResult(), LIBRAW_NO_THUMBNAIL);
    EXPECT_EQ(view.data[0], kept);
    releaseRawView(&view);
}

TEST_F(RawEngineTest, FilesLibRawCannotReadFailWithItsCode)
{
    const std::vector<uint8_t> full = rawtest::makeDng({});
    const std::string truncated = scratch.file("truncated.dng");
    // Only the first 2000 bytes of a whole DNG.
    rawtest::writeFile(truncated, std::vector<uint8_t>(full.begin(), full.begin() + 2000));
    const std::string picture = scratch.file("picture.nef");
    rawtest::writeFile(picture, io_test::encodeBytes(wic::Container::Png, io_test::smooth(40, 30)));
    const std::string tiff = scratch.file("plain.dng");
    rawtest::writeFile(tiff, io_test::encodeBytes(wic::Container::Tiff, io_test::smooth(40, 30)));
    const std::string text = scratch.file("notes.cr2");
    rawtest::writeFile(text, {'n', 'o', 't', ' ', 'r', 'a', 'w'});
    // Cut where a copy of a camera's file may stop: its directories name the camera, its mosaic is
    // gone.
    rawtest::DngOptions cutOptions;
    cutOptions.thumbnail = rawtest::Thumbnail::Bitmap;
    cutOptions.cut = rawtest::DngOptions::Cut::BeforeMosaicDirectory;
    const std::string cut = dng(cutOptions);
    // A JPEG with a camera's EXIF under a RAW name: LibRaw names the camera too.
    const std::string jpeg = scratch.file("camera.nef");
    io_test::writePicture(jpeg, wic::Container::Jpeg, io_test::smooth(40, 30),
                          [](ImageMetadata& m) { m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Keltrix")); });

    struct Case {
        std::string path;
        int code;
        bool recognised;  // LibRaw named a camera
    };
    // Only the cut DNG and the JPEG with a camera make in its EXIF leave a camera name in LibRaw's
    // record after the failed open; the rest leave it empty.
    for (const Case& c : {Case{picture, LIBRAW_FILE_UNSUPPORTED, false}, Case{tiff, LIBRAW_FILE_UNSUPPORTED, false},
                          Case{text, LIBRAW_IO_ERROR, false}, Case{truncated, LIBRAW_FILE_UNSUPPORTED, false},
                          Case{scratch.file("missing.arw"), LIBRAW_IO_ERROR, false},
                          Case{cut, LIBRAW_FILE_UNSUPPORTED, true}, Case{jpeg, LIBRAW_FILE_UNSUPPORTED, true}}) {
        SCOPED_TRACE(c.path);
        g_log.clear();
        VXLRawEngine engine(kRawEngineLibRaw, module);
        EXPECT_FALSE(engine.initWithFile(c.path.c_str()));
        EXPECT_EQ(engine.lastResult(), c.code);
        EXPECT_EQ(engine.recognisedCamera(), c.recognised);
        EXPECT_EQ(g_log, "VXLRawEngine::initWithFile:\n" + c.path + "\nlibraw_open_file FAILS\n");
        std::string camera;
        // A failed open closes the context, so every query answers as for no file, and develop
        // stops before the view is touched.
        EXPECT_FALSE(engine.cameraName(&camera));
        EXPECT_FALSE(engine.cameraAndLens(&camera, nullptr));
        EXPECT_EQ(engine.width(), 0);
        ImageView view{};
        EXPECT_FALSE(engine.develop(kRawDevelopFull, 0, &view, nullptr, nullptr));
        EXPECT_EQ(engine.lastResult(), kRawErrorNotOpen);
        EXPECT_EQ(view.data[0], nullptr);
    }
}

TEST_F(RawEngineTest, AFileCutShortInItsPictureDataOpensButDoesNotDevelop)
{
    rawtest::DngOptions options;
    options.mosaicCutShort = true;
    VXLRawEngine engine(kRawEngineLibRaw, module);
    // The open succeeds because the picture data is first read in development; libraw_unpack fails
    // there with LIBRAW_IO_ERROR, before the view's block is prepared.
    ASSERT_TRUE(engine.initWithFile(dng(options).c_str()));
    ImageView view{};
    EXPECT_FALSE(engine.develop(kRawDevelopFull, 0, &view, nullptr, nullptr));
    EXPECT_EQ(engine.lastResult(), LIBRAW_IO_ERROR);
    EXPECT_EQ(view.data[0], nullptr);
}

TEST_F(RawEngineTest, AnEngineWithoutLibRawOpensNothing)
{
    const std::string path = dng({});
    // Kind 1 is not the LibRaw kind, and a null module makes every look-up answer null; both fail
    // before libraw_init, and width answers 0 for each.
    VXLRawEngine wrongKind(1, module), noModule(kRawEngineLibRaw, nullptr);
    for (VXLRawEngine* engine : {&wrongKind, &noModule}) {
        EXPECT_FALSE(engine->initWithFile(path.c_str()));
        EXPECT_EQ(engine->lastResult(), kRawErrorNoLibRaw);
        EXPECT_EQ(engine->width(), 0);
    }
    // An open entry point missing from the module counts as no LibRaw, like a missing module.
    g_hidden = {"libraw_open_file"};
    VXLRawEngine noOpen(kRawEngineLibRaw, module);
    EXPECT_FALSE(noOpen.initWithFile(path.c_str()));
    EXPECT_EQ(noOpen.lastResult(), kRawErrorNoLibRaw);
}

} // namespace
