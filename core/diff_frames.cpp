// Frame differencing: each interior pixel against the same pixel of the previous frame, and in
// FrameAndField also against the neighbouring row of the other field.
#include <cstdint>
#include <limits>

#include "core/stages.h"

namespace velmo {

int32_t DiffFramesRow(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels,
                      int32_t y) {
    const int32_t w = src.w;
    const int color = inst->compareColor != 0 ? 1 : 0;
    const int32_t threshold = inst->motionThreshold;
    const uint32_t* cur = PixelRowOf(src, y);
    uint32_t* stored = PackedRow(inst->prevFrame, w, y);
    uint8_t* mapRow = PackedRow(inst->motionMap, w, y);
    if (inst->diffMode != FrameAndField) {
        return kernels.diffFrames[color][FrameTest](cur, stored, nullptr, mapRow, w, threshold);
    }
    if (y % 2 == 1) {
        return kernels.diffFrames[color][FieldAgainstPixels](cur, stored, PixelRowOf(src, y - 1), mapRow,
                                                             w, threshold);
    }
    // An even row's field test reads prevFrame row y + 1 before that row is overwritten with
    // this frame's words: the rows go top to bottom.
    return kernels.diffFrames[color][FieldAgainstStored](cur, stored, PackedRow(inst->prevFrame, w, y + 1),
                                                         mapRow, w, threshold);
}

int32_t DiffFrames(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels) {
    int64_t moving = 0;
    for (int32_t y = 1; y <= src.h - 2; ++y) moving += DiffFramesRow(inst, src, kernels, y);
    const int64_t most = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(moving < most ? moving : most);
}

}  // namespace velmo
