// The stages of one frame, in the order RunFrame calls them. Each stage walks the frame (which
// rows, row pointers through each bitmap's own pitch, the counts) and leaves the per-pixel
// arithmetic to the row kernels of the table it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernels.h"
#include "core/main.h"

namespace velmo {

// Whether the field-order switches ask for a correction: phase shift on, or exactly one swap.
bool CorrectionRuns(const DeinterlaceInstance& inst);

// Field swap / phase shift of ctx.src, rows 0 to 2 * (h / 2) - 1, keeping one field in
// fieldFrame for the next call (which needs a fieldFrame of the frame's size). The corrected
// frame goes to the destination (with, for an odd height, a copy of the last row), to the
// source itself for the stages after it, or to both.
enum class CorrectionTarget { Destination, Source, DestinationAndSource };
void CorrectFieldOrder(DeinterlaceInstance* inst, const FrameContext& ctx, CorrectionTarget target);

// The same, a row pair at a time: BeginFieldOrder, then CorrectPair for every pair k (rows 2k
// and 2k + 1) in any order, then EndFieldOrder. No row of one pair is read for another.
struct FieldOrderPass {
    DeinterlaceInstance* inst;
    Bitmap src;
    Bitmap dst;
    CorrectionTarget target;
    bool swapOnly;    // one swap, no phase shift
    bool firstFrame;  // no earlier field to delay: the current frame's row stands in
    int direct, directFrom, delayed, kept;  // the phase shift's rows of a pair, by parity
};
FieldOrderPass BeginFieldOrder(DeinterlaceInstance* inst, const FrameContext& ctx, CorrectionTarget target);
void CorrectPair(const FieldOrderPass& pass, int32_t k);
void EndFieldOrder(const FieldOrderPass& pass);

// Frame differencing (diffMode FrameOnly or FrameAndField): rewrites motionMap and prevFrame
// rows 1 to h - 2 from src and returns the number of moving pixels.
int32_t DiffFrames(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels);
// Row y (1 <= y <= h - 2) of it; rows must go top to bottom. Returns the row's moving pixels.
int32_t DiffFramesRow(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels,
                      int32_t y);

// Field (comb) differencing (every other diffMode): rewrites motionMap rows 1 to h - 2 (even rows
// to 0) and returns the number of moving pixels.
int32_t DiffFields(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels);
// Row y (1 <= y <= h - 2) of it. Returns the row's moving pixels.
int32_t DiffFieldsRow(DeinterlaceInstance* inst, const Bitmap& src, const KernelTable& kernels,
                      int32_t y);

// Whether so large a share of the w x h frame moves that every pixel is to be treated as moving.
bool CheckSceneChange(int32_t movingCount, int32_t w, int32_t h, int32_t sceneThreshold);
// Whether any motion of a w x h frame could make a scene change.
bool SceneChangeCanHappen(int32_t w, int32_t h, int32_t sceneThreshold);

// Drops isolated specks from motionMap and grows what is left by two pixels, every row 0 to
// h - 1; denoiseMap is scratch.
void DenoiseMotionMap(DeinterlaceInstance* inst, int32_t w, int32_t h, const KernelTable& kernels);
// Its two passes, row y (0 <= y < h) of each. Speck row y reads motionMap rows y - 2 to y + 2
// and writes denoiseMap row y; grow row y reads denoiseMap rows y - 2 to y + 2 and writes
// motionMap row y, which no speck row still to come may read.
void DropSpecksRow(DeinterlaceInstance* inst, int32_t w, int32_t h, const KernelTable& kernels, int32_t y);
void GrowMotionRow(DeinterlaceInstance* inst, int32_t w, int32_t h, const KernelTable& kernels, int32_t y);

// Writes every destination row from the source, the motion map and the scene-change flag.
void WriteOutputFrame(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                      const KernelTable& kernels);
// Destination row y (0 <= y < h) of it. Reads motionMap rows y - 1 to y + 1.
void WriteOutputRow(const FrameContext& ctx, const DeinterlaceInstance& inst, bool sceneChange,
                    const KernelTable& kernels, int32_t y);

// Row y of a frame view, through its own pitch.
inline uint8_t* RowOf(const Bitmap& b, int32_t y) {
    return b.data + static_cast<ptrdiff_t>(y) * b.pitch;
}
inline uint32_t* PixelRowOf(const Bitmap& b, int32_t y) {
    return reinterpret_cast<uint32_t*>(RowOf(b, y));
}
// Row y of a packed w-wide working buffer.
template <typename T>
inline T* PackedRow(T* base, int32_t w, int32_t y) {
    return base + static_cast<ptrdiff_t>(y) * w;
}
// Bytes of a row of w pixels.
inline size_t RowBytes(int32_t w) { return static_cast<size_t>(w) * 4; }

// RunFrame with a given kernel table (RunFrame uses ActiveKernels()).
int RunFrameWith(DeinterlaceInstance* inst, FrameContext& ctx, const KernelTable& kernels);

}  // namespace velmo
