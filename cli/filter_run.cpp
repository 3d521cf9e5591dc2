#include "cli/filter_run.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "cli/error.h"
#include "cli/progress.h"
#include "core/buffers.h"

namespace velmo::cli {

void FrameBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

FrameBuffer::FrameBuffer(FrameSize size, RowOrder order) : size_(size), order_(order) {
    // Rows start on cache lines: converters and the kernels read and write whole vectors.
    pitch_ = (static_cast<size_t>(size.w) * 4 + 63) / 64 * 64;
    const size_t bytes = pitch_ * static_cast<size_t>(size.h);
    // Zeroed, so that bytes a frame leaves alone (byte 3 of converted pixels) are defined, if
    // stale; calloc hands out fresh pages of a large block without writing them.
    block_.reset(static_cast<uint8_t*>(std::calloc(bytes + 63, 1)));
    if (!block_) throw std::bad_alloc();
    const uintptr_t at = reinterpret_cast<uintptr_t>(block_.get());
    data_ = block_.get() + ((64 - at % 64) % 64);
}

PictureView FrameBuffer::picture() const {
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(pitch_);
    if (order_ == RowOrder::TopDown) return PictureView{data_, pitch, size_.w, size_.h};
    return PictureView{data_ + (size_.h - 1) * pitch, -pitch, size_.w, size_.h};
}

void FrameBuffer::Swap(FrameBuffer& other) {
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
}

EdgeChoice ChooseEdge(bool on, RowOrder order, FieldOrder first, bool doubleRate, bool lookahead) {
    EdgeChoice e;
    e.on = on;
    // Top-down keeps the top field.
    const bool topFirst = first != FieldOrder::BottomFirst;
    e.keptFirst = (order == RowOrder::TopDown) == topFirst;
    e.lag = on && lookahead && (doubleRate || !e.keptFirst);
    return e;
}

FilterRun::FilterRun(const DeinterlaceInstance& settings, FrameSize size, RowOrder order, int32_t startFrame,
                     EdgeChoice edge)
    : inst_(settings), size_(size), order_(order), startFrame_(startFrame), edge_(edge) {
    inst_.prevFrame = nullptr;
    inst_.fieldFrame = nullptr;
    inst_.motionMap = nullptr;
    inst_.denoiseMap = nullptr;
    // StartBuffers sizes the buffers from the frame size only; the data pointer is not read.
    Bitmap bm{nullptr, size.w, size.h, static_cast<int32_t>(size.w * 4)};
    StartBuffers(&inst_, bm);
    // StartBuffers reports nothing; RunFrame would use a missing buffer without looking.
    for (int k = 0; k < kBufferKinds; ++k) {
        const BufferKind kind = static_cast<BufferKind>(k);
        if (BufferNeeded(inst_, kind) && !BufferFits(BufferSlot(inst_, kind), size.w, size.h)) {
            EndBuffers(&inst_);
            RuntimeError("not enough memory for the working buffers of a " + std::to_string(size.w) + "x" +
                         std::to_string(size.h) + " frame");
        }
    }
    if (edge_.on) {
        try {
            if (!StartEdgeRebuild(&rebuild_, size.w)) throw std::bad_alloc();
            previous_ = std::make_unique<FrameBuffer>(size, order);
            if (edge_.lag) held_ = std::make_unique<FrameBuffer>(size, order);
        } catch (const std::bad_alloc&) {
            EndEdgeRebuild(&rebuild_);
            EndBuffers(&inst_);
            RuntimeError("not enough memory for the edge rebuild of a " + std::to_string(size.w) + "x" +
                         std::to_string(size.h) + " frame");
        }
    }
}

FilterRun::~FilterRun() {
    EndEdgeRebuild(&rebuild_);
    EndBuffers(&inst_);
}

namespace {

// The filter's row hooks for a driver that thinks in picture rows: memory rows become picture
// rows of the run's order. The source is filled a band of rows at a time, the result passed on
// in bands of whole pairs of picture rows.
struct Handover {
    static constexpr int32_t kBand = 16;
    FilterRun::RowsFn source, done;
    void* user;
    RowOrder order;
    int32_t h;
    int32_t given = 0;  // memory rows of the source filled
    int32_t taken = 0;  // memory rows of the destination passed on

