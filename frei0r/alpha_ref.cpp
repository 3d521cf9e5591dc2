// Alpha put back, plain C++: the definition of the result; the SIMD versions give the same bytes.
#include "frei0r/alpha.h"

namespace velmo::frei0r {

void RestoreAlphaRowRef(uint32_t* dst, const uint32_t* from, int32_t w) {
    // Byte 3 is the top byte of the little-endian word.
    for (int32_t x = 0; x < w; ++x) dst[x] = (dst[x] & 0x00FFFFFFu) | (from[x] & 0xFF000000u);
}

AlphaRowFn AlphaKernelFor(KernelLevel level) {
    if (KernelsFor(level) == nullptr) return nullptr;
    switch (level) {
        case KernelLevel::Reference: return RestoreAlphaRowRef;
#if defined(VELMO_HAVE_SSE2_KERNELS)
        case KernelLevel::SSE2: return RestoreAlphaRowSse2;
#endif
#if defined(VELMO_HAVE_AVX2_KERNELS)
        case KernelLevel::AVX2: return RestoreAlphaRowAvx2;
#endif
        default: return nullptr;
    }
}

AlphaRowFn ActiveAlphaKernel() {
    const KernelTable* active = &ActiveKernels();
    for (int l = kKernelLevels - 1; l > 0; --l) {
        const KernelLevel level = static_cast<KernelLevel>(l);
        if (KernelsFor(level) == active) {
            if (AlphaRowFn fn = AlphaKernelFor(level)) return fn;
        }
    }
    return RestoreAlphaRowRef;
}

}  // namespace velmo::frei0r
