// Test support: small DNG files that LibRaw opens, written byte by byte. The picture is a 12-bit
// RGGB mosaic of a horizontal grey ramp; the first directory holds an optional thumbnail (8-bit RGB,
// or JPEG bytes) and points to the mosaic through a sub-directory, and an EXIF directory carries the
// shot facts. The pixel data comes first, or, as cameras lay their files out, the mosaic with its
// directory comes last, so that a file cut short loses them first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace rawtest {

enum class Thumbnail { None, Bitmap, Jpeg };

struct DngOptions {
    int width = 64;                  // mosaic size in pixels (LibRaw wants at least 22 a side)
    int height = 48;
    int orientation = 1;             // EXIF orientation
    float asShotNeutral[3] = {1, 1, 1};
    Thumbnail thumbnail = Thumbnail::None;
    std::vector<uint8_t> jpegBytes;  // the JPEG thumbnail (a real JPEG file's bytes)
    int thumbWidth = 32;
    int thumbHeight = 24;
    std::string make = "Keltrix";
    std::string model = "RX-1";
    std::string lens = "Keltrix 50mm F1.8";
    int iso = 400;
    int exposureDenominator = 125;   // exposure time 1/denominator seconds
    int fNumberTenths = 28;          // f/2.8
    int focalLength = 50;            // millimetres
    bool mosaicCutShort = false;     // the mosaic's strip runs past the end of the file
    int chainedDirectories = 0;      // small RGB images chained after the first directory, as some
                                     // cameras store their previews (directories 1, 2, ...)
    // The file cut short as a copy stopped early: before the mosaic's directory (the first directory
    // and the thumbnail stay whole), or half-way into the mosaic. Either lays the mosaic out last;
    // it takes a thumbnail.
    enum class Cut { None, BeforeMosaicDirectory, InsideMosaic } cut = Cut::None;
};

constexpr int kWhiteLevel = 4095;

// The mosaic value at (x, y): a ramp from 100 to about 3000 across the width, equal for all colours.
inline uint16_t rampValue(int x, int width)
{
    return static_cast<uint16_t>(100 + x * 2900 / (width - 1));
}

class TiffWriter {
public:
    struct Entry {
        uint16_t tag;
        uint16_t type;   // 1 byte, 2 ascii, 3 short, 4 long, 5 rational, 10 srational
        uint32_t count;
        std::vector<uint8_t> value;  // count values in the type's size, little-endian
    };

    static Entry shorts(uint16_t tag, std::vector<uint16_t> values)
    {
        Entry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
        for (uint16_t v : values)
            append(&e.value, v, 2);
        return e;
    }
    static Entry longs(uint16_t tag, std::vector<uint32_t> values)
    {
        Entry e{tag, 4, static_cast<uint32_t>(values.size()), {}};
        for (uint32_t v : values)
            append(&e.value, v, 4);
        return e;
    }
    static Entry bytes(uint16_t tag, std::vector<uint8_t> values)
    {
        return Entry{tag, 1, static_cast<uint32_t>(values.size()), values};
    }
    static Entry ascii(uint16_t tag, const std::string& text)
    {
        Entry e{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
        e.value.assign(text.begin(), text.end());
        e.value.push_back(0);
        return e;
    }
    // Rationals as numerator/denominator pairs; signed ones take type 10.
    static Entry rationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> values, bool isSigned = false)
    {
        Entry e{tag, static_cast<uint16_t>(isSigned ? 10 : 5), static_cast<uint32_t>(values.size()), {}};
        for (auto [n, d] : values) {
            append(&e.value, static_cast<uint32_t>(n), 4);
            append(&e.value, static_cast<uint32_t>(d), 4);
        }
        return e;
    }

