// processfile run as a program on pictures the tests write, its outputs read back by programs that
// share no code with ours: libtiff's tiffinfo, Exiv2's exiv2 and ImageMagick's identify (Debian
// packages libtiff-tools, exiv2 and imagemagick).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/testing/raw_test_files.h"

namespace {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program could not be run
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Inputs and outputs that each fail in a way of their own, made in the scratch folder.
struct FailingFiles {
    std::string good;             // a picture that reads
    std::string junk;             // no picture
    std::string notPreset;        // XML, but no preset
    std::string cutPreset;        // a preset file cut short
    std::string kept;             // an older file at the output, which stays as it was
    std::string readOnly;         // a write-protected output, root or not
    std::string raw;              // a RAW file that reads
    std::string cutShort;         // a RAW file whose mosaic runs past its end
    std::string cutBeforeMosaic;  // a RAW file cut as a copy stops early: no mosaic
    std::string pipe;
    std::string folder;
    std::string endless;          // a picture's name for a device without end
    std::string noDirectory;      // a TIFF whose first directory is at offset 0
};

class ProcessFileTool : public ::testing::Test {
protected:
    // Runs a program with the arguments; its standard error goes through a file of the scratch folder.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments) const {
        std::string command = quoted(program);
        for (const std::string& a : arguments)
            command += " " + quoted(a);
        const std::string errors = scratch.file("stderr.txt");
        command += " 2>" + quoted(errors);
        Outcome outcome;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return outcome;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            outcome.out.append(buffer, n);
        const int status = pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.err = fileText(errors);
        return outcome;
    }

    Outcome processfile(const std::vector<std::string>& arguments) const {
        return run(PROCESSFILE_EXECUTABLE, arguments);
    }

    // The reader ran, answered 0 and said nothing on its error output.
    void expectReadsClean(const std::string& reader, const std::vector<std::string>& arguments) const {
        const Outcome read = run(reader, arguments);
        ASSERT_NE(read.status, 127) << reader << " is not installed (scripts/packages.txt lists it)";
        EXPECT_EQ(read.status, 0) << reader << ": " << read.err;
        EXPECT_EQ(read.err, "") << reader;
    }

    std::string picture(const std::string& name, wic::Container container, const wic::Bitmap& pixels,
                        const std::function<void(ImageMetadata&)>& edit = {}) const {
        const std::string path = scratch.file(name);
        io_test::writePicture(path, container, pixels, edit);
        return path;
    }

    // Makes the files of FailuresSayWhyInOneLine.
    void makeFailingFiles(FailingFiles* files) const;

    // Width and height as identify reports them.
    std::string identifiedSize(const std::string& path) const {
        return run("identify", {"-format", "%w %h", path}).out;
    }

    io_test::ScratchFolder scratch;
};

