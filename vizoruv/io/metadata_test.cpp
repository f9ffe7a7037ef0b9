/*
 * Tests ImageMetadata through its query paths, named properties, block queries and removals,
 * refused input, and round trips through JPEG, PNG and TIFF files, and checks how it copies, reads
 * damaged input, runs on threads at once and handles XMP. Most file tests encode a small picture
 * with the io test support, read its metadata, apply an edit, write it back with writeInto, and
 * read the bytes again into a second ImageMetadata. rawXmpPacket uses Exiv2 directly to see a
 * packet exactly as the file stores it. NoteCollector is checked for the notes a write sends to
 * the sink.
 */
#include "vizoruv/io/metadata.h"

#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/xmp_packet.h"

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace io_test;

namespace {

// A linear search over keys(), which copies every Exiv2 key each call; fine for the few items
// these tests hold.
bool hasKey(const ImageMetadata& m, const std::string& key) {
    std::vector<std::string> keys = m.keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Fills the facts the round trips check.
void fillPictureFacts(ImageMetadata& m) {
    // ASSERT_TRUE needs a void function; a failing set ends only this helper, so the caller's
    // later checks then report the missing facts.
    ASSERT_TRUE(m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Solvane Optics")));
    ASSERT_TRUE(m.set("/app1/ifd/{ushort=272}", MetaValue::ofString("Model 7")));
    ASSERT_TRUE(m.set("/app1/ifd/exif/{ushort=36867}", MetaValue::ofString("2024:05:17 10:11:12")));
    ASSERT_TRUE(m.set("System.Photo.Orientation", MetaValue::ofUInt16(6)));
    ASSERT_TRUE(m.set("/app1/ifd/gps/{ushort=1}", MetaValue::ofString("N")));
    ASSERT_TRUE(m.set("/app1/ifd/gps/{ushort=2}", MetaValue::ofRational(52, 1)));
    ASSERT_TRUE(m.set("/iptc/Keywords", MetaValue::ofString("harbour")));
    ASSERT_TRUE(m.set("/xmp/xmp:CreatorTool", MetaValue::ofWide(u"Vizoruv")));
}

void expectPictureFacts(const ImageMetadata& m) {
    // Each fact is read back through a different spelling of its path than fillPictureFacts used,
    // such as "/ifd/{ushort=34853}" for the gps block and the app13 form for IPTC, so the round
    // trips also test the aliases.
    EXPECT_EQ(m.query("/app1/ifd/{ushort=271}").text, "Solvane Optics");
    EXPECT_EQ(m.query("/ifd/{ushort=272}").text, "Model 7");
    EXPECT_EQ(m.query("/ifd/exif/{ushort=36867}").text, "2024:05:17 10:11:12");
    MetaValue orientation = m.query("System.Photo.Orientation");
    EXPECT_TRUE(orientation.is(MetaType::UInt16));
    EXPECT_EQ(orientation.number, 6u);
    EXPECT_EQ(m.query("/ifd/{ushort=34853}/{ushort=1}").text, "N");
    MetaValue latitude = m.query("/app1/ifd/gps/{ushort=2}");
    EXPECT_TRUE(latitude.is(MetaType::Rational));
    // The Rational layout from the header: numerator 52 in the low 32 bits, denominator 1 in the
    // high ones, giving 52 | 1 << 32.
    EXPECT_EQ(latitude.number, 52u | (1ull << 32));
    EXPECT_EQ(m.query("/app13/irb/8bimiptc/iptc/Keywords").text, "harbour");
    EXPECT_EQ(m.query("/xmp/xmp:CreatorTool").wide, u"Vizoruv");
}

}  // namespace

TEST(MetadataTest, QueryPathsNameExiv2Keys) {
    // Each case writes through one path, checks the Exiv2 key it produced, and reads the item back
    // through an equal path spelled another way.
    struct Case { const char* written; const char* readBack; MetaValue value; const char* key; } cases[] = {
        {"/app1/ifd/{ushort=271}", "/ifd/{ushort=271}", MetaValue::ofString("Make"), "Exif.Image.Make"},
        {"/{ushort=305}", "/app1/ifd/{ushort=305}", MetaValue::ofString("Tool"), "Exif.Image.Software"},
        {"/app1/ifd/exif/{ushort=36867}", "/ifd/{ushort=34665}/{ushort=36867}", MetaValue::ofString("2020:01:01 00:00:00"),
         "Exif.Photo.DateTimeOriginal"},
        {"/app1/ifd/gps/{ushort=1}", "/ifd/{ushort=34853}/{ushort=1}", MetaValue::ofString("S"), "Exif.GPSInfo.GPSLatitudeRef"},
        {"/app1/ifd/exif/interop/{ushort=1}", "/ifd/exif/{ushort=40965}/{ushort=1}", MetaValue::ofString("R98"),
         "Exif.Iop.InteroperabilityIndex"},
        {"/xmp/xmp:CreatorTool", "/ifd/xmp/xmp:CreatorTool", MetaValue::ofWide(u"Tool"), "Xmp.xmp.CreatorTool"},
        {"/iptc/Keywords", "/app13/irb/8bimiptc/iptc/{ushort=25}", MetaValue::ofString("k"), "Iptc.Application2.Keywords"},
        {"System.Photo.Orientation", "/app1/ifd/{ushort=274}", MetaValue::ofUInt16(3), "Exif.Image.Orientation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // A fresh instance per case, so hasKey and the final Empty check see only this case's
        // item.
        ImageMetadata m;
        ASSERT_TRUE(m.set(c.written, c.value));
        EXPECT_TRUE(hasKey(m, c.key));
        MetaValue back = m.query(c.readBack);
        // A WideString is narrowed one unit per char so that text and wide results compare alike;
        // this only holds for the ASCII values in the table.
        EXPECT_EQ(back.type == MetaType::WideString ? std::string(back.wide.begin(), back.wide.end()) : back.text,
                  c.value.type == MetaType::WideString ? std::string(c.value.wide.begin(), c.value.wide.end())
                                                       : c.value.text);
        // Covers the numeric case: the orientation written as 3 must come back as 3; for text
        // values both numbers stay 0.
        EXPECT_EQ(back.number, c.value.number);
        // Removal goes through the written path, and the query through the other spelling must
        // then find nothing.
        EXPECT_TRUE(m.remove(c.written));
        EXPECT_TRUE(m.query(c.readBack).is(MetaType::Empty));
    }
}

TEST(MetadataTest, NamedPropertiesAnswerInTheirOwnTypes) {
    ImageMetadata m;
    // 50/1 in the focal length tag reads through the named property as the Double 50.0, not as a
    // Rational.
    ASSERT_TRUE(m.set("/app1/ifd/exif/{ushort=37386}", MetaValue::ofRational(50, 1)));
    MetaValue shutter;
    shutter.type = MetaType::SRational;
    // A signed rational of -7/2: uint32_t(-7) fills the low half in two's complement and 2 the
    // high half, so ShutterSpeed reads as -3.5.
    shutter.number = uint64_t(uint32_t(-7)) | (uint64_t(2) << 32);
    ASSERT_TRUE(m.set("/app1/ifd/exif/{ushort=37377}", shutter));
    ASSERT_TRUE(m.set("/app1/ifd/exif/{ushort=42036}", MetaValue::ofString("Lens 35mm")));
    MetaValue focal = m.query("System.Photo.FocalLength");
    ASSERT_TRUE(focal.is(MetaType::Double));
    EXPECT_DOUBLE_EQ(focal.real, 50.0);
    EXPECT_DOUBLE_EQ(m.query("System.Photo.ShutterSpeed").real, -3.5);
    EXPECT_EQ(m.query("System.Photo.LensModel").wide, u"Lens 35mm");
    // No aperture item is set yet, so the named property is Empty rather than zero.
    EXPECT_TRUE(m.query("System.Photo.Aperture").is(MetaType::Empty));
    // A zero denominator is no value.
    ASSERT_TRUE(m.set("/app1/ifd/exif/{ushort=37378}", MetaValue::ofRational(4, 0)));
    // The item now exists, but 4/0 has no value, so the named property still answers Empty.
    EXPECT_TRUE(m.query("System.Photo.Aperture").is(MetaType::Empty));
}

TEST(MetadataTest, BlocksAnswerObjectsAndRemoveWhole) {
    ImageMetadata m;
    // A block path answers Object only when the block holds an item, so the empty block is Empty.
    EXPECT_TRUE(m.query("/app1/ifd/exif").is(MetaType::Empty));
    m.set("/app1/ifd/exif/{ushort=34855}", MetaValue::ofUInt16(200));
    m.set("/app1/ifd/exif/{ushort=37385}", MetaValue::ofUInt16(16));
    EXPECT_TRUE(m.query("/app1/ifd/exif").is(MetaType::Object));
    // The tag form of the EXIF sub-block names the same block as "exif".
    EXPECT_TRUE(m.query("/ifd/{ushort=34665}").is(MetaType::Object));
    EXPECT_TRUE(m.remove("/app1/ifd/exif"));
    EXPECT_TRUE(m.query("/app1/ifd/exif").is(MetaType::Empty));
    // The block is gone, so a second remove finds nothing and returns false.
    EXPECT_FALSE(m.remove("/app1/ifd/exif"));
}

TEST(MetadataTest, MalformedPathsAndValuesAreRefused) {
    ImageMetadata m;
    // In order: a tag above the 16-bit range, an empty number, an unclosed brace, an unknown
    // block, an XMP name without a prefix, an unknown prefix, an empty path, and a JFIF density on
    // metadata that was never read.
    for (const char* path : {"/ifd/{ushort=70000}", "/ifd/{ushort=}", "/ifd/{ushort=12", "/nonsense/{ushort=1}",
                             "/xmp/noColon", "/xmp/unknownprefix:x", "", "/app0/{ushort=2}"}) {
        EXPECT_FALSE(m.set(path, MetaValue::ofString("x"))) << path;
        EXPECT_TRUE(m.query(path).is(MetaType::Empty)) << path;
    }
    // The CreatorTool property refuses a UInt16 value.
    EXPECT_FALSE(m.set("/xmp/xmp:CreatorTool", MetaValue::ofUInt16(1)));
    // None of the refused sets left an item behind.
    EXPECT_TRUE(m.empty());
}

TEST(MetadataTest, ExifGpsIptcAndXmpRoundTripInEveryMetadataFormat) {
    ScratchFolder folder;
    // The three containers that hold metadata; each one gets its own file in the scratch folder.
    for (wic::Container container : {wic::Container::Jpeg, wic::Container::Png, wic::Container::Tiff}) {
        SCOPED_TRACE(int(container));
        const std::string path = folder.file("facts" + std::to_string(int(container)));
        writePicture(path, container, smooth(32, 24), fillPictureFacts);
        ImageMetadata back;
        readMetadata(path, &back);
        expectPictureFacts(back);
        // The pixels are still there.
        wic::Frame frame;
        // Writing the metadata must leave the image decodable at its width of 32.
        EXPECT_EQ(wic::decodeFile(path, &frame, nullptr), wic::kWicOk);
        EXPECT_EQ(frame.bitmap.width, 32u);
    }
}

TEST(MetadataTest, CopyTakesThePictureItemsButNotTheFileLayout) {
    ScratchFolder folder;
    const std::string tiff = folder.file("source.tif");
    // A TIFF source brings layout tags, such as strip offsets, that belong to the file rather than
    // to the picture.
    writePicture(tiff, wic::Container::Tiff, smooth(20, 10), fillPictureFacts, {1, 2, 3});
    ImageMetadata source, target;
    readMetadata(tiff, &source);
    // Confirms the layout tag is really there, so its absence after the copy means copyFrom left
    // it out.
    ASSERT_TRUE(hasKey(source, "Exif.Image.StripOffsets"));
    // Adds an undefined EXIF item as a Blob, so the copy also meets a byte value.
    source.set("/app1/ifd/exif/{ushort=37500}", MetaValue::ofBlob({9, 9, 9}));
    target.copyFrom(source);
    expectPictureFacts(target);
    // Strip, size, sample, colour profile and compression tags describe the TIFF file and must not
    // reach the target.
    for (const char* key : {"Exif.Image.StripOffsets", "Exif.Image.ImageWidth", "Exif.Image.BitsPerSample",
                            "Exif.Image.InterColorProfile", "Exif.Image.Compression"})
        EXPECT_FALSE(hasKey(target, key)) << key;
}

TEST(MetadataTest, DamagedMetadataReadsAsAnErrorWithoutCrashing) {
    // A JPEG whose EXIF segment claims an IFD far outside itself.
    std::vector<uint8_t> jpeg = encodeBytes(wic::Container::Jpeg, smooth(8, 8));
    const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00,
                            0xFF, 0xFF, 0xFF, 0x7F, 0x05, 0x00, 0x01, 0x01, 0x03, 0x00};
    // Inserted right after the two-byte start-of-image marker, so the damaged segment is the first
    // one a reader meets.
    jpeg.insert(jpeg.begin() + 2, app1, app1 + sizeof app1);
    ImageMetadata m;
    std::string error;
    // The result is not checked: the test only needs read to return without crashing and to yield
    // no Make.
    m.read(jpeg.data(), jpeg.size(), &error);
    EXPECT_TRUE(m.query("/app1/ifd/{ushort=271}").is(MetaType::Empty));
    // Garbage is no image at all.
    std::vector<uint8_t> garbage(100, 0x42);
    // Bytes that form no image make read fail and fill in the reason.
    EXPECT_FALSE(m.read(garbage.data(), garbage.size(), &error));
    EXPECT_FALSE(error.empty());
}

TEST(MetadataTest, ThreadsReadAndWriteXmpAtTheSameTime) {
    const std::vector<uint8_t> png = encodeBytes(wic::Container::Png, smooth(8, 8));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                std::vector<uint8_t> bytes = png;
                ImageMetadata m;
                // Each thread writes its own text ("thread 0" to "thread 3"), so a value that
                // leaked between threads fails the comparison.
                const std::u16string text = u"thread " + std::u16string(1, char16_t(u'0' + t));
                if (!m.read(bytes.data(), bytes.size(), nullptr) || !m.set("/xmp/xmp:CreatorTool", MetaValue::ofWide(text)) ||
                    !m.writeInto(&bytes, nullptr))
                    return;
                ImageMetadata back;
                if (back.read(bytes.data(), bytes.size(), nullptr) && back.query("/xmp/xmp:CreatorTool").wide == text)
                    ++good;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 100);
}

namespace {

const wic::Container kMetadataContainers[] = {wic::Container::Jpeg, wic::Container::Png, wic::Container::Tiff};

std::string containerName(wic::Container container) {
    return container == wic::Container::Jpeg ? "JPEG" : container == wic::Container::Png ? "PNG" : "TIFF";
}

// The XMP packet of an encoded file as Exiv2 alone reads it (a JPEG's standard packet only; a
// TIFF's XMLPacket item).
std::string rawXmpPacket(const std::vector<uint8_t>& bytes) {
    // Logging is muted during the read only, and the previous level is put back before the result
    // is used.
    Exiv2::LogMsg::Level level = Exiv2::LogMsg::level();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);  // the packets here may be ones it cannot parse
    auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
    image->readMetadata();
    Exiv2::LogMsg::setLevel(level);
    // A TIFF keeps its XMP in the XMLPacket EXIF item, so the packet is copied out of that item's
    // bytes.
    const auto item = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (item == image->exifData().end())
        return image->xmpPacket();
    std::vector<uint8_t> packet(size_t(item->size()));
    item->copy(packet.data(), Exiv2::littleEndian);
    return std::string(packet.begin(), packet.end());
}

bool anyKeyStartsWith(const ImageMetadata& m, const std::string& start) {
    const std::vector<std::string> keys = m.keys();
    // rfind starting at position 0 can match only at the start, so this is a prefix test.
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return key.rfind(start, 0) == 0; });
}

