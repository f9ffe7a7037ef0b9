/*
 * Checks the colour-profile functions against a scratch colour folder and against LittleCMS called
 * directly. Before each test, the fixture writes a standard sRGB profile as the system sRGB
 * profile; after each test, it clears the colour folder and the display profile path. This keeps
 * any global path set by one test out of the next. The tests cover the header-skipping sRGB
 * comparison, shipped paths and loading, the choose, keep and demote rules of the profile modes,
 * transforms at 8 and 16 bits, a profile of an unknown colour space, and the display copy under
 * each screen-profile condition.
 */
#include "vizoruv/io/colour_profiles.h"

#include "sys/colour/colour_system.h"
#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/standard_profiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>

using namespace io_test;

namespace {

// Points the colour folder at a scratch folder holding a system sRGB profile.
struct ColourSystemFixture : ::testing::Test {
    ScratchFolder folder;
    // The reference bytes written as the system sRGB profile; tests alter copies of them to probe
    // the comparison.
    std::vector<uint8_t> systemSrgb = standardProfileBytes(StandardProfile::Srgb);
    void SetUp() override {
        colour_system::setColourDirectory(folder.path);
        // ASSERT here stops the test when the profile cannot be written, because every sRGB
        // comparison would otherwise answer false.
        ASSERT_EQ(wic::writeFileBytes(systemSrgbProfilePath(), systemSrgb, nullptr), wic::kWicOk);
    }
    void TearDown() override {
        // Resets both global paths so that a display profile set by one test does not convert the
        // next test's display copy.
        colour_system::setColourDirectory("");
        colour_system::setDisplayProfilePath("");
    }
};

// Empty bytes open LittleCMS's built-in sRGB, as the module's Profile does, so expected answers
// start from the same source profile.
cmsHPROFILE openProfile(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
}

// LittleCMS's own answer for one conversion of RGBA bytes (empty profile bytes: its built-in sRGB).
std::vector<uint8_t> lcmsAnswer(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
                                const std::vector<uint8_t>& rgba) {
    cmsHPROFILE a = openProfile(from);
    cmsHPROFILE b = openProfile(to);
    // Same intent and alpha copying as the module for RGBA8 on both sides, so the answers must
    // match byte for byte.
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGBA_8, b, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    std::vector<uint8_t> out(rgba.size());
    // Four bytes per pixel, so for example 36 bytes give 9 pixels.
    cmsDoTransform(t, rgba.data(), out.data(), cmsUInt32Number(rgba.size() / 4));
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}

}  // namespace

TEST_F(ColourSystemFixture, SystemSrgbIgnoresTheHeaderButNothingElse) {
    std::vector<uint8_t> sameButRedated = systemSrgb;
    // Both offsets lie inside the first 132 bytes, which the comparison skips, so the profile
    // still counts as sRGB.
    sameButRedated[24] ^= 0x55;  // creation date
    sameButRedated[80] ^= 0x55;  // creator
    EXPECT_TRUE(isSystemSrgbProfile(sameButRedated.data(), sameButRedated.size()));
    std::vector<uint8_t> changedTag = systemSrgb;
    // Offset 200 is past the 132 skipped bytes, so a one-bit change there breaks the match.
    changedTag[200] ^= 1;
    EXPECT_FALSE(isSystemSrgbProfile(changedTag.data(), changedTag.size()));
    std::vector<uint8_t> adobe = standardProfileBytes(StandardProfile::AdobeRgb);
    EXPECT_FALSE(isSystemSrgbProfile(adobe.data(), adobe.size()));
    EXPECT_TRUE(isSrgbContext({}));
    EXPECT_TRUE(isSrgbContext(sameButRedated));
    EXPECT_FALSE(isSrgbContext(adobe));
    // Without a system profile every profile differs from sRGB.
    colour_system::setColourDirectory(folder.file("empty"));
    EXPECT_FALSE(isSystemSrgbProfile(systemSrgb.data(), systemSrgb.size()));
}