    void Pass(FilterRun::RowsFn fn, int32_t from, int32_t to) const {
        if (fn == nullptr || from >= to) return;
        if (order == RowOrder::TopDown) {
            fn(user, from, to);
        } else {
            fn(user, h - to, h - from);
        }
    }
    static void Source(void* p, int32_t end) {
        auto* self = static_cast<Handover*>(p);
        if (end <= self->given) return;
        end = std::min(self->h, std::max(end, self->given + kBand));
        self->Pass(self->source, self->given, end);
        self->given = end;
    }
    static void Done(void* p, int32_t end) {
        auto* self = static_cast<Handover*>(p);
        // Memory rows [0, end) are pairs of picture rows when the pairs line up with them: from
        // the top, or from the bottom of an even height; otherwise only the whole frame is.
        int32_t usable = end;
        if (end < self->h) {
            if (self->order == RowOrder::BottomUp && self->h % 2 == 1) return;
            usable = end & ~1;
            if (usable - self->taken < kBand) return;
        }
        if (usable <= self->taken) return;
        self->Pass(self->done, self->taken, usable);
        self->taken = usable;
    }
};

}  // namespace

bool FilterRun::Filter(FrameBuffer& src, FrameBuffer& dst, bool keepByte3) {
    return FilterRows(src, dst, keepByte3, nullptr, nullptr, nullptr);
}

void FilterRun::RunOne(FrameBuffer& frame, FrameBuffer* next, FrameBuffer& dst, bool keepByte3, const RowHooks* hooks) {
    Handover* hand = hooks != nullptr ? static_cast<Handover*>(hooks->user) : nullptr;
    // Rows the filter leaves as the destination held them get the source's: the last row of an
    // odd-height frame after a field-order correction (the pairs of rows stop before it), the
    // only row of a one-row frame, and, where it reaches the output, byte 3 of the pixels that
    // cubic interpolation writes.
    const size_t h = static_cast<size_t>(size_.h);
    const size_t rowBytes = static_cast<size_t>(size_.w) * 4;
    const bool cubic = inst_.cubicInterpolation != 0 && !edge_.on;
    if (keepByte3 && cubic && inst_.motionDisabled == 0) {
        if (hand != nullptr) Handover::Source(hand, size_.h);
        for (size_t y = 0; y < h; ++y) std::memcpy(dst.row(y), frame.row(y), rowBytes);
    } else if (h % 2 == 1) {
        if (hand != nullptr) Handover::Source(hand, size_.h);
        std::memcpy(dst.row(h - 1), frame.row(h - 1), rowBytes);
    }
    FrameContext ctx;
    ctx.src = frame.bitmap();
    ctx.dst = dst.bitmap();
    const int64_t number = int64_t(startFrame_) + done_;
    ctx.sourceFrame = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
    ctx.rows = hooks;
    if (edge_.on) {
        rebuild_.guide = GuideKind::None;
        if (!edge_.keptFirst && next != nullptr) {
            rebuild_.guide = GuideKind::Straddling;
            rebuild_.guideFrame = next->bitmap();
        } else if (havePrevious_ && (edge_.keptFirst || !edge_.lag)) {
            rebuild_.guide = edge_.keptFirst ? GuideKind::Straddling : GuideKind::Trailing;
            rebuild_.guideFrame = previous_->bitmap();
        }
        ctx.edge = &rebuild_;
    }
    RunFrame(&inst_, ctx);
    ++done_;
}

bool FilterRun::FilterRows(FrameBuffer& src, FrameBuffer& dst, bool keepByte3, RowsFn source, RowsFn done,
                           void* user) {
    Handover hand{source, done, user, order_, size_.h};
    const RowHooks hooks{&hand, Handover::Source, Handover::Done};
    const bool withHooks = source != nullptr || done != nullptr;
    if (!edge_.on) {
        RunOne(src, nullptr, dst, keepByte3, withHooks ? &hooks : nullptr);
        return true;
    }
    // The edge rebuild reads the guide frame before the frame's own rows are all in: every frame
    // is taken whole.
    Handover::Source(&hand, size_.h);
    if (!edge_.lag) {
        RunOne(src, nullptr, dst, keepByte3, withHooks ? &hooks : nullptr);
        previous_->Swap(src);
        havePrevious_ = true;
        return true;
    }
    if (!haveHeld_) {
        held_->Swap(src);
        haveHeld_ = true;
        return false;
    }
    RunOne(*held_, &src, dst, keepByte3, withHooks ? &hooks : nullptr);
    // previous <- held <- src; src gets the old previous frame's memory.
    previous_->Swap(*held_);
    held_->Swap(src);
    havePrevious_ = true;
    return true;
}

bool FilterRun::Flush(FrameBuffer& dst, bool keepByte3) { return FlushRows(dst, keepByte3, nullptr, nullptr); }

bool FilterRun::FlushRows(FrameBuffer& dst, bool keepByte3, RowsFn done, void* user) {
    if (!lags() || !haveHeld_) return false;
    Handover hand{nullptr, done, user, order_, size_.h};
    const RowHooks hooks{&hand, Handover::Source, Handover::Done};
    RunOne(*held_, nullptr, dst, keepByte3, done != nullptr ? &hooks : nullptr);
    previous_->Swap(*held_);
    haveHeld_ = false;
    return true;
}

const uint8_t* FilterRun::Process(const uint8_t* frame) {
    if (!src_) {
        src_ = std::make_unique<FrameBuffer>(size_, order_);
        dst_ = std::make_unique<FrameBuffer>(size_, order_);
        out_.resize(frameBytes());
    }
    const size_t rowBytes = static_cast<size_t>(size_.w) * 4;
    const PictureView in = src_->picture();
    for (int32_t y = 0; y < size_.h; ++y) std::memcpy(in.Row(y), frame + y * rowBytes, rowBytes);
    Filter(*src_, *dst_, true);
    const PictureView out = dst_->picture();
    for (int32_t y = 0; y < size_.h; ++y) std::memcpy(out_.data() + y * rowBytes, out.Row(y), rowBytes);
    return out_.data();
}

namespace {

// A frame on its way: the buffers it is in (one per filter run, each in that run's row order)
// and its time.
struct Slot {
    FrameBuffer* buffer[2];
    FrameTime time;
    int index;  // among the slots on its side of the filter
};

// A small queue between two threads. Pop waits for an item and returns none once the queue is
// closed and empty; Stop empties it and wakes everyone.
class Queue {
public:
    void Push(Slot s) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stopped_) return;
            items_.push_back(s);
        }
        cv_.notify_one();
    }
    std::optional<Slot> Pop() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return !items_.empty() || closed_ || stopped_; });
        if (stopped_ || items_.empty()) return std::nullopt;
        Slot s = items_.front();
        items_.pop_front();
        return s;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopped_ = true;
            items_.clear();
        }
        cv_.notify_all();
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(m_);
        return stopped_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Slot> items_;
    bool closed_ = false;
    bool stopped_ = false;
};

