// Query paths onto Exiv2 keys, value conversion both ways, the picture-metadata copy and writing
// back into an encoded image.
#include "vizoruv/io/metadata.h"

#include "vizoruv/io/exiv2_session.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/io/xmp_packet.h"

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// ---- The path table ----

struct BlockPath {
    const char* path;   // without the "/app1" prefix
    const char* group;  // Exiv2 EXIF group
};

// Longer paths first: the first entry that matches wins.
const BlockPath kBlockPaths[] = {
    {"/ifd/exif/interop", "Iop"},
    {"/ifd/exif/{ushort=40965}", "Iop"},
    {"/ifd/{ushort=34665}/interop", "Iop"},
    {"/ifd/{ushort=34665}/{ushort=40965}", "Iop"},
    {"/ifd/exif", "Photo"},
    {"/ifd/{ushort=34665}", "Photo"},
    {"/ifd/gps", "GPSInfo"},
    {"/ifd/{ushort=34853}", "GPSInfo"},
    {"/thumb", "Thumbnail"},
    {"/ifd", "Image"},
    {"", "Image"},  // a TIFF's root reader is its IFD0: "/{ushort=N}"
};

const char* const kXmpPrefixes[] = {"/ifd/xmp", "/xmp"};
const char* const kIptcPrefixes[] = {"/app13/irb/8bimiptc/iptc", "/ifd/iptc", "/iptc"};

struct PhotoProperty {
    const char* name;
    const char* key;
    MetaType type;  // the type the property answers in
};

const PhotoProperty kPhotoProperties[] = {
    {"System.Photo.Orientation", "Exif.Image.Orientation", MetaType::UInt16},
    {"System.Photo.ShutterSpeed", "Exif.Photo.ShutterSpeedValue", MetaType::Double},
    {"System.Photo.Aperture", "Exif.Photo.ApertureValue", MetaType::Double},
    {"System.Photo.ExposureBias", "Exif.Photo.ExposureBiasValue", MetaType::Double},
    {"System.Photo.FocalLength", "Exif.Photo.FocalLength", MetaType::Double},
    {"System.Photo.LensModel", "Exif.Photo.LensModel", MetaType::WideString},
};

// IFD0 tags that describe the file's layout, not the picture: never copied between files.
const uint16_t kLayoutTags[] = {254, 255, 256, 257, 258, 259, 262, 273, 277, 278, 279, 284, 317, 320, 322,
                                323, 324, 325, 330, 338, 339, 513, 514, 529, 530, 531, 532, 700, 33723,
                                34377, 34675};

struct Resolved {
    enum Kind { None, ExifItem, ExifBlock, XmpItem, XmpBlock, IptcItem, IptcBlock, JfifUnits, JfifX, JfifY } kind = None;
    std::string key;    // Exiv2 key of an item
    std::string group;  // EXIF group of a block
    MetaType photoType = MetaType::Empty;  // named properties: the type they answer in
};

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "{ushort=N}" at the start of `text`; the rest must be empty.
bool parseTag(const std::string& text, uint16_t* tag) {
    static const char kOpen[] = "{ushort=";
    if (!startsWith(text, kOpen) || text.back() != '}')
        return false;
    const std::string digits = text.substr(sizeof kOpen - 1, text.size() - sizeof kOpen);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long value = std::stoul(digits);
    if (value > 0xFFFF)
        return false;
    *tag = uint16_t(value);
    return true;
}

// What a query path names. Each family's resolver answers nothing when the path is not of its
// family, and a Resolved (of kind None when the name is malformed) when it is.
using Resolution = std::optional<Resolved>;

// The rest of `path` after "prefix/" in `name`; false when the path does not lie below prefix.
bool childOf(const std::string& path, const char* prefix, std::string* name) {
    const size_t length = std::strlen(prefix);
    if (!startsWith(path, prefix) || path.size() <= length || path[length] != '/')
        return false;
    *name = path.substr(length + 1);
    return true;
}

Resolved resolvedAs(Resolved::Kind kind, std::string key = std::string()) {
    Resolved r;
    r.kind = kind;
    r.key = std::move(key);
    return r;
}

Resolution resolvePhotoProperty(const std::string& path) {
    for (const PhotoProperty& p : kPhotoProperties)
        if (path == p.name) {
            Resolved r = resolvedAs(Resolved::ExifItem, p.key);
            r.photoType = p.type;
            return r;
        }
    return std::nullopt;
}

Resolution resolveJfif(const std::string& path) {
    if (path == "/app0/{ushort=1}")
        return resolvedAs(Resolved::JfifUnits);
    if (path == "/app0/{ushort=2}")
        return resolvedAs(Resolved::JfifX);
    if (path == "/app0/{ushort=3}")
        return resolvedAs(Resolved::JfifY);
    return std::nullopt;
}

// "<prefix>/ns:name" is the XMP property Xmp.ns.name.
Resolution resolveXmp(const std::string& path) {
    for (const char* prefix : kXmpPrefixes) {
        if (path == prefix)
            return resolvedAs(Resolved::XmpBlock);
        std::string name;
        if (childOf(path, prefix, &name)) {
            const size_t colon = name.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == name.size())
                return Resolved();
            return resolvedAs(Resolved::XmpItem, "Xmp." + name.substr(0, colon) + "." + name.substr(colon + 1));
        }
    }
    return std::nullopt;
}

// "<prefix>/{ushort=N}" is data set N of the application record, "<prefix>/Name" the data set of
// that name.
Resolution resolveIptc(const std::string& path) {
    for (const char* prefix : kIptcPrefixes) {
        if (path == prefix)
            return resolvedAs(Resolved::IptcBlock);
        std::string name;
        if (childOf(path, prefix, &name)) {
            uint16_t tag;
            try {
                return resolvedAs(Resolved::IptcItem,
                                  parseTag(name, &tag) ? Exiv2::IptcKey(tag, Exiv2::IptcDataSets::application2).key()
                                                       : Exiv2::IptcKey("Iptc.Application2." + name).key());
            } catch (const std::exception&) {
                return Resolved();
            }
        }
    }
    return std::nullopt;
}

