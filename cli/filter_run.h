// Runs the filter over a stream of frames as a host does: one instance, buffers acquired once,
// RunFrame on every frame in order, and the rows laid out in the chosen order. Reading, filtering
// and writing can run on three threads, handing frame buffers along small bounded queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/main.h"

namespace velmo::cli {

// A picture as readers and writers see it: picture row y (0 the top) starts at top + y * step.
// With the filter's bottom-up order, top is the last memory row and step is negative, so that a
// converter or a vectored read puts each row where the filter wants it without a reversing copy.
struct PictureView {
    uint8_t* top;
    ptrdiff_t step;
    int32_t w;
    int32_t h;
    uint8_t* Row(int32_t y) const { return top + y * step; }
};

// A frame's place in time, in the time base of its source; the writer carries it over.
struct FrameTime {
    int64_t pts = 0;
    int64_t duration = 0;  // 0 when not known
};

// One 32-bit frame in the filter's memory layout: rows of `pitch` bytes (a multiple of 64), memory
// row 0 first.
class FrameBuffer {
public:
    FrameBuffer(FrameSize size, RowOrder order);
    Bitmap bitmap() { return Bitmap{data_, size_.w, size_.h, static_cast<int32_t>(pitch_)}; }
    PictureView picture() const;
    size_t pitch() const { return pitch_; }
    uint8_t* row(size_t memoryRow) { return data_ + memoryRow * pitch_; }
    // Exchanges the frames of two buffers of the same size and order (their memory, not bytes).
    void Swap(FrameBuffer& other);

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    FrameSize size_;
    RowOrder order_;
    size_t pitch_;
    std::unique_ptr<uint8_t, Free> block_;
    uint8_t* data_;  // the first cache line of block_
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Fills one frame and its time; false at the end of the input. Runs on the reading thread.
    virtual bool Read(const PictureView& frame, FrameTime* time) = 0;
    // After the last frame: throws when the input did not end cleanly.
    virtual void Finish() {}
    // Frames in the whole input, or -1 when not known; `exact` false for an estimate.
    virtual int64_t TotalFrames(bool* exact) const {
        *exact = false;
        return -1;
    }
    // A frame's duration at the nominal frame rate, in the time base of the frames' times.
    virtual int64_t NominalDuration() const { return 1; }

    // A source that decodes into pictures of its own may hand a frame over before converting
    // it, so that the filter's thread converts its rows just before the filter reads them, while
    // they are in the cache. ReadLater reads the next frame as Read does, but may keep its
    // picture under `slot` (0, 1, 2...; reused once the frame has been filtered) instead of
    // filling `frame`; ConvertRows then fills picture rows [first, end) of `frame` from it, in
    // any order, on the filtering thread. Sources without pictures of their own just read.
    virtual bool ReadLater(int slot, const PictureView& frame, FrameTime* time) {
        (void)slot;
        return Read(frame, time);
    }
    virtual void ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end) {
        (void)slot, (void)frame, (void)first, (void)end;
    }
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Runs on the writing thread, frames in order.
    virtual void Write(const PictureView& frame, const FrameTime& time) = 0;
    // After the last frame: completes the output (throws on failure).
    virtual void Finish(int64_t frames) = 0;
    // Whether byte 3 of each pixel reaches the output (raw frames); an encoder drops it.
    virtual bool KeepsByte3() const { return false; }

    // A sink that converts into pictures of its own may take a frame's rows as the filter
    // finishes them, on the filtering thread: StartPicture gets a picture for `slot` (0, 1,
    // 2...), ConvertRows converts picture rows [first, end) of `frame` into it (first even, end
    // even or the height; any order), and WritePicture, on the writing thread, writes it as
    // Write would have written the frame. Only sinks that say so here are used this way.
    virtual bool ConvertsRows() const { return false; }
    virtual void StartPicture(int slot) { (void)slot; }
    virtual void ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end) {
        (void)slot, (void)frame, (void)first, (void)end;
    }
    virtual void WritePicture(int slot, const FrameTime& time) { (void)slot, (void)time; }
};

