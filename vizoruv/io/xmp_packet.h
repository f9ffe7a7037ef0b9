// The XMP of an image as packets: parsing a packet with the toolkit's verdict, serialising one for
// a container, and the extended XMP of a JPEG.
//
// A JPEG segment holds at most 65,533 bytes, so a JPEG whose XMP is larger splits it: the standard
// packet, in the usual APP1 segment, keeps the smaller properties and names the rest by a GUID in
// xmpNote:HasExtendedXMP; the extended packet, with those properties, follows in further APP1
// segments ("http://ns.adobe.com/xmp/extension/", the GUID, the extended packet's full length and
// the chunk's offset, then the chunk). The GUID is the MD5 digest of the extended packet in
// upper-case hex. Readers here take the two packets as one; writers split again only when the
// whole does not fit one segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Exiv2 {
class XmpData;
}

// The property that names the extended packet of a JPEG: its key, and its name as a packet writes it.
extern const char kHasExtendedXmpKey[];
extern const char kHasExtendedXmpName[];

// The largest standard packet a JPEG's APP1 segment holds, in bytes.
constexpr size_t kMostStandardXmpBytes = 65504;

// Parses a packet into `xmp` (replacing what it held); false with the toolkit's reason when the
// packet cannot be parsed (`xmp` is then empty). An empty packet parses into nothing.
bool parseXmpPacket(const std::string& packet, Exiv2::XmpData* xmp, std::string* reason);

// A simple property of a packet the toolkit cannot parse, reached as text: `name` is the qualified
// name as the packet writes it ("tiff:Orientation"), in its attribute form (name="value") or its
// element form (<name>value</name>), of a description right inside the RDF element; structures,
// arrays and the descriptions nested in them (a pantry's, of other documents) are not reached. The value is XML text
// (entities as written). Finding answers the first occurrence; setting replaces every one (a packet
// that names a property twice is why it cannot be parsed), escaping the value, and answers false
// when there is none (the packet is left as it is).
bool findXmpText(const std::string& packet, const std::string& name, std::string* value);
bool setXmpText(std::string* packet, const std::string& name, const std::string& value);
// Removes every occurrence of a property of the picture's own, simple or a structure or array
// with all it holds; false when there is none.
bool removeXmpText(std::string* packet, const std::string& name);

// A JPEG's standard and extended packets as one packet, for a container that takes one, where the
// toolkit cannot parse them: the extended packet's descriptions join the standard packet's (with
// the namespaces the extended packet declared above them), and the pointer to the extended packet
// goes. False, `merged` untouched, when either packet has no RDF element to merge.
bool mergeXmpPacketsAsText(const std::string& standard, const std::string& extended, std::string* merged);

// How a packet is laid out for a container: a JPEG's compactly (its segment is small), PNG's and
// TIFF's as the toolkit lays them out by default.
enum class XmpLayout { Jpeg, Other };

// Serialises the properties; false with the toolkit's reason when they cannot be serialised. An
// empty set gives an empty packet.
bool serialiseXmp(const Exiv2::XmpData& xmp, XmpLayout layout, std::string* packet, std::string* reason);

// The XMP of a JPEG: the standard packet and, when the properties do not fit one segment, the
// extended packet with its GUID (both empty otherwise). The largest top-level properties move to
// the extended packet until the standard one fits. False with a reason when they cannot be
// serialised.
struct JpegXmp {
    std::string standard;
    std::string extended;
    std::string guid;
};
bool serialiseXmpForJpeg(const Exiv2::XmpData& xmp, JpegXmp* out, std::string* reason);

// The extended packet of a JPEG (its segments up to the first scan) whose GUID is `guid`, or, for an
// empty `guid`, of the first GUID its segments carry (`guid` then names it). Answers true with the
// whole packet; false when there are no such segments (`problem` left empty) or when their chunks do
// not make the whole packet (`problem` says why).
bool readExtendedXmp(const uint8_t* jpeg, size_t size, std::string* guid, std::string* packet,
                     std::string* problem);

// Inserts the extended packet, in chunks under `guid`, right after the JPEG's standard XMP segment
// (or after its last application segment before the frame). False when the JPEG's segments cannot be
// walked (it is left as it is).
bool insertExtendedXmp(std::vector<uint8_t>* jpeg, const std::string& guid, const std::string& packet);

// The GUID of an extended packet: its MD5 digest in 32 upper-case hex digits.
std::string extendedXmpGuid(const std::string& packet);