// A block path is an EXIF group; "<block>/{ushort=N}" is tag N of it.
Resolution resolveExif(const std::string& path) {
    for (const BlockPath& block : kBlockPaths) {
        if (path == block.path) {
            Resolved r = resolvedAs(Resolved::ExifBlock);
            r.group = block.group;
            return r;
        }
        std::string name;
        uint16_t tag;
        if (childOf(path, block.path, &name) && parseTag(name, &tag))
            return resolvedAs(Resolved::ExifItem, Exiv2::ExifKey(tag, block.group).key());
    }
    return std::nullopt;
}

Resolved resolve(std::string path) {
    if (Resolution r = resolvePhotoProperty(path))
        return *r;
    // A JPEG's paths below its first application segment read as the TIFF's from the root.
    if (startsWith(path, "/app1/") || path == "/app1")
        path = path.substr(5);
    for (Resolution (*family)(const std::string&) : {resolveJfif, resolveXmp, resolveIptc, resolveExif})
        if (Resolution r = family(path))
            return *r;
    return Resolved();
}

// ---- Values ----

std::string withoutTrailingNuls(std::string text) {
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

MetaValue blobOf(const Exiv2::Value& value) {
    MetaValue v;
    v.type = MetaType::Blob;
    v.bytes.resize(size_t(value.size()));
    if (!v.bytes.empty())
        value.copy(v.bytes.data(), Exiv2::littleEndian);
    return v;
}

MetaValue fromExif(const Exiv2::Exifdatum& datum) {
    const Exiv2::Value& value = datum.value();
    MetaValue v;
    const bool single = value.count() == 1;
    switch (value.typeId()) {
    case Exiv2::asciiString:
        v.type = MetaType::String;
        v.text = withoutTrailingNuls(value.toString());
        return v;
    case Exiv2::unsignedByte:
        if (!single)
            return blobOf(value);
        v.type = MetaType::UInt8;
        v.number = uint64_t(value.toLong(0));
        return v;
    case Exiv2::unsignedShort:
        if (!single)
            return blobOf(value);
        v.type = MetaType::UInt16;
        v.number = uint64_t(value.toLong(0)) & 0xFFFF;
        return v;
    case Exiv2::signedShort:
        v.type = MetaType::Int16;
        v.number = uint64_t(value.toLong(0));
        return v;
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
        v.type = MetaType::UInt32;
        v.number = uint64_t(uint32_t(value.toLong(0)));
        return v;
    case Exiv2::signedLong:
        v.type = MetaType::Int32;
        v.number = uint64_t(value.toLong(0));
        return v;
    case Exiv2::unsignedRational:
        if (const auto* r = dynamic_cast<const Exiv2::URationalValue*>(&value); r && !r->value_.empty()) {
            v.type = MetaType::Rational;
            v.number = uint64_t(r->value_[0].first) | (uint64_t(r->value_[0].second) << 32);
            return v;
        }
        return blobOf(value);
    case Exiv2::signedRational: {
        Exiv2::Rational r = value.toRational(0);
        v.type = MetaType::SRational;
        v.number = uint64_t(uint32_t(r.first)) | (uint64_t(uint32_t(r.second)) << 32);
        return v;
    }
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        v.type = MetaType::Double;
        v.real = value.toFloat(0);
        return v;
    default:
        return blobOf(value);
    }
}

// A named property answers in its own type (APEX values and lengths as doubles, texts wide).
MetaValue asPhotoType(const Exiv2::Exifdatum& datum, MetaType type) {
    MetaValue v;
    switch (type) {
    case MetaType::UInt16:
        v = fromExif(datum);
        return v.type == MetaType::UInt16 ? v : MetaValue();
    case MetaType::Double: {
        const auto id = datum.value().typeId();
        if (id != Exiv2::unsignedRational && id != Exiv2::signedRational && id != Exiv2::tiffFloat &&
            id != Exiv2::tiffDouble)
            return v;
        Exiv2::Rational r = datum.value().toRational(0);
        if (r.second == 0 && (id == Exiv2::unsignedRational || id == Exiv2::signedRational))
            return v;
        v.type = MetaType::Double;
        v.real = id == Exiv2::tiffFloat || id == Exiv2::tiffDouble ? datum.value().toFloat(0)
                                                                      : double(r.first) / double(r.second);
        return v;
    }
    case MetaType::WideString:
        if (datum.value().typeId() != Exiv2::asciiString)
            return v;
        v.type = MetaType::WideString;
        v.wide = utf8ToWide(withoutTrailingNuls(datum.value().toString()).c_str());
        return v;
    default:
        return v;
    }
}

std::string textOf(const MetaValue& v) {
    if (v.type == MetaType::WideString)
        return wideToUtf8(v.wide);
    return v.text;
}

// The EXIF value of a MetaValue; null when the type cannot be stored in EXIF.
std::unique_ptr<Exiv2::Value> exifValueOf(const MetaValue& v) {
    switch (v.type) {
    case MetaType::UInt8: {
        std::unique_ptr<Exiv2::Value> value(Exiv2::Value::create(Exiv2::unsignedByte).release());
        value->read(std::to_string(v.number & 0xFF));
        return value;
    }
    case MetaType::UInt16: return std::make_unique<Exiv2::UShortValue>(uint16_t(v.number));
    case MetaType::Int16: return std::make_unique<Exiv2::ShortValue>(int16_t(v.number));
    case MetaType::UInt32: return std::make_unique<Exiv2::ULongValue>(uint32_t(v.number));
    case MetaType::Int32: return std::make_unique<Exiv2::LongValue>(int32_t(v.number));
    case MetaType::Rational:
        return std::make_unique<Exiv2::URationalValue>(Exiv2::URational(uint32_t(v.number), uint32_t(v.number >> 32)));
    case MetaType::SRational:
        return std::make_unique<Exiv2::RationalValue>(Exiv2::Rational(int32_t(v.number), int32_t(v.number >> 32)));
    case MetaType::Double: return std::make_unique<Exiv2::URationalValue>(Exiv2::floatToRationalCast(float(v.real)));
    case MetaType::String:
    case MetaType::WideString: {
        // AsciiValue's read ends the text with the NUL that TIFF's ASCII type requires; its
        // constructor taking a string does not.
        auto value = std::make_unique<Exiv2::AsciiValue>();
        value->read(textOf(v));
        return value;
    }
    case MetaType::Blob: {
        std::unique_ptr<Exiv2::Value> value(Exiv2::Value::create(Exiv2::undefined).release());
        value->read(v.bytes.data(), long(v.bytes.size()), Exiv2::littleEndian);
        return value;
    }
    default: return nullptr;
    }
}

// Items of the picture: the first directory's own tags, the EXIF, interoperability and GPS blocks.
// Every other group is a directory of the source file's layout (its thumbnail, a RAW file's further
// images and sub-images) or a maker's private block, which means nothing in another file.
bool isLayoutItem(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Photo" || group == "Iop" || group == "GPSInfo")
        return false;
    if (group != "Image")
        return true;
    for (uint16_t tag : kLayoutTags)
        if (datum.tag() == tag)
            return true;
    return false;
}

// A fact of a maker's private block as text, when Exiv2 can name it: not a bare code it does not
// know ("(65535)") and no "unknown".
bool namedFact(const Exiv2::Exifdatum& datum, const Exiv2::ExifData& all, std::string* text) {
    *text = withoutTrailingNuls(datum.print(&all));
    while (!text->empty() && text->back() == ' ')
        text->pop_back();
    return !text->empty() && text->front() != '(' && text->find("nknown") == std::string::npos &&
           *text != "n/a" && *text != "0";
}

// Maker-note items that name the lens, text or a code Exiv2 turns into a name, tried after Exiv2's
// own choice.
const char* const kMakerNoteLenses[] = {
    "Exif.Canon.LensModel",       "Exif.CanonCs.LensType",     "Exif.NikonLd3.LensIDNumber",
    "Exif.NikonLd2.LensIDNumber", "Exif.NikonLd1.LensIDNumber", "Exif.Nikon3.Lens",
    "Exif.Sony1.LensID",          "Exif.Sony2.LensID",          "Exif.Minolta.LensID",
    "Exif.OlympusEq.LensModel",   "Exif.OlympusEq.LensType",    "Exif.Panasonic.LensType",
    "Exif.Pentax.LensType",       "Exif.PentaxDng.LensType",    "Exif.Samsung2.LensType",
};

Exiv2::ExifData::const_iterator makerNoteLens(const Exiv2::ExifData& exif) {
    const auto chosen = Exiv2::lensName(exif);
    if (chosen != exif.end() && isLayoutItem(*chosen))
        return chosen;
    for (const char* key : kMakerNoteLenses) {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        if (found != exif.end())
            return found;
    }
    return exif.end();
}

Exiv2::ExifData::const_iterator makerNoteSerialNumber(const Exiv2::ExifData& exif) {
    const auto found = Exiv2::serialNumber(exif);
    return found != exif.end() && isLayoutItem(*found) ? found : exif.end();
}

// Facts some cameras keep only in their maker note, which no output carries: the lens and the
// body's serial number move into their standard EXIF items when those are empty.
void takeMakerNoteFacts(const Exiv2::ExifData& source, Exiv2::ExifData* out) {
    const struct {
        Exiv2::ExifData::const_iterator (*find)(const Exiv2::ExifData&);
        const char* key;
    } kFacts[] = {{makerNoteLens, "Exif.Photo.LensModel"}, {makerNoteSerialNumber, "Exif.Photo.BodySerialNumber"}};
    for (const auto& fact : kFacts) {
        if (out->findKey(Exiv2::ExifKey(fact.key)) != out->end())
            continue;
        const auto found = fact.find(source);
        std::string text;
        if (found == source.end() || !namedFact(*found, source, &text))
            continue;
        Exiv2::AsciiValue value;
        value.read(text);
        (*out)[fact.key].setValue(&value);
    }
}

// ---- PNG text chunks ----
// Exiv2 keeps a PNG's XMP, its EXIF and IPTC profiles and its "Description" (the comment); the other
// text chunks (title, author, copyright, ...) travel here, whole, with their CRC.

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kPngChunkFrame = 12;  // length, type and CRC around the data

bool isPng(const uint8_t* bytes, size_t size) {
    return size >= sizeof kPngSignature && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Calls visit(chunk, whole size, type, data, data length) for each chunk up to IEND; false when a
// chunk runs past the end.
template <typename Visit>
bool walkPngChunks(const uint8_t* bytes, size_t size, Visit visit) {
    size_t offset = sizeof kPngSignature;
    while (size - offset >= kPngChunkFrame) {
        const uint8_t* chunk = bytes + offset;
        const uint32_t length = bigEndian32(chunk);
        if (length > size - offset - kPngChunkFrame)
            return false;
        visit(chunk, length + kPngChunkFrame, chunk + 4, chunk + 8, length);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return true;
        offset += length + kPngChunkFrame;
    }
    return false;
}

// A text chunk that Exiv2 does not keep: its keyword (the data up to the first NUL) is not one of
// Exiv2's.
bool isCarriedText(const uint8_t* type, const uint8_t* data, uint32_t length) {
    if (std::memcmp(type, "tEXt", 4) != 0 && std::memcmp(type, "zTXt", 4) != 0 && std::memcmp(type, "iTXt", 4) != 0)
        return false;
    const std::string keyword(reinterpret_cast<const char*>(data),
                              strnlen(reinterpret_cast<const char*>(data), length));
    // Every output names its own software (in its EXIF): a source's "Software" text would contradict it.
    return keyword != "Description" && keyword != "XML:com.adobe.xmp" && keyword != "Software" &&
           keyword.rfind("Raw profile type ", 0) != 0;
}

bool crcMatches(const uint8_t* type, uint32_t length) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, uInt(length + 4));
    return crc == bigEndian32(type + 4 + length);
}

