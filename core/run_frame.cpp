// The frame driver: field-order correction, motion detection, scene-change test, denoising and
// output, in that order.
#include "core/buffers.h"
#include "core/fast_copy.h"
#include "core/stages.h"

namespace velmo {
namespace {

enum class Correction { None, CancellingSwaps, Corrected };

Correction CorrectionOf(const DeinterlaceInstance& inst) {
    if (CorrectionRuns(inst)) return Correction::Corrected;
    if (inst.swapBefore != 0 && inst.swapAfter != 0) return Correction::CancellingSwaps;
    return Correction::None;
}

// Every source row onto the destination row of the same number, `bytes` each.
void CopyRows(const Bitmap& from, const Bitmap& to, int32_t h, size_t bytes) {
    for (int32_t y = 0; y < h; ++y) FastCopy(RowOf(to, y), RowOf(from, y), bytes);
}

// The copy without any field-order switch: the whole source pitch of each row, bytes beyond the
// pixels included, but never more than a destination row holds.
size_t PlainCopyBytes(const FrameContext& ctx) {
    // A view that runs up its buffer (negative pitch) still has its bytes after each row start.
    const int64_t src = ctx.src.pitch < 0 ? -int64_t(ctx.src.pitch) : int64_t(ctx.src.pitch);
    const int64_t dst = ctx.dst.pitch < 0 ? -int64_t(ctx.dst.pitch) : int64_t(ctx.dst.pitch);
    const int64_t pitch = dst < src ? dst : src;
    return static_cast<size_t>(pitch);
}

// The stages from the correction to the output for a frame of at least two rows with motion
// detection on. Each stage is a walk down the rows.
class FrameStages {
public:
    FrameStages(DeinterlaceInstance* inst, FrameContext& ctx, const KernelTable& kernels, bool correct)
        : inst_(inst), ctx_(ctx), kernels_(kernels), w_(ctx.src.w), h_(ctx.src.h), correct_(correct),
          frameTests_(inst->diffMode == FrameOnly || inst->diffMode == FrameAndField),
          denoise_(inst->denoiseMotion != 0) {
        // The corrected frame is made in the source, where the later stages read it. The output
        // writes every destination byte but byte 3 of cubic pixels, which keeps the corrected
        // frame's: for cubic output the correction goes to the destination as well.
        if (correct_) {
            pass_ = BeginFieldOrder(inst, ctx, inst->cubicInterpolation != 0 ? CorrectionTarget::DestinationAndSource
                                                                              : CorrectionTarget::Source);
        }
    }

    // Whole stage after whole stage. Needed when a scene change can happen: the count of the
    // whole frame decides between the motion map and everything moving.
    void OneStageAtATime() {
        if (correct_) CorrectFieldOrder(inst_, ctx_, pass_.target);
        const int32_t moving = frameTests_ ? DiffFrames(inst_, ctx_.src, kernels_) : DiffFields(inst_, ctx_.src, kernels_);
        const bool sceneChange = CheckSceneChange(moving, w_, h_, inst_->sceneThreshold);
        if (!sceneChange && denoise_) DenoiseMotionMap(inst_, w_, h_, kernels_);
        WriteOutputFrame(ctx_, *inst_, sceneChange, kernels_);
    }

