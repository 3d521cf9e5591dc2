// AVX2 row kernels of the colour conversion: sixteen pixels (or eight chroma sites) a step, the
// last few of a row through the reference pixel code. Every load stays inside the row. The
// 256-bit unpacks and packs work within each 128-bit half; the comments say where that leaves
// the pixels.
#include <immintrin.h>

#include "cli/colour.h"
#include "cli/colour_pixel.h"

namespace velmo::cli {
namespace {

// Unaligned 16-byte load; Load and Store below are the unaligned 32-byte forms.
inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// Each 32-bit lane holds lo in its low word and hi in its high word, so _mm256_madd_epi16 against
// interleaved (luma, chroma) words gives lo times luma plus hi times chroma per pixel; for example
// Pair(k.ky, k.rv) against (yv, v) gives ky yv + rv v, the red sum before rounding.
inline __m256i Pair(int16_t lo, int16_t hi) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}
// Adds adjacent 32-bit lanes within each 128-bit half: halves a0..a3 and b0..b3 yield a0 + a1, a2
// + a3, b0 + b1, b2 + b3, which joins madd's two partial sums per pixel into one.
inline __m256i AddPairs(__m256i a, __m256i b) {
    const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Sixteen samples a step, widened to 16 bits; the largest result, 8 times 255 = 2040, fits, so the
// low-half multiplies are exact and match ChromaSample.
void ChromaRowAvx2(uint16_t* out, const uint8_t* near, const uint8_t* far, int32_t wNear, int32_t n) {
    const __m256i wn = _mm256_set1_epi16(static_cast<int16_t>(wNear));
    const __m256i wf = _mm256_set1_epi16(static_cast<int16_t>(8 - wNear));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(Load128(near + i));
        const __m256i b = _mm256_cvtepu8_epi16(Load128(far + i));
        Store(out + i, _mm256_add_epi16(_mm256_mullo_epi16(a, wn), _mm256_mullo_epi16(b, wf)));
    }
    for (; i < n; ++i) out[i] = ChromaSample(near[i], far[i], wNear);
}

// The last site read in a step is c + 8 = x / 2 + 8, at most w / 2, inside the (w + 1) / 2 + 1
// sites that u and v hold; the centred form also reads site c - 1, which for x = 0 is the copy at
// u[-1].
template <bool centred>
void YuvToBgraRowAvx2(uint8_t* dst, const uint8_t* y, const uint16_t* u, const uint16_t* v, int32_t w,
                      const YuvToRgb& k) {
    const __m256i yOffset = _mm256_set1_epi16(k.yOffset);
    const __m128i bias = _mm_set1_epi16(2048);
    const __m256i round = _mm256_set1_epi32(1 << 13), alpha = _mm256_set1_epi16(255);
    const __m256i cR = Pair(k.ky, k.rv), cB = Pair(k.ky, k.bu), cG = Pair(k.ky, k.gu), cGv = Pair(0, k.gv);
    // Sixteen chroma values of pixels x..x+15 in order, from sites c..c+8 (c-1..c+8 centred).
    auto chroma = [&](const uint16_t* p) {
        // a holds sites c..c+7 and b sites c+1..c+8; every intermediate fits 16 bits, at most 4
        // times 2040 plus 1 in the centred sums.
        const __m128i a = Load128(p), b = Load128(p + 1);
        __m128i even = _mm_add_epi16(a, a), odd = _mm_add_epi16(a, b);
        if (centred) {
            const __m128i one = _mm_set1_epi16(1), three = _mm_add_epi16(even, a);
            even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Load128(p - 1), three), one), 1);
            odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, b), one), 1);
        }
        // unpacklo interleaves the even and odd values of sites c..c+3 into pixels 0-7 and
        // unpackhi those of c+4..c+7 into pixels 8-15; pixels 0-7 go in the low half to match yv,
        // whose widening puts pixels 0-7 low, and subtracting 2048 centres the chroma as
        // YuvToBgraPixel does.
        return _mm256_set_m128i(_mm_sub_epi16(_mm_unpackhi_epi16(even, odd), bias),
                                _mm_sub_epi16(_mm_unpacklo_epi16(even, odd), bias));
    };
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const int32_t c = x >> 1;
        // Sixteen luma bytes widened to 16 bits, less the offset: 16 for limited range, 0 for full
        // range.
        const __m256i yv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load128(y + x)), yOffset);
        const __m256i uu = chroma(u + c), vv = chroma(v + c);
        // lo: pixels 0-3 | 8-11, hi: pixels 4-7 | 12-15
        const __m256i yuLo = _mm256_unpacklo_epi16(yv, uu), yuHi = _mm256_unpackhi_epi16(yv, uu);
        const __m256i yvLo = _mm256_unpacklo_epi16(yv, vv), yvHi = _mm256_unpackhi_epi16(yv, vv);
        auto channel = [&](__m256i lo, __m256i hi) {  // pixels 0-7 | 8-15
            // Adding 2^13 before the arithmetic shift by 14 rounds to nearest as the reference
            // does; packs saturates to 16 bits, and the byte packs below clamp to 0..255, the two
            // together giving Clamp255.
            return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 14),
                                      _mm256_srai_epi32(_mm256_add_epi32(hi, round), 14));
        };
        const __m256i b = channel(_mm256_madd_epi16(yuLo, cB), _mm256_madd_epi16(yuHi, cB));
        const __m256i r = channel(_mm256_madd_epi16(yvLo, cR), _mm256_madd_epi16(yvHi, cR));
        // The zero low word of cGv drops luma from the second product, so green is ky yv + gu u +
        // gv v with luma counted once.
        const __m256i g = channel(_mm256_add_epi32(_mm256_madd_epi16(yuLo, cG), _mm256_madd_epi16(yvLo, cGv)),
                                  _mm256_add_epi32(_mm256_madd_epi16(yuHi, cG), _mm256_madd_epi16(yvHi, cGv)));
        const __m256i br = _mm256_packus_epi16(b, r);      // b0-7 r0-7 | b8-15 r8-15
        const __m256i ga = _mm256_packus_epi16(g, alpha);  // g0-7 255 | g8-15 255
        const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
        const __m256i p03 = _mm256_unpacklo_epi16(bg, ra);  // pixels 0-3 | 8-11
        const __m256i p47 = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
        // Selector 0x20 joins the low halves (pixels 0-3, 4-7) and 0x31 the high halves (8-11,
        // 12-15), so the 64 bytes are stored in pixel order.
        Store(dst + 4 * x, _mm256_permute2x128_si256(p03, p47, 0x20));
        Store(dst + 4 * x + 32, _mm256_permute2x128_si256(p03, p47, 0x31));
    }
    // The fewer than sixteen pixels left go through the reference pixel, so any width gives the
    // reference bytes.
    for (; x < w; ++x) YuvToBgraPixel<centred>(dst + 4 * x, y, u, v, x, k);
}