// The carried text chunks of a PNG, in file order; chunks with a wrong CRC are left behind.
std::vector<std::vector<uint8_t>> readPngTexts(const uint8_t* bytes, size_t size) {
    std::vector<std::vector<uint8_t>> texts;
    walkPngChunks(bytes, size, [&](const uint8_t* chunk, size_t whole, const uint8_t* type, const uint8_t* data,
                                   uint32_t length) {
        if (isCarriedText(type, data, length) && crcMatches(type, length))
            texts.emplace_back(chunk, chunk + whole);
    });
    return texts;
}

// Inflates a zlib stream of at most `limit` bytes; false when it is damaged or longer.
bool inflateText(const uint8_t* data, size_t size, size_t limit, std::string* text) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    char buffer[4096];
    int status = Z_OK;
    while (status == Z_OK && text->size() <= limit) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        text->append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && text->size() <= limit;
}

std::string latin1ToUtf8(const uint8_t* text, size_t size) {
    std::string utf8;
    for (size_t i = 0; i < size; ++i)
        if (text[i] < 0x80) {
            utf8.push_back(char(text[i]));
        } else {
            utf8.push_back(char(0xC0 | text[i] >> 6));
            utf8.push_back(char(0x80 | (text[i] & 0x3F)));
        }
    return utf8;
}