// Metadata of a file of `container` written with the edit, then read back whole.
void writeAndReadBack(wic::Container container, const std::function<void(ImageMetadata&)>& edit, ImageMetadata* back,
                      std::vector<uint8_t>* written = nullptr) {
    // Each call encodes a new 16 by 8 picture, so the edit starts from that encoder's own
    // metadata.
    std::vector<uint8_t> bytes = encodeBytes(container, smooth(16, 8));
    ImageMetadata m;
    ASSERT_TRUE(m.read(bytes.data(), bytes.size(), nullptr));
    edit(m);
    std::string error;
    // The ASSERTs here end the helper only; the caller then checks a `back` that is empty or
    // partly filled.
    ASSERT_TRUE(m.writeInto(&bytes, &error)) << error;
    ASSERT_TRUE(back->read(bytes.data(), bytes.size(), &error)) << error;
    if (written)
        *written = bytes;
}

// Passed both to the standard packet's HasExtendedXMP and to withXmpSegments, so the chunks name
// the packet that points to them.
constexpr char kGuid[] = "0123456789ABCDEF0123456789ABCDEF";

std::string standardPacketNaming(const std::string& guid) {
    // Holds a Rating of 5 plus the pointer to the extended packet; the pointer must not survive as
    // a property.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
           " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmp:Rating=\"5\" xmpNote:HasExtendedXMP=\"" +
           guid + "\"/></rdf:RDF></x:xmpmeta>";
}

