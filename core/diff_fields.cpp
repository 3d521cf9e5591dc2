// Field differencing: combing between an odd row and the even rows above and below it.
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/stages.h"

namespace velmo {

int32_t DiffFieldsRow(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels,
                      int32_t y) {
    const int32_t w = src.w;
    uint8_t* mapRow = PackedRow(inst->motionMap, w, y);
    // Only the square of the threshold counts. From 256 on no step product can exceed it.
    const int64_t t = inst->motionThreshold;
    const int64_t magnitude = t < 0 ? -t : t;
    if (y % 2 == 0 || magnitude >= 256) {
        std::memset(mapRow, 0, static_cast<size_t>(w));
        return 0;
    }
    const uint32_t threshold2 = static_cast<uint32_t>(magnitude * magnitude);
    const int color = inst->compareColor != 0 ? 1 : 0;
    return kernels.diffFields[color](PixelRowOf(src, y - 1), PixelRowOf(src, y), PixelRowOf(src, y + 1),
                                     mapRow, w, threshold2);
}

int32_t DiffFields(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels) {
    int64_t moving = 0;
    for (int32_t y = 1; y <= src.h - 2; ++y) moving += DiffFieldsRow(inst, src, kernels, y);
    const int64_t most = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(moving < most ? moving : most);
}

}  // namespace velmo
