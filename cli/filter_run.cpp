#include "cli/filter_run.h"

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

FilterRun::FilterRun(const DeinterlaceInstance& settings, FrameSize size, RowOrder order, int32_t startFrame)
    : inst_(settings), size_(size), order_(order), startFrame_(startFrame) {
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
}

FilterRun::~FilterRun() { EndBuffers(&inst_); }

void FilterRun::Filter(FrameBuffer& src, FrameBuffer& dst, bool keepByte3) {
    // Rows the filter leaves as the destination held them get the source's: the last row of an
    // odd-height frame after a field-order correction (the pairs of rows stop before it), the
    // only row of a one-row frame, and, where it reaches the output, byte 3 of the pixels that
    // cubic interpolation writes.
    const size_t h = static_cast<size_t>(size_.h);
    const size_t rowBytes = static_cast<size_t>(size_.w) * 4;
    if (keepByte3 && inst_.cubicInterpolation != 0 && inst_.motionDisabled == 0) {
        for (size_t y = 0; y < h; ++y) std::memcpy(dst.row(y), src.row(y), rowBytes);
    } else if (h % 2 == 1) {
        std::memcpy(dst.row(h - 1), src.row(h - 1), rowBytes);
    }
    FrameContext ctx;
    ctx.src = src.bitmap();
    ctx.dst = dst.bitmap();
    const int64_t number = int64_t(startFrame_) + done_;
    ctx.sourceFrame = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
    RunFrame(&inst_, ctx);
    ++done_;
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

// A frame on its way: the buffer it is in and its time.
struct Slot {
    FrameBuffer* buffer;
    FrameTime time;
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

}  // namespace

namespace {

int64_t RunOnOneThread(FrameSource& source, FilterRun& run, FrameSink& sink, Progress& progress) {
    FrameBuffer src = run.NewBuffer();
    FrameBuffer dst = run.NewBuffer();
    FrameTime time;
    int64_t frames = 0;
    while (source.Read(src.picture(), &time)) {
        run.Filter(src, dst, sink.KeepsByte3());
        sink.Write(dst.picture(), time);
        progress.Update(++frames);
    }
    return frames;
}

int64_t RunOnThreeThreads(FrameSource& source, FilterRun& run, FrameSink& sink, Progress& progress) {
    std::vector<FrameBuffer> buffers;
    buffers.reserve(2 * kBuffersPerSide);
    Queue freeSrc, read, freeDst, filtered;
    for (int i = 0; i < kBuffersPerSide; ++i) {
        buffers.push_back(run.NewBuffer());
        freeSrc.Push(Slot{&buffers.back(), {}});
        buffers.push_back(run.NewBuffer());
        freeDst.Push(Slot{&buffers.back(), {}});
    }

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
                if (!source.Read(slot->buffer->picture(), &slot->time)) break;
                read.Push(*slot);
            }
            read.Close();
        } catch (...) {
            stopAll(std::current_exception());
        }
    });
    const bool keepByte3 = sink.KeepsByte3();
    std::thread writer([&] {
        try {
            while (auto slot = filtered.Pop()) {
                sink.Write(slot->buffer->picture(), slot->time);
                freeDst.Push(*slot);
            }
        } catch (...) {
            stopAll(std::current_exception());
        }
    });

    int64_t frames = 0;
    try {
        while (auto in = read.Pop()) {
            auto out = freeDst.Pop();
            if (!out) break;
            run.Filter(*in->buffer, *out->buffer, keepByte3);
            freeSrc.Push(*in);
            filtered.Push(Slot{out->buffer, in->time});
            ++frames;
            progress.Update(frames);
        }
        filtered.Close();
    } catch (...) {
        stopAll(std::current_exception());
    }
    reader.join();
    writer.join();
    if (error) std::rethrow_exception(error);
    return frames;
}

}  // namespace

int64_t RunFrames(FrameSource& source, FilterRun& run, FrameSink& sink, Progress& progress, Threads threads) {
    const int64_t frames = threads == Threads::Three ? RunOnThreeThreads(source, run, sink, progress)
                                                     : RunOnOneThread(source, run, sink, progress);
    source.Finish();
    sink.Finish(frames);
    progress.Done(frames);
    return frames;
}

}  // namespace velmo::cli