std::string extendedPacket(const std::string& history) {
    // Its History and dc:subject exist only in the extended chunks, so their keys show whether the
    // chunks were joined.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" photoshop:History=\"" +
           history +
           "\"><dc:subject><rdf:Bag><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF>"
           "</x:xmpmeta>";
}

}  // namespace

// A brush correction is an array of structures with arrays of their own: removing it removes all of
// them, and the photographer's facts beside it are written again in every format.
TEST(MetadataTest, AnXmpArrayIsRemovedWithItsItems) {
    // Each container first writes the brush packet, then copies what it read into a new file with
    // the array removed.
    for (wic::Container container : kMetadataContainers) {
        SCOPED_TRACE(containerName(container));
        ImageMetadata back;
        writeAndReadBack(
            container, [](ImageMetadata& m) { m.setXmpPacket(brushCorrectionPacket()); }, &back);
        ASSERT_TRUE(anyKeyStartsWith(back, "Xmp.crs.PaintBasedCorrections["));
        // The array with its structures answers as one block.
        EXPECT_TRUE(back.query("/xmp/crs:PaintBasedCorrections").is(MetaType::Object));
        ImageMetadata rewritten;
        writeAndReadBack(
            container,
            [&](ImageMetadata& m) {
                m.copyFrom(back);
                EXPECT_TRUE(m.remove("/xmp/crs:PaintBasedCorrections"));
                // The removal takes every indexed key under the array at once, not just its top
                // item.
                EXPECT_FALSE(anyKeyStartsWith(m, "Xmp.crs.PaintBasedCorrections"));
            },
            &rewritten);
        for (const std::string& key : brushPacketFacts())
            EXPECT_TRUE(hasKey(rewritten, key)) << key;
        // A property beside the removed array is still written, and it reads back as text.
        EXPECT_EQ(rewritten.query("/xmp/xmp:Rating").wide, u"4");
        EXPECT_FALSE(anyKeyStartsWith(rewritten, "Xmp.crs.PaintBasedCorrections"));
    }
}

