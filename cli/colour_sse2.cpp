// SSE2 row kernels of the colour conversion: eight pixels (or four chroma sites) a step, the
// last few of a row through the reference pixel code. Every load stays inside the row.
#include <emmintrin.h>

#include "cli/colour.h"
#include "cli/colour_pixel.h"

namespace velmo::cli {
namespace {

// Loads 8 bytes into the low half and zeroes the high half.
inline __m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Each 32-bit lane holds lo in its low word and hi in its high word, so madd against interleaved
// (luma, chroma) words gives lo times luma plus hi times chroma per pixel.
inline __m128i Pair(int16_t lo, int16_t hi) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}
// Sums of the adjacent 32-bit lanes of a (pixels 0, 1) and b (pixels 2, 3): one per pixel.
inline __m128i AddPairs(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    // Selector (2, 0, 2, 0) gathers lanes 0 and 2 of a then b, and (3, 1, 3, 1) lanes 1 and 3;
    // their sum is a0 + a1, a2 + a3, b0 + b1, b2 + b3.
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Eight samples a step, widened by unpacking with zero; results stay within 8 times 255 = 2040, so
// the 16-bit multiplies are exact.
void ChromaRowSse2(uint16_t* out, const uint8_t* near, const uint8_t* far, int32_t wNear, int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wn = _mm_set1_epi16(static_cast<int16_t>(wNear)), wf = _mm_set1_epi16(static_cast<int16_t>(8 - wNear));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_unpacklo_epi8(Load64(near + i), zero);
        const __m128i b = _mm_unpacklo_epi8(Load64(far + i), zero);
        Store(out + i, _mm_add_epi16(_mm_mullo_epi16(a, wn), _mm_mullo_epi16(b, wf)));
    }
    for (; i < n; ++i) out[i] = ChromaSample(near[i], far[i], wNear);
}

// Eight pixels a step read sites c..c+4 (c - 1 too when centred); c + 4 = x / 2 + 4 is at most w /
// 2, inside the (w + 1) / 2 + 1 sites.
template <bool centred>
void YuvToBgraRowSse2(uint8_t* dst, const uint8_t* y, const uint16_t* u, const uint16_t* v, int32_t w,
                      const YuvToRgb& k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yOffset = _mm_set1_epi16(k.yOffset), bias = _mm_set1_epi16(2048);
    const __m128i round = _mm_set1_epi32(1 << 13), alpha = _mm_set1_epi16(255);
    const __m128i cR = Pair(k.ky, k.rv), cB = Pair(k.ky, k.bu), cG = Pair(k.ky, k.gu), cGv = Pair(0, k.gv);
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const int32_t c = x >> 1;
        const __m128i yv = _mm_sub_epi16(_mm_unpacklo_epi8(Load64(y + x), zero), yOffset);
        // Pixel 2c takes twice its site, pixel 2c + 1 the sum of its two neighbours; centred,
        // three quarters of its own site and one of the neighbour on its side, times two.
        auto chroma = [&](const uint16_t* p) {
            const __m128i s0 = Load64(p + c), s1 = Load64(p + c + 1);
            // Unpacking interleaves the even-pixel value 2 s0 and the odd-pixel value s0 + s1 of
            // sites c..c+3 into pixels 0-7 in order; 2048 is then taken off to centre the chroma.
            if (!centred) return _mm_sub_epi16(_mm_unpacklo_epi16(_mm_add_epi16(s0, s0), _mm_add_epi16(s0, s1)), bias);
            // three is 3 s0; adding 1 before the logical shift by 1 rounds as ChromaAt does, and
            // the sums, at most 4 times 2040 plus 1, fit 16 bits.
            const __m128i one = _mm_set1_epi16(1), three = _mm_add_epi16(_mm_add_epi16(s0, s0), s0);
            const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Load64(p + c - 1), three), one), 1);
            const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, s1), one), 1);
            return _mm_sub_epi16(_mm_unpacklo_epi16(even, odd), bias);
        };
        const __m128i uu = chroma(u), vv = chroma(v);
        // Pairs each pixel's luma with its chroma word, Lo for pixels 0-3 and Hi for 4-7, so madd
        // against a Pair gives one 32-bit sum per pixel.
        const __m128i yuLo = _mm_unpacklo_epi16(yv, uu), yuHi = _mm_unpackhi_epi16(yv, uu);
        const __m128i yvLo = _mm_unpacklo_epi16(yv, vv), yvHi = _mm_unpackhi_epi16(yv, vv);
        auto channel = [&](__m128i lo, __m128i hi) {
            // Adding 2^13 before the shift by 14 rounds to nearest; packs keeps the eight pixels
            // in order and saturates to 16 bits, and the byte packs below clamp to 0..255 as
            // Clamp255 does.
            return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 14),
                                   _mm_srai_epi32(_mm_add_epi32(hi, round), 14));
        };
        const __m128i b = channel(_mm_madd_epi16(yuLo, cB), _mm_madd_epi16(yuHi, cB));
        const __m128i r = channel(_mm_madd_epi16(yvLo, cR), _mm_madd_epi16(yvHi, cR));
        // The zero low word of cGv keeps luma from being counted twice in green.
        const __m128i g = channel(_mm_add_epi32(_mm_madd_epi16(yuLo, cG), _mm_madd_epi16(yvLo, cGv)),
                                  _mm_add_epi32(_mm_madd_epi16(yuHi, cG), _mm_madd_epi16(yvHi, cGv)));
        const __m128i br = _mm_packus_epi16(b, r);      // b0..b7 r0..r7
        const __m128i ga = _mm_packus_epi16(g, alpha);  // g0..g7 255...
        const __m128i bg = _mm_unpacklo_epi8(br, ga), ra = _mm_unpackhi_epi8(br, ga);
        // Interleaving bg with ra gives B, G, R, 255 per pixel: pixels 0-3 here, 4-7 in the next
        // store.
        Store(dst + 4 * x, _mm_unpacklo_epi16(bg, ra));
        Store(dst + 4 * x + 16, _mm_unpackhi_epi16(bg, ra));
    }
    // The pixels left over go through the reference pixel, so any width gives the reference bytes.
    for (; x < w; ++x) YuvToBgraPixel<centred>(dst + 4 * x, y, u, v, x, k);
}