// The edge-directed rebuild of moving pixels (instead of the settings' linear or cubic
// interpolation) and where its temporal guide comes from. The two fields nearest in time to the
// kept one are this frame's other field and the same field of the previous frame, when the kept
// field is the first of its frame, or of the next frame, when it is the second.
struct EdgeChoice {
    bool on = false;
    bool keptFirst = true;  // the field this run keeps is the first of its frame in time
    // Each frame comes out one frame late, once the next frame is in: needed for the next frame's
    // guide, and given to both runs of a double-rate pair so that they stay in step. Without it
    // a kept second field is guided by the previous frame alone (GuideKind::Trailing).
    bool lag = false;
};
// For a run keeping the field of `order` of video whose first field is `first`: on, with a lag
// when `lookahead` allows it and this run, or at double rate either run, keeps a second field.
EdgeChoice ChooseEdge(bool on, RowOrder order, FieldOrder first, bool doubleRate, bool lookahead);

class FilterRun {
public:
    // Acquires the working buffers for frames of `size`; throws when memory runs out.
    FilterRun(const DeinterlaceInstance& settings, FrameSize size, RowOrder order, int32_t startFrame,
              EdgeChoice edge = {});
    ~FilterRun();
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // Deinterlaces the next frame from src into dst, both in this run's layout. `keepByte3`
    // gives every byte of dst a value from this frame (raw output); otherwise byte 3 and nothing
    // else may keep what the buffer held. With the edge rebuild the run keeps frames of its own:
    // src may come back holding another frame's bytes (the caller refills it anyway). Returns
    // whether dst holds a result: a run with a lag gives the previous frame's, none for the first.
    bool Filter(FrameBuffer& src, FrameBuffer& dst, bool keepByte3);
    // After the last frame: a run with a lag gives the frame it still holds (true), once.
    bool Flush(FrameBuffer& dst, bool keepByte3);
    bool lags() const { return edge_.on && edge_.lag; }
    // The same with the rows handed over as the filter goes: `source(first, end)` must fill
    // picture rows [first, end) of src before the filter reads them, and `done(first, end)` is
    // told of picture rows of dst that are final, in pairs (first even, end even or the height).
    using RowsFn = void (*)(void* user, int32_t first, int32_t end);
    bool FilterRows(FrameBuffer& src, FrameBuffer& dst, bool keepByte3, RowsFn source, RowsFn done, void* user);
    bool FlushRows(FrameBuffer& dst, bool keepByte3, RowsFn done, void* user);
    // The same for one packed top-down frame; the result, top row first, stays valid until the
    // next call. For runs without a lag.
    const uint8_t* Process(const uint8_t* frame);

    FrameBuffer NewBuffer() const { return FrameBuffer(size_, order_); }
    const DeinterlaceInstance& instance() const { return inst_; }
    FrameSize size() const { return size_; }
    size_t frameBytes() const { return static_cast<size_t>(size_.w) * 4 * static_cast<size_t>(size_.h); }
    int64_t framesDone() const { return done_; }

private:
    // RunFrame on `frame` into dst, with the guide the edge rebuild asks for (`next`, or the
    // previous frame kept by this run).
    void RunOne(FrameBuffer& frame, FrameBuffer* next, FrameBuffer& dst, bool keepByte3, const RowHooks* hooks);

    DeinterlaceInstance inst_;
    FrameSize size_;
    RowOrder order_;
    int32_t startFrame_;
    int64_t done_ = 0;
    EdgeChoice edge_;
    EdgeRebuild rebuild_;
    std::unique_ptr<FrameBuffer> previous_;  // the frame before the one filtered (edge rebuild)
    std::unique_ptr<FrameBuffer> held_;      // the frame waiting for the next one (lag)
    bool havePrevious_ = false;
    bool haveHeld_ = false;
    std::unique_ptr<FrameBuffer> src_;  // for Process
    std::unique_ptr<FrameBuffer> dst_;
    std::vector<uint8_t> out_;
};

class Progress;
// Three: reading (and decoding), filtering, and writing (and encoding) each on a thread of its
// own, frames handed along small queues. One: a frame read, filtered and written before the next.
enum class Threads { Three, One };
// Reads every frame, runs the filter, writes the result; returns the number of frames. Frames
// keep their order and their times.
int64_t RunFrames(FrameSource& source, FilterRun& run, FrameSink& sink, Progress& progress, Threads threads);

// The same with one output frame per field: both runs (which keep different fields) see every
// frame, each in its own row order, and each frame gives `first`'s result, then `second`'s.
// Output times are in a time base of twice the source's denominator: the first frame of a pair
// at the frame's own time, the second half a frame later (the frame's duration, else the time
// to the next frame, else the last such duration or the nominal one). Returns the frames written.
int64_t RunFramesDoubleRate(FrameSource& source, FilterRun& first, FilterRun& second, FrameSink& sink,
                            Progress& progress, Threads threads);

}  // namespace velmo::cli
