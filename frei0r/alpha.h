// The alpha byte of the host's frames: the filter works on blue, green and red and may write
// anything into byte 3, so the plug-in puts each input pixel's alpha back into the output.
#pragma once

#include <cstdint>

#include "core/kernels.h"

namespace velmo::frei0r {

// dst[x] keeps its bytes 0 to 2 and takes byte 3 of from[x], for x = 0 .. w - 1.
using AlphaRowFn = void (*)(uint32_t* dst, const uint32_t* from, int32_t w);

void RestoreAlphaRowRef(uint32_t* dst, const uint32_t* from, int32_t w);
#if defined(VELMO_HAVE_SSE2_KERNELS)
void RestoreAlphaRowSse2(uint32_t* dst, const uint32_t* from, int32_t w);
#endif
#if defined(VELMO_HAVE_AVX2_KERNELS)
void RestoreAlphaRowAvx2(uint32_t* dst, const uint32_t* from, int32_t w);
#endif

// The kernel of a level, or null when this build or this processor lacks it.
AlphaRowFn AlphaKernelFor(KernelLevel level);
// The kernel of the level the filter's own kernels run at (ActiveKernels()).
AlphaRowFn ActiveAlphaKernel();

}  // namespace velmo::frei0r