// Buffers in flight on each side of the filter: one being read or written, one queued, one
// being filtered.
constexpr int kBuffersPerSide = 3;

// Gives each filtered frame to the sink: as it is, or, at double rate, as the two frames of its
// fields with their times. A frame whose duration is not known waits for the next frame's time.
class FieldWriter {
public:
    FieldWriter(FrameSink& sink, bool doubleRate, int64_t nominalDuration)
        : sink_(sink), double_(doubleRate), lastDuration_(std::max<int64_t>(1, nominalDuration)) {}

    // Writes what can be written; returns the slots whose buffers are free again.
    std::vector<Slot> Take(const Slot& slot) {
        std::vector<Slot> done;
        if (!double_) {
            sink_.Write(slot.buffer[0]->picture(), slot.time);
            done.push_back(slot);
            return done;
        }
        if (pending_) {
            WritePair(*pending_, slot.time.pts);
            done.push_back(*pending_);
            pending_.reset();
        }
        if (slot.time.duration > 0) {
            WritePair(slot, std::nullopt);
            done.push_back(slot);
        } else {
            pending_ = slot;
        }
        return done;
    }
    // After the last frame.
    void End() {
        if (pending_) WritePair(*pending_, std::nullopt);
        pending_.reset();
    }

private:
    void WritePair(const Slot& s, std::optional<int64_t> nextPts) {
        // Times double; beyond this range they are not times of any real stream.
        constexpr int64_t kLimit = INT64_MAX / 4;
        int64_t d = s.time.duration;
        if (d <= 0 && nextPts && *nextPts > s.time.pts && *nextPts - s.time.pts < kLimit) d = *nextPts - s.time.pts;
        if (d <= 0 || d >= kLimit) d = lastDuration_;
        lastDuration_ = d;
        if (s.time.pts <= -kLimit || s.time.pts >= kLimit) {
            RuntimeError("a frame's time (" + std::to_string(s.time.pts) + ") is out of range");
        }
        const int64_t pts = 2 * s.time.pts;
        sink_.Write(s.buffer[0]->picture(), FrameTime{pts, d});
        sink_.Write(s.buffer[1]->picture(), FrameTime{pts + d, d});
    }

    FrameSink& sink_;
    bool double_;
    int64_t lastDuration_;
    std::optional<Slot> pending_;
};