void ProcessFileTool::makeFailingFiles(FailingFiles* files) const {
    FailingFiles& f = *files;
    f.good = picture("good.png", wic::Container::Png, io_test::smooth(40, 30));
    f.junk = scratch.file("junk.jpg");
    std::ofstream(f.junk) << "not a picture";
    f.notPreset = scratch.file("notes.preset");
    std::ofstream(f.notPreset) << "<notes/>";
    f.kept = scratch.file("kept.jpg");
    std::ofstream(f.kept) << "an older file";
    f.readOnly = scratch.file("original.jpg");
    std::ofstream(f.readOnly) << "the original";
    ASSERT_EQ(chmod(f.readOnly.c_str(), 0444), 0);
    rawtest::DngOptions dng;
    f.raw = scratch.file("camera.dng");
    f.cutShort = scratch.file("cut-short.dng");
    rawtest::writeFile(f.raw, rawtest::makeDng(dng));
    dng.mosaicCutShort = true;
    rawtest::writeFile(f.cutShort, rawtest::makeDng(dng));
    // The thumbnail and the first directory are there, the mosaic is not.
    rawtest::DngOptions cutOptions;
    cutOptions.thumbnail = rawtest::Thumbnail::Bitmap;
    cutOptions.cut = rawtest::DngOptions::Cut::BeforeMosaicDirectory;
    f.cutBeforeMosaic = scratch.file("cut.cr2");
    rawtest::writeFile(f.cutBeforeMosaic, rawtest::makeDng(cutOptions));
    f.pipe = scratch.file("pipe.jpg");
    f.folder = scratch.file("folder.jpg");
    ASSERT_EQ(mkfifo(f.pipe.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(f.folder.c_str(), 0700), 0);
    f.endless = scratch.file("endless.jpg");
    ASSERT_EQ(symlink("/dev/urandom", f.endless.c_str()), 0);
    f.cutPreset = scratch.file("cut.preset");
    std::ofstream(f.cutPreset) << "<profiles><group><names><name lang='en'>G</name></names><profile><correction>";
    f.noDirectory = scratch.file("empty.tif");
    std::ofstream(f.noDirectory, std::ios::binary) << std::string("II*\0\0\0\0\0", 8);
}

// A camera's facts, a comment-free EXIF block and XMP.
void cameraFacts(ImageMetadata& m) {
    m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Solvane Optics"));
    m.set("/app1/ifd/{ushort=272}", MetaValue::ofString("Model 7"));
    m.set("/app1/ifd/exif/{ushort=36867}", MetaValue::ofString("2024:05:17 10:11:12"));
    m.set("/app1/ifd/gps/{ushort=1}", MetaValue::ofString("N"));
    m.set("/iptc/Keywords", MetaValue::ofString("harbour"));
    m.set("/xmp/xmp:CreatorTool", MetaValue::ofWide(u"Camera firmware"));
}

TEST_F(ProcessFileTool, WrittenFilesReadCleanInLibtiffExiv2AndImageMagick) {
    const std::string jpeg = picture("camera.jpg", wic::Container::Jpeg, io_test::smooth(90, 60), cameraFacts);
    wic::Bitmap wide;
    ASSERT_TRUE(wic::convertFormat(wic::refOf(io_test::smooth(90, 60)), wic::PixelFormat::Rgb48, &wide));
    const std::string png16 = picture("deep.png", wic::Container::Png, wide, cameraFacts);
    rawtest::DngOptions dng;
    dng.width = 90;
    dng.height = 60;
    const std::string raw = scratch.file("camera.dng");
    rawtest::writeFile(raw, rawtest::makeDng(dng));
    struct Case {
        const std::string& input;
        const char* output;
        const char* mode;
        const char* make;
    } const cases[] = {
        {jpeg, "out.jpg", "0", "Solvane Optics"},   {jpeg, "out.png", "0", "Solvane Optics"},
        {jpeg, "out.tif", "0", "Solvane Optics"},   {jpeg, "out.bmp", "0", ""},
        {jpeg, "prophoto.tif", "1", "Solvane Optics"}, {jpeg, "adobe.jpg", "2", "Solvane Optics"},
        {png16, "deep.tif", "0", "Solvane Optics"}, {png16, "deep-out.png", "0", "Solvane Optics"},
        {raw, "raw.tif", "0", "Keltrix"},           {raw, "raw.jpg", "0", "Keltrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string out = scratch.file(c.output);
        const Outcome written = processfile({"--mode", c.mode, c.input, out});
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.err, "");
        expectReadsClean("identify", {"-verbose", out});
        EXPECT_EQ(identifiedSize(out), "90 60");
        const std::string name = c.output;
        if (name.find(".bmp") != std::string::npos)
            continue;  // BMP carries no metadata
        expectReadsClean("exiv2", {"-pa", out});
        const Outcome make = run("exiv2", {"-Pv", "-K", "Exif.Image.Make", out});
        EXPECT_EQ(make.out, std::string(c.make) + "\n");
        if (name.find(".tif") != std::string::npos)
            expectReadsClean("tiffinfo", {"-D", out});
    }
}

// A RAW file whose first directory is followed by further images (its previews): the TIFF written
// from it holds its own directory alone, and none of the source's are copied in.
TEST_F(ProcessFileTool, ATiffFromARawFileHoldsOnlyItsOwnDirectories) {
    rawtest::DngOptions dng;
    dng.width = 90;
    dng.height = 60;
    dng.chainedDirectories = 3;
    const std::string raw = scratch.file("chained.dng");
    rawtest::writeFile(raw, rawtest::makeDng(dng));
    const std::string out = scratch.file("chained.tif");
    const Outcome written = processfile({raw, out});
    ASSERT_EQ(written.status, 0) << written.err;
    expectReadsClean("tiffinfo", {"-D", out});
    const Outcome listed = run("tiffinfo", {out});
    size_t directories = 0;
    for (size_t at = 0; (at = listed.out.find("=== TIFF directory", at)) != std::string::npos; ++at)
        ++directories;
    EXPECT_EQ(directories, 1u) << listed.out;
    expectReadsClean("exiv2", {"-pa", out});
    const Outcome keys = run("exiv2", {"-pa", out});
    for (const char* foreign : {"Exif.Image2.", "Exif.Image3.", "Exif.Thumbnail."})
        EXPECT_EQ(keys.out.find(foreign), std::string::npos) << foreign;
    EXPECT_NE(keys.out.find("Exif.Image.Make"), std::string::npos);
    EXPECT_EQ(identifiedSize(out), "90 60");
}

// A camera file marked Adobe RGB only in EXIF (ColorSpace uncalibrated, interoperability index
// R03, no profile) holds Adobe RGB pixels: written in sRGB (mode 0) they are converted, and written
// with the source's space (mode 3) they come out as they went in, with the Adobe RGB profile.
TEST_F(ProcessFileTool, AFileMarkedAdobeRgbInExifAloneIsTakenAsAdobeRgb) {
    wic::Bitmap muted;
    wic::allocateBitmap(&muted, wic::PixelFormat::Rgb24, 64, 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = &muted.pixels[y * muted.stride + x * 3];
            // Colours that sRGB holds too, so that the way there and back loses nothing to clipping.
            p[0] = uint8_t(100 + x), p[1] = uint8_t(130 + y), p[2] = uint8_t((x + y) % 2 ? 110 : 130);
        }
    const std::string marked = picture("marked.tif", wic::Container::Tiff, muted, [](ImageMetadata& m) {
        m.set("/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(0xFFFF));
        m.set("/ifd/exif/interop/{ushort=1}", MetaValue::ofString("R03"));
    });
    auto rawPixels = [](const std::string& path) {
        wic::Frame frame;
        EXPECT_EQ(wic::decodeFile(path, &frame, nullptr), wic::kWicOk) << path;
        wic::Bitmap rgb;
        wic::convertFormat(wic::refOf(frame.bitmap), wic::PixelFormat::Rgb24, &rgb);
        return std::make_pair(rgb, frame.iccProfile);
    };
    auto largestDifference = [](const wic::Bitmap& a, const wic::Bitmap& b) {
        int largest = 0;
        for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
            largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
        return largest;
    };
    const std::string srgb = scratch.file("srgb.tif"), same = scratch.file("same.tif");
    ASSERT_EQ(processfile({"--mode", "0", marked, srgb}).status, 0);
    ASSERT_EQ(processfile({"--mode", "3", marked, same}).status, 0);
    const auto [inSrgb, noProfile] = rawPixels(srgb);
    EXPECT_TRUE(noProfile.empty());
    EXPECT_GT(largestDifference(inSrgb, muted), 10);  // the same numbers mean other colours in sRGB
    const auto [asTheyWere, profile] = rawPixels(same);
    EXPECT_FALSE(profile.empty());
    EXPECT_LE(largestDifference(asTheyWere, muted), 3);
    // The sRGB file's pixels are the Adobe RGB ones converted, as a reader of the profile finds them.
    DecodedImage viaProfile;
    ASSERT_EQ(decodeImageFile(same, DecodeRequest(), &viaProfile, nullptr), 0);
    wic::Bitmap converted;
    wic::convertFormat(wic::BitmapRef{wic::PixelFormat::Rgba32, 64, 32, uint32_t(viaProfile.fullSize.rowBytes),
                                      viaProfile.fullSize.pixels},
                       wic::PixelFormat::Rgb24, &converted);
    EXPECT_LE(largestDifference(converted, inSrgb), 3);
}

TEST_F(ProcessFileTool, AnEightBitGreyJpegConverts) {
    wic::Bitmap grey;
    ASSERT_TRUE(wic::convertFormat(wic::refOf(io_test::smooth(64, 48)), wic::PixelFormat::Gray8, &grey));
    const std::string in = picture("grey.jpg", wic::Container::Jpeg, grey);
    for (const char* name : {"grey-out.jpg", "grey-out.png", "grey-out.tif"}) {
        SCOPED_TRACE(name);
        const std::string out = scratch.file(name);
        const Outcome written = processfile({in, out});
        ASSERT_EQ(written.status, 0) << written.err;
        expectReadsClean("identify", {"-verbose", out});
        EXPECT_EQ(identifiedSize(out), "64 48");
    }
}

// EXIF and XMP both say "turn a quarter clockwise to view": the output is turned upright and both
// say "normal". The stored picture is red on the left and blue on the right, so the upright one is
// red at the top.
TEST_F(ProcessFileTool, ARotatedFileComesOutUprightWithBothTagsNormal) {
    wic::Bitmap halves;
    wic::allocateBitmap(&halves, wic::PixelFormat::Rgb24, 60, 40);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 60; ++x)
            halves.pixels[y * halves.stride + x * 3 + (x < 30 ? 0 : 2)] = 255;
    const std::string in = picture("turned.jpg", wic::Container::Jpeg, halves, [](ImageMetadata& m) {
        m.set("System.Photo.Orientation", MetaValue::ofUInt16(6));
        m.set("/xmp/tiff:Orientation", MetaValue::ofString("6"));
    });
    for (const char* name : {"upright.jpg", "upright.tif", "upright.png"}) {
        SCOPED_TRACE(name);
        const std::string out = scratch.file(name);
        const Outcome written = processfile({in, out});
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(identifiedSize(out), "40 60");
        for (const char* key : {"Exif.Image.Orientation", "Xmp.tiff.Orientation"})
            EXPECT_EQ(run("exiv2", {"-Pv", "-K", key, out}).out, "1\n") << key;
        DecodedImage upright;
        ASSERT_EQ(decodeImageFile(out, DecodeRequest(), &upright, nullptr), 0);
        const uint8_t* top = upright.fullSize.pixels + 5 * upright.fullSize.rowBytes + 20 * 4;
        const uint8_t* bottom = upright.fullSize.pixels + 55 * upright.fullSize.rowBytes + 20 * 4;
        EXPECT_GT(top[0], 200);
        EXPECT_LT(top[2], 60);
        EXPECT_GT(bottom[2], 200);
        EXPECT_LT(bottom[0], 60);
    }
}

TEST_F(ProcessFileTool, APresetsCorrectionsApply) {
    const std::string in = picture("plain.png", wic::Container::Png, io_test::smooth(40, 30));
    const std::string preset = scratch.file("brighter.preset");
    std::ofstream(preset) << "<profiles><profile><names><name lang='en'>Brighter</name></names><correction>"
                             "<iDeltaR>40</iDeltaR><iDeltaG>40</iDeltaG><iDeltaB>40</iDeltaB>"
                             "</correction></profile></profiles>";
    const std::string plain = scratch.file("plain-out.png"), brighter = scratch.file("brighter-out.png");
    ASSERT_EQ(processfile({in, plain}).status, 0);
    const Outcome corrected = processfile({"--preset", preset, in, brighter});
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    DecodedImage source, unchanged, bright;
    ASSERT_EQ(decodeImageFile(in, DecodeRequest(), &source, nullptr), 0);
    ASSERT_EQ(decodeImageFile(plain, DecodeRequest(), &unchanged, nullptr), 0);
    ASSERT_EQ(decodeImageFile(brighter, DecodeRequest(), &bright, nullptr), 0);
    const size_t bytes = size_t(source.fullSize.rowBytes) * source.fullSize.height;
    EXPECT_EQ(std::vector<uint8_t>(unchanged.fullSize.pixels, unchanged.fullSize.pixels + bytes),
              std::vector<uint8_t>(source.fullSize.pixels, source.fullSize.pixels + bytes));  // no preset: as it was
    uint64_t before = 0, after = 0;
    for (size_t i = 0; i < bytes; ++i) {
        before += source.fullSize.pixels[i];
        after += bright.fullSize.pixels[i];
    }
    EXPECT_GT(after, before + bytes * 5);
}

// With no correction a 16-bit picture comes out with the samples it went in with, pass after pass:
// the top and bottom values and every step between, in PNG and in TIFF.
TEST_F(ProcessFileTool, SixteenBitSamplesSurviveRepeatedPasses) {
    wic::Bitmap deep;
    wic::allocateBitmap(&deep, wic::PixelFormat::Rgb48, 64, 48);
    for (uint32_t y = 0; y < deep.height; ++y)
        for (uint32_t x = 0; x < deep.width; ++x) {
            const uint32_t i = y * deep.width + x;
            const uint16_t samples[3] = {uint16_t(65535 - i), uint16_t(i * 21 + (x & 1) * 32768),
                                         uint16_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 65535 : i * 1369)};
            std::memcpy(deep.pixels.data() + y * deep.stride + x * 6, samples, sizeof samples);
        }
    for (const char* extension : {".png", ".tif"}) {
        SCOPED_TRACE(extension);
        std::string in = picture(std::string("deep-0") + extension,
                                 std::string(extension) == ".png" ? wic::Container::Png : wic::Container::Tiff, deep);
        for (int pass = 1; pass <= 3; ++pass) {
            const std::string out = scratch.file("deep-" + std::to_string(pass) + extension);
            const Outcome written = processfile({in, out});
            ASSERT_EQ(written.status, 0) << written.err;
            wic::Frame frame;
            std::string reason;
            ASSERT_EQ(wic::decodeFile(out, &frame, &reason), wic::kWicOk) << reason;
            wic::Bitmap read;
            ASSERT_TRUE(wic::convertFormat(wic::refOf(frame.bitmap), wic::PixelFormat::Rgb48, &read));
            ASSERT_EQ(read.pixels.size(), deep.pixels.size());
            EXPECT_TRUE(read.pixels == deep.pixels) << "pass " << pass;
            in = out;
        }
    }
}