void LumaRowSse2(uint8_t* y, const uint8_t* bgra, int32_t w, const RgbToYuv& k) {
    const __m128i zero = _mm_setzero_si128();
    // Weighs B, G, R by yb, yg, yr and alpha by zero, two pixels per register.
    const __m128i c = _mm_set_epi16(0, k.yr, k.yg, k.yb, 0, k.yr, k.yg, k.yb);
    const __m128i add = _mm_set1_epi32(k.yAdd);
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i p0 = Load(bgra + 4 * x), p1 = Load(bgra + 4 * x + 16);
        // unpacklo gives pixels 0, 1 and unpackhi pixels 2, 3 of p0; madd leaves two partial sums
        // per pixel, and AddPairs joins them into pixels 0-3 in order (s1 does the same for 4-7).
        const __m128i s0 = AddPairs(_mm_madd_epi16(_mm_unpacklo_epi8(p0, zero), c), _mm_madd_epi16(_mm_unpackhi_epi8(p0, zero), c));
        const __m128i s1 = AddPairs(_mm_madd_epi16(_mm_unpacklo_epi8(p1, zero), c), _mm_madd_epi16(_mm_unpackhi_epi8(p1, zero), c));
        // With yAdd and the shift by 15 this is LumaPixel's sum; packs then packus saturate it to
        // a byte as Clamp255 does, and the low 8 bytes are stored.
        const __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s0, add), 15), _mm_srai_epi32(_mm_add_epi32(s1, add), 15));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(l, l));
    }
    for (; x < w; ++x) y[x] = LumaPixel(bgra + 4 * x, k);
}