// A packet the toolkit cannot parse is carried over byte for byte, with a note, and refuses edits
// that would replace it.
TEST(MetadataTest, APacketTheToolkitRefusesIsCarriedOverWhole) {
    // Nine pairs: a packet read from each container is copied into each container.
    for (wic::Container from : kMetadataContainers)
        for (wic::Container to : kMetadataContainers) {
            SCOPED_TRACE(containerName(from) + " to " + containerName(to));
            ImageMetadata source;
            writeAndReadBack(
                from, [](ImageMetadata& m) { m.setXmpPacket(duplicatePropertyPacket()); }, &source);
            EXPECT_FALSE(source.empty());
            EXPECT_TRUE(source.query("/xmp").is(MetaType::Object));
            // Reading notes that the packet was kept unparsed, and the note names the toolkit's
            // reason.
            ASSERT_EQ(source.notes().size(), 1u);
            EXPECT_NE(source.notes()[0].find("Duplicate property"), std::string::npos) << source.notes()[0];
            // It takes no new property (that would replace it); what it holds reads as text.
            EXPECT_FALSE(source.set("/xmp/xmp:CreatorTool", MetaValue::ofWide(u"Editor")));
            // Unparsed, a simple property still reads as its text in the packet.
            EXPECT_EQ(source.query("/xmp/xmp:Rating").wide, u"3");

            NoteCollector collector;
            std::vector<uint8_t> written;
            ImageMetadata back;
            writeAndReadBack(
                to, [&](ImageMetadata& m) { m.copyFrom(source); }, &back, &written);
            // The written packet must hold elements of the source packet as they were, which
            // parsing and serialising could have changed.
            const std::string packet = rawXmpPacket(written);
            EXPECT_NE(packet.find("<xmp:Label>Green</xmp:Label>"), std::string::npos);
            EXPECT_NE(packet.find("Rights kept"), std::string::npos);
            // The write adds exactly one note of its own through the sink.
            EXPECT_EQ(collector.notes().size(), 1u);
        }
}

