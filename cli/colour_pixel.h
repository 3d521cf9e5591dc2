// One pixel (or chroma site) of each colour kernel: the reference loops are made of these, and
// the SIMD kernels use them for the last pixels of a row.
#pragma once

#include <cstdint>

#include "cli/colour.h"

namespace velmo::cli {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline uint16_t ChromaSample(uint8_t near, uint8_t far, int32_t wNear) {
    return static_cast<uint16_t>(wNear * near + (8 - wNear) * far);
}

// Sixteen times the chroma level at pixel x from the row's sites c (eight times their levels):
// on the even columns, pixel 2c takes 2 u[c] and pixel 2c + 1 u[c] + u[c + 1]; centred between
// the columns (`centred`), pixel 2c takes (u[c - 1] + 3 u[c] + 1) / 2 and pixel 2c + 1
// (3 u[c] + u[c + 1] + 1) / 2, rounded down.
template <bool centred>
inline int32_t ChromaAt(const uint16_t* u, int32_t x) {
    const int32_t c = x >> 1;
    if (centred) return (x & 1 ? 3 * u[c] + u[c + 1] + 1 : u[c - 1] + 3 * u[c] + 1) >> 1;
    return x & 1 ? u[c] + u[c + 1] : 2 * u[c];
}

template <bool centred = false>
inline void YuvToBgraPixel(uint8_t* out, const uint8_t* y, const uint16_t* u, const uint16_t* v, int32_t x,
                           const YuvToRgb& k) {
    const int32_t uu = ChromaAt<centred>(u, x) - 2048;
    const int32_t vv = ChromaAt<centred>(v, x) - 2048;
    const int32_t yy = k.ky * (y[x] - k.yOffset) + (1 << 13);
    out[0] = Clamp255((yy + k.bu * uu) >> 14);
    out[1] = Clamp255((yy + k.gu * uu + k.gv * vv) >> 14);
    out[2] = Clamp255((yy + k.rv * vv) >> 14);
    out[3] = 255;
}

inline uint8_t LumaPixel(const uint8_t* p, const RgbToYuv& k) {
    return Clamp255((k.yb * p[0] + k.yg * p[1] + k.yr * p[2] + k.yAdd) >> 15);
}

inline void ChromaSite(uint8_t* u, uint8_t* v, const uint16_t* s, int32_t i, const RgbToYuv& k) {
    const uint16_t* c = s + 8 * i;  // pixel 2i
    const int32_t b = c[-4] + 2 * c[0] + c[4];
    const int32_t g = c[-3] + 2 * c[1] + c[5];
    const int32_t r = c[-2] + 2 * c[2] + c[6];
    u[i] = Clamp255((k.ub * b + k.ug * g + k.ur * r + k.cAdd) >> 15);
    v[i] = Clamp255((k.vb * b + k.vg * g + k.vr * r + k.cAdd) >> 15);
}

}  // namespace velmo::cli