// The keyword and text (UTF-8) of a carried text chunk, whole as readPngTexts keeps it; false for
// one that cannot be read.
bool pngText(const std::vector<uint8_t>& chunk, std::string* keyword, std::string* text) {
    constexpr size_t kMostText = 1 << 20;
    const uint8_t* data = chunk.data() + 8;
    const size_t size = chunk.size() - kPngChunkFrame;
    const size_t keywordEnd = strnlen(reinterpret_cast<const char*>(data), size);
    if (keywordEnd >= size)
        return false;
    keyword->assign(reinterpret_cast<const char*>(data), keywordEnd);
    const uint8_t* rest = data + keywordEnd + 1;
    size_t left = size - keywordEnd - 1;
    text->clear();
    if (std::memcmp(chunk.data() + 4, "tEXt", 4) == 0) {  // Latin-1
        *text = latin1ToUtf8(rest, left);
        return true;
    }
    if (std::memcmp(chunk.data() + 4, "zTXt", 4) == 0) {  // compressed Latin-1
        std::string latin;
        if (left < 1 || !inflateText(rest + 1, left - 1, kMostText, &latin))
            return false;
        *text = latin1ToUtf8(reinterpret_cast<const uint8_t*>(latin.data()), latin.size());
        return true;
    }
    // iTXt: compression flag and method, language tag, translated keyword, then the text.
    if (left < 2)
        return false;
    const bool compressed = rest[0] != 0;
    rest += 2;
    left -= 2;
    for (int field = 0; field < 2; ++field) {
        const size_t end = strnlen(reinterpret_cast<const char*>(rest), left);
        if (end >= left)
            return false;
        rest += end + 1;
        left -= end + 1;
    }
    if (compressed)
        return inflateText(rest, left, kMostText, text);
    text->assign(reinterpret_cast<const char*>(rest), left);
    return true;
}

// Replaces the PNG's carried text chunks by `texts`, which go before the image data: many readers
// stop there and would never see them after it. False for a PNG whose chunks cannot be walked (it
// is left as it is).
bool replacePngTexts(std::vector<uint8_t>* png, const std::vector<std::vector<uint8_t>>& texts) {
    std::vector<uint8_t> out(png->begin(), png->begin() + sizeof kPngSignature);
    bool placed = false;
    const bool whole = walkPngChunks(png->data(), png->size(), [&](const uint8_t* chunk, size_t size,
                                                                   const uint8_t* type, const uint8_t* data,
                                                                   uint32_t length) {
        if (isCarriedText(type, data, length))
            return;
        if (!placed && (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)) {
            for (const std::vector<uint8_t>& text : texts)
                out.insert(out.end(), text.begin(), text.end());
            placed = true;
        }
        out.insert(out.end(), chunk, chunk + size);
    });
    if (!whole)
        return false;
    png->swap(out);
    return true;
}

}  // namespace

// ---- MetaValue ----

MetaValue MetaValue::ofUInt16(uint16_t v) { MetaValue m; m.type = MetaType::UInt16; m.number = v; return m; }
MetaValue MetaValue::ofUInt32(uint32_t v) { MetaValue m; m.type = MetaType::UInt32; m.number = v; return m; }
MetaValue MetaValue::ofRational(uint32_t n, uint32_t d) {
    MetaValue m;
    m.type = MetaType::Rational;
    m.number = uint64_t(n) | (uint64_t(d) << 32);
    return m;
}
MetaValue MetaValue::ofString(const std::string& v) { MetaValue m; m.type = MetaType::String; m.text = v; return m; }
MetaValue MetaValue::ofWide(const std::u16string& v) { MetaValue m; m.type = MetaType::WideString; m.wide = v; return m; }
MetaValue MetaValue::ofBlob(const std::vector<uint8_t>& v) { MetaValue m; m.type = MetaType::Blob; m.bytes = v; return m; }

