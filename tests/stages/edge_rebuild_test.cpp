// The edge-directed rebuild through RunFrame: still pixels stay the source's, a moving diagonal
// edge comes out closer to the truth than linear interpolation makes it, the temporal guide pulls
// a rebuilt pixel towards the fields around it, and without its working memory the rebuild
// falls back to the linear picture.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "core/main.h"
#include "tests/stages/frames.h"

namespace velmo::stagetest {
namespace {

constexpr int32_t kW = 64, kH = 24;

// A sharp diagonal edge, bright right of x = y + offset (a pixel a row: a direction of one pixel
// each way across the gap), over a still textured band in rows 0 to 5.
uint32_t Diagonal(int32_t y, int32_t x, int32_t offset) {
    if (y < 6) return Grey(40 + (x * 37 + y * 11) % 90);
    return Grey(x > y + offset ? 220 : 30);
}

// Runs frame 0 (everything still against nothing) and frame 1 (the edge moved) through one
// instance; returns frame 1's result.
std::vector<uint32_t> RunPair(int32_t moved, EdgeRebuild* edge, const TestFrame* guide, const KernelTable* kernels) {
    Instance inst;
    inst.Start(kW, kH);
    TestFrame f0(kW, kH), f1(kW, kH), dst(kW, kH);
    f0.Fill([](int32_t y, int32_t x) { return Diagonal(y, x, 10); });
    f1.Fill([&](int32_t y, int32_t x) { return Diagonal(y, x, 10 + moved); });
    FrameContext c0 = ContextOf(f0, dst, 0);
    RunFrameWith(&inst.d, c0, *kernels);
    FrameContext c1 = ContextOf(f1, dst, 1);
    if (edge != nullptr) {
        if (guide != nullptr) {
            edge->guide = GuideKind::Straddling;
            edge->guideFrame = const_cast<TestFrame*>(guide)->view();
        } else {
            edge->guide = GuideKind::None;
        }
        c1.edge = edge;
    }
    RunFrameWith(&inst.d, c1, *kernels);
    return dst.Pixels();
}

int64_t SquaredError(const std::vector<uint32_t>& a, int32_t moved, int32_t firstRow) {
    int64_t sum = 0;
    for (int32_t y = firstRow; y < kH - 1; y += 2) {
        for (int32_t x = 0; x < kW; ++x) {
            const int32_t d = static_cast<int32_t>(a[static_cast<size_t>(y) * kW + x] & 0xFF) -
                              static_cast<int32_t>(Diagonal(y, x, 10 + moved) & 0xFF);
            sum += d * d;
        }
    }
    return sum;
}

TEST(EdgeRebuild, StillPixelsKeptMovingEdgeTruerThanLinear) {
    for (const KernelTable* kernels : AvailableKernels()) {
        SCOPED_TRACE(kernels->name);
        EdgeRebuild edge;
        ASSERT_TRUE(StartEdgeRebuild(&edge, kW));
        const std::vector<uint32_t> linear = RunPair(6, nullptr, nullptr, kernels);
        const std::vector<uint32_t> rebuilt = RunPair(6, &edge, nullptr, kernels);
        TestFrame source(kW, kH);
        source.Fill([](int32_t y, int32_t x) { return Diagonal(y, x, 16); });
        const std::vector<uint32_t> src = source.Pixels();
        // Rows 0 to 4 and every even row are the source's, byte for byte (the still band and
        // the kept field); only odd rows of the moving edge change.
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const size_t i = static_cast<size_t>(y) * kW + x;
                if (y < 5 || y % 2 == 0 || y == kH - 1) {
                    ASSERT_EQ(rebuilt[i], src[i]) << "row " << y << " column " << x;
                }
            }
        }
        // Linear interpolation leaves stair steps half a level deep on the edge; along the edge
        // the missing rows come back exactly.
        EXPECT_GT(SquaredError(linear, 6, 7), 0);
        EXPECT_EQ(SquaredError(rebuilt, 6, 7), 0);
        EndEdgeRebuild(&edge);
    }
}

TEST(EdgeRebuild, GuideHoldsTheRebuiltPixelNearTheFieldsAroundIt) {
    // The guide frame's odd rows agree with this frame's (nothing moved between the fields):
    // the rebuilt rows come out as those rows where the vertical profile allows.
    for (const KernelTable* kernels : AvailableKernels()) {
        SCOPED_TRACE(kernels->name);
        EdgeRebuild edge;
        ASSERT_TRUE(StartEdgeRebuild(&edge, kW));
        TestFrame guide(kW, kH);
        guide.Fill([](int32_t y, int32_t x) { return Diagonal(y, x, 16); });
        const std::vector<uint32_t> spatial = RunPair(6, &edge, nullptr, kernels);
        const std::vector<uint32_t> guided = RunPair(6, &edge, &guide, kernels);
        EXPECT_EQ(SquaredError(guided, 6, 7), 0);
        // Row 5, in the textured band beside the moving edge, is rebuilt as well: the guide
        // brings it closer to the truth than the spatial prediction alone.
        EXPECT_LT(SquaredError(guided, 6, 1), SquaredError(spatial, 6, 1));
        EndEdgeRebuild(&edge);
    }
}

TEST(EdgeRebuild, WithoutWorkingMemoryTheLinearPicture) {
    EdgeRebuild edge;  // never started: no scratch
    const KernelTable* kernels = &ActiveKernels();
    EXPECT_EQ(RunPair(6, &edge, nullptr, kernels), RunPair(6, nullptr, nullptr, kernels));
    EXPECT_FALSE(StartEdgeRebuild(&edge, 0));
    EXPECT_EQ(edge.scratch, nullptr);
}

}  // namespace
}  // namespace velmo::stagetest
