// Coefficients, the kernel table in use, and the frame loops of the colour conversion.
#include "cli/colour.h"

#include <algorithm>
#include <cmath>

namespace velmo::cli {

namespace {

int16_t Fixed(double v, int bits) { return static_cast<int16_t>(std::lround(v * (1 << bits))); }

}  // namespace

// R = Y' + 2 (1 - kr) Pr, B = Y' + 2 (1 - kb) Pb, G = (Y' - kr R - kb B) / kg, with Y' and Pb,
// Pr scaled from the stored levels: limited range puts luma 0..1 on 16..235 and chroma -0.5..0.5
// on 16..240, full range both on 0..255.
YuvToRgb MakeYuvToRgb(double kr, double kb, bool fullRange) {
    const double kg = 1.0 - kr - kb;
    const double ys = fullRange ? 1.0 : 255.0 / 219.0;
    const double cs = fullRange ? 1.0 : 255.0 / 224.0;
    // Chroma comes in as sixteen times its level: 14 - 4 fractional bits.
    YuvToRgb k{};
    k.ky = Fixed(ys, 14);
    k.rv = Fixed(cs * 2 * (1 - kr), 10);
    k.gu = Fixed(-cs * 2 * (1 - kb) * kb / kg, 10);
    k.gv = Fixed(-cs * 2 * (1 - kr) * kr / kg, 10);
    k.bu = Fixed(cs * 2 * (1 - kb), 10);
    k.yOffset = fullRange ? 0 : 16;
    return k;
}

RgbToYuv MakeRgbToYuv(double kr, double kb, bool fullRange) {
    const double kg = 1.0 - kr - kb;
    const double ys = fullRange ? 1.0 : 219.0 / 255.0;
    const double cs = fullRange ? 1.0 : 224.0 / 255.0;
    RgbToYuv k{};
    k.yb = Fixed(ys * kb, 15);
    k.yg = Fixed(ys * kg, 15);
    k.yr = Fixed(ys * kr, 15);
    // Pb = (B - Y') / (2 (1 - kb)), Pr = (R - Y') / (2 (1 - kr)); the channel sums weigh eight
    // pixels: 15 - 3 fractional bits.
    const double pb = cs / (2 * (1 - kb)), pr = cs / (2 * (1 - kr));
    k.ub = Fixed(pb * (1 - kb), 12);
    k.ug = Fixed(-pb * kg, 12);
    k.ur = Fixed(-pb * kr, 12);
    k.vb = Fixed(-pr * kb, 12);
    k.vg = Fixed(-pr * kg, 12);
    k.vr = Fixed(pr * (1 - kr), 12);
    k.yAdd = (fullRange ? 0 : 16 << 15) + (1 << 14);
    k.cAdd = (128 << 15) + (1 << 14);
    return k;
}

const ColourKernels* ColourKernelsFor(KernelLevel level) {
    if (KernelsFor(level) == nullptr) return nullptr;  // not in this build, or not on this CPU
    switch (level) {
        case KernelLevel::Reference: return &kReferenceColour;
        case KernelLevel::SSE2: return &kSse2Colour;
        case KernelLevel::AVX2: return &kAvx2Colour;
    }
    return nullptr;
}

const ColourKernels& ActiveColourKernels() {
    const KernelTable* active = &ActiveKernels();
    for (int l = kKernelLevels - 1; l > 0; --l) {
        const KernelLevel level = static_cast<KernelLevel>(l);
        if (KernelsFor(level) == active) return *ColourKernelsFor(level);
    }
    return kReferenceColour;
}

Yuv420ToBgra::Yuv420ToBgra(int32_t w, int32_t h, const YuvToRgb& k, const ColourKernels& kernels, ChromaRows siting,
                           bool centred)
    : w_(w), h_(h), k_(k), kern_(kernels), siting_(siting), centred_(centred) {
    const size_t cw = static_cast<size_t>(w / 2 + w % 2);
    u_.resize(cw + 2);
    v_.resize(cw + 2);
}

void Yuv420ToBgra::ConvertRows(const Yuv420& src, bool interlaced, uint8_t* dst, ptrdiff_t step, int32_t first,
                               int32_t end) {
    const int32_t cw = w_ / 2 + w_ % 2;
    const int32_t ch = h_ / 2 + h_ % 2;
    for (int32_t y = std::max(first, 0); y < std::min(end, h_); ++y) {
        // The two chroma rows around this row, and the weight of the nearer one in eighths.
        const int32_t f = y & 1;
        const int32_t fieldRows = ch > f ? (ch - f + 1) / 2 : 0;
        const bool field = interlaced && fieldRows > 0;
        // In the field's rows or the frame's: this luma row r, the chroma rows there are, and
        // how far (in quarter rows) chroma row j sits below luma row 2j.
        const int32_t r = field ? y >> 1 : y;
        const int32_t rows = field ? fieldRows : ch;
        const int32_t below = siting_ == ChromaRows::Top      ? 0
                              : siting_ == ChromaRows::Bottom ? 4
                              : field                         ? 1 + 2 * f
                                                              : 2;
        // Row r sits at chroma row t = (r - below / 4) / 2, in eighths: between rows t0 and
        // t0 + 1, `frac` eighths from t0 (an arithmetic shift rounds down also above row 0).
        const int32_t t8 = 4 * r - below;
        const int32_t t0 = t8 >> 3, frac = t8 & 7;
        const int32_t wNear = frac <= 4 ? 8 - frac : frac;
        const int32_t n = std::clamp(frac <= 4 ? t0 : t0 + 1, 0, rows - 1);
        const int32_t o = std::clamp(frac <= 4 ? t0 + 1 : t0, 0, rows - 1);
        const int32_t near = field ? 2 * n + f : n;
        const int32_t far = field ? 2 * o + f : o;
        uint16_t* u = u_.data() + 1;
        uint16_t* v = v_.data() + 1;
        kern_.chromaRow(u, src.plane[1] + near * src.stride[1], src.plane[1] + far * src.stride[1], wNear, cw);
        kern_.chromaRow(v, src.plane[2] + near * src.stride[2], src.plane[2] + far * src.stride[2], wNear, cw);
        // The edge sites stand for those beyond them.
        u[-1] = u[0], u[cw] = u[cw - 1];
        v[-1] = v[0], v[cw] = v[cw - 1];
        (centred_ ? kern_.yuvToBgraRowCentred : kern_.yuvToBgraRow)(dst + y * step, src.plane[0] + y * src.stride[0], u,
                                                                     v, w_, k_);
    }
}

BgraToYuv420::BgraToYuv420(int32_t w, int32_t h, const RgbToYuv& k, const ColourKernels& kernels)
    : w_(w), h_(h), k_(k), kern_(kernels) {
    // Two pixels before the row and two after it.
    sums_.resize((static_cast<size_t>(w) + 4) * 4);
}

void BgraToYuv420::ConvertRows(const uint8_t* src, ptrdiff_t step, const Yuv420Out& dst, int32_t first, int32_t end) {
    const int32_t cw = w_ / 2 + w_ % 2;
    uint16_t* s = sums_.data() + 8;
    for (int32_t r = std::max(first, 0) / 2; 2 * r < std::min(end, h_); ++r) {
        const uint8_t* a = src + 2 * r * step;
        const uint8_t* b = 2 * r + 1 < h_ ? a + step : a;  // an odd last row stands for two
        kern_.lumaRow(dst.plane[0] + 2 * r * dst.stride[0], a, w_, k_);
        if (b != a) kern_.lumaRow(dst.plane[0] + (2 * r + 1) * dst.stride[0], b, w_, k_);
        kern_.sumRows(s, a, b, w_);
        // The edge pixels stand for those beyond them.
        for (int c = 0; c < 4; ++c) {
            s[c - 8] = s[c - 4] = s[c];
            s[4 * w_ + c] = s[4 * w_ + 4 + c] = s[4 * (w_ - 1) + c];
        }
        kern_.chromaFromSums(dst.plane[1] + r * dst.stride[1], dst.plane[2] + r * dst.stride[2], s, cw, k_);
    }
}

}  // namespace velmo::cli
