// Parsing and serialising XMP packets through the toolkit, with its reasons; the split of a large
// JPEG XMP into a standard and an extended packet; the extended packet's segments.
#include "vizoruv/io/xmp_packet.h"

#include "facesdk/base/md5.h"
#include "vizoruv/io/exiv2_session.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

const char kHasExtendedXmpKey[] = "Xmp.xmpNote.HasExtendedXMP";
const char kHasExtendedXmpName[] = "xmpNote:HasExtendedXMP";

namespace {

constexpr char kXmpNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
// The signatures that open a JPEG's XMP segments, their NUL included.
constexpr char kStandardXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kGuidLength = 32;
// An extended chunk's header: signature with its NUL, GUID, full length, offset.
constexpr size_t kExtendedHeader = sizeof kExtendedXmpSignature + kGuidLength + 4 + 4;
constexpr size_t kMostSegmentPayload = 65533;  // a segment's length field counts itself
constexpr size_t kMostExtendedChunk = kMostSegmentPayload - kExtendedHeader;
constexpr uint8_t kApp1 = 0xE1;

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void appendBigEndian32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(uint8_t(value >> shift));
}

struct JpegSegment {
    size_t at;          // offset of the marker's 0xFF
    uint8_t marker;
    size_t payloadAt;   // offset of the bytes after the length field
    size_t payloadSize;
};

// The segments of a JPEG up to its first scan or frame header (`frameAt` gets the offset where the
// walk stopped); false when a segment runs past the end or the bytes are no JPEG.
bool walkJpegSegments(const uint8_t* bytes, size_t size, std::vector<JpegSegment>* segments, size_t* frameAt) {
    segments->clear();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= size && bytes[at] == 0xFF) {
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                                  marker != 0xC8 && marker != 0xCC)) {
            *frameAt = at;
            return true;
        }
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        segments->push_back({at, marker, at + 4, length - 2});
        at += 2 + length;
    }
    return false;
}

bool hasSignature(const uint8_t* bytes, const JpegSegment& segment, const char* signature, size_t length) {
    return segment.marker == kApp1 && segment.payloadSize >= length &&
           std::memcmp(bytes + segment.payloadAt, signature, length) == 0;
}

// "Xmp.prefix.Name" of an item's key "Xmp.prefix.Name[2]/prefix:Field...".
std::string topLevelProperty(const std::string& key) {
    const size_t prefixEnd = key.find('.', 4);
    const size_t end = key.find_first_of("[/", prefixEnd == std::string::npos ? 0 : prefixEnd);
    return key.substr(0, end);
}

void registerXmpNote() {
    try {
        Exiv2::XmpProperties::ns("xmpNote");
    } catch (const std::exception&) {
        Exiv2::XmpProperties::registerNs(kXmpNoteNamespace, "xmpNote");
    }
}

bool encode(const Exiv2::XmpData& xmp, uint16_t flags, std::string* packet, std::string* reason) {
    Exiv2MessageCatcher catcher;
    packet->clear();
    if (xmp.empty())
        return true;
    if (Exiv2::XmpParser::encode(*packet, xmp, flags) == 0)
        return true;
    packet->clear();
    if (reason)
        *reason = catcher.text().empty() ? "the XMP toolkit failed" : catcher.text();
    return false;
}

// Where the value of a simple property written as text begins and ends, for each occurrence from
// `from`: an attribute ` name = "value"` (or with single quotes), or an element `<name>value</name>`;
// and where the whole property begins and ends (the attribute with the space before it).
struct TextValue {
    size_t begin = 0, end = 0;
    size_t propertyBegin = 0, propertyEnd = 0;
};

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of an attribute whose name ends at `afterName`: `= "value"` or `= 'value'`, spaces
// allowed around "=". Its text lies between `begin` and `end`, which is the closing quote.
bool attributeValueAfter(const std::string& text, size_t afterName, size_t* begin, size_t* end) {
    size_t at = afterName;
    while (at < text.size() && isXmlSpace(text[at]))
        ++at;
    if (at >= text.size() || text[at] != '=')
        return false;
    ++at;
    while (at < text.size() && isXmlSpace(text[at]))
        ++at;
    if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return false;
    const size_t close = text.find(text[at], at + 1);
    if (close == std::string::npos)
        return false;
    *begin = at + 1;
    *end = close;
    return true;
}