// ---- ImageMetadata ----

// The XMP as the source file held it, kept whole for when the properties cannot be written again
// (or could not be parsed at all): it is then carried over as it was.
struct SourceXmp {
    std::string packet;     // the standard packet
    std::string extended;   // a JPEG's extended packet, when it is carried unparsed
    std::string guid;       // its GUID
    bool unparsed = false;  // the toolkit could not parse it: `xmp` is empty and this is the XMP
};

struct ImageMetadata::Store {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;      // a JPEG's extended XMP merged in
    std::string xmpPacket;  // written when there is no other XMP
    SourceXmp sourceXmp;
    bool jfif = false;
    uint8_t jfifUnits = 0;   // 0 the density is an aspect ratio only, 1 per inch, 2 per centimetre
    uint16_t jfifX = 0, jfifY = 0;
    bool jfifChanged = false;
    std::string comment;     // a JPEG's comment, a PNG's "Description" text
    std::vector<std::vector<uint8_t>> pngTexts;  // PNG text chunks that Exiv2 does not keep, whole
    std::vector<std::string> notes;  // what reading could not keep as it was
};

namespace {

std::atomic<MetadataNoteSink> g_noteSink{nullptr};

void sendNote(const std::string& note) {
    if (MetadataNoteSink sink = g_noteSink.load())
        sink(note.c_str());
    else
        std::fprintf(stderr, "metadata: %s\n", note.c_str());
}

Exiv2::XmpData::iterator findXmp(Exiv2::XmpData& xmp, const std::string& key) {
    return std::find_if(xmp.begin(), xmp.end(), [&](const Exiv2::Xmpdatum& d) { return d.key() == key; });
}

// "prefix:Name" of the key "Xmp.prefix.Name", as a packet writes it.
std::string qualifiedXmpName(const std::string& key) {
    std::string name = key.substr(4);
    name[name.find('.')] = ':';
    return name;
}

// Removes a property from XMP carried as text, from the extended packet too; that one then gets
// the GUID of what it holds, and the standard packet names it so.
bool removeUnparsedXmp(SourceXmp* source, const std::string& name) {
    bool removed = removeXmpText(&source->packet, name);
    if (!source->extended.empty() && removeXmpText(&source->extended, name)) {
        source->guid = extendedXmpGuid(source->extended);
        setXmpText(&source->packet, kHasExtendedXmpName, source->guid);
        removed = true;
    }
    return removed;
}

// Whether an XMP key is the property's own or one of its items' ("Name[1]/prefix:Field").
bool isXmpPropertyOrItem(const std::string& key, const std::string& property) {
    return key.compare(0, property.size(), property) == 0 &&
           (key.size() == property.size() || key[property.size()] == '[' || key[property.size()] == '/');
}

// The packet as the file holds it: a TIFF's is its XMLPacket item, which Exiv2 keeps (and parses)
// without keeping the text apart.
std::string xmpPacketOf(Exiv2::Image& image) {
    if (!image.xmpPacket().empty())
        return image.xmpPacket();
    const auto item = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (item == image.exifData().end())
        return std::string();
    std::string packet(size_t(item->size()), '\0');
    if (!packet.empty())
        item->copy(reinterpret_cast<Exiv2::byte*>(&packet[0]), Exiv2::littleEndian);
    return packet;
}

// The XMP of a file after Exiv2 read its standard packet: a packet the toolkit cannot parse is
// kept whole to be carried over; a JPEG's extended packet is merged into the properties (or kept
// whole with the standard one when it cannot be parsed), and the pointer to it goes, since a
// writer points to the extended packet it writes itself.
void takeXmp(const uint8_t* bytes, size_t size, const std::string& packet, bool jpeg, Exiv2::XmpData* xmp,
             SourceXmp* source, std::vector<std::string>* notes) {
    source->packet = packet;
    std::string reason;
    if (xmp->empty() && !parseXmpPacket(packet, xmp, &reason)) {
        source->unparsed = true;
        notes->push_back("the XMP packet cannot be parsed (" + reason + "); it is carried over as it is");
    }
    if (!jpeg)
        return;
    std::string guid;
    const auto pointer = findXmp(*xmp, kHasExtendedXmpKey);
    if (pointer != xmp->end())
        guid = pointer->toString();
    std::string extended, problem;
    if (readExtendedXmp(bytes, size, &guid, &extended, &problem)) {
        Exiv2::XmpData properties;
        if (source->unparsed || !parseXmpPacket(extended, &properties, &reason)) {
            if (!source->unparsed)
                notes->push_back("the extended XMP cannot be parsed (" + reason +
                                 "); the XMP is carried over as it is");
            source->unparsed = true;
            source->extended = extended;
            source->guid = guid;
            xmp->clear();
            return;
        }
        for (const Exiv2::Xmpdatum& datum : properties)
            if (findXmp(*xmp, datum.key()) == xmp->end())
                xmp->add(datum);
    } else if (!problem.empty()) {
        notes->push_back(problem + "; the properties it holds are lost");
    } else if (!guid.empty()) {
        notes->push_back("the extended XMP that the file names is missing");
    }
    const auto stale = findXmp(*xmp, kHasExtendedXmpKey);
    if (stale != xmp->end())
        xmp->erase(stale);
}

}  // namespace

void setMetadataNoteSink(MetadataNoteSink sink) { g_noteSink = sink; }

ImageMetadata::ImageMetadata() : store_(new Store) { initialiseExiv2(); }
ImageMetadata::~ImageMetadata() = default;