// Properties that the toolkit cannot serialise (an item whose array is missing) leave the source's
// packet in the file, with a note; without a source packet the write fails with the reason.
TEST(MetadataTest, XmpThatCannotBeWrittenKeepsTheSourcesPacket) {
    for (wic::Container container : kMetadataContainers) {
        SCOPED_TRACE(containerName(container));
        ImageMetadata source;
        writeAndReadBack(
            container, [](ImageMetadata& m) { m.setXmpPacket(brushCorrectionPacket()); }, &source);
        NoteCollector collector;
        ImageMetadata back;
        writeAndReadBack(
            container,
            [&](ImageMetadata& m) {
                m.copyFrom(source);
                // An item under an array that does not exist: the toolkit cannot serialise it, so
                // the write falls back to the source's packet.
                ASSERT_TRUE(m.set("/xmp/crs:Orphan[1]/crs:What", MetaValue::ofWide(u"Correction")));
            },
            &back);
        for (const std::string& key : brushPacketFacts())
            EXPECT_TRUE(hasKey(back, key)) << key;
        ASSERT_EQ(collector.notes().size(), 1u);
        // The single note says the packet was carried over rather than rewritten.
        EXPECT_NE(collector.notes()[0].find("carried over as it was"), std::string::npos) << collector.notes()[0];

        std::vector<uint8_t> bytes = encodeBytes(container, smooth(8, 8));
        ImageMetadata fresh;
        // The same item with no source packet to fall back on.
        ASSERT_TRUE(fresh.set("/xmp/crs:Orphan[1]/crs:What", MetaValue::ofWide(u"Correction")));
        std::string error;
        // Here the write itself fails, and the reason names XMP.
        EXPECT_FALSE(fresh.writeInto(&bytes, &error));
        EXPECT_NE(error.find("XMP"), std::string::npos) << error;
    }
}