// Where the start tag that begins at `tag` ends: its '>', past quoted values; the packet's size
// when it does not end.
size_t startTagClose(const std::string& packet, size_t tag) {
    char quote = 0;
    size_t end = tag + 1;
    for (; end < packet.size() && (quote || packet[end] != '>'); ++end)
        if (quote ? packet[end] == quote : packet[end] == '"' || packet[end] == '\'')
            quote = quote ? 0 : packet[end];
    return end;
}

// The names of the elements open at `at`, outermost first; an element whose start tag holds `at`
// counts as open. Comments, processing instructions and declarations are passed over.
std::vector<std::string> openElementsAt(const std::string& packet, size_t at) {
    std::vector<std::string> open;
    for (size_t tag = packet.find('<'); tag != std::string::npos && tag < at; tag = packet.find('<', tag + 1)) {
        if (packet.compare(tag, 4, "<!--") == 0) {
            tag = packet.find("-->", tag);
        } else if (packet.compare(tag, 2, "<?") == 0) {
            tag = packet.find("?>", tag);
        } else if (packet.compare(tag, 2, "<!") == 0) {
            tag = packet.find('>', tag);
        } else if (packet.compare(tag, 2, "</") == 0) {
            if (!open.empty())
                open.pop_back();
            tag = packet.find('>', tag);
        } else {
            const size_t end = startTagClose(packet, tag);
            const size_t nameEnd = packet.find_first_of(" \t\r\n/>", tag + 1);
            if (end >= packet.size() || at < end || packet[end - 1] != '/')
                open.push_back(packet.substr(tag + 1, std::min(nameEnd, end) - tag - 1));
            tag = end;
        }
        if (tag == std::string::npos)
            break;
    }
    return open;
}

// Whether the elements open around a property make it one of the picture's own: a child (or an
// attribute) of a description right inside the RDF element, not of one nested deeper (a pantry's
// description of another document, a structure's fields).
bool isTopLevelProperty(const std::vector<std::string>& open) {
    const size_t n = open.size();
    return n >= 2 && open[n - 1] == "rdf:Description" && open[n - 2] == "rdf:RDF";
}

bool nextXmpText(const std::string& packet, const std::string& name, size_t* from, TextValue* found) {
    for (size_t at = packet.find(name, *from); at != std::string::npos; at = packet.find(name, at + 1)) {
        *from = at + 1;
        if (at == 0)
            continue;
        const char before = packet[at - 1];
        size_t after = at + name.size();
        if (before == '<' && after < packet.size() && packet[after] == '>') {
            if (!isTopLevelProperty(openElementsAt(packet, at - 1)))
                continue;
            const size_t close = packet.find('<', after + 1);
            if (close == std::string::npos || packet.compare(close, name.size() + 3, "</" + name + ">") != 0)
                continue;  // a structure or an array
            *found = {after + 1, close, at - 1, close + name.size() + 3};
            return true;
        }
        size_t begin = 0, end = 0;
        if (!isXmlSpace(before) || !attributeValueAfter(packet, after, &begin, &end) ||
            !isTopLevelProperty(openElementsAt(packet, at)))
            continue;
        *found = {begin, end, at - 1, end + 1};
        return true;
    }
    return false;
}

std::string escapedXml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

bool findXmpText(const std::string& packet, const std::string& name, std::string* value) {
    size_t from = 0;
    TextValue found;
    if (!nextXmpText(packet, name, &from, &found))
        return false;
    *value = packet.substr(found.begin, found.end - found.begin);
    return true;
}

bool setXmpText(std::string* packet, const std::string& name, const std::string& value) {
    const std::string escaped = escapedXml(value);
    size_t from = 0;
    TextValue found;
    bool set = false;
    while (nextXmpText(*packet, name, &from, &found)) {
        packet->replace(found.begin, found.end - found.begin, escaped);
        from = found.begin + escaped.size();
        set = true;
    }
    return set;
}