int64_t Finish(FrameSource& source, FrameSink& sink, Progress& progress, int64_t frames, int lanes) {
    source.Finish();
    sink.Finish(frames * lanes);
    progress.Done(frames);
    return frames * lanes;
}

// Reads the next frame into the slot's first buffer and, at double rate, a copy into the second:
// the second run keeps the other row order, and may write its source.
bool ReadFrame(FrameSource& source, Slot& slot, int lanes) {
    const PictureView frame = slot.buffer[0]->picture();
    if (!source.Read(frame, &slot.time)) return false;
    if (lanes == 2) {
        const PictureView copy = slot.buffer[1]->picture();
        const size_t rowBytes = static_cast<size_t>(frame.w) * 4;
        for (int32_t y = 0; y < frame.h; ++y) std::memcpy(copy.Row(y), frame.Row(y), rowBytes);
    }
    return true;
}

// A slot with a buffer of each run's own, owned by `buffers` (a deque: they stay where they are).
Slot NewSlot(FilterRun* const runs[2], int lanes, std::deque<FrameBuffer>& buffers, int index = 0) {
    Slot slot{{nullptr, nullptr}, {}, index};
    for (int l = 0; l < lanes; ++l) {
        buffers.push_back(runs[l]->NewBuffer());
        slot.buffer[l] = &buffers.back();
    }
    return slot;
}

// A frame read, filtered and written before the next, on the calling thread, into the same
// buffers each time. The sink may hold one frame back (a double-rate frame waiting for the next
// frame's time): a second destination is made for that when it first happens.
int64_t RunOnOneThread(FrameSource& source, FilterRun* const runs[2], int lanes, FrameSink& sink,
                       Progress& progress) {
    std::deque<FrameBuffer> buffers;
    Slot in = NewSlot(runs, lanes, buffers);
    std::vector<Slot> freeDst;
    const bool keepByte3 = sink.KeepsByte3();
    FieldWriter fields(sink, lanes == 2, source.NominalDuration());
    // Times of the frames read and not yet given out (one more while a run holds a frame back).
    std::deque<FrameTime> times;
    int64_t frames = 0;
    auto give = [&](Slot out) {
        out.time = times.front();
        times.pop_front();
        for (const Slot& free : fields.Take(out)) freeDst.push_back(free);
        progress.Update(++frames);
    };
    while (ReadFrame(source, in, lanes)) {
        if (freeDst.empty()) freeDst.push_back(NewSlot(runs, lanes, buffers));
        Slot out = freeDst.back();
        freeDst.pop_back();
        times.push_back(in.time);
        bool produced = true;
        for (int l = 0; l < lanes; ++l) produced = runs[l]->Filter(*in.buffer[l], *out.buffer[l], keepByte3);
        if (produced) {
            give(out);
        } else {
            freeDst.push_back(out);
        }
    }
    if (runs[0]->lags() && !times.empty()) {
        if (freeDst.empty()) freeDst.push_back(NewSlot(runs, lanes, buffers));
        Slot out = freeDst.back();
        freeDst.pop_back();
        bool produced = true;
        for (int l = 0; l < lanes; ++l) produced = runs[l]->Flush(*out.buffer[l], keepByte3);
        if (produced) give(out);
    }
    fields.End();
    return frames;
}

// One frame through one filter on the filtering thread, the source's rows converted as the
// filter reaches them and, when the sink takes rows, the result's rows passed on as they are done.
bool FilterOne(FrameSource& source, FrameSink& sink, bool sinkRows, FilterRun& run, const Slot* in, const Slot& out,
               bool keepByte3) {
    struct Rows {
        FrameSource& source;
        FrameSink& sink;
        const Slot& in;
        const Slot& out;
        PictureView src, dst;
    } rows{source, sink, in != nullptr ? *in : out, out, (in != nullptr ? *in : out).buffer[0]->picture(),
           out.buffer[0]->picture()};
    const FilterRun::RowsFn convertIn = [](void* user, int32_t first, int32_t end) {
        auto* r = static_cast<Rows*>(user);
        r->source.ConvertRows(r->in.index, r->src, first, end);
    };
    const FilterRun::RowsFn convertOut = [](void* user, int32_t first, int32_t end) {
        auto* r = static_cast<Rows*>(user);
        r->sink.ConvertRows(r->out.index, r->dst, first, end);
    };
    if (sinkRows) sink.StartPicture(out.index);
    // No input: the frame a lagging run still holds, after the last one.
    if (in == nullptr) return run.FlushRows(*out.buffer[0], keepByte3, sinkRows ? convertOut : nullptr, &rows);
    return run.FilterRows(*in->buffer[0], *out.buffer[0], keepByte3, convertIn, sinkRows ? convertOut : nullptr, &rows);
}

