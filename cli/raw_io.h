// Raw frames: 4 bytes a pixel (blue, green, red, unused), rows packed, top row first, one frame
// after another; "-" is standard input or output. Each frame is read into, and written from,
// the filter's buffer directly, one vectored call listing its rows in the buffer's order.
#pragma once

#include <string>

#include "cli/files.h"
#include "cli/filter_run.h"

namespace velmo::cli {

class RawSource : public FrameSource {
public:
    RawSource(const std::string& path, size_t frameBytes);  // throws when it cannot be read
    ~RawSource() override;
    bool Read(const PictureView& frame, FrameTime* time) override;
    // Throws naming the bytes after the last whole frame, if any.
    void Finish() override;
    int64_t TotalFrames(bool* exact) const override;
    int fd() const { return fd_; }

private:
    std::string name_;
    int fd_ = -1;
    bool ownFd_ = false;
    size_t frameBytes_;
    int64_t frames_ = 0;
    size_t leftover_ = 0;
    int64_t total_ = -1;
};

class RawSink : public FrameSink {
public:
    explicit RawSink(OutputFile& out) : out_(out) {}
    void Write(const PictureView& frame, const FrameTime& time) override;
    void Finish(int64_t frames) override;
    bool KeepsByte3() const override { return true; }

private:
    OutputFile& out_;
};

}  // namespace velmo::cli