// A JPEG's extended XMP, in chunks in any order, reads as one set of properties with its standard
// packet; the pointer to it is no property of the picture.
TEST(MetadataTest, ExtendedXmpIsReadWithTheStandardPacket) {
    // 3000 characters of history push the extended packet past 2000 bytes, so chunks at offsets 0,
    // 1000 and 2000 split it.
    const std::string extended = extendedPacket(std::string(3000, 'h'));
    const uint32_t length = uint32_t(extended.size());
    const std::vector<uint8_t> jpeg = encodeBytes(wic::Container::Jpeg, smooth(8, 8));
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> chunks;
        bool whole;
    } const cases[] = {
        {"in order", {{0, extended.substr(0, 1000)}, {1000, extended.substr(1000)}}, true},
        {"reversed", {{1000, extended.substr(1000)}, {0, extended.substr(0, 1000)}}, true},
        {"a chunk missing", {{0, extended.substr(0, 1000)}, {2000, extended.substr(2000)}}, false},
        {"no chunk", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = withXmpSegments(jpeg, standardPacketNaming(kGuid), kGuid, length, c.chunks);
        ImageMetadata m;
        ASSERT_TRUE(m.read(bytes.data(), bytes.size(), nullptr));
        // The standard packet's Rating is read in every case, whether or not the extended part
        // joins.
        EXPECT_EQ(m.query("/xmp/xmp:Rating").wide, u"5");
        EXPECT_EQ(hasKey(m, "Xmp.photoshop.History"), c.whole);
        EXPECT_EQ(hasKey(m, "Xmp.dc.subject"), c.whole);
        EXPECT_FALSE(hasKey(m, "Xmp.xmpNote.HasExtendedXMP"));
        // A missing chunk, or no chunk at all, gives exactly one note; a whole packet gives none.
        EXPECT_EQ(m.notes().size(), c.whole ? 0u : 1u);
    }
}