bool ImageMetadata::read(const uint8_t* bytes, size_t size, std::string* error) {
    store_.reset(new Store);
    Exiv2MessageCatcher catcher;
    // JFIF: APP0 right after SOI, "JFIF\0", version, units, X and Y density (big-endian).
    if (size >= 18 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE0 &&
        std::memcmp(bytes + 6, "JFIF\0", 5) == 0) {
        store_->jfif = true;
        store_->jfifUnits = bytes[13];
        store_->jfifX = uint16_t((bytes[14] << 8) | bytes[15]);
        store_->jfifY = uint16_t((bytes[16] << 8) | bytes[17]);
    }
    try {
        auto image = Exiv2::ImageFactory::open(bytes, long(size));
        if (!image.get())
            return true;
        image->readMetadata();
        store_->exif = image->exifData();
        store_->iptc = image->iptcData();
        store_->xmp = image->xmpData();
        takeXmp(bytes, size, xmpPacketOf(*image), image->imageType() == Exiv2::ImageType::jpeg, &store_->xmp,
                &store_->sourceXmp, &store_->notes);
        store_->comment = image->comment();
        if (isPng(bytes, size))
            store_->pngTexts = readPngTexts(bytes, size);
        // What Exiv2 warned of while reading (a block it could not decode is left out); the XMP's
        // own troubles are noted above in words of this library.
        const bool xmpNoted = !store_->notes.empty();
        for (const std::string& message : catcher.messages())
            if (!xmpNoted || message.find("XMP") == std::string::npos)
                store_->notes.push_back(message);
    } catch (const std::exception& e) {
        // BMP and GIF carry nothing we read; Exiv2 refuses some of their variants.
        if (size >= 2 && ((bytes[0] == 'B' && bytes[1] == 'M') || (bytes[0] == 'G' && bytes[1] == 'I')))
            return true;
        store_.reset(new Store);
        if (error)
            *error = std::string("unreadable metadata: ") + e.what();
        return false;
    }
    return true;
}

bool ImageMetadata::empty() const {
    return store_->exif.empty() && store_->iptc.empty() && store_->xmp.empty() && !store_->sourceXmp.unparsed &&
           !store_->jfif && store_->comment.empty() && store_->pngTexts.empty();
}

MetaValue ImageMetadata::query(const std::string& path) const {
    try {
        return lookUp(path);
    } catch (const std::exception&) {
        return MetaValue();  // a key Exiv2 does not know
    }
}

MetaValue ImageMetadata::lookUp(const std::string& path) const {
    const Resolved r = resolve(path);
    MetaValue v;
    switch (r.kind) {
    case Resolved::ExifItem: {
        auto found = store_->exif.findKey(Exiv2::ExifKey(r.key));
        if (found == store_->exif.end())
            return v;
        return r.photoType != MetaType::Empty ? asPhotoType(*found, r.photoType) : fromExif(*found);
    }
    case Resolved::ExifBlock:
        for (const Exiv2::Exifdatum& datum : store_->exif)
            if (datum.groupName() == r.group) {
                v.type = MetaType::Object;
                break;
            }
        return v;
    case Resolved::XmpItem: {
        if (store_->sourceXmp.unparsed) {
            std::string text;
            if (findXmpText(store_->sourceXmp.packet, qualifiedXmpName(r.key), &text))
                return MetaValue::ofWide(utf8ToWide(text.c_str()));
            return v;
        }
        auto found = store_->xmp.findKey(Exiv2::XmpKey(r.key));
        if (found == store_->xmp.end())
            return v;
        const bool hasItems = std::any_of(store_->xmp.begin(), store_->xmp.end(), [&](const Exiv2::Xmpdatum& d) {
            return d.key().size() > r.key.size() && isXmpPropertyOrItem(d.key(), r.key);
        });
        if (found->typeId() != Exiv2::xmpText || hasItems) {
            v.type = MetaType::Object;  // arrays and structures
            return v;
        }
        return MetaValue::ofWide(utf8ToWide(found->toString().c_str()));
    }
    case Resolved::XmpBlock:
        if (!store_->xmp.empty() || store_->sourceXmp.unparsed)
            v.type = MetaType::Object;
        return v;
    case Resolved::IptcItem: {
        auto found = store_->iptc.findKey(Exiv2::IptcKey(r.key));
        if (found == store_->iptc.end())
            return v;
        if (found->typeId() == Exiv2::unsignedShort)
            return MetaValue::ofUInt16(uint16_t(found->toLong(0)));
        return MetaValue::ofString(found->toString());
    }
    case Resolved::IptcBlock:
        if (!store_->iptc.empty())
            v.type = MetaType::Object;
        return v;
    case Resolved::JfifUnits:
        if (store_->jfif) {
            v.type = MetaType::UInt8;
            v.number = store_->jfifUnits;
        }
        return v;
    case Resolved::JfifX:
    case Resolved::JfifY:
        if (store_->jfif)
            v = MetaValue::ofUInt16(r.kind == Resolved::JfifX ? store_->jfifX : store_->jfifY);
        return v;
    case Resolved::None:
        return v;
    }
    return v;
}

