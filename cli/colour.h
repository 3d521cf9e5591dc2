// Colour conversion between 8-bit 4:2:0 YUV, as decoders give and encoders take it, and the
// filter's BGRA pixels, for the command-line tool.
//
// Both directions work a row (or a pair of rows) at a time through a table of row kernels:
// a plain C++ reference that defines every output byte, and SSE2 and AVX2 versions that give
// the same bytes. The arithmetic is integer throughout, so that every version agrees exactly.
//
// Chroma sits where the stream says, by default as MPEG-2 and H.264 put it: horizontally on the
// even luma columns (or centred between them), vertically between the rows (or on the top or
// bottom ones; see ChromaRows). In an interlaced picture each field has its own chroma rows
// (chroma rows 0, 2, 4... belong to the top field, 1, 3, 5... to the bottom one), and a field's
// chroma is interpolated from that field's rows only, so that a moving edge takes no colour
// from the other field. The encoder side makes progressive 4:2:0: the filter's output is progressive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernels.h"

namespace velmo::cli {

// YUV to RGB, 14 fractional bits. For a pixel with luma Y and interpolated chroma sums
// U16, V16 (sixteen times the chroma level, see YuvToBgraRowFn):
//   yv = Y - yOffset, u = U16 - 2048, v = V16 - 2048
//   R = (ky yv + rv v + 2^13) >> 14,  G = (ky yv + gu u + gv v + 2^13) >> 14,
//   B = (ky yv + bu u + 2^13) >> 14, each clamped to 0..255.
struct YuvToRgb {
    int16_t ky, rv, gu, gv, bu;
    int16_t yOffset;
};

// RGB to YUV, 15 fractional bits. Luma of a pixel:
//   Y = (yb B + yg G + yr R + yAdd) >> 15
// chroma of a 2 x 2 site from the sums T of each channel over its eight weighted pixels (see
// ChromaFromSumsFn):
//   U = (ub TB + ug TG + ur TR + cAdd) >> 15,  V likewise; each clamped to 0..255.
struct RgbToYuv {
    int16_t yb, yg, yr;
    int16_t ub, ug, ur;
    int16_t vb, vg, vr;
    int32_t yAdd, cAdd;
};

// The coefficients of a matrix given by its luma weights of red and blue (BT.601: 0.299,
// 0.114; BT.709: 0.2126, 0.0722; ...), for limited-range (16..235) or full-range YUV.
YuvToRgb MakeYuvToRgb(double kr, double kb, bool fullRange);
RgbToYuv MakeRgbToYuv(double kr, double kb, bool fullRange);

// Vertical chroma interpolation of n samples: out[i] = wNear near[i] + (8 - wNear) far[i]
// (wNear 0..8), eight times a chroma level.
using ChromaRowFn = void (*)(uint16_t* out, const uint8_t* near, const uint8_t* far, int32_t wNear, int32_t n);
// One row of w BGRA pixels (byte 3 = 255) from w luma samples and the row's vertically
// interpolated chroma u, v (ChromaRowFn's output), which hold (w + 1) / 2 + 1 samples, the last
// a copy of the one before it. Pixel 2k takes 2 u[k], pixel 2k + 1 takes u[k] + u[k + 1]. In
// the centred form (chroma between the columns, as MPEG-1 and JPEG put it) u[-1], a copy of
// u[0], is read too: pixel 2k takes (u[k - 1] + 3 u[k] + 1) >> 1, pixel 2k + 1 takes
// (3 u[k] + u[k + 1] + 1) >> 1.
using YuvToBgraRowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint16_t* u, const uint16_t* v, int32_t w,
                                const YuvToRgb& k);
