// Row strides, box fitting, the orientation transform, the RAW-candidate test and text conversion.
#include "vizoruv/io/image_geometry.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

// Adds 3 and clears the low two bits, so the row length rounds up to a multiple of 4. For example,
// width 5 at 24 bits gives 15 + 3 = 18, which becomes 16. The bit count is divided by 8 before
// multiplying.
uint32_t rowStride(uint32_t width, uint32_t bitsPerPixel) {
    return (width * (bitsPerPixel / 8) + 3) & ~3u;
}

uint32_t rotatableByteLength(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    // R is the stride of a row as the picture stands, and U is the stride of a row after width and
    // height swap.
    const uint64_t r = rowStride(width, bitsPerPixel), u = rowStride(height, bitsPerPixel);
    // Sizes for whichever layout needs more bytes, plus one spare row. For example, 3×2 at 24 bits
    // gives R = 12 and U = 8. Since 8·3 is not above 12·2, the result is 12·3 = 36.
    const uint64_t length = u * width > r * height ? u * (uint64_t(width) + 1) : r * (uint64_t(height) + 1);
    return length > uint64_t(INT32_MAX) ? 0 : uint32_t(length);
}

FitBox aspectFitRect(const FitBox& box, float imageWidth, float imageHeight) {
    const double imageRatio = double(imageWidth) / imageHeight;
    const double boxRatio = double(box.width) / box.height;
    if (imageRatio == boxRatio)
        return box;
    FitBox fit;
    // A wider image fills the box's width and is centred vertically. For example, a 400×100 image
    // in a 200×100 box gets height 50 and y = 25.
    if (imageRatio > boxRatio) {
        fit.x = 0;
        fit.height = float(int(box.width / imageWidth * imageHeight));
        fit.y = float(int((box.height - fit.height) * 0.5));
        fit.width = float(int(box.width));
    } else {
        fit.y = 0;
        fit.width = float(int(box.height / imageHeight * imageWidth));
        fit.x = float(int((box.width - fit.width) * 0.5));
        fit.height = float(int(box.height));
    }
    return fit;
}