// Runs one filter, or two on the same frames (double rate), on one thread or three.
int64_t Run(FrameSource& source, FilterRun* const runs[2], FrameSink& sink, Progress& progress, Threads threads) {
    const int lanes = runs[1] != nullptr ? 2 : 1;
    if (threads == Threads::One) {
        const int64_t frames = RunOnOneThread(source, runs, lanes, sink, progress);
        return Finish(source, sink, progress, frames, lanes);
    }
    std::deque<FrameBuffer> buffers;
    Queue freeSrc, read, freeDst, filtered;
    for (int i = 0; i < kBuffersPerSide; ++i) {
        freeSrc.Push(NewSlot(runs, lanes, buffers, i));
        freeDst.Push(NewSlot(runs, lanes, buffers, i));
    }
    // One filter: the source may convert each frame's rows just before the filter reads them,
    // and the sink take the result's rows as they are done, all on the filtering thread while
    // the rows are in its cache.
    const bool sinkRows = lanes == 1 && sink.ConvertsRows();

    std::mutex errorLock;
    std::exception_ptr error;
    auto stopAll = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(errorLock);
            if (!error) error = e;
        }
        for (Queue* q : {&freeSrc, &read, &freeDst, &filtered}) q->Stop();
    };

    std::thread reader([&] {
        try {
            while (auto slot = freeSrc.Pop()) {
                const bool more = lanes == 1 ? source.ReadLater(slot->index, slot->buffer[0]->picture(), &slot->time)
                                             : ReadFrame(source, *slot, lanes);
                if (!more) break;
                read.Push(*slot);
            }
            read.Close();
        } catch (...) {
            stopAll(std::current_exception());
        }
    });
    const bool keepByte3 = sink.KeepsByte3();
    FieldWriter fields(sink, lanes == 2, source.NominalDuration());
    std::thread writer([&] {
        try {
            while (auto slot = filtered.Pop()) {
                if (sinkRows) {
                    sink.WritePicture(slot->index, slot->time);
                    freeDst.Push(*slot);
                    continue;
                }
                for (const Slot& free : fields.Take(*slot)) freeDst.Push(free);
            }
            if (!filtered.stopped()) fields.End();
        } catch (...) {
            stopAll(std::current_exception());
        }
    });

    int64_t frames = 0;
    // Times of the frames read and not yet given out (one more while a run holds a frame back).
    std::deque<FrameTime> times;
    auto give = [&](Slot out) {
        out.time = times.front();
        times.pop_front();
        filtered.Push(out);
        ++frames;
        progress.Update(frames);
    };
    try {
        bool stopped = false;
        while (auto in = read.Pop()) {
            auto out = freeDst.Pop();
            if (!out) {
                stopped = true;
                break;
            }
            times.push_back(in->time);
            bool produced = true;
            if (lanes == 1) {
                produced = FilterOne(source, sink, sinkRows, *runs[0], &*in, *out, keepByte3);
            } else {
                for (int l = 0; l < lanes; ++l) produced = runs[l]->Filter(*in->buffer[l], *out->buffer[l], keepByte3);
            }
            freeSrc.Push(*in);
            if (produced) {
                give(*out);
            } else {
                freeDst.Push(*out);
            }
        }
        if (!stopped && runs[0]->lags() && !times.empty()) {
            if (auto out = freeDst.Pop()) {
                bool produced = true;
                if (lanes == 1) {
                    produced = FilterOne(source, sink, sinkRows, *runs[0], nullptr, *out, keepByte3);
                } else {
                    for (int l = 0; l < lanes; ++l) produced = runs[l]->Flush(*out->buffer[l], keepByte3);
                }
                if (produced) give(*out);
            }
        }
        filtered.Close();
    } catch (...) {
        stopAll(std::current_exception());
    }
    reader.join();
    writer.join();
    if (error) std::rethrow_exception(error);

    return Finish(source, sink, progress, frames, lanes);
}

}  // namespace

int64_t RunFrames(FrameSource& source, FilterRun& run, FrameSink& sink, Progress& progress, Threads threads) {
    FilterRun* const runs[2] = {&run, nullptr};
    return Run(source, runs, sink, progress, threads);
}

int64_t RunFramesDoubleRate(FrameSource& source, FilterRun& first, FilterRun& second, FrameSink& sink,
                            Progress& progress, Threads threads) {
    FilterRun* const runs[2] = {&first, &second};
    return Run(source, runs, sink, progress, threads);
}

}  // namespace velmo::cli
