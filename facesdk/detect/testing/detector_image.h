// A DetectorImage record over pixels the test owns, for the detector's tests and benchmarks.
//
// Header only.
#pragma once

#include "facesdk/detect/detector.h"

#include <cstdint>

inline DetectorImage detectorImageOf(uint32_t format, int width, int height, int stride, void *pixels)
{
    DetectorImage image{};
    image.size = sizeof image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.pixels = pixels;
    return image;
}
