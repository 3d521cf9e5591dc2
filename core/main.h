// Velmo: motion-adaptive deinterlacer. The instance record, the frame views and the callbacks
// that every driver (the VirtualDub host layer, the command-line tool, the tests) calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo {

// Differencing modes as stored in diffMode. Any value other than FrameOnly and FrameAndField
// behaves as FieldOnly.
enum DiffMode : int32_t { FrameOnly = 0, FieldOnly = 1, FrameAndField = 2 };

// One filter instance: four working buffers, then twelve signed 32-bit settings. The host
// allocates it (64 bytes with 32-bit pointers, 80 with 64-bit ones) and owns it; the filter only
// fills it in.
struct DeinterlaceInstance {
    uint32_t* prevFrame;   // w x h words: previous frame as luma levels or pixels
    uint32_t* fieldFrame;  // w x h pixels: field kept by the phase shift, swap scratch
    uint8_t* motionMap;    // w x h bytes: 0 still, 1 moving
    uint8_t* denoiseMap;   // w x h bytes: kept flags of the speck filter

    int32_t showMotionOnly;
    int32_t blendMotion;
    int32_t motionThreshold;
    int32_t sceneThreshold;
    int32_t phaseShift;
    int32_t swapBefore;
    int32_t swapAfter;
    int32_t denoiseMotion;
    int32_t diffMode;
    int32_t compareColor;
    int32_t motionDisabled;
    int32_t cubicInterpolation;
};

static_assert(sizeof(DeinterlaceInstance) == (sizeof(void*) == 4 ? 64u : 80u),
              "the host allocates exactly 64 bytes per instance (32-bit) or 80 (64-bit)");
static_assert(offsetof(DeinterlaceInstance, showMotionOnly) == 4 * sizeof(void*),
              "settings follow the four buffer pointers");

// A view of a frame: memory row y starts at data + y * pitch bytes. 32-bit pixels, byte 0 blue,
// byte 1 green, byte 2 red, byte 3 not interpreted.
struct Bitmap {
    uint8_t* data;
    int32_t w;
    int32_t h;
    int32_t pitch;  // bytes between the starts of consecutive rows; negative for a view that
                    // walks a buffer from its last row up (row 0 at the highest address)
};

// For a driver that fills the source and takes the result a few rows at a time, while the rows
// are in the cache: RunFrame calls `source(user, end)` before it reads any of memory rows
// [0, end) of the source, and `done(user, end)` once memory rows [0, end) of the destination hold
// their final bytes. `end` never decreases within a frame; the last calls have end = h. The
// hooks run inside RunFrame and must not throw.
struct RowHooks {
    void* user;
    void (*source)(void* user, int32_t end);
    void (*done)(void* user, int32_t end);
};

// The edge-directed rebuild of moving pixels, which a driver may choose instead of the twelve
// settings' linear or cubic interpolation (the VirtualDub modules never do). It rebuilds the odd
// rows of moving pixels along the direction of the edges in the even rows around them, held
// within a band around a temporal prediction when a guide frame is given.
//
// The two fields nearest in time to the kept (even-row) field are this frame's odd rows and the
// odd rows of one neighbouring frame: the previous frame's when the kept field is the first of
// its frame, the next frame's when it is the second. A driver that has that frame passes it with
// GuideKind::Straddling. A driver that cannot see the next frame (one that must give each frame
// back before it is handed the next) passes the previous frame with GuideKind::Trailing when the
// kept field is the second: both odd-row fields then lie before it, and the band is centred on
// this frame's odd row, the nearer one. No guide: spatial prediction alone.
enum class GuideKind : int32_t { None = 0, Straddling = 1, Trailing = 2 };
struct EdgeRebuild {
    GuideKind guide = GuideKind::None;
    Bitmap guideFrame{};  // the neighbouring frame, of the source's size, its rows in the same order
    // Working memory for rows of up to scratchWidth pixels, from StartEdgeRebuild.
    void* scratch = nullptr;
    int32_t scratchWidth = 0;
};
// Acquires the rebuild's working memory for frames up to w pixels wide. False when it cannot be
// had: RunFrame then interpolates linearly where the rebuild would have applied.
bool StartEdgeRebuild(EdgeRebuild* edge, int32_t w);
// Releases it; the record may be started again.
void EndEdgeRebuild(EdgeRebuild* edge);

// What one RunFrame call is given. The destination is taken to have the source's size.
struct FrameContext {
    Bitmap src;
    Bitmap dst;
    int32_t sourceFrame;  // number of the current source frame, 0 for the first
    const RowHooks* rows = nullptr;  // none: the whole source is there before the call
    // Edge-directed rebuild instead of linear or cubic interpolation (none: the settings decide,
    // as in the modules). It applies where the settings interpolate (not with blendMotion); its
    // guide is read only without a field-order correction (the guide frame is not corrected).
    const EdgeRebuild* edge = nullptr;
};

// Writes the defaults and empties the four buffer pointers.
int InitSettings(DeinterlaceInstance* inst);
// Acquires the buffers the current settings call for, sized for src.
int StartBuffers(DeinterlaceInstance* inst, const Bitmap& src);
// Releases every buffer the instance holds.
int EndBuffers(DeinterlaceInstance* inst);
// Deinterlaces one frame: ctx.src into ctx.dst.
int RunFrame(DeinterlaceInstance* inst, FrameContext& ctx);

}  // namespace velmo
