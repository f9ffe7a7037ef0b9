// Uncompressed TIFF files written straight to a file sink: every directory and value first, laid out
// so that the strips' offsets are known before a pixel is written, then the strips row by row.
// The metadata of a template file (a first directory's fields and its EXIF, GPS and
// interoperability directories) is copied over field by field; the template's own layout fields and
// every other directory of it stay behind.
#include "sys/wic/codecs.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace wic {
namespace {

enum : uint16_t {
    kTypeByte = 1, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
};
enum : uint16_t {
    kTagSubfileType = 254, kTagWidth = 256, kTagHeight = 257, kTagBitsPerSample = 258, kTagCompression = 259,
    kTagPhotometric = 262, kTagStripOffsets = 273, kTagOrientation = 274, kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278, kTagStripByteCounts = 279, kTagXResolution = 282, kTagYResolution = 283,
    kTagPlanarConfig = 284, kTagResolutionUnit = 296, kTagSubIfds = 330, kTagExtraSamples = 338,
    kTagExif = 34665, kTagGps = 34853, kTagInterop = 40965,
};

// Fields of a template's first directory that describe its own pixels, never the output's.
const uint16_t kTemplateLayoutTags[] = {254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279,
                                        280, 281, 284, 317, 320, 322, 323, 324, 325, 330, 338, 339, 340,
                                        341, 347, 513, 514, 529, 530, 531, 532};
constexpr uint32_t kStripBytes = 1u << 18;

struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value;  // little-endian, count values of the type
};

int typeSize(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

Field shorts(uint16_t tag, const std::vector<uint16_t>& values) {
    Field f{tag, kTypeShort, uint32_t(values.size()), {}};
    for (uint16_t v : values)
        put16(&f.value, v);
    return f;
}
Field longs(uint16_t tag, const std::vector<uint32_t>& values) {
    Field f{tag, kTypeLong, uint32_t(values.size()), {}};
    for (uint32_t v : values)
        put32(&f.value, v);
    return f;
}
Field rational(uint16_t tag, double value) {
    Field f{tag, kTypeRational, 1, {}};
    const uint32_t denominator = 10000;
    put32(&f.value, uint32_t(std::min(value, 400000.0) * denominator + 0.5));
    put32(&f.value, denominator);
    return f;
}

// The fields of the little-endian directory at `offset`; false when it runs past the bytes.
bool readDirectory(const std::vector<uint8_t>& file, uint32_t offset, std::vector<Field>* fields) {
    if (uint64_t(offset) + 2 > file.size())
        return false;
    const uint16_t count = le16(&file[offset]);
    if (uint64_t(offset) + 2 + 12ull * count > file.size())
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* entry = &file[offset + 2 + 12 * i];
        Field f{le16(entry), le16(entry + 2), le32(entry + 4), {}};
        const uint64_t bytes = uint64_t(typeSize(f.type)) * f.count;
        if (typeSize(f.type) == 0)
            continue;  // a type this writer does not know is left out
        const uint64_t at = bytes <= 4 ? uint64_t(offset) + 2 + 12 * i + 8 : le32(entry + 8);
        if (at + bytes > file.size())
            continue;  // a value outside the file: left out
        f.value.assign(file.begin() + long(at), file.begin() + long(at + bytes));
        fields->push_back(std::move(f));
    }
    return true;
}

// A directory's size in the file, its values included (each padded to an even length).
uint32_t directorySize(const std::vector<Field>& fields) {
    uint32_t size = 2 + 12 * uint32_t(fields.size()) + 4;
    for (const Field& f : fields)
        if (f.value.size() > 4)
            size += uint32_t((f.value.size() + 1) & ~size_t(1));
    return size;
}

// Writes a directory (fields sorted by tag, no next directory) at the end of `out`, at an even
// offset; answers the offset.
uint32_t appendDirectory(std::vector<uint8_t>* out, std::vector<Field> fields) {
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    if (out->size() % 2)
        out->push_back(0);
    const uint32_t offset = uint32_t(out->size());
    uint32_t valuesAt = offset + 2 + 12 * uint32_t(fields.size()) + 4;
    std::vector<uint8_t> values;
    put16(out, uint16_t(fields.size()));
    for (const Field& f : fields) {
        put16(out, f.tag);
        put16(out, f.type);
        put32(out, f.count);
        if (f.value.size() <= 4) {
            std::vector<uint8_t> inline4 = f.value;
            inline4.resize(4, 0);
            out->insert(out->end(), inline4.begin(), inline4.end());
        } else {
            put32(out, valuesAt + uint32_t(values.size()));
            values.insert(values.end(), f.value.begin(), f.value.end());
            if (values.size() % 2)
                values.push_back(0);
        }
    }
    put32(out, 0);
    out->insert(out->end(), values.begin(), values.end());
    return offset;
}

uint32_t copySubDirectory(const std::vector<uint8_t>& file, const Field& pointer, std::vector<uint8_t>* out);

