// Scene change: so large a share of the picture moves that the whole frame counts as moving.
#include <cstdint>
#include <limits>

#include "core/stages.h"

namespace velmo {

bool CheckSceneChange(int32_t movingCount, int32_t w, int32_t h, int32_t sceneThreshold) {
    if (w <= 0 || h <= 0) return false;
    // In 64 bits: movingCount * 100 leaves 32 bits from about 21 million pixels (8K frames).
    const int64_t area = static_cast<int64_t>(w) * h;
    const int64_t percent = static_cast<int64_t>(movingCount) * 100 / area;
    return percent >= sceneThreshold;
}

bool SceneChangeCanHappen(int32_t w, int32_t h, int32_t sceneThreshold) {
    if (w <= 0 || h <= 0) return false;
    // Detection marks interior rows only, and the test grows with the count: if every interior
    // pixel moving does not make a scene change, no frame of this size does.
    const int64_t interior = static_cast<int64_t>(h > 2 ? h - 2 : 0) * w;
    const int64_t most = std::numeric_limits<int32_t>::max();
    return CheckSceneChange(static_cast<int32_t>(interior < most ? interior : most), w, h, sceneThreshold);
}

}  // namespace velmo