    static void append(std::vector<uint8_t>* out, uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    static void put32(std::vector<uint8_t>* out, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Sets the value of the first entry of one long with that tag and value.
    static void patchLong(std::vector<uint8_t>* file, uint16_t tag, uint32_t from, uint32_t to)
    {
        const uint8_t entry[12] = {uint8_t(tag), uint8_t(tag >> 8), 4, 0, 1, 0, 0, 0,
                                   uint8_t(from), uint8_t(from >> 8), uint8_t(from >> 16), uint8_t(from >> 24)};
        const auto at = std::search(file->begin(), file->end(), entry, entry + 12);
        if (at != file->end())
            put32(file, size_t(at - file->begin()) + 8, to);
    }

    // Writes a directory at the end of `file` (entries sorted by tag); answers its offset. Values
    // longer than 4 bytes follow the directory.
    static uint32_t writeIfd(std::vector<uint8_t>* file, std::vector<Entry> entries)
    {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        if (file->size() % 2)
            file->push_back(0);
        const uint32_t offset = static_cast<uint32_t>(file->size());
        const uint32_t valuesAt = offset + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        std::vector<uint8_t> values;
        append(file, static_cast<uint32_t>(entries.size()), 2);
        for (const Entry& e : entries) {
            append(file, e.tag, 2);
            append(file, e.type, 2);
            append(file, e.count, 4);
            if (e.value.size() <= 4) {
                std::vector<uint8_t> inline4 = e.value;
                inline4.resize(4, 0);
                file->insert(file->end(), inline4.begin(), inline4.end());
            } else {
                append(file, valuesAt + static_cast<uint32_t>(values.size()), 4);
                values.insert(values.end(), e.value.begin(), e.value.end());
                if (values.size() % 2)
                    values.push_back(0);
            }
        }
        append(file, 0, 4); // no next directory
        file->insert(file->end(), values.begin(), values.end());
        return offset;
    }
};

// The pieces of a DNG file, in the order makeDng writes them.
namespace dng {

using W = TiffWriter;

constexpr uint32_t kNotYet = 0xFFFFFFF0;  // an offset filled in once the mosaic is written

inline uint32_t mosaicByteCount(const DngOptions& o)
{
    return static_cast<uint32_t>(o.width * o.height * 2);
}

inline void appendMosaic(std::vector<uint8_t>* file, const DngOptions& o)
{
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x)
            W::append(file, rampValue(x, o.width), 2);
    }
}

// Appends the thumbnail's pixels or JPEG bytes; answers their length (0 without a thumbnail).
inline uint32_t appendThumbnail(std::vector<uint8_t>* file, const DngOptions& o)
{
    if (o.thumbnail == Thumbnail::Bitmap) {
        for (int y = 0; y < o.thumbHeight; ++y) {
            for (int x = 0; x < o.thumbWidth; ++x) {
                file->push_back(static_cast<uint8_t>(x * 255 / (o.thumbWidth - 1)));
                file->push_back(static_cast<uint8_t>(y * 255 / (o.thumbHeight - 1)));
                file->push_back(77);
            }
        }
        return static_cast<uint32_t>(o.thumbWidth * o.thumbHeight * 3);
    }
    if (o.thumbnail == Thumbnail::Jpeg) {
        file->insert(file->end(), o.jpegBytes.begin(), o.jpegBytes.end());
        return static_cast<uint32_t>(o.jpegBytes.size());
    }
    return 0;
}

// Writes the EXIF directory of the shot facts; answers its offset.
inline uint32_t writeExif(std::vector<uint8_t>* file, const DngOptions& o)
{
    std::vector<W::Entry> exif = {
        W::rationals(33434, {{1, o.exposureDenominator}}),
        W::rationals(33437, {{o.fNumberTenths, 10}}),
        W::shorts(34855, {static_cast<uint16_t>(o.iso)}),
        W::rationals(37386, {{o.focalLength, 1}}),
    };
    if (!o.lens.empty())  // a camera that does not know its lens writes no LensModel
        exif.push_back(W::ascii(42036, o.lens));
    return W::writeIfd(file, exif);
}

// The mosaic's directory entries, its strip at mosaicAt.
inline std::vector<W::Entry> mosaicEntries(const DngOptions& o, uint32_t mosaicAt)
{
    return {
        W::longs(256, {static_cast<uint32_t>(o.width)}),
        W::longs(257, {static_cast<uint32_t>(o.height)}),
        W::shorts(258, {16}),
        W::shorts(259, {1}),
        W::shorts(262, {32803}),
        W::longs(273, {mosaicAt}),
        W::shorts(274, {static_cast<uint16_t>(o.orientation)}),
        W::shorts(277, {1}),
        W::longs(278, {static_cast<uint32_t>(o.height)}),
        W::longs(279, {mosaicByteCount(o)}),
        W::shorts(33421, {2, 2}),
        W::bytes(33422, {0, 1, 1, 2}),
        W::longs(50714, {0}),
        W::longs(50717, {kWhiteLevel}),
        W::longs(254, {0}),
    };
}

// The camera's entries of the first directory, with the EXIF directory at exifAt.
inline std::vector<W::Entry> cameraEntries(const DngOptions& o, uint32_t exifAt)
{
    const auto neutral = [&](float v) { return std::pair<int32_t, int32_t>(static_cast<int32_t>(v * 10000), 10000); };
    return {
        W::ascii(271, o.make),
        W::ascii(272, o.model),
        W::bytes(50706, {1, 4, 0, 0}),
        W::ascii(50708, o.make + " " + o.model),
        W::rationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}, true),
        W::shorts(50778, {21}),
        W::rationals(50728, {neutral(o.asShotNeutral[0]), neutral(o.asShotNeutral[1]), neutral(o.asShotNeutral[2])}),
        W::longs(34665, {exifAt}),
    };
}

// The thumbnail's entries of the first directory: a bitmap thumbnail is an image of its own; JPEG
// bytes are pointed to as an interchange-format thumbnail.
inline std::vector<W::Entry> thumbnailEntries(const DngOptions& o, uint32_t thumbAt, uint32_t thumbBytes)
{
    if (o.thumbnail != Thumbnail::Bitmap)
        return {W::longs(513, {thumbAt}), W::longs(514, {thumbBytes})};
    return {
        W::longs(256, {static_cast<uint32_t>(o.thumbWidth)}),
        W::longs(257, {static_cast<uint32_t>(o.thumbHeight)}),
        W::shorts(258, {8, 8, 8}),
        W::shorts(259, {1}),
        W::shorts(262, {2}),
        W::longs(273, {thumbAt}),
        W::shorts(277, {3}),
        W::longs(278, {static_cast<uint32_t>(o.thumbHeight)}),
        W::longs(279, {thumbBytes}),
    };
}

