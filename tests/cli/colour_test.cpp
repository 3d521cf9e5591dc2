// The colour conversion of the command-line tool: every fast row kernel against the reference
// on random and extreme rows, bit for bit, and the frame conversions against the colour
// formulas, the chroma placement of each field and the round trip.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cli/colour.h"
#include "tests/kernels/kernel_rows.h"

namespace velmo::cli {
namespace {

using kerneltest::GuardedRow;
using kerneltest::SameRow;

struct Matrix {
    const char* name;
    double kr, kb;
};
const Matrix kMatrices[] = {{"bt601", 0.299, 0.114}, {"bt709", 0.2126, 0.0722}, {"bt2020", 0.2627, 0.0593}};

// Coefficient sets the kernels meet: each matrix in both ranges, and made-up large ones that
// push every sum to the clamps.
std::vector<YuvToRgb> YuvSets() {
    std::vector<YuvToRgb> v;
    for (const Matrix& m : kMatrices) {
        for (bool full : {false, true}) v.push_back(MakeYuvToRgb(m.kr, m.kb, full));
    }
    v.push_back({32767, 8191, -8192, -8192, 8191, 16});
    v.push_back({-32768, -8192, 8191, 8191, -8192, 0});
    return v;
}
std::vector<RgbToYuv> RgbSets() {
    std::vector<RgbToYuv> v;
    for (const Matrix& m : kMatrices) {
        for (bool full : {false, true}) v.push_back(MakeRgbToYuv(m.kr, m.kb, full));
    }
    v.push_back({32767, 32767, 32767, 16383, -16384, 16383, -16384, 16383, -16384, 1 << 14, 128 << 15});
    v.push_back({-32768, 100, -32768, -16384, 16383, -16384, 16383, -16384, 16383, 0, 0});
    return v;
}

// Row contents: random, and the extremes (all lowest, all highest, alternating).
enum class Fill { Random, Low, High, Alternate };
const Fill kFills[] = {Fill::Random, Fill::Low, Fill::High, Fill::Alternate};
template <typename T>
void FillRow(T* p, int32_t n, Fill fill, int top, std::mt19937& rng) {
    std::uniform_int_distribution<int> any(0, top);
    for (int32_t i = 0; i < n; ++i) {
        switch (fill) {
            case Fill::Random: p[i] = static_cast<T>(any(rng)); break;
            case Fill::Low: p[i] = 0; break;
            case Fill::High: p[i] = static_cast<T>(top); break;
            case Fill::Alternate: p[i] = static_cast<T>(((i / 3) & 1) ? top : 0); break;
        }
    }
}

class ColourKernelsTest : public ::testing::TestWithParam<KernelLevel> {
protected:
    void SetUp() override {
        fast_ = ColourKernelsFor(GetParam());
        if (fast_ == nullptr) GTEST_SKIP() << "this CPU lacks " << KernelLevelName(GetParam());
    }
    const ColourKernels& ref_ = kReferenceColour;
    const ColourKernels* fast_ = nullptr;
    std::mt19937 rng_{1234};
};

TEST_P(ColourKernelsTest, ChromaRowAndSumRows) {
    for (int32_t n : kerneltest::TestWidths()) {
        for (Fill fill : kFills) {
            GuardedRow<uint8_t> a(4 * n, 0), b(4 * n, 0);
            FillRow(a.data(), 4 * n, fill, 255, rng_);
            FillRow(b.data(), 4 * n, fill == Fill::Alternate ? Fill::Random : fill, 255, rng_);
            for (int32_t wNear = 0; wNear <= 8; ++wNear) {
                GuardedRow<uint16_t> want(n, 8), got(n, 8);
                ref_.chromaRow(want.data(), a.data(), b.data(), wNear, n);
                fast_->chromaRow(got.data(), a.data(), b.data(), wNear, n);
                ASSERT_TRUE(SameRow(want.data(), got.data(), n)) << "chroma row, width " << n << " weight " << wNear;
                ASSERT_TRUE(got.GuardsIntact());
            }
            GuardedRow<uint16_t> want(4 * n, 8), got(4 * n, 8);
            ref_.sumRows(want.data(), a.data(), b.data(), n);
            fast_->sumRows(got.data(), a.data(), b.data(), n);
            ASSERT_TRUE(SameRow(want.data(), got.data(), 4 * n)) << "row sums, width " << n;
            ASSERT_TRUE(got.GuardsIntact());
        }
    }
}

TEST_P(ColourKernelsTest, YuvToBgraRow) {
    for (const YuvToRgb& k : YuvSets()) {
        for (int32_t w : kerneltest::TestWidths()) {
            const int32_t cw = (w + 1) / 2;
            for (Fill fill : kFills) {
                // Chroma from site -1 (read by the centred form) to site cw.
                GuardedRow<uint8_t> y(w, 0);
                GuardedRow<uint16_t> u(cw + 2, 0), v(cw + 2, 0);
                FillRow(y.data(), w, fill, 255, rng_);
                FillRow(u.data(), cw + 2, fill, 2040, rng_);
                FillRow(v.data(), cw + 2, fill == Fill::Alternate ? Fill::Random : fill, 2040, rng_);
                for (const bool centred : {false, true}) {
                    const YuvToBgraRowFn ref = centred ? ref_.yuvToBgraRowCentred : ref_.yuvToBgraRow;
                    const YuvToBgraRowFn fast = centred ? fast_->yuvToBgraRowCentred : fast_->yuvToBgraRow;
                    GuardedRow<uint8_t> want(4 * w, 16), got(4 * w, 16);
                    ref(want.data(), y.data(), u.data() + 1, v.data() + 1, w, k);
                    fast(got.data(), y.data(), u.data() + 1, v.data() + 1, w, k);
                    ASSERT_TRUE(SameRow(want.data(), got.data(), 4 * w))
                        << "width " << w << " luma factor " << k.ky << (centred ? " centred" : "");
                    ASSERT_TRUE(got.GuardsIntact());
                }
            }
        }
    }
}

TEST_P(ColourKernelsTest, LumaRowAndChromaFromSums) {
    for (const RgbToYuv& k : RgbSets()) {
        for (int32_t w : kerneltest::TestWidths()) {
            const int32_t cw = (w + 1) / 2;
            for (Fill fill : kFills) {
                GuardedRow<uint8_t> bgra(4 * w, 0);
                FillRow(bgra.data(), 4 * w, fill, 255, rng_);
                GuardedRow<uint8_t> want(w, 16), got(w, 16);
                ref_.lumaRow(want.data(), bgra.data(), w, k);
                fast_->lumaRow(got.data(), bgra.data(), w, k);
                ASSERT_TRUE(SameRow(want.data(), got.data(), w)) << "luma, width " << w;
                ASSERT_TRUE(got.GuardsIntact());

                // Sums of two rows with the two pixels on each side that the frame loop adds.
                std::vector<uint16_t> sums(4 * (w + 4));
                FillRow(sums.data(), static_cast<int32_t>(sums.size()), fill, 510, rng_);
                GuardedRow<uint8_t> wu(cw, 16), wv(cw, 16), gu(cw, 16), gv(cw, 16);
                ref_.chromaFromSums(wu.data(), wv.data(), sums.data() + 8, cw, k);
                fast_->chromaFromSums(gu.data(), gv.data(), sums.data() + 8, cw, k);
                ASSERT_TRUE(SameRow(wu.data(), gu.data(), cw)) << "u, width " << w;
                ASSERT_TRUE(SameRow(wv.data(), gv.data(), cw)) << "v, width " << w;
                ASSERT_TRUE(gu.GuardsIntact() && gv.GuardsIntact());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ColourKernelsTest, ::testing::ValuesIn(kerneltest::FastLevels()),
                         kerneltest::LevelName);

// A w x h 4:2:0 picture in three planes.
struct Planes {
    int32_t w, h;
    std::vector<uint8_t> y, u, v;
    Planes(int32_t w_, int32_t h_)
        : w(w_), h(h_), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
    int32_t cw() const { return (w + 1) / 2; }
    Yuv420 In() const { return {{y.data(), u.data(), v.data()}, {w, cw(), cw()}}; }
    Yuv420Out Out() { return {{y.data(), u.data(), v.data()}, {w, cw(), cw()}}; }
};

std::vector<uint8_t> ToBgra(const Planes& p, const YuvToRgb& k, bool interlaced) {
    std::vector<uint8_t> out(size_t(p.w) * p.h * 4);
    Yuv420ToBgra(p.w, p.h, k).Convert(p.In(), interlaced, out.data(), p.w * 4);
    return out;
}

// Flat pictures of every colour on a grid: each pixel within one level of the formulas, both
// ways, in every matrix and range.
TEST(ColourFrames, FlatColoursMatchTheFormulas) {
    for (const Matrix& m : kMatrices) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (full ? " full" : " limited"));
            const YuvToRgb toRgb = MakeYuvToRgb(m.kr, m.kb, full);
            const RgbToYuv toYuv = MakeRgbToYuv(m.kr, m.kb, full);
            const double kg = 1 - m.kr - m.kb;
            const double ys = full ? 255.0 : 219.0, cs = full ? 255.0 : 224.0, y0 = full ? 0 : 16;
            for (int Y = 0; Y <= 255; Y += 15) {
                for (int U = 0; U <= 255; U += 17) {
                    for (int V = 0; V <= 255; V += 17) {
                        Planes p(6, 4);
                        std::fill(p.y.begin(), p.y.end(), Y);
                        std::fill(p.u.begin(), p.u.end(), U);
                        std::fill(p.v.begin(), p.v.end(), V);
                        const std::vector<uint8_t> rgb = ToBgra(p, toRgb, false);
                        const double ey = (Y - y0) / ys * 255, pb = (U - 128) / cs * 255, pr = (V - 128) / cs * 255;
                        const double r = ey + 2 * (1 - m.kr) * pr, b = ey + 2 * (1 - m.kb) * pb;
                        const double g = (ey - m.kr * r - m.kb * b) / kg;
                        auto clamp = [](double x) { return std::min(255.0, std::max(0.0, x)); };
                        for (size_t i = 0; i < rgb.size(); i += 4) {
                            ASSERT_NEAR(rgb[i], clamp(b), 1.0) << Y << " " << U << " " << V;
                            ASSERT_NEAR(rgb[i + 1], clamp(g), 1.0) << Y << " " << U << " " << V;
                            ASSERT_NEAR(rgb[i + 2], clamp(r), 1.0) << Y << " " << U << " " << V;
                            ASSERT_EQ(rgb[i + 3], 255);
                        }
                    }
                }
            }
            for (int R = 0; R <= 255; R += 51) {
                for (int G = 0; G <= 255; G += 17) {
                    for (int B = 0; B <= 255; B += 15) {
                        std::vector<uint8_t> rgb(5 * 3 * 4);
                        for (size_t i = 0; i < rgb.size(); i += 4) {
                            rgb[i] = B, rgb[i + 1] = G, rgb[i + 2] = R, rgb[i + 3] = uint8_t(i * 7);
                        }
                        Planes p(5, 3);
                        BgraToYuv420(5, 3, toYuv).Convert(rgb.data(), 5 * 4, p.Out());
                        const double ey = m.kr * R + kg * G + m.kb * B;
                        const double Y = y0 + ey * ys / 255, U = 128 + (B - ey) / (2 * (1 - m.kb)) * cs / 255,
                                     V = 128 + (R - ey) / (2 * (1 - m.kr)) * cs / 255;
                        for (uint8_t y : p.y) ASSERT_NEAR(y, Y, 0.6);
                        for (uint8_t u : p.u) ASSERT_NEAR(u, std::min(255.0, U), 0.6);
                        for (uint8_t v : p.v) ASSERT_NEAR(v, std::min(255.0, V), 0.6);
                    }
                }
            }
        }
    }
}

// An interlaced picture whose fields differ in colour keeps each field's colour on its own
// rows; read as progressive, the chroma of the two fields mixes.
TEST(ColourFrames, InterlacedChromaStaysInItsField) {
    const YuvToRgb k = MakeYuvToRgb(0.299, 0.114, false);
    for (int32_t h : {16, 18, 6, 2}) {
        SCOPED_TRACE(h);
        Planes p(8, h);
        std::fill(p.y.begin(), p.y.end(), 100);
        for (int32_t r = 0; r < (h + 1) / 2; ++r) {
            for (int32_t c = 0; c < p.cw(); ++c) {
                p.u[r * p.cw() + c] = r % 2 ? 60 : 200;  // chroma rows alternate with the fields
                p.v[r * p.cw() + c] = r % 2 ? 200 : 60;
            }
        }
        // A single chroma row belongs to the top field: the bottom field can only borrow it.
        const bool bottomHasChroma = (h + 1) / 2 >= 2;
        const std::vector<uint8_t> fields = ToBgra(p, k, true);
        const std::vector<uint8_t> frame = ToBgra(p, k, false);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = &fields[size_t(y) * p.w * 4];
            const bool bottom = y % 2 == 1 && bottomHasChroma;
            for (int32_t x = 0; x < p.w; ++x) {
                EXPECT_EQ(row[4 * x], fields[bottom ? 4 * p.w + 4 * x : 4 * x]) << "row " << y;  // no mixing
                EXPECT_EQ(row[4 * x + 2], fields[bottom ? 4 * p.w + 4 * x + 2 : 4 * x + 2]) << "row " << y;
            }
            if (h >= 6 && y >= 2 && y < h - 2) {
                EXPECT_NE(frame[size_t(y) * p.w * 4], row[0]) << "progressive reading mixes, row " << y;
            }
        }
        if (bottomHasChroma) {
            EXPECT_GT(fields[0], fields[4 * p.w]) << "the top field is blue";
        }
    }
}

// Each row's chroma is the linear interpolation, at the row's place, of the chroma rows around
// it, placed as the siting says (in the field's own rows for an interlaced picture): a ramp
// down the chroma rows gives every row the level of the ramp at that place.
TEST(ColourFrames, ChromaRowsWeighedWhereTheySit) {
    const YuvToRgb k = MakeYuvToRgb(0.299, 0.114, true);
    struct SitingCase {
        ChromaRows siting;
        bool interlaced;
        double below[2];  // where chroma row j sits below luma row 2j (field rows), by field
    };
    const SitingCase cases[] = {
        {ChromaRows::Between, false, {0.5, 0.5}}, {ChromaRows::Top, false, {0, 0}},
        {ChromaRows::Bottom, false, {1, 1}},      {ChromaRows::Between, true, {0.25, 0.75}},
        {ChromaRows::Top, true, {0, 0}},          {ChromaRows::Bottom, true, {1, 1}},
    };
    for (const SitingCase& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.siting)) + (c.interlaced ? " interlaced" : " progressive"));
        Planes p(4, 24);
        std::fill(p.y.begin(), p.y.end(), 128);
        std::fill(p.v.begin(), p.v.end(), 128);
        // The ramp climbs 16 a row in each field's chroma rows (interlaced) or in all of them.
        for (int32_t r = 0; r < 12; ++r) {
            const int level = c.interlaced ? 40 + 16 * (r / 2) + 100 * (r % 2) : 40 + 16 * r;
            std::fill(p.u.begin() + r * p.cw(), p.u.begin() + (r + 1) * p.cw(), uint8_t(level));
        }
        std::vector<uint8_t> out(size_t(p.w) * p.h * 4);
        Yuv420ToBgra(p.w, p.h, k, ActiveColourKernels(), c.siting).Convert(p.In(), c.interlaced, out.data(), p.w * 4);
        for (int32_t y = 0; y < p.h; ++y) {
            const int f = c.interlaced ? y % 2 : 0;
            const int r = c.interlaced ? y / 2 : y;
            const int rows = c.interlaced ? 6 : 12;
            const double t = std::clamp((r - c.below[f]) / 2, 0.0, rows - 1.0);
            const double u = 40 + 16 * t + 100 * f;
            // Full range: B = Y + 1.772 (U - 128).
            const double b = std::clamp(128 + 1.772 * (u - 128), 0.0, 255.0);
            EXPECT_NEAR(out[size_t(y) * p.w * 4], b, 1.0) << "row " << y;
        }
    }
}

