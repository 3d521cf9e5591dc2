// AVX2 row kernels: eight pixels (or thirty-two map bytes) per 256-bit register.
//
// The same arithmetic as the SSE2 kernels, twice as wide. The main loops take thirty-two
// pixels at a time; the rest of a row goes to the SSE2 kernel of the same row, which ends with
// the reference kernel. The 256-bit packs work within each 128-bit half, so map bytes made by
// packing are put back into pixel order with one cross-half permute.
//
// This file is compiled with -mavx2 and is only entered through the table once the CPU is
// known to have AVX2, so it includes no header with inline functions that other files could
// share (their AVX2 copies might be the ones the linker keeps).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include <cstring>

#include "core/edge_pixel.h"
#include "core/kernels.h"

namespace velmo {
namespace {

#if defined(VELMO_HAVE_SSE2_KERNELS)
// Kernel table that finishes each row's columns after the last full block of thirty-two, called
// with the pointers advanced and the width reduced; when SSE2 kernels are not built in, the
// reference table takes those columns.
const KernelTable& Narrower() { return kSse2Kernels; }
#else
const KernelTable& Narrower() { return kReferenceKernels; }
#endif

// All loads and stores are unaligned, so rows, maps and stack buffers need no 32-byte alignment.
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m256i Ones() { return _mm256_set1_epi32(-1); }
inline __m256i Zero() { return _mm256_setzero_si256(); }

// Adds the four 64-bit partial counts that _mm256_sad_epu8 leaves in acc: first the two 128-bit
// halves, then the low 32 bits of the two remaining 64-bit lanes. Per-row counts never exceed w,
// so 32 bits hold them.
inline int32_t SumQuarters(__m256i acc) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

// Bytes packed from four registers of eight 32-bit lanes (or two of sixteen 16-bit lanes) come
// out in groups of four pixels in the order 0, 2, 4, 6, 1, 3, 5, 7; this puts them in order.
inline __m256i InPixelOrder(__m256i packed) {
    // Lane k of the result takes lane idx[k] of packed. So output lane 1 (pixels 4 to 7) comes
    // from packed lane 4, and output lane 2 (pixels 8 to 11) comes from packed lane 1.
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i PackMasks(__m256i m0, __m256i m1, __m256i m2, __m256i m3) {
    // The masks are 0 or -1 per lane, and both signed saturating packs keep those two values
    // exactly, so each pixel ends as one byte of 0x00 or 0xFF.
    return InPixelOrder(_mm256_packs_epi16(_mm256_packs_epi32(m0, m1), _mm256_packs_epi32(m2, m3)));
}

// Weighted sum of one pixel's bytes in each 32-bit lane. The 0x00FF00FF mask leaves bytes 0 and 2
// as two 16-bit numbers, which madd weights by 30 and 76. The 16-bit shift brings bytes 1 and 3
// down, and the 150 sits only in the low word, so byte 3 counts for nothing. The weights add to
// 256, so a white pixel gives 65280.
inline __m256i Luma32(__m256i p) {
    const __m256i blueRed = _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF));
    const __m256i greenA = _mm256_srli_epi16(p, 8);
    return _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_set1_epi32((76 << 16) | 30)),
                            _mm256_madd_epi16(greenA, _mm256_set1_epi32(150)));
}

// Drops the eight fraction bits, leaving a level from 0 to 255; white gives 65280 >> 8 = 255.
inline __m256i LumaLevel32(__m256i p) { return _mm256_srli_epi32(Luma32(p), 8); }

// |a - b| as an unsigned 32-bit value, exact for every pair of signed lanes.
inline __m256i AbsDiff32(__m256i a, __m256i b) {
    // negative is all ones where b > a. XOR with it and then subtracting it negates d in two's
    // complement, so those lanes come out as b - a. Example: a = 3, b = 10 gives d = -7, then
    // ~(-7) + 1 = 7.
    const __m256i negative = _mm256_cmpgt_epi32(b, a);
    const __m256i d = _mm256_sub_epi32(a, b);
    return _mm256_sub_epi32(_mm256_xor_si256(d, negative), negative);
}

inline __m256i UnsignedAbove(__m256i a, __m256i biasedThreshold) {
    // Flipping the sign bit maps unsigned order onto signed order, so the signed compare answers a
    // > threshold for unsigned values; the caller passes the threshold already flipped. Example: a
    // = 0x80000000 becomes 0, which is above a flipped threshold of 5 (0x80000005, negative as
    // signed).
    return _mm256_cmpgt_epi32(_mm256_xor_si256(a, _mm256_set1_epi32(INT32_MIN)), biasedThreshold);
}