// Writes the mosaic's directory and then the mosaic after the first directory, points the first
// directory at them, and cuts the file as the options say. Answers the mosaic's offset.
inline uint32_t appendMosaicLast(std::vector<uint8_t>* file, const DngOptions& o)
{
    const size_t firstEnd = file->size();
    W::patchLong(file, 330, kNotYet, W::writeIfd(file, mosaicEntries(o, kNotYet)));
    const uint32_t mosaicAt = static_cast<uint32_t>(file->size());
    W::patchLong(file, 273, kNotYet, mosaicAt);
    appendMosaic(file, o);
    file->resize(o.cut == DngOptions::Cut::BeforeMosaicDirectory ? firstEnd : mosaicAt + mosaicByteCount(o) / 2);
    return mosaicAt;
}

// Chains the options' small RGB images after the directory at firstAt.
inline void chainDirectories(std::vector<uint8_t>* file, const DngOptions& o, uint32_t firstAt)
{
    uint32_t previousAt = firstAt;
    for (int i = 0; i < o.chainedDirectories; ++i) {
        const int side = 8 << i;
        const uint32_t stripAt = static_cast<uint32_t>(file->size());
        file->resize(file->size() + size_t(side) * side * 3, static_cast<uint8_t>(60 * i + 40));
        const uint32_t at = W::writeIfd(file, {
            W::longs(254, {1}), W::longs(256, {static_cast<uint32_t>(side)}),
            W::longs(257, {static_cast<uint32_t>(side)}), W::shorts(258, {8, 8, 8}), W::shorts(259, {1}),
            W::shorts(262, {2}), W::longs(273, {stripAt}), W::shorts(277, {3}),
            W::longs(278, {static_cast<uint32_t>(side)}), W::longs(279, {static_cast<uint32_t>(side * side * 3)}),
        });
        const uint32_t entries = (*file)[previousAt] | ((*file)[previousAt + 1] << 8);
        W::put32(file, previousAt + 2 + 12 * entries, at);  // the previous directory's "next"
        previousAt = at;
    }
}

// The mosaic's StripOffsets entry (tag 273, one long, value mosaicAt) moves to half a strip before
// the end.
inline void cutMosaicShort(std::vector<uint8_t>* file, const DngOptions& o, uint32_t mosaicAt)
{
    const uint8_t entry[12] = {0x11, 0x01, 4, 0, 1, 0, 0, 0, uint8_t(mosaicAt), 0, 0, 0};
    const auto at = std::search(file->begin(), file->end(), entry, entry + 12);
    if (at != file->end())
        W::put32(file, size_t(at - file->begin()) + 8, static_cast<uint32_t>(file->size() - mosaicByteCount(o) / 2));
}

}  // namespace dng

inline std::vector<uint8_t> makeDng(const DngOptions& o)
{
    using W = TiffWriter;
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 0, 0, 0, 0};

    // Pixel data first: the mosaic, then the thumbnail; or the thumbnail alone, the mosaic last.
    const bool mosaicLast = o.cut != DngOptions::Cut::None;
    uint32_t mosaicAt = mosaicLast ? dng::kNotYet : static_cast<uint32_t>(file.size());
    if (!mosaicLast)
        dng::appendMosaic(&file, o);
    const uint32_t thumbAt = static_cast<uint32_t>(file.size());
    const uint32_t thumbBytes = dng::appendThumbnail(&file, o);
    const uint32_t exifAt = dng::writeExif(&file, o);

    std::vector<W::Entry> first = dng::mosaicEntries(o, mosaicAt);
    const std::vector<W::Entry> camera = dng::cameraEntries(o, exifAt);
    if (o.thumbnail != Thumbnail::None) {
        // The mosaic moves to a sub-directory; the first directory describes the thumbnail.
        const uint32_t subAt = mosaicLast ? dng::kNotYet : W::writeIfd(&file, first);
        first = {W::longs(254, {1}), W::shorts(274, {static_cast<uint16_t>(o.orientation)}), W::longs(330, {subAt})};
        const std::vector<W::Entry> thumbnail = dng::thumbnailEntries(o, thumbAt, thumbBytes);
        first.insert(first.end(), thumbnail.begin(), thumbnail.end());
    }
    first.insert(first.end(), camera.begin(), camera.end());
    const uint32_t firstAt = W::writeIfd(&file, first);
    if (o.thumbnail != Thumbnail::None && mosaicLast)
        mosaicAt = dng::appendMosaicLast(&file, o);

    W::put32(&file, 4, firstAt);
    dng::chainDirectories(&file, o, firstAt);
    if (o.mosaicCutShort)
        dng::cutMosaicShort(&file, o, mosaicAt);
    return file;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace rawtest
