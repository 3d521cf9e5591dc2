#include "vdub/host/callbacks.h"

#include <cstdint>

#if defined(__MMX__)
#include <mmintrin.h>
#endif

namespace velmo {
namespace host {

namespace {

// The pipeline addresses rows with a 32-bit pitch; the 64-bit host's is 8 bytes wide.
bool PitchFits(ptrdiff_t pitch) {
    const int64_t wide = static_cast<int64_t>(pitch);
    return wide >= INT32_MIN && wide <= INT32_MAX;
}

}  // namespace

velmo::Bitmap BitmapOf(const Bitmap& frame) {
    velmo::Bitmap view;
    view.data = reinterpret_cast<uint8_t*>(frame.data);
    view.w = frame.w;
    view.h = frame.h;
    view.pitch = static_cast<int32_t>(frame.pitch);
    if (!PitchFits(frame.pitch)) {
        // No row but row 0 could be found with a cut-down pitch: an empty frame, left alone.
        view.w = 0;
        view.h = 0;
        view.pitch = 0;
    }
    return view;
}

FrameContext FrameContextOf(const HostFilterContext& ctx) {
    FrameContext frame;
    frame.src = BitmapOf(*ctx.src);
    frame.dst = BitmapOf(*ctx.dst);
    if (!PitchFits(ctx.dst->pitch)) {
        // The destination is taken at the source's size: nothing of either is touched.
        frame.src.w = 0;
        frame.src.h = 0;
    }
    frame.sourceFrame = ctx.frameState != nullptr ? ctx.frameState->sourceFrame : 0;
    return frame;
}

void LeaveFpuEmpty() {
#if defined(__MMX__)
    _mm_empty();
#endif
}

int VELMO_CDECL InitSettings(HostFilterContext* ctx, const HostFunctionTable*) {
    velmo::InitSettings(InstanceOf(ctx));
    return 0;
}

int VELMO_CDECL StartBuffers(HostFilterContext* ctx, const HostFunctionTable*) {
    velmo::StartBuffers(InstanceOf(ctx), BitmapOf(*ctx->src));
    LeaveFpuEmpty();
    return 0;
}

int VELMO_CDECL RunFrame(HostFilterContext* ctx, const HostFunctionTable*) {
    FrameContext frame = FrameContextOf(*ctx);
    velmo::RunFrame(InstanceOf(ctx), frame);
    LeaveFpuEmpty();
    return 0;
}

int VELMO_CDECL EndBuffers(HostFilterContext* ctx, const HostFunctionTable*) {
    velmo::EndBuffers(InstanceOf(ctx));
    return 0;
}

}  // namespace host
}  // namespace velmo