inline __m256i ChannelsStill(__m256i p, __m256i q, __m256i t8) {
    // Saturating subtraction leaves zero in one of the two directions, so the OR is |p - q| per
    // byte.
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p));
    // A byte stays nonzero after subtracting t8 only where its difference exceeds the threshold;
    // the mask drops byte 3, so only the three colour bytes count.
    const __m256i above = _mm256_and_si256(_mm256_subs_epu8(d, t8), _mm256_set1_epi32(0x00FFFFFF));
    // All ones for a pixel none of whose colour bytes changed by more than the threshold.
    return _mm256_cmpeq_epi32(above, Zero());
}

// --- frame differencing ------------------------------------------------------------------

template <bool kColor, int kKind>
int32_t DiffFramesRow(const uint32_t* cur, uint32_t* prev, const uint32_t* ref, uint8_t* map,
                      int32_t w, int32_t threshold) {
    // A negative threshold makes every pixel in the vector loop a moving one: every is ORed into
    // each mask, and the comparisons run with a threshold of 0. The tail call still receives the
    // original threshold.
    const __m256i every = threshold < 0 ? Ones() : Zero();
    const int32_t t = threshold < 0 ? 0 : threshold;
    // A byte difference never exceeds 255, so capping the byte threshold at 255 gives the same
    // answers as any larger threshold.
    const __m256i t8 = _mm256_set1_epi8(static_cast<char>(t > 255 ? 255 : t));
    // Pre-flipped for UnsignedAbove.
    const __m256i tBiased = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(t) ^ 0x80000000u));
    const __m256i one8 = _mm256_set1_epi8(1);
    __m256i count = Zero();
    int32_t x = 0;
    // Each step handles four registers of eight pixels. The loop stops before a partial block,
    // which the tail call handles.
    for (; x + 32 <= w; x += 32) {
        __m256i m[4];
        for (int i = 0; i < 4; ++i) {
            const int32_t o = x + 8 * i;
            const __m256i p = Load(cur + o);
            const __m256i s = Load(prev + o);
            __m256i moves;
            if (kColor) {
                // In colour mode a pixel is still when it matches the previous frame. For the two
                // field kinds it is also still when it matches ref, so it moves only when it
                // differs from both.
                __m256i still = ChannelsStill(p, s, t8);
                if (kKind != FrameTest) still = _mm256_or_si256(still, ChannelsStill(p, Load(ref + o), t8));
                moves = _mm256_xor_si256(still, Ones());
                // prev was loaded above, before this store overwrites it, so the row becomes the
                // next call's previous frame; colour mode keeps whole pixels there.
                Store(prev + o, p);
            } else {
                const __m256i level = LumaLevel32(p);
                // Moving where |level - stored| exceeds the threshold, compared as unsigned.
                moves = UnsignedAbove(AbsDiff32(level, s), tBiased);
                if (kKind == FieldAgainstPixels) {
                    // FieldAgainstPixels holds pixels in ref, so their levels are computed first;
                    // FieldAgainstStored compares ref's values directly with the level.
                    const __m256i r = LumaLevel32(Load(ref + o));
                    moves = _mm256_and_si256(moves, UnsignedAbove(AbsDiff32(level, r), tBiased));
                } else if (kKind == FieldAgainstStored) {
                    moves = _mm256_and_si256(moves, UnsignedAbove(AbsDiff32(level, Load(ref + o)), tBiased));
                }
                // Luma mode keeps levels, not pixels, in prev, so the next call compares a level
                // with a level.
                Store(prev + o, level);
            }
            m[i] = _mm256_or_si256(moves, every);
        }
        // AND with one turns each 0xFF mask byte into 1, so map bytes are 0 or 1. The sum of
        // absolute differences against zero then counts the moving pixels, eight bytes into each
        // 64-bit lane.
        const __m256i bytes = _mm256_and_si256(PackMasks(m[0], m[1], m[2], m[3]), one8);
        Store(map + x, bytes);
        count = _mm256_add_epi64(count, _mm256_sad_epu8(bytes, Zero()));
    }
    int32_t moving = SumQuarters(count);
    if (x < w) {
        // FrameTest passes a null ref, so ref is advanced only when present.
        moving += Narrower().diffFrames[kColor ? 1 : 0][kKind](
            cur + x, prev + x, ref != nullptr ? ref + x : nullptr, map + x, w - x, threshold);
    }
    return moving;
}

// --- field differencing ------------------------------------------------------------------

