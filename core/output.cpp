// Output synthesis: moving areas get their odd rows rebuilt (or every pixel blended), still
// areas are copied, or painted grey when only the motion is to be shown.
#include <cstdlib>

#include "core/fast_copy.h"
#include "core/stages.h"

namespace velmo {

// Calling it again first frees any earlier scratch, so it also resizes. It refuses a width of zero
// or less, or one so wide that the per-pixel bytes plus kEdgeScratchBytes plus 64 would overflow
// size_t. On any failure it leaves scratch null and scratchWidth 0. The 64 spare bytes let
// WriteEdgeRow align the start.
bool StartEdgeRebuild(EdgeRebuild* edge, int32_t w) {
    EndEdgeRebuild(edge);
    if (w <= 0 || static_cast<size_t>(w) > (SIZE_MAX - kEdgeScratchBytes - 64) / kEdgeScratchBytesPerPixel) {
        return false;
    }
    edge->scratch = std::malloc(kEdgeScratchBytesPerPixel * static_cast<size_t>(w) + kEdgeScratchBytes + 64);
    if (edge->scratch == nullptr) return false;
    edge->scratchWidth = w;
    return true;
}

// Because std::free ignores null, this may run on a record that was never started or was already
// ended. It leaves the record ready for another StartEdgeRebuild.
void EndEdgeRebuild(EdgeRebuild* edge) {
    std::free(edge->scratch);
    edge->scratch = nullptr;
    edge->scratchWidth = 0;
}

namespace {

// An odd row rebuilt along the edges, with the temporal guide when there is one and the frame
// was not corrected (the guide frame holds the fields as they came).
void WriteEdgeRow(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                  const KernelTable& kernels, int32_t y, const uint8_t* const* map) {
    const Bitmap& src = ctx.src;
    const EdgeRebuild& edge = *ctx.edge;
    const int32_t h = src.h;
    EdgeRowArgs a{};
    a.up = PixelRowOf(src, y - 1);
    a.down = PixelRowOf(src, y + 1);
    a.cur = PixelRowOf(src, y);
    // On a scene change the kernel gets no motion-map rows, because the whole frame counts as
    // moving.
    for (int i = 0; i < 3; ++i) a.map[i] = sceneChange ? nullptr : map[i];
    const uintptr_t at = reinterpret_cast<uintptr_t>(edge.scratch);
    // This rounds up to the next multiple of 64 and uses at most 63 of the spare bytes. An address
    // 40 past a multiple of 64 gets 24 added; an aligned address gets (64 - 0) % 64 = 0.
    a.scratch = static_cast<uint8_t*>(edge.scratch) + ((64 - at % 64) % 64);
    const Bitmap& g = edge.guideFrame;
    if (edge.guide != GuideKind::None && !CorrectionRuns(inst) && g.data != nullptr && g.w == src.w && g.h == h) {
        a.guide = static_cast<int32_t>(edge.guide);
        // Rows two away are clamped to y at the frame's ends. For example, y = 1 gives above = 1,
        // and h = 5 with y = 3 gives below = 3.
        const int32_t above = y >= 2 ? y - 2 : y, below = y + 2 < h ? y + 2 : y;
        a.near2[0] = PixelRowOf(src, above);
        a.near2[1] = PixelRowOf(src, below);
        a.far[0] = PixelRowOf(g, above);
        a.far[1] = PixelRowOf(g, y);
        a.far[2] = PixelRowOf(g, below);
        a.farUp = PixelRowOf(g, y - 1);
        a.farDown = PixelRowOf(g, y + 1);
    }
    kernels.edge[inst.showMotionOnly != 0 ? StillGrey : StillCopy](PixelRowOf(ctx.dst, y), a, src.w);
}

}  // namespace

void WriteOutputRow(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                    const KernelTable& kernels, int32_t y) {
    const Bitmap& src = ctx.src;
    const Bitmap& dst = ctx.dst;
    const int32_t w = src.w;
    const int32_t h = src.h;
    // The first and last rows lack a neighbour on one side, so they pass through unchanged.
    if (y == 0 || y == h - 1) {
        FastCopy(RowOf(dst, y), RowOf(src, y), RowBytes(w));
        return;
    }
    const bool odd = y % 2 == 1;
    const bool blend = inst.blendMotion != 0;
    const bool grey = inst.showMotionOnly != 0;
    if (!odd && !blend && !grey) {
        // Interpolating: even rows are never rebuilt.
        FastCopy(RowOf(dst, y), RowOf(src, y), RowBytes(w));
        return;
    }
    OutputOp op;
    if (blend) {
        op = OpBlend;
    } else if (odd) {
        // Cubic needs rows y - 3 to y + 3, so it is used only from row 3 to row h - 4. For h = 10,
        // odd rows 3 and 5 are cubic and row 7 is linear.
        op = (inst.cubicInterpolation != 0 && y > 2 && y < h - 3) ? OpCubic : OpLinear;
    } else {
        op = OpCopy;  // grey interpolating, even row: moving pixels are copied
    }

    // Rows outside the frame are null. For y = 1, rows[0] and rows[1] are null.
    const uint32_t* rows[7];
    for (int i = 0; i < 7; ++i) {
        const int32_t r = y - 3 + i;
        rows[i] = (r >= 0 && r < h) ? PixelRowOf(src, r) : nullptr;
    }
    const uint8_t* map[3] = {nullptr, nullptr, nullptr};
    if (!sceneChange) {
        for (int i = 0; i < 3; ++i) map[i] = PackedRow(inst.motionMap, w, y - 1 + i);
    }
    if (op == OpLinear || op == OpCubic) {
        const EdgeRebuild* edge = ctx.edge;
        // Only rebuilt odd rows take the edge path, and only when the held scratch is at least
        // this wide. Otherwise they fall through to the output kernel.
        if (edge != nullptr && edge->scratch != nullptr && edge->scratchWidth >= w) {
            WriteEdgeRow(ctx, inst, sceneChange, kernels, y, map);
            return;
        }
    }
    kernels.output[op][grey ? StillGrey : StillCopy](PixelRowOf(dst, y), rows, map, w);
}

void WriteOutputFrame(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                      const KernelTable& kernels) {
    for (int32_t y = 0; y < ctx.src.h; ++y) WriteOutputRow(ctx, inst, sceneChange, kernels, y);
}

}  // namespace velmo