// Every failure ends with status 1 and one line that names the file at fault; a file already at
// OUT stays as it was.
TEST_F(ProcessFileTool, FailuresSayWhyInOneLine) {
    FailingFiles f;
    ASSERT_NO_FATAL_FAILURE(makeFailingFiles(&f));
    const std::string raw = fileText(f.raw);
    struct Case {
        std::vector<std::string> arguments;
        std::string named;  // the line names it
        std::string says;   // and says this
    } const cases[] = {
        {{scratch.file("missing.jpg"), f.kept}, scratch.file("missing.jpg"), "no such file"},
        {{f.junk, f.kept}, f.junk, ""},
        {{"--preset", scratch.file("missing.preset"), f.good, f.kept}, scratch.file("missing.preset"), ""},
        {{"--preset", f.notPreset, f.good, f.kept}, f.notPreset, ""},
        {{f.good, scratch.file("no/such/folder/out.jpg")}, scratch.file("no/such/folder/out.jpg"), "folder"},
        {{f.good, scratch.file("out.psd")}, scratch.file("out.psd"), "PSD"},
        {{f.good, f.pipe}, f.pipe, "not a regular file"},
        {{f.good, f.folder}, f.folder, "a folder"},
        // A RAW file that reads is not blamed for an output that cannot be written.
        {{f.raw, scratch.file("no/such/folder/out.jpg")}, scratch.file("no/such/folder/out.jpg"), "folder"},
        {{f.raw, scratch.file("raw.psd")}, scratch.file("raw.psd"), "PSD"},
        {{f.raw, f.pipe}, f.pipe, "not a regular file"},
        {{f.cutShort, f.kept}, f.cutShort, "damaged or cut short"},
        {{f.cutBeforeMosaic, f.kept}, f.cutBeforeMosaic, "damaged or cut short"},
        {{f.good, f.readOnly}, f.readOnly, std::strerror(EACCES)},
        // A RAW file is not replaced by the picture developed from it.
        {{f.raw, f.raw}, f.raw, "it is the RAW file being developed"},
        // Inputs that are no file are refused before they are read: none is waited on or read
        // without end, and none is said to be missing.
        {{f.folder, f.kept}, f.folder, "a folder, not a picture file"},
        {{f.pipe, f.kept}, f.pipe, "a pipe"},
        {{"/dev/zero", f.kept}, "/dev/zero", "a device"},
        {{f.endless, f.kept}, f.endless, "a device"},
        // The output's folder is a file.
        {{f.good, f.good + "/x.jpg"}, f.good + "/x.jpg", "good.png is a file, not a folder"},
        {{f.good, f.good + "/sub/x.jpg"}, f.good + "/sub/x.jpg", "good.png is a file, not a folder"},
        // The reader's trace of a preset's parse error stays behind its one line.
        {{"--preset", f.cutPreset, f.good, f.kept}, f.cutPreset, "Premature end of document"},
        {{f.noDirectory, f.kept}, f.noDirectory, "corrupt TIFF data: it holds no picture directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const Outcome failed = processfile(c.arguments);
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find(c.named), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find(c.says), std::string::npos) << failed.err;
        ASSERT_FALSE(failed.err.empty());
        EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;
        EXPECT_EQ(failed.err.find("LibRaw"), std::string::npos) << failed.err;
        EXPECT_EQ(fileText(f.kept), "an older file");
        EXPECT_EQ(fileText(f.readOnly), "the original");
        EXPECT_TRUE(fileText(f.raw) == raw);
    }
    struct stat status;
    ASSERT_EQ(lstat(f.pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A write that fails on the way says the system's reason, in every format: the file-size limit
// stands for a full disk here. The limit's signal does not end the tool unheard.
TEST_F(ProcessFileTool, AWriteThatFailsOnTheWaySaysTheSystemsReason) {
    const std::string good = picture("good.png", wic::Container::Png, io_test::smooth(400, 300));
    for (const char* name : {"limited.jpg", "limited.png", "limited.tif", "limited.bmp"}) {
        SCOPED_TRACE(name);
        const std::string limited = scratch.file(name);
        const Outcome full =
            run("/bin/sh", {"-c", "ulimit -f 4; exec \"$0\" \"$@\"", PROCESSFILE_EXECUTABLE, good, limited});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, limited + ": could not be written: " + std::strerror(EFBIG) + "\n");
        EXPECT_FALSE(std::ifstream(limited).good());
    }
}

// An input this user may not read says so (as root, the test reads as another user).
TEST_F(ProcessFileTool, AnInputThisUserMayNotReadSaysSo) {
    const std::string locked = scratch.file("locked.cr2");
    rawtest::writeFile(locked, rawtest::makeDng(rawtest::DngOptions{}));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(chmod(scratch.path.c_str(), 0777), 0);
    const Outcome refused = geteuid() == 0
                                ? run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                  PROCESSFILE_EXECUTABLE, locked, scratch.file("locked.jpg")})
                                : processfile({locked, scratch.file("locked.jpg")});
    ASSERT_NE(refused.status, 127) << "setpriv is not installed (scripts/packages.txt lists util-linux)";
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, locked + ": " + std::strerror(EACCES) + "\n");
}