TEST_F(ColourSystemFixture, ShippedProfilePathsAndFiles) {
    EXPECT_EQ(shippedProfilePath("/opt/bin", kShippedProfileSrgb), "/opt/bin/supportfiles/Profiles/sRGB Color Space Profile.icm");
    EXPECT_EQ(shippedProfilePath("/opt/bin", kShippedProfileProPhoto), "/opt/bin/supportfiles/Profiles/ProPhotoRGB.icm");
    EXPECT_EQ(shippedProfilePath("/opt/bin", kShippedProfileAdobe), "/opt/bin/supportfiles/Profiles/Adobe.icm");
    // Type 3 is outside 0..2, so only binDir comes back.
    EXPECT_EQ(shippedProfilePath("/opt/bin", 3), "/opt/bin");
    ProfileBytes profile{{1, 2, 3}};
    // A failed load still clears the earlier bytes {1, 2, 3}.
    EXPECT_FALSE(loadProfileFile(&profile, folder.file("missing.icm")));
    EXPECT_TRUE(profile.empty());
    wic::writeFileBytes(folder.file("empty.icm"), {}, nullptr);
    // The file reads, but with no bytes, so the answer is false.
    EXPECT_FALSE(loadProfileFile(&profile, folder.file("empty.icm")));
    // The build ships real profiles that can serve as transform targets.
    for (int type : {kShippedProfileSrgb, kShippedProfileProPhoto, kShippedProfileAdobe}) {
        ASSERT_TRUE(loadProfileFile(&profile, shippedProfilePath(IO_SHIPPED_PROFILES_DIR, type))) << type;
        EXPECT_TRUE(canTransformToProfile(profile)) << type;
    }
    // Five bytes cannot open as a profile, so no transform is built.
    EXPECT_FALSE(canTransformToProfile(ProfileBytes{{1, 2, 3, 4, 5}}));
    EXPECT_FALSE(canTransformToProfile(ProfileBytes{}));
}

TEST_F(ColourSystemFixture, ProfileModesChooseKeepAndDemote) {
    const ProfileBytes proPhoto{{1, 1}}, adobe{{2, 2}}, source{{3, 3}}, none;
    // Modes 0 to 5 run Srgb, ProPhoto, Adobe, SourceOrMark, SourceOrProPhoto, SourceOrAdobe. For
    // example, mode 3 with no source and the mark set takes adobe {2, 2}, and without the mark it
    // stays empty and answers false.
    struct Case { int mode; const ProfileBytes* source; bool mark; std::vector<uint8_t> embedded; } cases[] = {
        {0, &source, false, {}}, {1, &source, false, {1, 1}}, {2, &none, false, {2, 2}},
        {3, &source, true, {3, 3}}, {3, &none, true, {2, 2}}, {3, &none, false, {}},
        {4, &source, false, {3, 3}}, {4, &none, false, {1, 1}}, {5, &none, false, {2, 2}},
    };
    for (const Case& c : cases) {
        // Each case starts the profile from the source's bytes, as the encoder hands it in.
        ProfileBytes profile = *c.source;
        EXPECT_EQ(chooseEmbeddedProfile(c.mode, &profile, proPhoto, adobe, c.mark), !c.embedded.empty()) << c.mode;
        EXPECT_EQ(profile.bytes, c.embedded) << "mode " << c.mode << " mark " << c.mark;
    }
    EXPECT_EQ(demoteProfileMode(3), 0);
    EXPECT_EQ(demoteProfileMode(5), 2);
    EXPECT_EQ(demoteProfileMode(2), 2);

    const ProfileBytes system{systemSrgb};
    // Mode 0 keeps only a profile that matches the system sRGB; the source {3, 3} fails that
    // match.
    EXPECT_TRUE(keepSourceProfile(0, wic::Container::Jpeg, system));
    EXPECT_FALSE(keepSourceProfile(0, wic::Container::Jpeg, source));
    EXPECT_FALSE(keepSourceProfile(1, wic::Container::Tiff, system));
    // Mode 4 keeps even an empty source profile in TIFF, since only the container and the mode are
    // checked.
    EXPECT_TRUE(keepSourceProfile(4, wic::Container::Tiff, none));
    EXPECT_FALSE(keepSourceProfile(4, wic::Container::Png, source));
    EXPECT_FALSE(keepSourceProfile(3, wic::Container::Unknown, source));
}