bool orientImageBuffer(int orientation, ImageBuffer* buffer) {
    // Values outside 2..8, including 1, need no change and count as success.
    if (orientation < 2 || orientation > 8)
        return true;
    if (!buffer->pixels || buffer->width <= 0 || buffer->height <= 0)
        return false;
    const uint32_t w = uint32_t(buffer->width), h = uint32_t(buffer->height);
    const uint32_t bytesPerPixel = uint32_t(buffer->channels) * buffer->bitsPerChannel / 8;
    // Orientations 5 to 8 turn the picture a quarter, so its width and height trade places.
    // Orientations 2 to 4 keep the old row bytes.
    const bool swaps = orientation >= 5;
    const uint32_t newWidth = swaps ? h : w, newHeight = swaps ? w : h;
    const uint32_t newRowBytes = swaps ? rowStride(newWidth, bytesPerPixel * 8) : uint32_t(buffer->rowBytes);
    // Both the new layout and the old rows must lie inside the buffer's block before any byte is
    // touched. A failure here leaves the buffer as it was.
    if (uint64_t(newRowBytes) * newHeight > uint64_t(buffer->size) || uint64_t(buffer->rowBytes) * h > uint64_t(buffer->size))
        return false;
    // Output pixels are written over the same memory they come from, so the source rows are read
    // from this copy.
    std::vector<uint8_t> old;
    try {
        old.assign(buffer->pixels, buffer->pixels + size_t(buffer->rowBytes) * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint32_t oldRowBytes = uint32_t(buffer->rowBytes);
    // Walks the output pixel by pixel and fetches its source pixel (sx, sy). For orientation 6
    // with w = 3 and h = 2, output (0,0) reads source (0,1), the bottom-left pixel.
    for (uint32_t y = 0; y < newHeight; ++y) {
        uint8_t* out = buffer->pixels + size_t(y) * newRowBytes;
        for (uint32_t x = 0; x < newWidth; ++x) {
            uint32_t sx, sy;
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;                  // transpose
            case 6: sx = y; sy = h - 1 - x; break;          // 90° clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // transverse
            default: sx = w - 1 - y; sy = x; break;         // 8: 270° clockwise
            }
            std::memcpy(out + size_t(x) * bytesPerPixel, &old[size_t(sy) * oldRowBytes + size_t(sx) * bytesPerPixel],
                        bytesPerPixel);
        }
    }
    buffer->width = int32_t(newWidth);
    buffer->height = int32_t(newHeight);
    buffer->rowBytes = int32_t(newRowBytes);
    return true;
}

int orientBuffer(int orientation, ImageBuffer* buffer) {
    if (orientation == 1)
        return 1;
    // Returns 1 once the pixels are upright. It returns the orientation unchanged when the buffer
    // could not be turned, so that orientation still applies.
    return orientImageBuffer(orientation, buffer) ? 1 : orientation;
}

std::string lowerExtension(const std::string& path) {
    // The extension is taken from the last '.' anywhere in the path.
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    // ASCII only: a multi-byte UTF-8 character is never part of an extension we compare with.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

bool isRawCandidate(const std::string& path) {
    const std::string extension = lowerExtension(path);
    static const char* const kPictureExtensions[] = {".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".png", ".gif"};
    for (const char* known : kPictureExtensions)
        if (extension == known)
            return false;
    // A path without an extension, or with any unlisted one, counts as RAW. The comparison is
    // case-insensitive, so "IMG.JPG" is not RAW.
    return true;
}

std::string notAPictureFile(const std::string& path, bool pipeAllowed) {
    struct stat status;
    // stat follows links. A path it cannot look at, a regular file, and a pipe when pipes are
    // allowed all return empty text.
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || (pipeAllowed && S_ISFIFO(status.st_mode)))
        return std::string();
    if (S_ISDIR(status.st_mode))
        return "a folder, not a picture file";
    if (S_ISFIFO(status.st_mode))
        return "a pipe, not a file: pictures are read from files";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "a device, not a picture file";
    return "not a regular file";
}

std::u16string utf8ToWide(const char* text) {
    std::u16string wide;
    if (!text)
        return wide;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        uint32_t c = *s, need = 0, min = 0;
        if (c < 0x80) {
            need = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F; need = 1; min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F; need = 2; min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07; need = 3; min = 0x10000;
        } else {
            wide.push_back(0xFFFD);
            ++s;
            continue;
        }
        ++s;
        uint32_t got = 0;
        // Stops at the first byte that is not a continuation byte without consuming it. That byte,
        // including a NUL, is read next as a new lead byte.
        while (got < need && (*s & 0xC0) == 0x80) {
            c = (c << 6) | (*s & 0x3F);
            ++s;
            ++got;
        }
        // Rejects truncated and overlong forms (C0 80 decodes to 0, which is below min 0x80),
        // values above U+10FFFF, and surrogate code points.
        if (got < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            wide.push_back(0xFFFD);
        } else if (c >= 0x10000) {
            // Splits into a surrogate pair. For example, U+1F600 becomes D83D DE00.
            c -= 0x10000;
            wide.push_back(char16_t(0xD800 + (c >> 10)));
            wide.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            wide.push_back(char16_t(c));
        }
    }
    return wide;
}

std::string wideToUtf8(const std::u16string& wide) {
    std::string text;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        // Only a high surrogate followed by a low surrogate joins into one code point. A lone
        // surrogate becomes U+FFFD, which is written as EF BF BD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            text.push_back(char(c));
        } else if (c < 0x800) {
            // Two-byte form. For example, U+00E9 gives C3 A9.
            text.push_back(char(0xC0 | (c >> 6)));
            text.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(char(0xE0 | (c >> 12)));
            text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(char(0x80 | (c & 0x3F)));
        } else {
            text.push_back(char(0xF0 | (c >> 18)));
            text.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return text;
}