// Full-scale luma of sixteen pixels as unsigned 16-bit lanes, in the packs' half-wise order
// (the same for the three rows, so the comparison lines up; InPixelOrder fixes the bytes).
inline __m256i Luma16(const uint32_t* p) {
    // Full-scale luma runs to 65280, past the signed 16-bit range at which the pack saturates.
    // Subtracting 32768 lands it in -32768 to 32512, which packs unchanged, and XOR with 0x8000
    // shifts it back. Example: 65280 becomes 32512 (0x7F00), then 0xFF00 = 65280.
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i a = _mm256_sub_epi32(Luma32(Load(p)), half);
    const __m256i b = _mm256_sub_epi32(Luma32(Load(p + 8)), half);
    return _mm256_xor_si256(_mm256_packs_epi32(a, b), _mm256_set1_epi16(static_cast<short>(0x8000)));
}

inline __m256i AbsDiffU16(__m256i a, __m256i b) {
    // One of the two saturating differences is always zero, so the OR is the absolute difference.
    return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}

// See the SSE2 kernel: product > t2 * 65536 exactly when hi + (lo != 0) > t2.
inline __m256i LumaCombStill(__m256i u, __m256i c, __m256i d, __m256i t2) {
    // The 32-bit product du * dd is split into high and low 16 bits. Subtracting the all-ones
    // loNonZero adds one to hi, giving the product over 65536 rounded up. The largest product,
    // 65280 squared, is exactly 65025 * 65536, so this never wraps. Example with t2 = 1: du = dd =
    // 256 gives hi 1, lo 0, still; du = 257, dd = 256 gives 65792, rounded 2, moving.
    const __m256i du = AbsDiffU16(u, c);
    const __m256i dd = AbsDiffU16(d, c);
    const __m256i lo = _mm256_mullo_epi16(du, dd);
    const __m256i hi = _mm256_mulhi_epu16(du, dd);
    const __m256i loNonZero = _mm256_xor_si256(_mm256_cmpeq_epi16(lo, Zero()), Ones());
    const __m256i roundedUp = _mm256_sub_epi16(hi, loNonZero);
    // Saturating subtraction leaves zero exactly when roundedUp <= t2, that is, when the pixel is
    // still.
    return _mm256_cmpeq_epi16(_mm256_subs_epu16(roundedUp, t2), Zero());
}

int32_t DiffFieldsRowLuma(const uint32_t* up, const uint32_t* cur, const uint32_t* down,
                          uint8_t* map, int32_t w, uint32_t threshold2) {
    // A threshold above 65535 cannot sit in a 16-bit lane, so the whole row goes to the reference
    // kernel.
    if (threshold2 > 65535) return kReferenceKernels.diffFields[0](up, cur, down, map, w, threshold2);
    const __m256i t2 = _mm256_set1_epi16(static_cast<short>(threshold2));
    const __m256i one8 = _mm256_set1_epi8(1);
    __m256i count = Zero();
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        // s0 covers pixels x to x+15 and s1 covers x+16 to x+31, each in the same half-wise order,
        // so one pack and InPixelOrder give thirty-two map bytes in pixel order.
        const __m256i s0 = LumaCombStill(Luma16(up + x), Luma16(cur + x), Luma16(down + x), t2);
        const __m256i s1 = LumaCombStill(Luma16(up + x + 16), Luma16(cur + x + 16), Luma16(down + x + 16), t2);
        // The masks mark still pixels, so andnot with one writes 1 for the moving ones.
        const __m256i bytes = _mm256_andnot_si256(InPixelOrder(_mm256_packs_epi16(s0, s1)), one8);
        Store(map + x, bytes);
        count = _mm256_add_epi64(count, _mm256_sad_epu8(bytes, Zero()));
    }
    int32_t moving = SumQuarters(count);
    if (x < w) moving += Narrower().diffFields[0](up + x, cur + x, down + x, map + x, w - x, threshold2);
    return moving;
}

// See the SSE2 kernel: rising and falling steps multiplied apart, even and odd bytes apart.
inline __m256i ChannelCombStill(__m256i u, __m256i c, __m256i d, __m256i t2) {
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    // The signed product (u - c) * (d - c) is positive only when both steps rise or both fall.
    // Multiplying rise by rise and fall by fall gives that product there and 0 when the steps
    // point opposite ways, where the signed product is negative and never above t2. Each product
    // is at most 255 * 255 = 65025, so it fits an unsigned 16-bit lane.
    const __m256i riseU = _mm256_subs_epu8(u, c), fallU = _mm256_subs_epu8(c, u);
    const __m256i riseD = _mm256_subs_epu8(d, c), fallD = _mm256_subs_epu8(c, d);
    // Even bytes are bytes 0 and 2 of each pixel, odd bytes are 1 and 3. Masking or shifting puts
    // each byte in its own 16-bit lane for the multiply.
    const __m256i even = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_and_si256(riseU, lowByte), _mm256_and_si256(riseD, lowByte)),
        _mm256_mullo_epi16(_mm256_and_si256(fallU, lowByte), _mm256_and_si256(fallD, lowByte)));
    const __m256i odd =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(riseU, 8), _mm256_srli_epi16(riseD, 8)),
                         _mm256_mullo_epi16(_mm256_srli_epi16(fallU, 8), _mm256_srli_epi16(fallD, 8)));
    const __m256i evenAbove = _mm256_subs_epu16(even, t2);
    // Only the low 16-bit lane of each pixel's odd products, byte 1, is kept, so byte 3 never
    // marks a pixel.
    const __m256i greenAbove = _mm256_and_si256(_mm256_subs_epu16(odd, t2), _mm256_set1_epi32(0x0000FFFF));
    // A pixel is still when none of bytes 0, 1 and 2 gives a product above t2.
    return _mm256_cmpeq_epi32(_mm256_or_si256(evenAbove, greenAbove), Zero());
}