TEST_F(ColourSystemFixture, TransformsMatchLittleCmsInEveryDepth) {
    const std::vector<uint8_t> adobe = standardProfileBytes(StandardProfile::AdobeRgb);
    wic::Bitmap pixels = noise(wic::PixelFormat::Rgba32, 16, 4);
    std::vector<uint8_t> original = pixels.pixels;
    // Adobe RGB into built-in sRGB must equal the direct LittleCMS answer exactly.
    ASSERT_TRUE(transformBitmap(adobe, {}, &pixels));
    EXPECT_EQ(pixels.pixels, lcmsAnswer(adobe, {}, original));
    EXPECT_NE(pixels.pixels, original);
    for (size_t i = 3; i < original.size(); i += 4)
        ASSERT_EQ(pixels.pixels[i], original[i]);  // alpha untouched

    // 16 bits: the same colours, within two 8-bit steps of the 8-bit answer (which LittleCMS
    // computes through its faster 8-bit tables).
    wic::Bitmap wide;
    wic::Bitmap source = noise(wic::PixelFormat::Rgba32, 16, 4);
    // Widening, transforming at 16 bits and narrowing again should land within two steps of the
    // 8-bit result.
    ASSERT_TRUE(wic::convertFormat(wic::refOf(source), wic::PixelFormat::Rgba64, &wide));
    ASSERT_TRUE(transformBitmap(adobe, {}, &wide));
    wic::Bitmap narrowed;
    ASSERT_TRUE(wic::convertFormat(wic::refOf(wide), wic::PixelFormat::Rgba32, &narrowed));
    for (size_t i = 0; i < narrowed.pixels.size(); ++i)
        ASSERT_NEAR(narrowed.pixels[i], pixels.pixels[i], 2) << i;

    wic::Bitmap untouched = noise(wic::PixelFormat::Bgr24, 4, 4);
    const std::vector<uint8_t> before = untouched.pixels;
    // Three bytes cannot open as a profile, so the call fails before it writes any pixel.
    EXPECT_FALSE(transformBitmap({1, 2, 3}, {}, &untouched));
    EXPECT_EQ(untouched.pixels, before);
}

// A profile's header names its colour space in any four bytes a file holds: one that is none of
// LittleCMS's known spaces fits no pixels, in either direction, and the pixels stay as they were.
TEST_F(ColourSystemFixture, AProfileOfAnUnknownColourSpaceTransformsNothing) {
    std::vector<uint8_t> unknown = standardProfileBytes(StandardProfile::AdobeRgb);
    ASSERT_GE(unknown.size(), 20u);
    const uint8_t space[4] = {0xD6, 'c', 's', 'p'};  // as a fuzzer found it
    // Bytes 16 to 19 hold the header's colour space; with a value outside the known spaces,
    // lcmsFormat answers 0 on either side.
    std::memcpy(&unknown[16], space, 4);
    for (const bool into : {false, true}) {
        SCOPED_TRACE(into ? "into the profile" : "out of the profile");
        wic::Bitmap pixels = noise(wic::PixelFormat::Rgb24, 5, 3);
        const std::vector<uint8_t> before = pixels.pixels;
        // In one pass the altered profile is the target and in the other it is the source.
        EXPECT_FALSE(into ? transformBitmap({}, unknown, &pixels) : transformBitmap(unknown, {}, &pixels));
        EXPECT_EQ(pixels.pixels, before);
    }
}

TEST_F(ColourSystemFixture, DisplayCopyFollowsTheScreenProfile) {
    wic::Bitmap rgba = noise(wic::PixelFormat::Rgba32, 9, 5);
    ImageBuffer source = viewOf(rgba);

    ImageBuffer target;
    // TearDown left no display profile path, so the copy matches the source.
    ASSERT_TRUE(makeDisplayCopy(source, &target));  // no screen profile: the working image itself
    EXPECT_EQ(std::vector<uint8_t>(target.pixels, target.pixels + target.size), rgba.pixels);

    const std::vector<uint8_t> adobe = standardProfileBytes(StandardProfile::AdobeRgb);
    wic::writeFileBytes(folder.file("screen.icc"), adobe, nullptr);
    colour_system::setDisplayProfilePath(folder.file("screen.icc"));
    ASSERT_TRUE(makeDisplayCopy(source, &target));
    // The expected answer is built-in sRGB into Adobe RGB, the profile now set for the screen.
    EXPECT_EQ(std::vector<uint8_t>(target.pixels, target.pixels + target.size),
              lcmsAnswer({}, adobe, rgba.pixels));

    // The flag skips conversion even though a screen profile is set.
    source.noColourManagement = 1;
    ASSERT_TRUE(makeDisplayCopy(source, &target));
    EXPECT_EQ(std::vector<uint8_t>(target.pixels, target.pixels + target.size), rgba.pixels);

    // A path to a file that is absent makes the load fail, so the plain copy is kept.
    colour_system::setDisplayProfilePath(folder.file("missing.icc"));
    source.noColourManagement = 0;
    ASSERT_TRUE(makeDisplayCopy(source, &target));
    EXPECT_EQ(std::vector<uint8_t>(target.pixels, target.pixels + target.size), rgba.pixels);

    // Three channels fail the source checks before anything is copied.
    source.channels = 3;
    EXPECT_FALSE(makeDisplayCopy(source, &target));
    // Releases the block that makeDisplayCopy allocated for the target.
    freeImageBuffer(&target);
}