// Each field of `fields` with one of `tags` points to a sub-directory of the template: the
// sub-directory is copied into `out` and the field points to the copy; a field whose
// sub-directory cannot be read is dropped.
void relaySubDirectories(const std::vector<uint8_t>& file, std::initializer_list<uint16_t> tags,
                         std::vector<Field>* fields, std::vector<uint8_t>* out) {
    for (auto it = fields->begin(); it != fields->end();) {
        if (std::find(tags.begin(), tags.end(), it->tag) != tags.end()) {
            const uint32_t at = copySubDirectory(file, *it, out);
            if (at == 0) {
                it = fields->erase(it);
                continue;
            }
            *it = longs(it->tag, {at});
        }
        ++it;
    }
}

// Copies a sub-directory of the template (with its own interoperability directory when it points
// to one) into `out`; answers its new offset, or 0 when it cannot be read.
uint32_t copySubDirectory(const std::vector<uint8_t>& file, const Field& pointer, std::vector<uint8_t>* out) {
    if (pointer.value.size() < 4)
        return 0;
    std::vector<Field> fields;
    if (!readDirectory(file, le32(pointer.value.data()), &fields))
        return 0;
    relaySubDirectories(file, {kTagInterop}, &fields, out);
    return appendDirectory(out, std::move(fields));
}

// The template's first directory without the fields of its own layout; its EXIF and GPS
// directories are copied into `head`. False when the template is no little-endian TIFF file.
bool templateFields(const std::vector<uint8_t>& metadataTemplate, std::vector<uint8_t>* head,
                    std::vector<Field>* first) {
    if (metadataTemplate.size() < 8 || std::memcmp(metadataTemplate.data(), "II*\0", 4) != 0 ||
        !readDirectory(metadataTemplate, le32(&metadataTemplate[4]), first))
        return false;
    first->erase(std::remove_if(first->begin(), first->end(),
                                [](const Field& f) {
                                    return std::find(std::begin(kTemplateLayoutTags), std::end(kTemplateLayoutTags),
                                                     f.tag) != std::end(kTemplateLayoutTags);
                                }),
                 first->end());
    relaySubDirectories(metadataTemplate, {kTagExif, kTagGps}, first, head);
    return true;
}

// The frame's resolution, in dots per inch.
void addResolution(const EncodeFrame& frame, std::vector<Field>* fields) {
    fields->push_back(rational(kTagXResolution, frame.dpiX));
    fields->push_back(rational(kTagYResolution, frame.dpiY));
    fields->push_back(shorts(kTagResolutionUnit, {2}));
}

// What the first directory needs and the template did not give: the upright orientation, and the
// frame's resolution unless the template has both of its own (a unit alone is not kept without them).
void addMissingFields(const EncodeFrame& frame, std::vector<Field>* first) {
    auto has = [&](uint16_t tag) {
        return std::any_of(first->begin(), first->end(), [&](const Field& f) { return f.tag == tag; });
    };
    if (!has(kTagOrientation))
        first->push_back(shorts(kTagOrientation, {1}));
    if (!has(kTagXResolution) || !has(kTagYResolution)) {
        first->erase(std::remove_if(first->begin(), first->end(),
                                    [](const Field& f) {
                                        return f.tag == kTagXResolution || f.tag == kTagYResolution ||
                                               f.tag == kTagResolutionUnit;
                                    }),
                     first->end());
        addResolution(frame, first);
    } else if (!has(kTagResolutionUnit)) {
        first->push_back(shorts(kTagResolutionUnit, {2}));
    }
}

// The picture's own layout fields.
std::vector<Field> layoutFields(const BitmapRef& pixels, bool reduced) {
    const int channels = channelCount(pixels.format);
    const uint16_t bits = uint16_t(bitsPerChannel(pixels.format));
    std::vector<Field> fields = {
        longs(kTagSubfileType, {reduced ? 1u : 0u}),
        longs(kTagWidth, {pixels.width}),
        longs(kTagHeight, {pixels.height}),
        shorts(kTagBitsPerSample, std::vector<uint16_t>(size_t(channels), bits)),
        shorts(kTagCompression, {1}),
        shorts(kTagPhotometric, {uint16_t(channels >= 3 ? 2 : 1)}),
        shorts(kTagSamplesPerPixel, {uint16_t(channels)}),
        shorts(kTagPlanarConfig, {1}),
    };
    if (channels == 4)
        fields.push_back(shorts(kTagExtraSamples, {2}));  // unassociated alpha
    return fields;
}

// Strip offsets and byte counts for rows of `rowBytes` starting at `at`.
void stripFields(uint32_t height, size_t rowBytes, uint32_t at, std::vector<Field>* fields) {
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, uint32_t(kStripBytes / std::max<size_t>(rowBytes, 1)));
    std::vector<uint32_t> offsets, counts;
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - y);
        offsets.push_back(at);
        counts.push_back(uint32_t(rows * rowBytes));
        at += uint32_t(rows * rowBytes);
    }
    fields->push_back(longs(kTagRowsPerStrip, {rowsPerStrip}));
    fields->push_back(longs(kTagStripOffsets, offsets));
    fields->push_back(longs(kTagStripByteCounts, counts));
}