void LumaRowAvx2(uint8_t* y, const uint8_t* bgra, int32_t w, const RgbToYuv& k) {
    const __m256i zero = _mm256_setzero_si256();
    // Weighs the B, G, R bytes by yb, yg, yr and the alpha byte by 0, two pixels per 128-bit half,
    // so byte 3 never reaches the luma.
    const __m256i c = _mm256_set_epi16(0, k.yr, k.yg, k.yb, 0, k.yr, k.yg, k.yb, 0, k.yr, k.yg, k.yb, 0, k.yr, k.yg, k.yb);
    const __m256i add = _mm256_set1_epi32(k.yAdd);
    // Eight pixels' luma sums in order: unpacklo gives pixels 0, 1 | 4, 5, unpackhi 2, 3 | 6, 7.
    auto sums = [&](__m256i p) {
        // The sum plus yAdd, shifted down by 15, is LumaPixel's expression before its clamp.
        return _mm256_srai_epi32(
            _mm256_add_epi32(AddPairs(_mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), c),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), c)),
                             add),
            15);
    };
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        // s0 holds pixels x..x+7 (the first 32 bytes) and s1 pixels x+8..x+15.
        const __m256i s0 = sums(Load(bgra + 4 * x)), s1 = sums(Load(bgra + 4 * x + 32));
        // packs: 0-3 8-11 | 4-7 12-15; the permute puts them in order.
        const __m256i l = _mm256_permute4x64_epi64(_mm256_packs_epi32(s0, s1), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i b = _mm256_packus_epi16(l, l);  // 0-7 0-7 | 8-15 8-15
        // Only the low 128 bits, pixels 0-15 after the second permute, are stored; the saturating
        // packs give Clamp255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(b, _MM_SHUFFLE(3, 1, 2, 0))));
    }
    // The remaining pixels go through LumaPixel.
    for (; x < w; ++x) y[x] = LumaPixel(bgra + 4 * x, k);
}