// Wrong arguments end with status 2 and the usage.
TEST_F(ProcessFileTool, WrongArgumentsShowTheUsage) {
    const std::string good = picture("good.png", wic::Container::Png, io_test::smooth(40, 30));
    const std::string kept = scratch.file("kept.jpg");
    std::ofstream(kept) << "an older file";
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{good}, {"--mode", "9", good, kept}, {"--mode", "x", good, kept}, {"--what", good, kept}}) {
        const Outcome refused = processfile(wrong);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("usage: processfile"), std::string::npos) << refused.err;
    }
}

// Files of formats that no reader here takes, or variants that ours do not: the line says what is
// not supported and names no library.
TEST_F(ProcessFileTool, UnreadableInputsSayWhatIsNotSupported) {
    const std::string webp = scratch.file("photo.webp");
    std::ofstream(webp, std::ios::binary) << std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) << std::string(40, '\x11');
    // A BMP of 8-bit run-length compressed rows.
    std::string bmp = "BM";
    const auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp += char(v >> (8 * i));
    };
    le(54 + 1024 + 32, 4), le(0, 4), le(54 + 1024, 4);
    le(40, 4), le(4, 4), le(4, 4), le(1, 2), le(8, 2), le(1, 4), le(32, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4);
    bmp += std::string(1024 + 32, '\0');
    const std::string rle = scratch.file("rle.bmp");
    std::ofstream(rle, std::ios::binary) << bmp;
    for (const auto& [input, says] : {std::pair<std::string, std::string>{webp, "WebP pictures are not supported"},
                                      {rle, "compression 1 (run-length) is not supported"}}) {
        SCOPED_TRACE(input);
        const Outcome failed = processfile({input, scratch.file("out.jpg")});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err.rfind(input, 0), 0u) << failed.err;
        EXPECT_NE(failed.err.find(says), std::string::npos) << failed.err;
        EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;
        EXPECT_EQ(failed.err.find("LibRaw"), std::string::npos) << failed.err;
    }
}

}  // namespace