// XMP larger than a JPEG segment is written as a standard and an extended packet and read back
// whole; PNG and TIFF take it in one packet.
TEST(MetadataTest, XmpLargerThanASegmentIsWrittenSplitAndReadWhole) {
    // 90000 and 30000 characters together are more than one JPEG segment can carry, which forces a
    // split in a JPEG.
    const std::u16string history(90000, u'h');
    const std::u16string description(30000, u'd');
    for (wic::Container container : kMetadataContainers) {
        SCOPED_TRACE(containerName(container));
        ImageMetadata back;
        std::vector<uint8_t> written;
        writeAndReadBack(
            container,
            [&](ImageMetadata& m) {
                ASSERT_TRUE(m.set("/xmp/photoshop:History", MetaValue::ofWide(history)));
                ASSERT_TRUE(m.set("/xmp/xmp:CreatorTool", MetaValue::ofWide(description)));
                ASSERT_TRUE(m.set("/xmp/xmp:Rating", MetaValue::ofWide(u"2")));
            },
            &back, &written);
        EXPECT_EQ(back.query("/xmp/photoshop:History").wide, history);
        EXPECT_EQ(back.query("/xmp/xmp:CreatorTool").wide, description);
        EXPECT_EQ(back.query("/xmp/xmp:Rating").wide, u"2");
        EXPECT_FALSE(hasKey(back, "Xmp.xmpNote.HasExtendedXMP"));
        if (container != wic::Container::Jpeg)
            continue;
        // The standard packet keeps the small properties and names the extended one.
        const std::string standard = rawXmpPacket(written);
        // The standard packet stays within the segment limit and keeps the small Rating; no run of
        // the long history leaks into it.
        EXPECT_LE(standard.size(), kMostStandardXmpBytes);
        EXPECT_NE(standard.find("xmp:Rating=\"2\""), std::string::npos);
        EXPECT_NE(standard.find("HasExtendedXMP"), std::string::npos);
        EXPECT_EQ(standard.find("hhhh"), std::string::npos);
    }
}

// The lens and the body's serial number that a camera names only in its maker note, which no
// output carries, reach the standard EXIF items in every format; standard items already there win.
TEST(MetadataTest, MakerNoteLensAndSerialNumberMoveIntoStandardItems) {
    std::vector<uint8_t> camera = encodeBytes(wic::Container::Jpeg, smooth(16, 8));
    {
        // Builds the camera file with Exiv2 directly, because the lens and serial number must sit
        // in maker-note items that ImageMetadata itself does not write.
        auto image = Exiv2::ImageFactory::open(camera.data(), long(camera.size()));
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Canon";
        exif["Exif.Image.Model"] = "Canon EOS 5D Mark IV";
        exif["Exif.Canon.LensModel"] = "EF50mm f/1.8 STM";
        exif["Exif.Canon.SerialNumber"] = uint32_t(1234567);
        image->writeMetadata();
        // writeMetadata leaves the I/O position at an unknown place, so it seeks to the start
        // before reading the whole written image back.
        image->io().seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf written = image->io().read(long(image->io().size()));
        camera.assign(written.pData_, written.pData_ + written.size_);
    }
    ImageMetadata source;
    ASSERT_TRUE(source.read(camera.data(), camera.size(), nullptr));
    // Confirms the maker-note lens was read into the source before any copy.
    ASSERT_TRUE(hasKey(source, "Exif.Canon.LensModel"));
    for (wic::Container container : kMetadataContainers)
        for (const bool standardLens : {false, true}) {
            SCOPED_TRACE(containerName(container) + (standardLens ? " with LensModel" : ""));
            ImageMetadata back;
            writeAndReadBack(
                container,
                [&](ImageMetadata& m) {
                    m.copyFrom(source);
                    m.remove("/app1/ifd/exif/{ushort=37500}");  // as every output drops the maker note
                    if (standardLens)
                        m.set("/app1/ifd/exif/{ushort=42036}", MetaValue::ofString("Own lens"));
                },
                &back);
            EXPECT_EQ(back.query("/app1/ifd/exif/{ushort=42036}").text, standardLens ? "Own lens" : "EF50mm f/1.8 STM");
            EXPECT_EQ(back.query("/app1/ifd/exif/{ushort=42033}").text, "001254919");  // as the maker writes it
            // No maker-note group survives into the output in any container.
            EXPECT_FALSE(anyKeyStartsWith(back, "Exif.Canon."));
        }
}