bool ImageMetadata::set(const std::string& path, const MetaValue& value) {
    const Resolved r = resolve(path);
    try {
        switch (r.kind) {
        case Resolved::ExifItem: {
            const std::unique_ptr<Exiv2::Value> exifValue = exifValueOf(value);
            if (!exifValue)
                return false;
            store_->exif[r.key].setValue(exifValue.get());
            return true;
        }
        case Resolved::XmpItem:
            if (value.type != MetaType::String && value.type != MetaType::WideString)
                return false;
            // A packet carried unparsed takes a new value for a simple property it holds, in place;
            // it cannot take a new property.
            if (store_->sourceXmp.unparsed)
                return setXmpText(&store_->sourceXmp.packet, qualifiedXmpName(r.key), textOf(value));
            store_->xmp[r.key] = textOf(value);
            return true;
        case Resolved::IptcItem:
            if (value.type == MetaType::UInt16) {
                store_->iptc[r.key] = Exiv2::UShortValue(uint16_t(value.number));
                return true;
            }
            if (value.type != MetaType::String && value.type != MetaType::WideString)
                return false;
            store_->iptc[r.key] = textOf(value);
            return true;
        case Resolved::JfifX:
        case Resolved::JfifY:
            if (value.type != MetaType::UInt16 || !store_->jfif)
                return false;
            (r.kind == Resolved::JfifX ? store_->jfifX : store_->jfifY) = uint16_t(value.number);
            store_->jfifChanged = true;
            return true;
        default:
            return false;
        }
    } catch (const std::exception&) {
        return false;  // a key Exiv2 does not know (an unregistered XMP prefix, an unknown IPTC name)
    }
}

