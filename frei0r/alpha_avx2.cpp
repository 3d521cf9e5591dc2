// Alpha put back, eight pixels at a time.
#include <immintrin.h>

#include "frei0r/alpha.h"

namespace velmo::frei0r {

void RestoreAlphaRowAvx2(uint32_t* dst, const uint32_t* from, int32_t w) {
    // Only the top byte of each lane is set. blendv takes a byte from `in` where the mask byte's
    // high bit is set, so only byte 3 changes.
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256i* d = reinterpret_cast<__m256i*>(dst + x);
        const __m256i out = _mm256_loadu_si256(d);
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
        _mm256_storeu_si256(d, _mm256_blendv_epi8(out, in, alpha));
    }
    // The last w % 8 pixels (zero to seven) go through the reference loop.
    RestoreAlphaRowRef(dst + x, from + x, w - x);
}

}  // namespace velmo::frei0r