int32_t DiffFieldsRowColor(const uint32_t* up, const uint32_t* cur, const uint32_t* down,
                           uint8_t* map, int32_t w, uint32_t threshold2) {
    // As in the luma kernel, a threshold wider than a 16-bit lane sends the row to the reference
    // kernel.
    if (threshold2 > 65535) return kReferenceKernels.diffFields[1](up, cur, down, map, w, threshold2);
    const __m256i t2 = _mm256_set1_epi16(static_cast<short>(threshold2));
    const __m256i one8 = _mm256_set1_epi8(1);
    __m256i count = Zero();
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i s[4];
        for (int i = 0; i < 4; ++i) {
            const int32_t o = x + 8 * i;
            // Eight pixels per register and four registers per block, packed as in frame
            // differencing.
            s[i] = ChannelCombStill(Load(up + o), Load(cur + o), Load(down + o), t2);
        }
        const __m256i bytes = _mm256_andnot_si256(PackMasks(s[0], s[1], s[2], s[3]), one8);
        Store(map + x, bytes);
        count = _mm256_add_epi64(count, _mm256_sad_epu8(bytes, Zero()));
    }
    int32_t moving = SumQuarters(count);
    if (x < w) moving += Narrower().diffFields[1](up + x, cur + x, down + x, map + x, w - x, threshold2);
    return moving;
}

// --- denoising -----------------------------------------------------------------------------
// Vertical sums of a stretch into a stack array, then five overlapping loads; see the SSE2
// kernels. 32 bytes at a time, then 16, then one.

constexpr int32_t kStretch = 1024;

// Vertical and horizontal combining share one operator. Growing uses OR, where any nonzero byte
// counts. Speck removal uses saturating add, whose result is only compared with 9 later, a
// comparison that capping at 255 cannot change.
template <bool kGrow>
inline __m256i Combine(__m256i a, __m256i b) {
    return kGrow ? _mm256_or_si256(a, b) : _mm256_adds_epu8(a, b);
}

template <bool kGrow>
inline __m128i Combine16(__m128i a, __m128i b) {
    return kGrow ? _mm_or_si128(a, b) : _mm_adds_epu8(a, b);
}

template <bool kGrow>
inline int32_t CombineScalar(int32_t a, int32_t b) {
    if (kGrow) return a | b;
    const int32_t s = a + b;
    return s > 255 ? 255 : s;
}

