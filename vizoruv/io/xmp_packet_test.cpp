#include "vizoruv/io/xmp_packet.h"

#include "vizoruv/io/testing/io_test_support.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace io_test;

namespace {

constexpr char kGuidA[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr char kGuidB[] = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

std::vector<uint8_t> plainJpeg() { return encodeBytes(wic::Container::Jpeg, smooth(8, 8)); }

}  // namespace

TEST(XmpPacketTest, ExtendedChunksMakeThePacketOrSayWhyNot) {
    const std::string packet = "0123456789abcdefghij";
    struct Case {
        const char* name;
        uint32_t fullLength;
        std::vector<std::pair<uint32_t, std::string>> chunks;
        bool whole;
        const char* problem;  // part of the reason when not whole
    } const cases[] = {
        {"one chunk", 20, {{0, packet}}, true, ""},
        {"out of order", 20, {{12, packet.substr(12)}, {0, packet.substr(0, 12)}}, true, ""},
        {"overlapping", 20, {{0, packet.substr(0, 15)}, {10, packet.substr(10)}}, true, ""},
        {"a gap", 20, {{0, packet.substr(0, 5)}, {10, packet.substr(10)}}, false, "5 of its 20"},
        {"the tail missing", 20, {{0, packet.substr(0, 15)}}, false, "15 of its 20"},
        {"past its length", 20, {{0, packet.substr(0, 15)}, {15, packet.substr(10)}}, false, "do not agree"},
        {"longer than the file", 1u << 30, {{0, packet}}, false, "more than the file holds"},
        {"no chunk", 20, {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = withXmpSegments(plainJpeg(), "", kGuidA, c.fullLength, c.chunks);
        std::string guid, read, problem = "stale";
        EXPECT_EQ(readExtendedXmp(jpeg.data(), jpeg.size(), &guid, &read, &problem), c.whole);
        if (c.whole) {
            EXPECT_EQ(read, packet);
            EXPECT_EQ(guid, kGuidA);
        } else {
            EXPECT_TRUE(read.empty());
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST(XmpPacketTest, TheAskedGuidIsTakenAmongOthers) {
    std::vector<uint8_t> jpeg = withXmpSegments(plainJpeg(), "", kGuidA, 3, {{0, "aaa"}});
    jpeg = withXmpSegments(jpeg, "", kGuidB, 3, {{0, "bbb"}});
    std::string guid = kGuidA, read, problem;
    ASSERT_TRUE(readExtendedXmp(jpeg.data(), jpeg.size(), &guid, &read, &problem));
    EXPECT_EQ(read, "aaa");
    guid = kGuidB;
    ASSERT_TRUE(readExtendedXmp(jpeg.data(), jpeg.size(), &guid, &read, &problem));
    EXPECT_EQ(read, "bbb");
}

// A packet over three segments goes in after the standard XMP segment and reads back the same; its
// GUID is the MD5 digest in upper-case hex.
TEST(XmpPacketTest, InsertedChunksReadBackWhole) {
    EXPECT_EQ(extendedXmpGuid(""), "D41D8CD98F00B204E9800998ECF8427E");
    std::string packet(150000, 'x');
    for (size_t i = 0; i < packet.size(); i += 7)
        packet[i] = char('a' + i % 26);
    const std::string guid = extendedXmpGuid(packet);
    std::vector<uint8_t> jpeg = withXmpSegments(plainJpeg(), "<x:xmpmeta/>", kGuidB, 0, {});
    ASSERT_TRUE(insertExtendedXmp(&jpeg, guid, packet));
    std::string read, asked = guid, problem;
    ASSERT_TRUE(readExtendedXmp(jpeg.data(), jpeg.size(), &asked, &read, &problem)) << problem;
    EXPECT_EQ(read, packet);
    // Still a JPEG whose pixels decode.
    wic::Frame frame;
    EXPECT_EQ(wic::decodeMemory(jpeg.data(), jpeg.size(), &frame, nullptr), wic::kWicOk);
    std::vector<uint8_t> notJpeg = {1, 2, 3};
    EXPECT_FALSE(insertExtendedXmp(&notJpeg, guid, packet));
}

// Large properties move to the extended packet until the standard one fits; every property lands
// in exactly one of them.
TEST(XmpPacketTest, APacketTooLargeForASegmentIsSplitByPropertySize) {
    Exiv2::XmpData xmp;
    xmp["Xmp.xmp.Rating"] = "4";
    xmp["Xmp.photoshop.History"] = std::string(50000, 'h');
    xmp["Xmp.xmp.CreatorTool"] = std::string(30000, 'c');
    xmp["Xmp.dc.description"] = "lang=\"x-default\" " + std::string(20000, 'd');
    JpegXmp out;
    std::string reason;
    ASSERT_TRUE(serialiseXmpForJpeg(xmp, &out, &reason)) << reason;
    EXPECT_LE(out.standard.size(), kMostStandardXmpBytes);
    EXPECT_EQ(out.guid, extendedXmpGuid(out.extended));
    Exiv2::XmpData standard, extended;
    ASSERT_TRUE(parseXmpPacket(out.standard, &standard, &reason)) << reason;
    ASSERT_TRUE(parseXmpPacket(out.extended, &extended, &reason)) << reason;
    // The largest property alone moves: the rest fits.
    EXPECT_NE(extended.findKey(Exiv2::XmpKey("Xmp.photoshop.History")), extended.end());
    EXPECT_EQ(extended.count(), 1);
    EXPECT_EQ(standard.findKey(Exiv2::XmpKey(kHasExtendedXmpKey))->toString(), out.guid);
    EXPECT_EQ(standard.count(), 4);

    // A packet that fits stays whole.
    xmp.erase(xmp.findKey(Exiv2::XmpKey("Xmp.photoshop.History")));
    ASSERT_TRUE(serialiseXmpForJpeg(xmp, &out, &reason));
    EXPECT_TRUE(out.extended.empty());
    EXPECT_TRUE(out.guid.empty());
}

// A simple property of a packet reached as text: both forms, either quote, spaces around "=",
// every occurrence set and escaped; structures, arrays, descriptions nested deeper (a pantry's),
// other names, texts and absent ones untouched.
TEST(XmpPacketTest, SimplePropertiesAreReachedAsText) {
    // "D" stands for a description right inside the RDF element.
    const auto rdf = [](std::string body) {
        const std::string description = "rdf:Description";
        for (size_t at = body.find('D'); at != std::string::npos; at = body.find('D', at + description.size()))
            body.replace(at, 1, description);
        return "<x:xmpmeta><?x ?><!-- <rdf:RDF> --><rdf:RDF>" + body + "</rdf:RDF></x:xmpmeta>";
    };
    struct Case {
        std::string packet;
        const char* found;  // null: not found
        std::string afterSet;  // empty: not set
    } const cases[] = {
        {rdf("<D a:Name=\"6\"/>"), "6", rdf("<D a:Name=\"x&lt;&amp;&quot;\"/>")},
        {rdf("<D\n b:T='>' a:Name = '6' b:Name='7'/>"), "6", rdf("<D\n b:T='>' a:Name = 'x&lt;&amp;&quot;' b:Name='7'/>")},
        {rdf("<D a:Name=\"6\"><a:Name>6</a:Name></D>"), "6",
         rdf("<D a:Name=\"x&lt;&amp;&quot;\"><a:Name>x&lt;&amp;&quot;</a:Name></D>")},
        {rdf("<D/><D><a:Name>&amp;6</a:Name></D>"), "&amp;6", rdf("<D/><D><a:Name>x&lt;&amp;&quot;</a:Name></D>")},
        {rdf("<D><a:Name><rdf:Seq><rdf:li>6</rdf:li></rdf:Seq></a:Name></D>"), nullptr, ""},
        {rdf("<D><a:Name rdf:parseType=\"Resource\"><a:F>6</a:F></a:Name></D>"), nullptr, ""},
        {rdf("<D><x:Pantry><rdf:Bag><rdf:li><D a:Name=\"9\"><a:Name>9</a:Name></D></rdf:li></rdf:Bag></x:Pantry>"
             "</D><D a:Name=\"6\"/>"),
         "6",
         rdf("<D><x:Pantry><rdf:Bag><rdf:li><D a:Name=\"9\"><a:Name>9</a:Name></D></rdf:li></rdf:Bag></x:Pantry>"
             "</D><D a:Name=\"x&lt;&amp;&quot;\"/>")},
        {rdf("<D a:NameX=\"6\" xa:Name=\"6\"><a:Names>6</a:Names></D>"), nullptr, ""},
        {rdf("<D><b:T>a:Name=\"6\" in a text</b:T></D>"), nullptr, ""},
        {"<d a:Name=\"6\"><a:Name>6</a:Name></d>", nullptr, ""},  // no RDF element
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        std::string value;
        EXPECT_EQ(findXmpText(c.packet, "a:Name", &value), c.found != nullptr);
        if (c.found) {
            EXPECT_EQ(value, c.found);
        }
        std::string packet = c.packet;
        EXPECT_EQ(setXmpText(&packet, "a:Name", "x<&\""), !c.afterSet.empty());
        EXPECT_EQ(packet, c.afterSet.empty() ? c.packet : c.afterSet);
    }
}

// A property of the picture's own is removed as text in every form: attribute, simple element, and
// a structure or array with all it holds (elements of its name inside it counted); nested
// descriptions and longer names stay.
TEST(XmpPacketTest, PropertiesAreRemovedAsText) {
    const std::string start = "<x:xmpmeta><rdf:RDF><rdf:Description a:Name=\"1\" a:Other=\"2\">",
                      end = "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string kept = "<a:NameX>3</a:NameX><x:Pantry><rdf:Bag><rdf:li><rdf:Description a:Name=\"9\">"
                             "<a:Name><rdf:Seq/></a:Name></rdf:Description></rdf:li></rdf:Bag></x:Pantry>";
    struct Case {
        const char* name;
        std::string body;
    } const cases[] = {
        {"simple element", "<a:Name>4</a:Name>"},
        {"array", "<a:Name><rdf:Seq><rdf:li><rdf:Description><a:Name>5</a:Name></rdf:Description></rdf:li>"
                  "<rdf:li><a:Name rdf:parseType='Resource'><a:Name/></a:Name></rdf:li></rdf:Seq></a:Name>"},
        {"empty structure", "<a:Name rdf:parseType=\"Resource\" b:T='/>'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string packet = start + c.body + kept + end;
        EXPECT_TRUE(removeXmpText(&packet, "a:Name"));
        EXPECT_EQ(packet, "<x:xmpmeta><rdf:RDF><rdf:Description a:Other=\"2\">" + kept + end);
        EXPECT_FALSE(removeXmpText(&packet, "a:Name"));
    }
    std::string cut = start + "<a:Name><rdf:Seq>" + end;  // no end tag: left as it is
    EXPECT_TRUE(removeXmpText(&cut, "a:Name"));  // the attribute goes
    EXPECT_EQ(cut, "<x:xmpmeta><rdf:RDF><rdf:Description a:Other=\"2\"><a:Name><rdf:Seq>" + end);
}

// A standard and an extended packet that the toolkit cannot parse become one packet as text: the
// extended descriptions join the standard ones, with the namespaces declared above them, and the
// pointer goes in either form; a packet without an RDF element, or one that binds a prefix to
// another namespace, cannot be joined.
TEST(XmpPacketTest, PacketsAreJoinedAsText) {
    const std::string start = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\"";
    struct Case {
        const char* name;
        std::string standard, extended;
        const char* joined;  // null: not joined
    } const cases[] = {
        {"attribute pointer",
         start + "><rdf:Description a:R=\"1\" xmpNote:HasExtendedXMP=\"G\"/></rdf:RDF></x:xmpmeta>",
         start + "><d p:H=\"h\"/></rdf:RDF></x:xmpmeta>",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\"><rdf:Description a:R=\"1\"/>"
         "<d p:H=\"h\"/></rdf:RDF></x:xmpmeta>"},
        {"element pointer, namespaces above",
         start + " xmlns:a=\"A\"><rdf:Description><xmpNote:HasExtendedXMP>G</xmpNote:HasExtendedXMP>"
                 "</rdf:Description></rdf:RDF></x:xmpmeta>",
         start + " xmlns:a=\"A\"\n xmlns:p = 'P'><d p:H=\"h\"/></rdf:RDF></x:xmpmeta>",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\" xmlns:a=\"A\" xmlns:p = 'P'>"
         "<rdf:Description></rdf:Description><d p:H=\"h\"/></rdf:RDF></x:xmpmeta>"},
        {"a prefix bound twice", start + " xmlns:a=\"A\"><d/></rdf:RDF></x:xmpmeta>",
         start + " xmlns:a=\"B\"><d a:H=\"h\"/></rdf:RDF></x:xmpmeta>", nullptr},
        {"no RDF in the extended packet", start + "><d/></rdf:RDF></x:xmpmeta>", "<x:xmpmeta/>", nullptr},
        {"an empty RDF element", start + "/></x:xmpmeta>", start + "><d/></rdf:RDF></x:xmpmeta>", nullptr},
        {"no end", start + "><d/>", start + "><d/></rdf:RDF></x:xmpmeta>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined = "untouched";
        EXPECT_EQ(mergeXmpPacketsAsText(c.standard, c.extended, &joined), c.joined != nullptr);
        EXPECT_EQ(joined, c.joined ? c.joined : "untouched");
    }
}