// Across the row, each pixel's chroma is the linear interpolation at its place of the sites
// around it: on the even columns, or centred between the columns.
TEST(ColourFrames, ChromaColumnsWeighedWhereTheySit) {
    const YuvToRgb k = MakeYuvToRgb(0.299, 0.114, true);
    for (const bool centred : {false, true}) {
        SCOPED_TRACE(centred ? "centred" : "on the even columns");
        Planes p(40, 4);
        std::fill(p.y.begin(), p.y.end(), 128);
        std::fill(p.v.begin(), p.v.end(), 128);
        for (int32_t r = 0; r < 2; ++r) {
            for (int32_t c = 0; c < p.cw(); ++c) p.u[r * p.cw() + c] = uint8_t(40 + 8 * c);
        }
        std::vector<uint8_t> out(size_t(p.w) * p.h * 4);
        Yuv420ToBgra(p.w, p.h, k, ActiveColourKernels(), ChromaRows::Between, centred)
            .Convert(p.In(), false, out.data(), p.w * 4);
        for (int32_t x = 0; x < p.w; ++x) {
            const double t = std::clamp((x - (centred ? 0.5 : 0.0)) / 2, 0.0, p.cw() - 1.0);
            const double b = std::clamp(128 + 1.772 * (40 + 8 * t - 128), 0.0, 255.0);
            EXPECT_NEAR(out[size_t(p.w) * 4 + 4 * x], b, 1.0) << "column " << x;
        }
    }
}