// Each output byte looks at the 5 by 5 window around it, clipped to the frame. The rows that exist
// (fewer than five near the top and bottom) are combined down each column into vertical. Five
// neighbouring vertical entries are then combined across. Columns outside the frame are zero in
// vertical, which adds nothing under either operator.
template <bool kGrow>
void DenoiseRow(const uint8_t* in, uint8_t* outRow, int32_t w, int32_t h, int32_t y) {
    const int32_t y0 = y - 2 < 0 ? 0 : y - 2;
    const int32_t y1 = y + 2 > h - 1 ? h - 1 : y + 2;
    const uint8_t* rows[5];
    int32_t n = 0;
    for (int32_t r = y0; r <= y1; ++r) rows[n++] = in + static_cast<ptrdiff_t>(r) * w;
    const uint8_t* centre = in + static_cast<ptrdiff_t>(y) * w;

    // vertical[i] holds column x0 - 2 + i, so it spans the stretch plus two columns on each side:
    // at most kStretch + 4 entries.
    alignas(32) uint8_t vertical[kStretch + 4];
    for (int32_t x0 = 0; x0 < w; x0 += kStretch) {
        const int32_t len = w - x0 < kStretch ? w - x0 : kStretch;
        // first and end bound the columns needed, two beyond each side of the stretch; lo and hi
        // clip them to the frame.
        const int32_t first = x0 - 2, end = x0 + len + 2;
        const int32_t lo = first < 0 ? 0 : first, hi = end > w ? w : end;
        // Halo columns left of column 0 or right of the last column are zeroed.
        for (int32_t c = first; c < lo; ++c) vertical[c - first] = 0;
        for (int32_t c = hi; c < end; ++c) vertical[c - first] = 0;
        int32_t c = lo;
        // The 32-byte loop never reads past hi, which is at most w, so each load stays inside the
        // row.
        for (; c + 32 <= hi; c += 32) {
            __m256i v = Load(rows[0] + c);
            for (int32_t k = 1; k < n; ++k) v = Combine<kGrow>(v, Load(rows[k] + c));
            Store(vertical + (c - first), v);
        }
        for (; c + 16 <= hi; c += 16) {
            __m128i v = Load16(rows[0] + c);
            for (int32_t k = 1; k < n; ++k) v = Combine16<kGrow>(v, Load16(rows[k] + c));
            Store16(vertical + (c - first), v);
        }
        for (; c < hi; ++c) {
            int32_t v = rows[0][c];
            for (int32_t k = 1; k < n; ++k) v = CombineScalar<kGrow>(v, rows[k][c]);
            vertical[c - first] = static_cast<uint8_t>(v);
        }

        int32_t x = x0;
        // q[0] to q[4] are columns x - 2 to x + 2. The widest load, q + 4 + 31, reaches index len
        // + 3, which stays within the kStretch + 4 entries.
        for (; x + 32 <= x0 + len; x += 32) {
            const uint8_t* q = vertical + (x - x0);
            __m256i s = Combine<kGrow>(Load(q), Load(q + 1));
            s = Combine<kGrow>(s, Load(q + 2));
            s = Combine<kGrow>(s, Load(q + 3));
            s = Combine<kGrow>(s, Load(q + 4));
            __m256i out;
            if (kGrow) {
                // Growing marks a pixel when anything in its window is nonzero.
                out = _mm256_andnot_si256(_mm256_cmpeq_epi8(s, Zero()), _mm256_set1_epi8(1));
            } else {
                // few is set where the window sum is 9 or less; a pixel survives only when it is
                // itself nonzero and its window sum exceeds 9.
                const __m256i few = _mm256_cmpeq_epi8(_mm256_subs_epu8(s, _mm256_set1_epi8(9)), Zero());
                const __m256i empty = _mm256_cmpeq_epi8(Load(centre + x), Zero());
                out = _mm256_andnot_si256(_mm256_or_si256(few, empty), _mm256_set1_epi8(1));
            }
            Store(outRow + x, out);
        }
        for (; x + 16 <= x0 + len; x += 16) {
            const uint8_t* q = vertical + (x - x0);
            __m128i s = Combine16<kGrow>(Load16(q), Load16(q + 1));
            s = Combine16<kGrow>(s, Load16(q + 2));
            s = Combine16<kGrow>(s, Load16(q + 3));
            s = Combine16<kGrow>(s, Load16(q + 4));
            const __m128i zero = _mm_setzero_si128();
            __m128i out;
            if (kGrow) {
                out = _mm_andnot_si128(_mm_cmpeq_epi8(s, zero), _mm_set1_epi8(1));
            } else {
                const __m128i few = _mm_cmpeq_epi8(_mm_subs_epu8(s, _mm_set1_epi8(9)), zero);
                const __m128i empty = _mm_cmpeq_epi8(Load16(centre + x), zero);
                out = _mm_andnot_si128(_mm_or_si128(few, empty), _mm_set1_epi8(1));
            }
            Store16(outRow + x, out);
        }
        for (; x < x0 + len; ++x) {
            const uint8_t* q = vertical + (x - x0);
            const int32_t s = kGrow ? (q[0] | q[1] | q[2] | q[3] | q[4]) : (q[0] + q[1] + q[2] + q[3] + q[4]);
            outRow[x] = kGrow ? (s != 0 ? 1 : 0) : ((centre[x] != 0 && s > 9) ? 1 : 0);
        }
    }
}

// --- output synthesis --------------------------------------------------------------------

inline __m256i Select(__m256i mask, __m256i ifSet, __m256i ifClear) {
    // Takes ifSet's byte wherever the mask byte's top bit is set and ifClear's elsewhere. Masks
    // must be all ones or all zeros across a pixel to select whole pixels.
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}

inline __m256i CubicHalf(__m256i u3, __m256i u1, __m256i d1, __m256i d3) {
    // Computes (5 * (u1 + d1) - (u3 + d3)) >> 3 per 16-bit lane, with 5x formed as 4x plus x. The
    // value stays within -510 to 2550, so 16 bits hold it, and the arithmetic shift rounds towards
    // minus infinity. Example: all four at 100 give (1000 - 200) >> 3 = 100.
    const __m256i inner = _mm256_add_epi16(u1, d1);
    const __m256i t =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(inner, 2), inner), _mm256_add_epi16(u3, d3));
    return _mm256_srai_epi16(t, 3);
}