void SumRowsSse2(uint16_t* s, const uint8_t* a, const uint8_t* b, int32_t w) {
    const __m128i zero = _mm_setzero_si128();
    const int32_t n = 4 * w;
    int32_t i = 0;
    // Sixteen bytes (four pixels) a step, stored as two runs of eight 16-bit sums, each at most
    // 510.
    for (; i + 16 <= n; i += 16) {
        const __m128i pa = Load(a + i), pb = Load(b + i);
        Store(s + i, _mm_add_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero)));
        Store(s + i + 8, _mm_add_epi16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero)));
    }
    for (; i < n; ++i) s[i] = static_cast<uint16_t>(a[i] + b[i]);
}

void ChromaFromSumsSse2(uint8_t* u, uint8_t* v, const uint16_t* s, int32_t cw, const RgbToYuv& k) {
    // Words (ub, ug, ur, 0) per site line up with the B, G, R, A channel sums, so alpha drops out.
    const __m128i cu = _mm_set_epi16(0, k.ur, k.ug, k.ub, 0, k.ur, k.ug, k.ub);
    const __m128i cv = _mm_set_epi16(0, k.vr, k.vg, k.vb, 0, k.vr, k.vg, k.vb);
    const __m128i add = _mm_set1_epi32(k.cAdd);
    int32_t i = 0;
    for (; i + 4 <= cw; i += 4) {
        // Pixels 2i - 2 ... 2i + 7, two a register.
        const uint16_t* p = s + 8 * i;
        // The left load reaches pixel 2i - 2 (s[-8..-1] for i = 0); v3 ends at pixel 2i + 7, at
        // most 2 cw - 1 <= w while i + 4 <= cw.
        const __m128i vm = Load(p - 8), v0 = Load(p), v1 = Load(p + 8), v2 = Load(p + 16), v3 = Load(p + 24);
        // Sites i, i + 1: left neighbours 2i - 1, 2i + 1, centres 2i, 2i + 2, right 2i + 1, 2i + 3.
        const __m128i c01 = _mm_unpacklo_epi64(v0, v1);
        // left + 2 centre + right is ChromaSite's 1, 2, 1 weighting; each sum is at most 2040 and
        // fits 16 bits.
        const __m128i t01 = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi64(vm, v0), _mm_add_epi16(c01, c01)),
                                          _mm_unpackhi_epi64(v0, v1));
        const __m128i c23 = _mm_unpacklo_epi64(v2, v3);
        const __m128i t23 = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi64(v1, v2), _mm_add_epi16(c23, c23)),
                                          _mm_unpackhi_epi64(v2, v3));
        // madd gives two partial sums per site and AddPairs joins them, sites i..i+3 in order;
        // cAdd and the shift by 15 finish ChromaSite's expression.
        const __m128i su = _mm_srai_epi32(_mm_add_epi32(AddPairs(_mm_madd_epi16(t01, cu), _mm_madd_epi16(t23, cu)), add), 15);
        const __m128i sv = _mm_srai_epi32(_mm_add_epi32(AddPairs(_mm_madd_epi16(t01, cv), _mm_madd_epi16(t23, cv)), add), 15);
        // packs then packus clamp to bytes: u of the four sites in bytes 0-3 and v in bytes 4-7.
        const __m128i w16 = _mm_packs_epi32(su, sv);
        const __m128i b8 = _mm_packus_epi16(w16, w16);
        const int32_t uw = _mm_cvtsi128_si32(b8), vw = _mm_cvtsi128_si32(_mm_srli_si128(b8, 4));
        // Four-byte copies store each result with no alignment requirement on u or v.
        __builtin_memcpy(u + i, &uw, 4);
        __builtin_memcpy(v + i, &vw, 4);
    }
    // The sites left over go through ChromaSite.
    for (; i < cw; ++i) ChromaSite(u, v, s, i, k);
}

}  // namespace

// Initialised by position, in the field order of ColourKernels, the plain YUV form before the
// centred one.
const ColourKernels kSse2Colour = {"sse2",      ChromaRowSse2, YuvToBgraRowSse2<false>, YuvToBgraRowSse2<true>,
                                   LumaRowSse2, SumRowsSse2,   ChromaFromSumsSse2};

}  // namespace velmo::cli