namespace {

// Where the element `name` whose start tag begins at `tag` ends, past its end tag (elements of the
// same name inside it counted); npos when it does not end.
size_t elementEnd(const std::string& packet, size_t tag, const std::string& name) {
    const std::string start = "<" + name, end = "</" + name + ">";
    int depth = 0;
    for (size_t at = tag;;) {
        const size_t close = packet.find(end, at);
        size_t open = packet.find(start, at);
        while (open != std::string::npos && open < close && open + start.size() < packet.size() &&
               !isXmlSpace(packet[open + start.size()]) && packet[open + start.size()] != '>' &&
               packet[open + start.size()] != '/')
            open = packet.find(start, open + 1);  // a longer name
        if (open != std::string::npos && (close == std::string::npos || open < close)) {
            const size_t gt = startTagClose(packet, open);
            if (gt >= packet.size())
                return std::string::npos;
            if (packet[gt - 1] != '/')
                ++depth;
            else if (depth == 0)
                return gt + 1;  // the element itself, empty
            at = gt + 1;
            continue;
        }
        if (close == std::string::npos)
            return std::string::npos;
        at = close + end.size();
        if (--depth <= 0)
            return at;
    }
}

}  // namespace

bool removeXmpText(std::string* packet, const std::string& name) {
    size_t from = 0;
    TextValue found;
    bool removed = false;
    while (nextXmpText(*packet, name, &from, &found)) {
        packet->erase(found.propertyBegin, found.propertyEnd - found.propertyBegin);
        from = found.propertyBegin;
        removed = true;
    }
    // Structures and arrays: the element with all it holds.
    const std::string start = "<" + name;
    for (size_t tag = packet->find(start); tag != std::string::npos; tag = packet->find(start, tag)) {
        const size_t after = tag + start.size();
        const size_t end = after < packet->size() && (isXmlSpace((*packet)[after]) || (*packet)[after] == '>' ||
                                                      (*packet)[after] == '/') &&
                                   isTopLevelProperty(openElementsAt(*packet, tag))
                               ? elementEnd(*packet, tag, name)
                               : std::string::npos;
        if (end == std::string::npos) {
            ++tag;
            continue;
        }
        packet->erase(tag, end - tag);
        removed = true;
    }
    return removed;
}

namespace {

constexpr char kRdfStart[] = "<rdf:RDF";
constexpr char kRdfEnd[] = "</rdf:RDF>";

// Where a packet's RDF element's start tag ends (past its '>') and where its end tag begins;
// false when it has none, or an empty one.
bool findRdfElement(const std::string& packet, size_t* contentBegin, size_t* contentEnd) {
    const size_t start = packet.find(kRdfStart);
    if (start == std::string::npos)
        return false;
    const size_t afterName = start + std::strlen(kRdfStart);
    if (afterName >= packet.size() || (packet[afterName] != '>' && !isXmlSpace(packet[afterName])))
        return false;
    const size_t tagEnd = packet.find('>', afterName);
    if (tagEnd == std::string::npos || packet[tagEnd - 1] == '/')
        return false;
    const size_t end = packet.find(kRdfEnd, tagEnd);
    if (end == std::string::npos)
        return false;
    *contentBegin = tagEnd + 1;
    *contentEnd = end;
    return true;
}

// A namespace declaration in a start tag: ` xmlns:prefix="uri"` as written, its prefix and its URI.
struct NamespaceDeclaration {
    std::string text, prefix, uri;
};

// The namespace declarations in `head` (the start tags above a packet's descriptions).
std::vector<NamespaceDeclaration> namespaceDeclarations(const std::string& head) {
    std::vector<NamespaceDeclaration> declarations;
    const std::string marker = "xmlns:";
    for (size_t at = head.find(marker); at != std::string::npos; at = head.find(marker, at + 1)) {
        size_t prefixEnd = at + marker.size(), begin = 0, end = 0;
        while (prefixEnd < head.size() && !isXmlSpace(head[prefixEnd]) && head[prefixEnd] != '=')
            ++prefixEnd;
        if (at == 0 || !isXmlSpace(head[at - 1]) || !attributeValueAfter(head, prefixEnd, &begin, &end))
            continue;
        declarations.push_back({head.substr(at - 1, end + 1 - (at - 1)),
                                head.substr(at + marker.size(), prefixEnd - at - marker.size()),
                                head.substr(begin, end - begin)});
    }
    return declarations;
}

}  // namespace