// Unpacking and packing both work within 128-bit halves, so the pixels keep their order.
inline __m256i Cubic(__m256i u3, __m256i u1, __m256i d1, __m256i d3, __m256i old) {
    // Bytes are widened with zero, and packus clamps each lane to 0 to 255. The mask keeps bytes 0
    // to 2 from the result, while byte 3 comes from old, which is what dst held.
    const __m256i z = Zero();
    const __m256i lo = CubicHalf(_mm256_unpacklo_epi8(u3, z), _mm256_unpacklo_epi8(u1, z),
                                 _mm256_unpacklo_epi8(d1, z), _mm256_unpacklo_epi8(d3, z));
    const __m256i hi = CubicHalf(_mm256_unpackhi_epi8(u3, z), _mm256_unpackhi_epi8(u1, z),
                                 _mm256_unpackhi_epi8(d1, z), _mm256_unpackhi_epi8(d3, z));
    return Select(_mm256_set1_epi32(0x00FFFFFF), _mm256_packus_epi16(lo, hi), old);
}

template <int kOp>
inline __m256i Operate(const uint32_t* const* rows, const uint32_t* dst, int32_t o, __m256i a,
                       __m256i b, __m256i c) {
    switch (kOp) {
        case OpLinear: {
            // Clearing each colour byte's low bit before the shift stops it from dropping into the
            // byte below. The two halves add to at most 254, so no carry crosses bytes, and byte 3
            // comes out zero.
            const __m256i m = _mm256_set1_epi32(0xFEFEFE);
            return _mm256_add_epi32(_mm256_srli_epi32(_mm256_and_si256(a, m), 1),
                                    _mm256_srli_epi32(_mm256_and_si256(b, m), 1));
        }
        case OpBlend: {
            // A quarter of a and of b plus half of c. The largest sum is 63 + 63 + 127 = 253, so
            // bytes never carry into each other.
            const __m256i m2 = _mm256_set1_epi32(0xFCFCFC), m1 = _mm256_set1_epi32(0xFEFEFE);
            return _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(_mm256_and_si256(a, m2), 2),
                                                     _mm256_srli_epi32(_mm256_and_si256(b, m2), 2)),
                                    _mm256_srli_epi32(_mm256_and_si256(c, m1), 1));
        }
        case OpCubic:
            // Cubic uses rows 0 and 6 as the outer pair and a and b as the inner pair, and reads
            // dst for byte 3.
            return Cubic(Load(rows[0] + o), a, b, Load(rows[6] + o), Load(dst + o));
        // Copy, and any other op, returns the pixels of rows[3].
        default: return c;
    }
}

// Writes the longest prefix that is a multiple of thirty-two and returns its length. A pixel is
// still when all three map rows hold zero at its column. Still pixels get grey or the rows[3]
// pixel; the others get the operation's result.
template <int kOp, int kStill, bool kEveryMoving>
int32_t OutputRowBody(uint32_t* dst, const uint32_t* const* rows, const uint8_t* const* map, int32_t w) {
    const uint32_t* a = rows[2];
    const uint32_t* b = rows[4];
    const uint32_t* c = rows[3];
    const __m256i grey = _mm256_set1_epi32(0x7F7F7F);
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i still[4] = {Zero(), Zero(), Zero(), Zero()};
        if (!kEveryMoving) {
            const __m256i m = _mm256_or_si256(_mm256_or_si256(Load(map[0] + x), Load(map[1] + x)), Load(map[2] + x));
            const __m256i stillBytes = _mm256_cmpeq_epi8(m, Zero());
            // When all thirty-two pixels are still, the operation is skipped and whole registers
            // are written.
            if (_mm256_movemask_epi8(stillBytes) == -1) {
                for (int i = 0; i < 4; ++i) Store(dst + x + 8 * i, kStill == StillGrey ? grey : Load(c + x + 8 * i));
                continue;
            }
            // Each 0x00 or 0xFF byte is sign-extended to a 32-bit lane of 0 or -1. Bytes 0 to 7
            // give still[0] and bytes 8 to 15 give still[1]; the high half gives the other two.
            const __m128i lo = _mm256_castsi256_si128(stillBytes);
            const __m128i hi = _mm256_extracti128_si256(stillBytes, 1);
            still[0] = _mm256_cvtepi8_epi32(lo);
            still[1] = _mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8));
            still[2] = _mm256_cvtepi8_epi32(hi);
            still[3] = _mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8));
        }
        for (int i = 0; i < 4; ++i) {
            const int32_t o = x + 8 * i;
            const __m256i cv = Load(c + o);
            const __m256i v = Operate<kOp>(rows, dst, o, Load(a + o), Load(b + o), cv);
            Store(dst + o, kEveryMoving ? v : Select(still[i], kStill == StillGrey ? grey : cv, v));
        }
    }
    return x;
}

