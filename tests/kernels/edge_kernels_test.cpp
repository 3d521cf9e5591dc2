// The edge-directed rebuild of a row: every fast level against the reference kernel, bit for
// bit, on pictures that make every direction win somewhere (lines at many slopes), on noise, on
// a guide frame near the limit of a calm prediction, with every guide kind, motion map fill and
// row length.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernels.h"
#include "core/main.h"
#include "tests/kernels/kernel_rows.h"

namespace velmo::kerneltest {
namespace {

class EdgeKernels : public FastKernels {};

enum class Picture { Lines, Noise, Flat, Steps, Calm };

// Pixel (x, y) of a picture; `t` shifts it, so that the guide frame differs.
uint32_t PictureAt(Picture p, int32_t x, int32_t y, int32_t t, std::mt19937& rng) {
    switch (p) {
        case Picture::Lines: {
            // Thin bright lines of slopes from nearly flat to steep, against a dark ground.
            const int32_t slope = 1 + (x / 23) % 9;
            const bool on = ((x + t + slope * y) % (7 + slope)) < 2;
            return MakePixel(on ? 230 : 20, on ? 200 : 40, on ? 250 : 10, static_cast<int32_t>(rng() % 256));
        }
        case Picture::Noise:
            return rng();
        case Picture::Flat:
            return MakePixel(90 + t, 90, 90, 0);
        case Picture::Calm: {
            // Diagonal stripes; the guide frame's channels differ by 15 to 17 levels, around the
            // most at which the temporal prediction may overrule a direction.
            const int32_t level = 60 + 40 * (((x + 2 * y) / 3) % 4);
            auto channel = [&]() {
                if (t == 0) return level;
                const int32_t d = 15 + static_cast<int32_t>(rng() % 3);
                return rng() % 2 != 0 ? level + d : level - d;
            };
            const int32_t b = channel(), g = channel(), r = channel();
            return MakePixel(b, g, r, 0);
        }
        case Picture::Steps: {
            // Diagonal edges between large areas, some of them at full contrast.
            const bool on = ((x + 3 * y + t) / 16) % 2 == 0;
            return on ? MakePixel(255, 255, 255, 255) : MakePixel(0, 10 * (x % 3), 0, 0);
        }
    }
    return 0;
}

TEST_P(EdgeKernels, RowsMatchTheReference) {
    std::vector<int32_t> widths = TestWidths();
    for (int32_t w : widths) {
        for (Picture picture : {Picture::Lines, Picture::Noise, Picture::Flat, Picture::Steps, Picture::Calm}) {
            std::mt19937 rng(static_cast<uint32_t>(w * 17 + static_cast<int>(picture)));
            // Rows y - 2 ... y + 2 of this frame and of the guide frame, each its own heap block.
            std::vector<GuardedRow<uint32_t>> cur, far;
            for (int i = 0; i < 5; ++i) {
                cur.emplace_back(w, 0);
                far.emplace_back(w, 0);
                for (int32_t x = 0; x < w; ++x) {
                    cur[i][x] = PictureAt(picture, x, i, 0, rng);
                    far[i][x] = PictureAt(picture, x, i, 3, rng);
                }
            }
            // Maps: none (a scene change), half, sparse, every pixel.
            std::vector<GuardedRow<uint8_t>> maps;
            for (int m = 0; m < 9; ++m) {
                maps.emplace_back(w, 0);
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t r = rng() % 100;
                    maps[m][x] = static_cast<uint8_t>(m < 3 ? (r < 50) : m < 6 ? (r < 3) * 7 : 1);
                }
            }
            std::vector<uint8_t> scratch(kEdgeScratchBytesPerPixel * static_cast<size_t>(w) + kEdgeScratchBytes + 64);
            const uintptr_t at = reinterpret_cast<uintptr_t>(scratch.data());
            uint8_t* aligned = scratch.data() + (64 - at % 64) % 64;
            for (int mapKind = 0; mapKind < 4; ++mapKind) {
                for (int guide = 0; guide < 3; ++guide) {
                    EdgeRowArgs a{};
                    a.up = cur[1].data();
                    a.cur = cur[2].data();
                    a.down = cur[3].data();
                    for (int i = 0; i < 3; ++i) a.map[i] = mapKind == 0 ? nullptr : maps[3 * (mapKind - 1) + i].data();
                    a.guide = guide;
                    if (guide != 0) {
                        a.near2[0] = cur[0].data();
                        a.near2[1] = cur[4].data();
                        a.far[0] = far[0].data();
                        a.far[1] = far[2].data();
                        a.far[2] = far[4].data();
                        a.farUp = far[1].data();
                        a.farDown = far[3].data();
                    }
                    a.scratch = aligned;
                    for (int still = 0; still < 2; ++still) {
                        SCOPED_TRACE(::testing::Message() << "width " << w << ", picture " << static_cast<int>(picture)
                                                          << ", map " << mapKind << ", guide " << guide
                                                          << (still ? ", grey" : ""));
                        GuardedRow<uint32_t> outRef(w, 5), outFast(w, 5);
                        ref().edge[still](outRef.data(), a, w);
                        fast().edge[still](outFast.data(), a, w);
                        ASSERT_TRUE(SameRow(outRef.data(), outFast.data(), w));
                        ASSERT_TRUE(outFast.GuardsIntact());
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EdgeKernels, ::testing::ValuesIn(FastLevels()), LevelName);

}  // namespace
}  // namespace velmo::kerneltest