bool mergeXmpPacketsAsText(const std::string& standard, const std::string& extended, std::string* merged) {
    size_t standardBegin = 0, standardEnd = 0, extendedBegin = 0, extendedEnd = 0;
    if (!findRdfElement(standard, &standardBegin, &standardEnd) ||
        !findRdfElement(extended, &extendedBegin, &extendedEnd))
        return false;
    // The extended descriptions may use prefixes their packet declared above them: the standard RDF
    // element declares them too. A prefix the two packets bind to different namespaces cannot be.
    std::map<std::string, std::string> declared;
    for (const NamespaceDeclaration& declaration : namespaceDeclarations(standard.substr(0, standardBegin)))
        declared.emplace(declaration.prefix, declaration.uri);
    std::string added;
    for (const NamespaceDeclaration& declaration : namespaceDeclarations(extended.substr(0, extendedBegin))) {
        const auto known = declared.emplace(declaration.prefix, declaration.uri);
        if (known.second)
            added += declaration.text;
        else if (known.first->second != declaration.uri)
            return false;
    }
    std::string text = standard.substr(0, standardBegin - 1) + added + ">" +
                       standard.substr(standardBegin, standardEnd - standardBegin) +
                       extended.substr(extendedBegin, extendedEnd - extendedBegin) + standard.substr(standardEnd);
    removeXmpText(&text, kHasExtendedXmpName);
    *merged = std::move(text);
    return true;
}

bool parseXmpPacket(const std::string& packet, Exiv2::XmpData* xmp, std::string* reason) {
    Exiv2MessageCatcher catcher;
    xmp->clear();
    if (packet.find_first_not_of(std::string(" \t\r\n\0", 5)) == std::string::npos)
        return true;
    if (Exiv2::XmpParser::decode(*xmp, packet) == 0)
        return true;
    xmp->clear();
    if (reason)
        *reason = catcher.text().empty() ? "the XMP toolkit failed" : catcher.text();
    return false;
}

bool serialiseXmp(const Exiv2::XmpData& xmp, XmpLayout layout, std::string* packet, std::string* reason) {
    const uint16_t flags = layout == XmpLayout::Jpeg
                               ? uint16_t(Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting)
                               : uint16_t(Exiv2::XmpParser::useCompactFormat);
    return encode(xmp, flags, packet, reason);
}

bool serialiseXmpForJpeg(const Exiv2::XmpData& xmp, JpegXmp* out, std::string* reason) {
    *out = JpegXmp();
    if (!serialiseXmp(xmp, XmpLayout::Jpeg, &out->standard, reason))
        return false;
    if (out->standard.size() <= kMostStandardXmpBytes)
        return true;

    // The top-level properties by the bytes their items hold, largest first.
    std::map<std::string, size_t> sizes;
    for (const Exiv2::Xmpdatum& datum : xmp)
        sizes[topLevelProperty(datum.key())] += datum.key().size() + size_t(datum.size());
    std::vector<std::pair<size_t, std::string>> bySize;
    for (const auto& entry : sizes)
        bySize.emplace_back(entry.second, entry.first);
    std::sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    registerXmpNote();
    // The GUID's place holds as many characters as the GUID itself, so the standard packet's size
    // does not change when it is filled in.
    const std::string placeholder(kGuidLength, '0');
    std::set<std::string> moved;
    Exiv2::XmpData standard, extended;
    for (const auto& property : bySize) {
        moved.insert(property.second);
        standard.clear();
        extended.clear();
        for (const Exiv2::Xmpdatum& datum : xmp)
            (moved.count(topLevelProperty(datum.key())) ? extended : standard).add(datum);
        standard[kHasExtendedXmpKey] = placeholder;
        if (!serialiseXmp(standard, XmpLayout::Jpeg, &out->standard, reason))
            return false;
        if (out->standard.size() <= kMostStandardXmpBytes)
            break;
    }
    if (!encode(extended, uint16_t(Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat),
                &out->extended, reason))
        return false;
    out->guid = extendedXmpGuid(out->extended);
    standard[kHasExtendedXmpKey] = out->guid;
    return serialiseXmp(standard, XmpLayout::Jpeg, &out->standard, reason);
}