// Smooth colour goes through 4:2:0 to BGRA and back unchanged: both directions put chroma in
// the same place (a misplaced site would shift a ramp by a visible step).
TEST(ColourFrames, SmoothPicturesSurviveTheRoundTrip) {
    const YuvToRgb toRgb = MakeYuvToRgb(0.2126, 0.0722, false);
    const RgbToYuv toYuv = MakeRgbToYuv(0.2126, 0.0722, false);
    for (auto [w, h] : {std::pair{64, 48}, {37, 21}, {200, 10}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Planes p(w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) p.y[size_t(y) * w + x] = uint8_t(90 + (x + 2 * y) % 60);
        }
        const int32_t ch = (h + 1) / 2;
        for (int32_t r = 0; r < ch; ++r) {
            for (int32_t c = 0; c < p.cw(); ++c) {
                // Near grey, so that no channel reaches a clamp.
                p.u[r * p.cw() + c] = uint8_t(88 + std::lround(80.0 * c / p.cw()));
                p.v[r * p.cw() + c] = uint8_t(168 - std::lround(40.0 * r / ch + 40.0 * c / p.cw()));
            }
        }
        const std::vector<uint8_t> rgb = ToBgra(p, toRgb, false);
        Planes back(w, h);
        BgraToYuv420(w, h, toYuv).Convert(rgb.data(), w * 4, back.Out());
        for (size_t i = 0; i < p.y.size(); ++i) ASSERT_NEAR(back.y[i], p.y[i], 1) << "luma " << i;
        // Sites away from the edges, where the filters reach pixels beyond the picture.
        for (int32_t r = 1; r + 1 < ch; ++r) {
            for (int32_t c = 1; c + 1 < p.cw(); ++c) {
                const size_t i = size_t(r) * p.cw() + c;
                ASSERT_NEAR(back.u[i], p.u[i], 1) << "u at " << c << ", " << r;
                ASSERT_NEAR(back.v[i], p.v[i], 1) << "v at " << c << ", " << r;
            }
        }
    }
}