// Luma of one row of w BGRA pixels (byte 3 ignored).
using LumaRowFn = void (*)(uint8_t* y, const uint8_t* bgra, int32_t w, const RgbToYuv& k);
// s[i] = a[i] + b[i] for the 4 w bytes of two BGRA rows (the two rows of a chroma site).
using SumRowsFn = void (*)(uint16_t* s, const uint8_t* a, const uint8_t* b, int32_t w);
// cw chroma samples from the row sums s (ChromaRowFn's pixels of 4 channels; s[-8..-1] and the
// 8 values after the row's pixels are valid: pixel -1 and pixel w copy the edge pixels). Site k
// weighs pixels 2k - 1, 2k, 2k + 1 as 1, 2, 1 (the chroma sits on the even column).
using ChromaFromSumsFn = void (*)(uint8_t* u, uint8_t* v, const uint16_t* s, int32_t cw, const RgbToYuv& k);

struct ColourKernels {
    const char* name;
    ChromaRowFn chromaRow;
    YuvToBgraRowFn yuvToBgraRow;
    YuvToBgraRowFn yuvToBgraRowCentred;
    LumaRowFn lumaRow;
    SumRowsFn sumRows;
    ChromaFromSumsFn chromaFromSums;
};

// The table of a level, or null when this build or this CPU does not have it.
const ColourKernels* ColourKernelsFor(KernelLevel level);
// The table of the level the filter's kernels run at.
const ColourKernels& ActiveColourKernels();

extern const ColourKernels kReferenceColour;
extern const ColourKernels kSse2Colour;
extern const ColourKernels kAvx2Colour;

// Planes of an 8-bit 4:2:0 picture.
struct Yuv420 {
    const uint8_t* plane[3];
    ptrdiff_t stride[3];
};
struct Yuv420Out {
    uint8_t* plane[3];
    ptrdiff_t stride[3];
};

// Where a 4:2:0 picture's chroma rows sit, vertically: chroma row j on luma row 2j (as DV PAL
// puts it, "top-left"), halfway between rows 2j and 2j + 1 (MPEG-2, H.264), or on row 2j + 1.
// Horizontally the chroma sits on the even columns, or halfway between columns 2k and 2k + 1
// (centred, as MPEG-1 and JPEG put it), in each case. In an interlaced picture the
// same holds in each field's own rows, except that "halfway" is a quarter of the way from the
// field's row 2j to 2j + 1 in the top field and three quarters in the bottom one (the chroma
// rows sit halfway between the frame's rows, as in a progressive picture).
enum class ChromaRows { Top, Between, Bottom };

// 4:2:0 into BGRA rows `step` bytes apart (a negative step fills the frame bottom-up).
class Yuv420ToBgra {
public:
    Yuv420ToBgra(int32_t w, int32_t h, const YuvToRgb& k, const ColourKernels& kernels = ActiveColourKernels(),
                 ChromaRows siting = ChromaRows::Between, bool centred = false);
    void Convert(const Yuv420& src, bool interlaced, uint8_t* dst, ptrdiff_t step) {
        ConvertRows(src, interlaced, dst, step, 0, h_);
    }
    // Rows [first, end) only (each row is made on its own: any ranges, in any order).
    void ConvertRows(const Yuv420& src, bool interlaced, uint8_t* dst, ptrdiff_t step, int32_t first, int32_t end);

private:
    int32_t w_, h_;
    YuvToRgb k_;
    const ColourKernels& kern_;
    ChromaRows siting_;
    bool centred_;
    std::vector<uint16_t> u_, v_;  // a site before the row's and one after it
};

// BGRA rows `step` bytes apart into progressive 4:2:0.
class BgraToYuv420 {
public:
    BgraToYuv420(int32_t w, int32_t h, const RgbToYuv& k, const ColourKernels& kernels = ActiveColourKernels());
    void Convert(const uint8_t* src, ptrdiff_t step, const Yuv420Out& dst) { ConvertRows(src, step, dst, 0, h_); }
    // Rows [first, end) only: first is even, and end is even or the height (chroma is made from
    // pairs of rows; ranges in any order).
    void ConvertRows(const uint8_t* src, ptrdiff_t step, const Yuv420Out& dst, int32_t first, int32_t end);

private:
    int32_t w_, h_;
    RgbToYuv k_;
    const ColourKernels& kern_;
    std::vector<uint16_t> sums_;
};

}  // namespace velmo::cli