template <int kOp, int kStill>
void OutputRow(uint32_t* dst, const uint32_t* const* rows, const uint8_t* const* map, int32_t w) {
    // A null first map row means every pixel is moving, and selects the body that loads no map.
    const int32_t x = map[0] == nullptr ? OutputRowBody<kOp, kStill, true>(dst, rows, map, w)
                                        : OutputRowBody<kOp, kStill, false>(dst, rows, map, w);
    if (x < w) {
        const uint32_t* r[7];
        // The tail kernel gets every row and map pointer advanced by x; null pointers stay null.
        for (int i = 0; i < 7; ++i) r[i] = rows[i] != nullptr ? rows[i] + x : nullptr;
        const uint8_t* m[3];
        for (int i = 0; i < 3; ++i) m[i] = map[i] != nullptr ? map[i] + x : nullptr;
        Narrower().output[kOp][kStill](dst + x, r, m, w - x);
    }
}

// --- edge-directed rebuild ------------------------------------------------------------------

using R = __m256i;
// Names a fixed set of 256-bit operations; the header included after it is compiled in this
// namespace with Vec in scope. N16 and N8 are the 16-bit and byte lanes per register.
struct Vec {
    static constexpr int32_t N16 = 16;
    static R Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void Store(void* p, R v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static R Set16(int16_t v) { return _mm256_set1_epi16(v); }
    static R Set32(int32_t v) { return _mm256_set1_epi32(v); }
    static R Zero() { return _mm256_setzero_si256(); }
    static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
    static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
    static R Min16(R a, R b) { return _mm256_min_epi16(a, b); }
    static R Abs16(R a) { return _mm256_abs_epi16(a); }
    static R Gt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
    static R Eq16(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
    static R And(R a, R b) { return _mm256_and_si256(a, b); }
    static R AndNot(R a, R b) { return _mm256_andnot_si256(a, b); }
    static R Or(R a, R b) { return _mm256_or_si256(a, b); }
    static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
    static R Avg8(R a, R b) { return _mm256_avg_epu8(a, b); }
    static R Min8(R a, R b) { return _mm256_min_epu8(a, b); }
    static R Max8(R a, R b) { return _mm256_max_epu8(a, b); }
    static R SubSat8(R a, R b) { return _mm256_subs_epu8(a, b); }
    static R AddSat8(R a, R b) { return _mm256_adds_epu8(a, b); }
    static constexpr int32_t N8 = 32;
    static R Eq8(R a, R b) { return _mm256_cmpeq_epi8(a, b); }
    static R Eq32(R a, R b) { return _mm256_cmpeq_epi32(a, b); }
    static R Gt32(R a, R b) { return _mm256_cmpgt_epi32(a, b); }
    // Sum of the four bytes of each 32-bit lane. pmaddubsw with ones adds byte pairs into 16 bits,
    // reading the bytes as unsigned, then pmaddwd with ones adds the word pairs.
    static R Sum3(R a) {
        return _mm256_madd_epi16(_mm256_maddubs_epi16(a, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
    }
    // Thirty-two bytes as two registers of 16-bit numbers.
    static void WidenBytes(R b, R& lo, R& hi) {
        lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b));
        hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1));
    }
    // Unlike Select above, Pick takes b where the mask byte's top bit is set and a elsewhere.
    static R Pick(R mask, R a, R b) { return _mm256_blendv_epi8(a, b, mask); }
    // Pixels p[idx[i] - 3] of eight 32-bit lane indices idx[i] in 0 ... 13, as two loads and
    // two permutes: p[-3 .. 4] and p[3 .. 10].
    static R Gather(const uint32_t* p, R idx) {
        // A permute uses only the low three index bits. Lanes with idx above 7 therefore hold
        // unused values in a, and lanes below 8 hold unused values in b; the compare keeps the
        // right one. Example: idx = 10 reads lane 4 of p[3 .. 10], which is p[7] = p[10 - 3].
        const R a = _mm256_permutevar8x32_epi32(Load(p - 3), idx);
        const R b = _mm256_permutevar8x32_epi32(Load(p + 3), _mm256_sub_epi32(idx, _mm256_set1_epi32(6)));
        return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi32(idx, _mm256_set1_epi32(7)));
    }
    // Each half of the sixteen pixels at once: the mean of up[i + d] and down[i - d] for each
    // pixel i and its direction d (lane i of the 16-bit `chosen`), gathered.
    static void Along(const uint32_t* up, const uint32_t* down, R chosen, R* v) {
        // Gather subtracts 3, so lane i reads pixel i + d above or i - d below. d must stay within
        // -3 to 3 for the indices to stay in Gather's 0 to 13. The loads reach from three pixels
        // before up and down to three past pixel 15.
        const R lanes = _mm256_setr_epi32(3, 4, 5, 6, 7, 8, 9, 10);
        for (int h = 0; h < 2; ++h) {
            const __m128i half = h == 0 ? _mm256_castsi256_si128(chosen) : _mm256_extracti128_si256(chosen, 1);
            const R d = _mm256_cvtepi16_epi32(half);
            const R above = Gather(up + 8 * h, _mm256_add_epi32(lanes, d));
            // pavgb rounds each byte mean up: (a + b + 1) >> 1.
            v[h] = Avg8(above, Gather(down + 8 * h, _mm256_sub_epi32(lanes, d)));
        }
    }
    static R Sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
    static R Srl16(R a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static bool Any16(R a) { return _mm256_movemask_epi8(a) != 0; }
    static uint32_t Mask8(R a) { return static_cast<uint32_t>(_mm256_movemask_epi8(a)); }
    // Luma levels of eight pixels in 32-bit lanes: (76 R + 150 G + 30 B) >> 8, which is
    // (38 R + 75 G + 15 B) >> 7, whose byte products fit pmaddubsw's 16-bit sums.
    static R Luma8(const uint32_t* p) {
        // pmaddubsw adds each pixel's two byte pairs into 16-bit sums of at most 90 * 255 = 22950,
        // well inside its signed saturation, and pmaddwd adds the two. Every weight is halved
        // along with the shift, so the level equals LumaLevel32's.
        const R pairs = _mm256_maddubs_epi16(Load(p), _mm256_set1_epi32(0x00264B0F));
        return _mm256_srli_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)), 7);
    }
    // Luma levels of thirty-two pixels, a byte each, in order (the packs work within each half).
    static R LumaBytes(const uint32_t* p) {
        // Levels are at most 255, so neither pack saturates. The final permute puts the half-wise
        // groups back in pixel order, as InPixelOrder does.
        const R words0 = _mm256_packs_epi32(Luma8(p), Luma8(p + 8));
        const R words1 = _mm256_packs_epi32(Luma8(p + 16), Luma8(p + 24));
        const R bytes = _mm256_packus_epi16(words0, words1);
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    // Eight pixels at x: all ones where one of the three motion-map bytes is nonzero.
    static R Moving(const uint8_t* const* map, int32_t x) {
        // A null first map row means every pixel is moving, as in the other kernels.
        if (map[0] == nullptr) return _mm256_set1_epi32(-1);
        uint64_t m0, m1, m2;
        // memcpy reads eight unaligned bytes without breaking aliasing rules. The three rows'
        // bytes are ORed, zero-extended to 32-bit lanes, and the zero compare is inverted.
        std::memcpy(&m0, map[0] + x, 8);
        std::memcpy(&m1, map[1] + x, 8);
        std::memcpy(&m2, map[2] + x, 8);
        const R words = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(m0 | m1 | m2)));
        return _mm256_xor_si256(_mm256_cmpeq_epi32(words, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    }
};