// Four pixels (16 bytes) a step; a sum of two bytes is at most 510.
void SumRowsAvx2(uint16_t* s, const uint8_t* a, const uint8_t* b, int32_t w) {
    const int32_t n = 4 * w;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Store(s + i, _mm256_add_epi16(_mm256_cvtepu8_epi16(Load128(a + i)), _mm256_cvtepu8_epi16(Load128(b + i))));
    }
    for (; i < n; ++i) s[i] = static_cast<uint16_t>(a[i] + b[i]);
}

void ChromaFromSumsAvx2(uint8_t* u, uint8_t* v, const uint16_t* s, int32_t cw, const RgbToYuv& k) {
    // Per pixel the words (ub, ug, ur, 0) line up with the B, G, R, A channel sums, so the alpha
    // sums drop out.
    const __m256i cu = _mm256_set_epi16(0, k.ur, k.ug, k.ub, 0, k.ur, k.ug, k.ub, 0, k.ur, k.ug, k.ub, 0, k.ur, k.ug, k.ub);
    const __m256i cv = _mm256_set_epi16(0, k.vr, k.vg, k.vb, 0, k.vr, k.vg, k.vb, 0, k.vr, k.vg, k.vb, 0, k.vr, k.vg, k.vb);
    const __m256i add = _mm256_set1_epi32(k.cAdd);
    // Weighted sums of four sites from pixel 2i on: sites i, i + 2 | i + 1, i + 3.
    auto sites = [](const uint16_t* p) {
        const __m256i a = Load(p), b = Load(p + 16);            // pixels 0, 1 | 2, 3 and 4, 5 | 6, 7
        const __m256i l0 = Load(p - 8), l1 = Load(p + 8);       // pixels -2, -1 | 0, 1 and 2, 3 | 4, 5
        const __m256i centre = _mm256_unpacklo_epi64(a, b);     // 0, 4 | 2, 6
        const __m256i right = _mm256_unpackhi_epi64(a, b);      // 1, 5 | 3, 7
        const __m256i left = _mm256_unpackhi_epi64(l0, l1);     // -1, 3 | 1, 5
        // left + right + 2 centre is the 1, 2, 1 weighting of ChromaSite, at most 4 times 510 =
        // 2040 per channel.
        return _mm256_add_epi16(_mm256_add_epi16(left, right), _mm256_add_epi16(centre, centre));
    };
    int32_t i = 0;
    for (; i + 8 <= cw; i += 8) {
        // t0 covers sites i..i+3 and t1 sites i+4..i+7; the farthest word read is pixel 2i + 15,
        // and with i + 8 <= cw that is at most 2 cw - 1 <= w, the edge copy after the row, while
        // for i = 0 the left loads read s[-8..-1].
        const __m256i t0 = sites(s + 8 * i), t1 = sites(s + 8 * i + 32);
        // Sites 0, 2, 4, 6 | 1, 3, 5, 7.
        const __m256i su = _mm256_srai_epi32(_mm256_add_epi32(AddPairs(_mm256_madd_epi16(t0, cu), _mm256_madd_epi16(t1, cu)), add), 15);
        const __m256i sv = _mm256_srai_epi32(_mm256_add_epi32(AddPairs(_mm256_madd_epi16(t0, cv), _mm256_madd_epi16(t1, cv)), add), 15);
        const __m256i w16 = _mm256_packs_epi32(su, sv);  // u 0 2 4 6 v 0 2 4 6 | u 1 3 5 7 v 1 3 5 7
        const __m256i b8 = _mm256_packus_epi16(w16, w16);
        // Interleaving the bytes of the even sites (low half) with those of the odd sites (high
        // half) puts u of sites i..i+7 in bytes 0-7 and v in bytes 8-15.
        const __m128i m = _mm_unpacklo_epi8(_mm256_castsi256_si128(b8), _mm256_extracti128_si256(b8, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), m);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_srli_si128(m, 8));
    }
    // The sites left over go through ChromaSite.
    for (; i < cw; ++i) ChromaSite(u, v, s, i, k);
}

}  // namespace

// Initialised by position: the functions must follow the field order of ColourKernels, the plain
// YUV form before the centred one.
const ColourKernels kAvx2Colour = {"avx2",      ChromaRowAvx2, YuvToBgraRowAvx2<false>, YuvToBgraRowAvx2<true>,
                                   LumaRowAvx2, SumRowsAvx2,   ChromaFromSumsAvx2};

}  // namespace velmo::cli
