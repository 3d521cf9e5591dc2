// Motion-map denoising: drop moving pixels with fewer than ten moving pixels in their 5 x 5
// window, then grow what is kept by two pixels in every direction. Two passes over the frame:
// every speck test reads the map as detection left it.
#include "core/stages.h"

namespace velmo {

void DropSpecksRow(DeinterlaceInstance* inst, int32_t w, int32_t h, const KernelTable& kernels, int32_t y) {
    kernels.speck(inst->motionMap, PackedRow(inst->denoiseMap, w, y), w, h, y);
}

void GrowMotionRow(DeinterlaceInstance* inst, int32_t w, int32_t h, const KernelTable& kernels, int32_t y) {
    kernels.grow(inst->denoiseMap, PackedRow(inst->motionMap, w, y), w, h, y);
}

void DenoiseMotionMap(DeinterlaceInstance* inst, int32_t w, int32_t h, const KernelTable& kernels) {
    for (int32_t y = 0; y < h; ++y) DropSpecksRow(inst, w, h, kernels, y);
    for (int32_t y = 0; y < h; ++y) GrowMotionRow(inst, w, h, kernels, y);
}

}  // namespace velmo