// The frame's thumbnail as a reduced-resolution sub-image of 8-bit RGB: its strip and directory go
// into `head`, a field pointing to the directory into `first`. Answers kWicOk, or
// kWicBadArgument with a reason when the thumbnail cannot be converted.
int appendThumbnail(const EncodeFrame& frame, std::vector<uint8_t>* head, std::vector<Field>* first,
                    std::string* error) {
    Bitmap thumbnail;
    if (!convertFormat(frame.thumbnail, PixelFormat::Rgb24, &thumbnail))
        return fail(error, kWicBadArgument, "TIFF encoder: unusable thumbnail");
    const size_t rowBytes = size_t(thumbnail.width) * 3;
    if (head->size() % 2)
        head->push_back(0);
    const uint32_t stripAt = uint32_t(head->size());
    for (uint32_t y = 0; y < thumbnail.height; ++y)
        head->insert(head->end(), &thumbnail.pixels[size_t(y) * thumbnail.stride],
                     &thumbnail.pixels[size_t(y) * thumbnail.stride] + rowBytes);
    std::vector<Field> sub = layoutFields(refOf(thumbnail), true);
    sub.push_back(longs(kTagRowsPerStrip, {thumbnail.height}));
    sub.push_back(longs(kTagStripOffsets, {stripAt}));
    sub.push_back(longs(kTagStripByteCounts, {uint32_t(rowBytes * thumbnail.height)}));
    addResolution(frame, &sub);
    first->push_back(Field{kTagSubIfds, 13, 1, {}});
    put32(&first->back().value, appendDirectory(head, std::move(sub)));
    return kWicOk;
}

// Appends the first directory, the picture's layout and strips with `first`, after what `head`
// holds, and pads `head` to the first strip (at a multiple of 16 bytes); the file's header points
// to the directory. Answers kWicOk, or kWicTooLarge with a reason when the file would pass 4 GB.
int appendFirstDirectory(const BitmapRef& shape, size_t rowBytes, const std::vector<Field>& first,
                         std::vector<uint8_t>* head, std::string* error) {
    // The directory's size is known before its strips' offsets are.
    std::vector<Field> fields = layoutFields(shape, false);
    fields.insert(fields.end(), first.begin(), first.end());
    if (head->size() % 2)
        head->push_back(0);
    const uint32_t firstAt = uint32_t(head->size());
    std::vector<Field> sized = fields;
    stripFields(shape.height, rowBytes, 0, &sized);
    const uint32_t pixelsAt = (firstAt + directorySize(sized) + 15) & ~15u;
    stripFields(shape.height, rowBytes, pixelsAt, &fields);
    if (uint64_t(pixelsAt) + uint64_t(rowBytes) * shape.height > 0xFFFFFFFFull)
        return fail(error, kWicTooLarge, "TIFF encoder: the file would pass 4 GB");
    appendDirectory(head, std::move(fields));
    head->resize(pixelsAt, 0);
    for (int i = 0; i < 4; ++i)
        (*head)[4 + i] = uint8_t(firstAt >> (8 * i));
    return kWicOk;
}

}  // namespace

int encodeTiffFile(const EncodeFrame& frame, const std::vector<uint8_t>& metadataTemplate, FileSink* sink,
                   std::string* error) {
    const BitmapRef& pixels = frame.pixels;
    PixelFormat format = encoderPixelFormat(Container::Tiff, pixels.format, {});
    if (frame.opaque && format == PixelFormat::Rgba32)
        format = PixelFormat::Rgb24;
    else if (frame.opaque && format == PixelFormat::Rgba64)
        format = PixelFormat::Rgb48;
    RowSource rows(pixels, format);
    if (uint64_t(rows.rowBytes()) * pixels.height > 0xF0000000ull)
        return fail(error, kWicTooLarge, "TIFF encoder: more than 4 GB of pixels");

    // Everything before the strips: the file's header, the template's sub-directories, the
    // thumbnail and the first directory.
    std::vector<uint8_t> head = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<Field> first;
    if (!metadataTemplate.empty()) {
        if (!templateFields(metadataTemplate, &head, &first))
            return fail(error, kWicBadArgument, "the metadata template is no little-endian TIFF file");
    } else if (!frame.iccProfile.empty()) {
        first.push_back(Field{34675, 7, uint32_t(frame.iccProfile.size()), frame.iccProfile});
    }
    addMissingFields(frame, &first);
    if (frame.thumbnail.pixels) {
        const int code = appendThumbnail(frame, &head, &first, error);
        if (code != kWicOk)
            return code;
    }
    BitmapRef shape = pixels;
    shape.format = format;
    const int code = appendFirstDirectory(shape, rows.rowBytes(), first, &head, error);
    if (code != kWicOk)
        return code;

    bool written = sink->write(head.data(), head.size());
    for (uint32_t y = 0; y < pixels.height && written; ++y) {
        const uint8_t* row = rows.row(y);
        if (!row)
            return fail(error, kWicBadArgument, "cannot convert the pixels for the encoder");
        written = sink->write(row, rows.rowBytes());
    }
    return kWicOk;  // a failed write shows when the sink is committed
}

}  // namespace wic