bool ImageMetadata::remove(const std::string& path) {
    const Resolved r = resolve(path);
    bool removed = false;
    try {
        switch (r.kind) {
        case Resolved::ExifItem: {
            auto found = store_->exif.findKey(Exiv2::ExifKey(r.key));
            if (found != store_->exif.end()) {
                store_->exif.erase(found);
                removed = true;
            }
            break;
        }
        case Resolved::ExifBlock:
            for (auto it = store_->exif.begin(); it != store_->exif.end();) {
                if (it->groupName() == r.group) {
                    it = store_->exif.erase(it);
                    removed = true;
                } else {
                    ++it;
                }
            }
            break;
        case Resolved::XmpItem: {
            if (store_->sourceXmp.unparsed) {
                removed = removeUnparsedXmp(&store_->sourceXmp, qualifiedXmpName(r.key));
                break;
            }
            // An array or structure goes with its items: an item left without its property cannot
            // be written.
            const std::string key = Exiv2::XmpKey(r.key).key();
            for (auto it = store_->xmp.begin(); it != store_->xmp.end();) {
                if (isXmpPropertyOrItem(it->key(), key)) {
                    it = store_->xmp.erase(it);
                    removed = true;
                } else {
                    ++it;
                }
            }
            break;
        }
        case Resolved::XmpBlock:
            removed = !store_->xmp.empty() || store_->sourceXmp.unparsed;
            store_->xmp.clear();
            store_->sourceXmp = SourceXmp();
            break;
        case Resolved::IptcItem:
            for (auto it = store_->iptc.begin(); it != store_->iptc.end();) {
                if (it->key() == r.key) {
                    it = store_->iptc.erase(it);
                    removed = true;
                } else {
                    ++it;
                }
            }
            break;
        case Resolved::IptcBlock:
            removed = !store_->iptc.empty();
            store_->iptc.clear();
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        return false;
    }
    return removed;
}

void ImageMetadata::copyFrom(const ImageMetadata& source) {
    for (const Exiv2::Exifdatum& datum : source.store_->exif) {
        if (isLayoutItem(datum))
            continue;
        auto existing = store_->exif.findKey(Exiv2::ExifKey(datum.key()));
        if (existing != store_->exif.end())
            store_->exif.erase(existing);
        store_->exif.add(datum);
    }
    try {
        takeMakerNoteFacts(source.store_->exif, &store_->exif);
    } catch (const std::exception&) {
        // A maker note Exiv2 cannot print: its facts stay behind with it.
    }
    if (!source.store_->iptc.empty())
        store_->iptc = source.store_->iptc;
    if (!source.store_->xmp.empty() || source.store_->sourceXmp.unparsed) {
        store_->xmp = source.store_->xmp;
        store_->sourceXmp = source.store_->sourceXmp;
    }
    store_->notes.insert(store_->notes.end(), source.store_->notes.begin(), source.store_->notes.end());
    if (!source.store_->comment.empty())
        store_->comment = source.store_->comment;
    if (!source.store_->pngTexts.empty())
        store_->pngTexts = source.store_->pngTexts;
    if (source.store_->jfif && store_->jfif) {
        store_->jfifUnits = source.store_->jfifUnits;
        store_->jfifX = source.store_->jfifX;
        store_->jfifY = source.store_->jfifY;
        store_->jfifChanged = true;
    }
}

void ImageMetadata::setXmpPacket(const std::string& packet) { store_->xmpPacket = packet; }

void ImageMetadata::setJpegThumbnail(const std::vector<uint8_t>& jpeg) {
    Exiv2::ExifThumb thumb(store_->exif);
    thumb.setJpegThumbnail(jpeg.data(), long(jpeg.size()));
}

bool ImageMetadata::jfifDensity(uint16_t* x, uint16_t* y) const {
    if (!store_->jfif)
        return false;
    *x = store_->jfifX;
    *y = store_->jfifY;
    return true;
}

namespace {

// What a file of another container keeps of a PNG's texts and a comment: the standard items that
// mean the same, where they are empty (Author the Artist, Copyright the Copyright, Title the XMP
// title; the comment, which a PNG keeps as its Description, a TIFF's ImageDescription). The rest,
// which nothing there can hold, is noted.
void carryTextsAcross(const std::vector<std::vector<uint8_t>>& pngTexts, const std::string& comment,
                      bool takesComment, Exiv2::ExifData* exif, Exiv2::XmpData* xmp, bool xmpEditable,
                      std::vector<std::string>* notes) {
    auto setEmpty = [&](const char* key, const std::string& text) {
        if (text.empty() || exif->findKey(Exiv2::ExifKey(key)) != exif->end())
            return;
        Exiv2::AsciiValue value;
        value.read(text);
        (*exif)[key].setValue(&value);
    };
    if (!takesComment)
        setEmpty("Exif.Image.ImageDescription", comment);
    for (const std::vector<uint8_t>& chunk : pngTexts) {
        std::string keyword, text;
        if (!pngText(chunk, &keyword, &text)) {
            notes->push_back("a PNG text chunk that cannot be read is left out");
        } else if (keyword == "Author") {
            setEmpty("Exif.Image.Artist", text);
        } else if (keyword == "Copyright") {
            setEmpty("Exif.Image.Copyright", text);
        } else if (keyword == "Title" && xmpEditable) {
            if (xmp->findKey(Exiv2::XmpKey("Xmp.dc.title")) == xmp->end())
                (*xmp)["Xmp.dc.title"] = "lang=\"x-default\" " + text;
        } else if (keyword != "Software") {  // every output names its own software
            notes->push_back("the PNG text \"" + keyword + "\" has no place in this file and is left out");
        }
    }
}

// The XMP to write: the properties serialised for the container, or the source's packet carried
// as it was when they cannot be serialised or never could be parsed, or the stand-in packet.
bool xmpToWrite(const Exiv2::XmpData& xmp, const SourceXmp& source, const std::string& standIn, bool jpeg,
                JpegXmp* out, std::vector<std::string>* notes, std::string* error) {
    *out = JpegXmp();
    if (!xmp.empty()) {
        std::string reason;
        if (jpeg ? serialiseXmpForJpeg(xmp, out, &reason) : serialiseXmp(xmp, XmpLayout::Other, &out->standard, &reason))
            return true;
        if (source.packet.empty()) {
            *error = "cannot write the XMP: " + reason;
            return false;
        }
        notes->push_back("the XMP cannot be written as edited (" + reason +
                         "); the source's XMP is carried over as it was");
    } else if (!source.unparsed) {
        out->standard = standIn;
        return true;
    }
    out->standard = source.packet;
    if (source.extended.empty())
        return true;
    if (jpeg) {
        out->extended = source.extended;
        out->guid = source.guid;
    } else if (!mergeXmpPacketsAsText(source.packet, source.extended, &out->standard)) {
        // Nothing would be left for the pointer to name.
        removeXmpText(&out->standard, kHasExtendedXmpName);
        notes->push_back("the extended XMP, which cannot be parsed, is left out: it cannot be joined to the "
                         "standard packet");
    }
    return true;
}

}  // namespace

bool ImageMetadata::writeInto(std::vector<uint8_t>* bytes, std::string* error) const {
    Exiv2MessageCatcher catcher;
    std::vector<std::string> notes = store_->notes;
    try {
        auto image = Exiv2::ImageFactory::open(bytes->data(), long(bytes->size()));
        if (!image.get())
            throw Exiv2::Error(Exiv2::kerUnsupportedImageType);
        image->readMetadata();  // keeps the image's own ICC profile for the rewrite
        const bool jpeg = image->imageType() == Exiv2::ImageType::jpeg;
        const bool png = image->imageType() == Exiv2::ImageType::png;
        const bool takesComment = image->supportsMetadata(Exiv2::mdComment);
        Exiv2::ExifData exif = store_->exif;
        Exiv2::XmpData properties = store_->xmp;
        if (!png)
            carryTextsAcross(store_->pngTexts, store_->comment, takesComment, &exif, &properties,
                             !store_->sourceXmp.unparsed, &notes);
        image->setExifData(exif);
        image->setIptcData(store_->iptc);
        JpegXmp xmp;
        std::string reason;
        if (!xmpToWrite(properties, store_->sourceXmp, store_->xmpPacket, jpeg, &xmp, &notes, &reason)) {
            if (error)
                *error = reason;
            return false;
        }
        // The packet is written as it is: a JPEG's and a PNG's writer take the image's packet, a
        // TIFF's writer the one its XMP data holds.
        image->xmpPacket() = xmp.standard;
        image->writeXmpFromPacket(true);
        image->xmpData().setPacket(xmp.standard);
        image->xmpData().usePacket(true);
        if (takesComment)
            image->setComment(store_->comment);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf written = io.read(long(io.size()));
        io.close();
        bytes->assign(written.pData_, written.pData_ + written.size_);
        if (!xmp.extended.empty() && !insertExtendedXmp(bytes, xmp.guid, xmp.extended)) {
            if (error)
                *error = "cannot write the extended XMP: the JPEG's segments cannot be walked";
            return false;
        }
    } catch (const std::exception& e) {
        if (error)
            *error = std::string("cannot write metadata: ") + e.what() +
                     (catcher.text().empty() ? "" : " (" + catcher.text() + ")");
        return false;
    }
    std::vector<uint8_t>& b = *bytes;
    if (isPng(b.data(), b.size()) && !replacePngTexts(&b, store_->pngTexts)) {
        if (error)
            *error = "cannot write metadata: the PNG's chunks run past its end";
        return false;
    }
    if (store_->jfifChanged && b.size() >= 18 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE0 &&
        std::memcmp(&b[6], "JFIF\0", 5) == 0) {
        b[13] = store_->jfifUnits;
        b[14] = uint8_t(store_->jfifX >> 8);
        b[15] = uint8_t(store_->jfifX);
        b[16] = uint8_t(store_->jfifY >> 8);
        b[17] = uint8_t(store_->jfifY);
    }
    // What Exiv2 said while writing: items it left out or could not encode.
    notes.insert(notes.end(), catcher.messages().begin(), catcher.messages().end());
    for (const std::string& note : notes)
        sendNote(note);
    return true;
}

std::vector<std::string> ImageMetadata::notes() const { return store_->notes; }

std::vector<std::string> ImageMetadata::keys() const {
    std::vector<std::string> keys;
    for (const auto& d : store_->exif)
        keys.push_back(d.key());
    for (const auto& d : store_->iptc)
        keys.push_back(d.key());
    for (const auto& d : store_->xmp)
        keys.push_back(d.key());
    return keys;
}