    // The same bytes, the stages interleaved row by row while the rows are in the cache: each
    // stage runs as far behind the one before it as the rows it reads ask.
    //   correction  pairs up to the one holding row i + 2
    //   detection   row i      (reads source rows i - 1 to i + 1)
    //   specks      row i - 2  (motion rows up to i)
    //   growth      row i - 4  (speck rows up to i -2)
    //   output      row i - 1, or i - 5 after denoising (motion rows around it, source rows
    //               up to three away)
    //   A driver's source rows are asked for four rows ahead of i (the output's cubic
    //   neighbours reach i + 2); with a correction they were all asked for before it began.
    void RowByRow() {
        const int32_t outputLag = denoise_ ? 5 : 1;
        int32_t pairsDone = 0;
        const RowHooks* hooks = ctx_.rows;  // with a correction the whole source is there already
        for (int32_t i = 0; i < h_ + outputLag; ++i) {
            if (hooks != nullptr && !correct_ && i < h_) hooks->source(hooks->user, i + 4 < h_ ? i + 4 : h_);
            if (correct_) {
                while (pairsDone < h_ / 2 && 2 * pairsDone <= i + 2) CorrectPair(pass_, pairsDone++);
            }
            if (i >= 1 && i <= h_ - 2) {
                if (frameTests_) {
                    DiffFramesRow(inst_, ctx_.src, kernels_, i);
                } else {
                    DiffFieldsRow(inst_, ctx_.src, kernels_, i);
                }
            }
            if (denoise_) {
                if (Inside(i - 2)) DropSpecksRow(inst_, w_, h_, kernels_, i - 2);
                if (Inside(i - 4)) GrowMotionRow(inst_, w_, h_, kernels_, i - 4);
            }
            if (Inside(i - outputLag)) {
                WriteOutputRow(ctx_, *inst_, false, kernels_, i - outputLag);
                if (hooks != nullptr && !correct_) hooks->done(hooks->user, i - outputLag + 1);
            }
        }
        if (correct_) EndFieldOrder(pass_);
    }

private:
    bool Inside(int32_t y) const { return y >= 0 && y < h_; }

    DeinterlaceInstance* inst_;
    FrameContext& ctx_;
    const KernelTable& kernels_;
    const int32_t w_;
    const int32_t h_;
    const bool correct_;
    const bool frameTests_;
    const bool denoise_;
    FieldOrderPass pass_{};
};

}  // namespace

namespace {

int RunStages(DeinterlaceInstance* inst, FrameContext& ctx, const KernelTable& kernels) {
    const Bitmap& src = ctx.src;
    const int32_t w = src.w;
    const int32_t h = src.h;
    const Correction correction = CorrectionOf(*inst);
    // Every way but the row-by-row stages reads the source as a whole.
    auto wholeSource = [&] {
        if (ctx.rows != nullptr) ctx.rows->source(ctx.rows->user, h);
    };

    // Buffers missing or sized for another frame (settings or frame size changed since
    // StartBuffers) are acquired now; when memory cannot be had the frame passes through.
    if (!EnsureBuffers(inst, w, h)) {
        wholeSource();
        const size_t bytes = correction == Correction::None ? PlainCopyBytes(ctx) : RowBytes(w);
        CopyRows(src, ctx.dst, h, bytes);
        return 0;
    }

    if (inst->motionDisabled != 0) {
        wholeSource();
        switch (correction) {
            case Correction::None: CopyRows(src, ctx.dst, h, PlainCopyBytes(ctx)); break;
            case Correction::CancellingSwaps: CopyRows(src, ctx.dst, h, RowBytes(w)); break;
            case Correction::Corrected: CorrectFieldOrder(inst, ctx, CorrectionTarget::Destination); break;
        }
        return 0;
    }
    if (h < 2) {
        wholeSource();
        // A single row has no neighbours to compare: only a correction writes it.
        if (correction == Correction::Corrected) CorrectFieldOrder(inst, ctx, CorrectionTarget::Destination);
        return 0;
    }

    if (correction == Correction::Corrected) wholeSource();
    FrameStages stages(inst, ctx, kernels, correction == Correction::Corrected);
    if (SceneChangeCanHappen(w, h, inst->sceneThreshold)) {
        wholeSource();
        stages.OneStageAtATime();
    } else {
        stages.RowByRow();
    }
    return 0;
}

}  // namespace

int RunFrameWith(DeinterlaceInstance* inst, FrameContext& ctx, const KernelTable& kernels) {
    if (ctx.src.w <= 0 || ctx.src.h <= 0) return 0;
    RunStages(inst, ctx, kernels);
    if (ctx.rows != nullptr) ctx.rows->done(ctx.rows->user, ctx.src.h);
    return 0;
}

int RunFrame(DeinterlaceInstance* inst, FrameContext& ctx) {
    return RunFrameWith(inst, ctx, ActiveKernels());
}

}  // namespace velmo
