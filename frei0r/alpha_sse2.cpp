// Alpha put back, four pixels at a time.
#include <emmintrin.h>

#include "frei0r/alpha.h"

namespace velmo::frei0r {

void RestoreAlphaRowSse2(uint32_t* dst, const uint32_t* from, int32_t w) {
    // Each lane masks byte 3, the alpha byte.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        __m128i* d = reinterpret_cast<__m128i*>(dst + x);
        const __m128i out = _mm_loadu_si128(d);
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        // This clears byte 3 of the output and ORs in byte 3 of the input, matching the reference
        // loop bit for bit.
        _mm_storeu_si128(d, _mm_or_si128(_mm_andnot_si128(alpha, out), _mm_and_si128(alpha, in)));
    }
    // The last w % 4 pixels (zero to three) go through the reference loop.
    RestoreAlphaRowRef(dst + x, from + x, w - x);
}

}  // namespace velmo::frei0r