bool readExtendedXmp(const uint8_t* jpeg, size_t size, std::string* guid, std::string* packet,
                     std::string* problem) {
    packet->clear();
    std::vector<JpegSegment> segments;
    size_t frameAt = 0;
    walkJpegSegments(jpeg, size, &segments, &frameAt);  // a damaged tail still leaves its first segments
    std::string wanted = *guid;
    uint64_t fullLength = 0;
    std::vector<std::pair<uint32_t, uint32_t>> covered;  // offset, length of each chunk taken
    bool any = false;
    for (const JpegSegment& segment : segments) {
        if (!hasSignature(jpeg, segment, kExtendedXmpSignature, sizeof kExtendedXmpSignature) ||
            segment.payloadSize < kExtendedHeader)
            continue;
        const uint8_t* header = jpeg + segment.payloadAt + sizeof kExtendedXmpSignature;
        const std::string chunkGuid(reinterpret_cast<const char*>(header), kGuidLength);
        if (wanted.empty())
            wanted = chunkGuid;
        if (chunkGuid != wanted)
            continue;
        const uint32_t length = bigEndian32(header + kGuidLength);
        const uint32_t offset = bigEndian32(header + kGuidLength + 4);
        const uint32_t chunk = uint32_t(segment.payloadSize - kExtendedHeader);
        if (!any) {
            // The chunks cannot hold more than the file does: a larger length is damage.
            if (length > size) {
                *problem = "the extended XMP claims " + std::to_string(length) + " bytes, more than the file holds";
                return false;
            }
            fullLength = length;
            packet->assign(length, '\0');
            any = true;
        }
        if (length != fullLength || uint64_t(offset) + chunk > fullLength) {
            *problem = "the extended XMP's chunks do not agree on its length";
            packet->clear();
            return false;
        }
        std::memcpy(&(*packet)[offset], header + kGuidLength + 8, chunk);
        covered.emplace_back(offset, chunk);
    }
    if (!any) {
        problem->clear();
        return false;
    }
    *guid = wanted;
    std::sort(covered.begin(), covered.end());
    uint64_t reached = 0;
    for (const auto& part : covered) {
        if (part.first > reached)
            break;
        reached = std::max<uint64_t>(reached, uint64_t(part.first) + part.second);
    }
    if (reached < fullLength) {
        *problem = "the extended XMP is incomplete: its chunks hold " + std::to_string(reached) + " of its " +
                   std::to_string(fullLength) + " bytes";
        packet->clear();
        return false;
    }
    return true;
}

bool insertExtendedXmp(std::vector<uint8_t>* jpeg, const std::string& guid, const std::string& packet) {
    std::vector<JpegSegment> segments;
    size_t frameAt = 0;
    if (guid.size() != kGuidLength || !walkJpegSegments(jpeg->data(), jpeg->size(), &segments, &frameAt))
        return false;
    size_t insertAt = 2;
    for (const JpegSegment& segment : segments) {
        if (segment.marker >= 0xE0 && segment.marker <= 0xEF)
            insertAt = segment.payloadAt + segment.payloadSize;
        if (hasSignature(jpeg->data(), segment, kStandardXmpSignature, sizeof kStandardXmpSignature)) {
            insertAt = segment.payloadAt + segment.payloadSize;
            break;
        }
    }
    std::vector<uint8_t> chunks;
    for (size_t offset = 0; offset < packet.size(); offset += kMostExtendedChunk) {
        const size_t chunk = std::min(kMostExtendedChunk, packet.size() - offset);
        const size_t length = 2 + kExtendedHeader + chunk;
        chunks.insert(chunks.end(), {0xFF, kApp1, uint8_t(length >> 8), uint8_t(length)});
        chunks.insert(chunks.end(), kExtendedXmpSignature, kExtendedXmpSignature + sizeof kExtendedXmpSignature);
        chunks.insert(chunks.end(), guid.begin(), guid.end());
        appendBigEndian32(&chunks, uint32_t(packet.size()));
        appendBigEndian32(&chunks, uint32_t(offset));
        chunks.insert(chunks.end(), packet.begin() + long(offset), packet.begin() + long(offset + chunk));
    }
    jpeg->insert(jpeg->begin() + long(insertAt), chunks.begin(), chunks.end());
    return true;
}

std::string extendedXmpGuid(const std::string& packet) {
    uint8_t digest[kMd5DigestBytes];
    md5Digest(packet.data(), packet.size(), digest);
    static const char kHex[] = "0123456789ABCDEF";
    std::string guid;
    for (uint8_t byte : digest) {
        guid.push_back(kHex[byte >> 4]);
        guid.push_back(kHex[byte & 15]);
    }
    return guid;
}
