// Reference row kernels of the colour conversion: the definition of every output byte.
#include "cli/colour.h"
#include "cli/colour_pixel.h"

namespace velmo::cli {
namespace {

// Each output is ChromaSample of the two rows' bytes at the same index.
void ChromaRowRef(uint16_t* out, const uint8_t* near, const uint8_t* far, int32_t wNear, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = ChromaSample(near[i], far[i], wNear);
}

// The default template argument gives the even-column siting; the centred form has its own entry
// below.
void YuvToBgraRowRef(uint8_t* dst, const uint8_t* y, const uint16_t* u, const uint16_t* v, int32_t w,
                     const YuvToRgb& k) {
    for (int32_t x = 0; x < w; ++x) YuvToBgraPixel(dst + 4 * x, y, u, v, x, k);
}

void YuvToBgraRowCentredRef(uint8_t* dst, const uint8_t* y, const uint16_t* u, const uint16_t* v, int32_t w,
                            const YuvToRgb& k) {
    for (int32_t x = 0; x < w; ++x) YuvToBgraPixel<true>(dst + 4 * x, y, u, v, x, k);
}

// LumaPixel reads bytes 0-2 only, so alpha is ignored.
void LumaRowRef(uint8_t* y, const uint8_t* bgra, int32_t w, const RgbToYuv& k) {
    for (int32_t x = 0; x < w; ++x) y[x] = LumaPixel(bgra + 4 * x, k);
}

// Runs over all 4 w bytes, alpha included; each sum is at most 510.
void SumRowsRef(uint16_t* s, const uint8_t* a, const uint8_t* b, int32_t w) {
    for (int32_t i = 0; i < 4 * w; ++i) s[i] = static_cast<uint16_t>(a[i] + b[i]);
}

// Site i reads pixels 2i - 1 to 2i + 1, so pixel -1, and pixel w when w is odd, must hold the edge
// copies before this runs.
void ChromaFromSumsRef(uint8_t* u, uint8_t* v, const uint16_t* s, int32_t cw, const RgbToYuv& k) {
    for (int32_t i = 0; i < cw; ++i) ChromaSite(u, v, s, i, k);
}

}  // namespace

// Initialised by position, in the field order of ColourKernels.
const ColourKernels kReferenceColour = {"reference", ChromaRowRef,  YuvToBgraRowRef, YuvToBgraRowCentredRef,
                                        LumaRowRef,  SumRowsRef, ChromaFromSumsRef};

}  // namespace velmo::cli