#include "core/edge_simd.h"

}  // namespace

// Entry order must follow KernelTable's fields; the slot for OpCopy with StillCopy holds no
// kernel. Frame kernels are indexed [colour][kind], the indexing DiffFramesRow's tail uses on the
// narrower table.
extern const KernelTable kAvx2Kernels = {
    "avx2",
    {{DiffFramesRow<false, FrameTest>, DiffFramesRow<false, FieldAgainstPixels>,
      DiffFramesRow<false, FieldAgainstStored>},
     {DiffFramesRow<true, FrameTest>, DiffFramesRow<true, FieldAgainstPixels>,
      DiffFramesRow<true, FieldAgainstStored>}},
    {DiffFieldsRowLuma, DiffFieldsRowColor},
    DenoiseRow<false>,
    DenoiseRow<true>,
    {{nullptr, OutputRow<OpCopy, StillGrey>},
     {OutputRow<OpLinear, StillCopy>, OutputRow<OpLinear, StillGrey>},
     {OutputRow<OpCubic, StillCopy>, OutputRow<OpCubic, StillGrey>},
     {OutputRow<OpBlend, StillCopy>, OutputRow<OpBlend, StillGrey>}},
    {EdgeRow<StillCopy>, EdgeRow<StillGrey>},
};

}  // namespace velmo
