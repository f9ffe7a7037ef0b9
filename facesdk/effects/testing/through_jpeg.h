// A picture as it comes back from a JPEG file of 4:2:0 chroma, for the skin stage tests: what
// the stages see of photographs, whose blocks flatten fine chroma and blur thin lines.
//
// Header only: the tests that include it link libjpeg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "facesdk/engine/testing/yuv_paint.h"

// A picture as a JPEG file of 4:2:0 chroma at `quality` gives it back: written and read by
// libjpeg in memory, its Y, Cb and Cr planes taken as they are (no colour conversion either way).
class ThroughJpeg420 {
public:
    template <class Paint>
    ThroughJpeg420(const Paint &paint, int32_t width, int32_t height, int32_t quality)
        : width_(width), pixels_(size_t(width) * height)
    {
        std::vector<JSAMPLE> samples(size_t(width) * height * 3);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const YuvColour c = paint(x, y);
                JSAMPLE *at = &samples[(size_t(y) * width + x) * 3];
                at[0] = JSAMPLE(c.y), at[1] = JSAMPLE(c.u), at[2] = JSAMPLE(c.v);
            }
        jpeg_error_mgr errors;
        jpeg_compress_struct writer;
        writer.err = jpeg_std_error(&errors);
        jpeg_create_compress(&writer);
        unsigned char *file = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&writer, &file, &size);
        writer.image_width = JDIMENSION(width), writer.image_height = JDIMENSION(height);
        writer.input_components = 3;
        writer.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&writer);  // a YCbCr file, its chroma a sample per 2 x 2 pixels
        jpeg_set_quality(&writer, quality, TRUE);
        jpeg_start_compress(&writer, TRUE);
        while (writer.next_scanline < writer.image_height) {
            JSAMPROW row = &samples[size_t(writer.next_scanline) * width * 3];
            jpeg_write_scanlines(&writer, &row, 1);
        }
        jpeg_finish_compress(&writer);
        jpeg_destroy_compress(&writer);
        jpeg_decompress_struct reader;
        reader.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&reader);
        jpeg_mem_src(&reader, file, size);
        jpeg_read_header(&reader, TRUE);
        reader.out_color_space = JCS_YCbCr;
        jpeg_start_decompress(&reader);
        while (reader.output_scanline < reader.output_height) {
            JSAMPROW row = &samples[size_t(reader.output_scanline) * width * 3];
            jpeg_read_scanlines(&reader, &row, 1);
        }
        jpeg_finish_decompress(&reader);
        jpeg_destroy_decompress(&reader);
        std::free(file);
        for (size_t k = 0; k < pixels_.size(); ++k)
            pixels_[k] = {samples[3 * k], samples[3 * k + 1], samples[3 * k + 2]};
    }
    YuvColour operator()(int32_t x, int32_t y) const { return pixels_[size_t(y) * width_ + x]; }

private:
    int32_t width_;
    std::vector<YuvColour> pixels_;
};

// Paints `image` with `paint` as painted, or when `saved` as it comes back from a JPEG file at
// quality 75.
template <class Paint>
void paintAsPaintedOrSaved(EngineImage &image, const Paint &paint, bool saved)
{
    if (saved)
        paintYuv(image, ThroughJpeg420(paint, image.width, image.height, 75));
    else
        paintYuv(image, paint);
}
