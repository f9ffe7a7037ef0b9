// Test support of the imaging component's tests and of the tests above it: a scratch folder that
// lists what it holds, a file's bytes, CMYK JPEGs written by libjpeg itself, and the bytes of a
// profile LittleCMS made.
#pragma once

#include "sys/wic/wic.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

namespace wic_test {

// A scratch folder of its own, emptied and removed at the end.
struct Folder {
    Folder() {
        char pattern[] = "/tmp/wic-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char* name) const { return path + "/" + name; }
    // The names in the folder, hidden ones included, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    found.push_back(entry->d_name);
            closedir(dir);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string path;
};

inline std::vector<uint8_t> bytesOf(const std::string& path) {
    std::vector<uint8_t> bytes;
    wic::readFileBytes(path, &bytes, nullptr);
    return bytes;
}

// How a CMYK JPEG stores its ink: plainly, or as Adobe writes it (inverted, with its marker), in
// CMYK or YCCK.
enum class InkLayout { Cmyk, AdobeCmyk, AdobeYcck };

// A CMYK JPEG of width x height pixels of ink (C, M, Y, K, 0 = none, rows packed), at quality 95,
// with the ICC profile when one is given.
inline std::vector<uint8_t> cmykJpeg(const std::vector<uint8_t>& ink, uint32_t width, uint32_t height,
                                     InkLayout layout, const std::vector<uint8_t>& profile = {}) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_set_colorspace(&info, layout == InkLayout::AdobeYcck ? JCS_YCCK : JCS_CMYK);
    info.write_Adobe_marker = layout != InkLayout::Cmyk;
    jpeg_start_compress(&info, TRUE);
    if (!profile.empty())
        jpeg_write_icc_profile(&info, profile.data(), unsigned(profile.size()));
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = layout == InkLayout::Cmyk ? ink[y * row.size() + i] : uint8_t(255 - ink[y * row.size() + i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The ICC bytes of a profile LittleCMS holds; the profile is closed.
inline std::vector<uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace wic_test
