// Noise removal of VXL_Apply: an edge-keeping (bilateral) smoothing whose range follows the noise
// that the analysis measured.
#pragma once

#include "modules/correction/engine.h"

namespace vexilo {

// Which build of the 8-bit smoothing runs: the best the processor has (AVX-512, else AVX2 and
// FMA, else portable), or one named build. The AVX2 and AVX-512 builds give the same bytes.
enum class NoiseKernel { automatic, portable, avx2, avx512 };

// Whether this processor runs the build.
bool noiseKernelRuns(NoiseKernel kernel);

// Smooths the image in place. sigma8: the noise's deviation in 8-bit steps (from the profile);
// amount: share of the smoothing kept, 0..1; detail: 0..1, higher keeps more fine texture.
// False, with the image untouched, when the processor lacks the build asked for.
bool removeNoise(const VxlEngineImage* image, const PixelLayout& layout, double sigma8, double amount, double detail,
                 bool single, NoiseKernel kernel = NoiseKernel::automatic);

// The quick power of two that weighs the neighbours of 8-bit pictures, eight arguments at a time
// (arguments <= 0).
void quickExp2Eight(const float in[8], float out[8]);

}  // namespace vexilo
