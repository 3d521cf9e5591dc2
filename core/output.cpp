// Output synthesis: moving areas get their odd rows rebuilt (or every pixel blended), still
// areas are copied, or painted grey when only the motion is to be shown.
#include "core/fast_copy.h"
#include "core/stages.h"

namespace velmo {

void WriteOutputRow(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                    const KernelTable& kernels, int32_t y) {
    const Bitmap& src = ctx.src;
    const Bitmap& dst = ctx.dst;
    const int32_t w = src.w;
    const int32_t h = src.h;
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
        op = (inst.cubicInterpolation != 0 && y > 2 && y < h - 3) ? OpCubic : OpLinear;
    } else {
        op = OpCopy;  // grey interpolating, even row: moving pixels are copied
    }

    const uint32_t* rows[7];
    for (int i = 0; i < 7; ++i) {
        const int32_t r = y - 3 + i;
        rows[i] = (r >= 0 && r < h) ? PixelRowOf(src, r) : nullptr;
    }
    const uint8_t* map[3] = {nullptr, nullptr, nullptr};
    if (!sceneChange) {
        for (int i = 0; i < 3; ++i) map[i] = PackedRow(inst.motionMap, w, y - 1 + i);
    }
    kernels.output[op][grey ? StillGrey : StillCopy](PixelRowOf(dst, y), rows, map, w);
}

void WriteOutputFrame(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                      const KernelTable& kernels) {
    for (int32_t y = 0; y < ctx.src.h; ++y) WriteOutputRow(ctx, inst, sceneChange, kernels, y);
}

}  // namespace velmo