// Rows bottom-up (a negative step) give the same pixels in the other order.
TEST(ColourFrames, BottomUpRowsAreTheSameRows) {
    const YuvToRgb k = MakeYuvToRgb(0.299, 0.114, true);
    Planes p(21, 9);
    std::mt19937 rng(5);
    for (auto* plane : {&p.y, &p.u, &p.v}) {
        for (uint8_t& b : *plane) b = uint8_t(rng());
    }
    const std::vector<uint8_t> down = ToBgra(p, k, true);
    std::vector<uint8_t> up(down.size());
    const ptrdiff_t row = p.w * 4;
    Yuv420ToBgra(p.w, p.h, k).Convert(p.In(), true, up.data() + (p.h - 1) * row, -row);
    for (int32_t y = 0; y < p.h; ++y) {
        ASSERT_TRUE(std::equal(down.begin() + y * row, down.begin() + (y + 1) * row, up.begin() + (p.h - 1 - y) * row));
    }
    Planes a(p.w, p.h), b(p.w, p.h);
    const RgbToYuv toYuv = MakeRgbToYuv(0.299, 0.114, true);
    BgraToYuv420(p.w, p.h, toYuv).Convert(down.data(), row, a.Out());
    BgraToYuv420(p.w, p.h, toYuv).Convert(up.data() + (p.h - 1) * row, -row, b.Out());
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
}

}  // namespace
}  // namespace velmo::cli
