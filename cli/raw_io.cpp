/*
 * Moves raw 32-bit frames straight between a file descriptor and the filter's buffer. RawSource
 * opens the path or takes standard input, works out how many whole frames a regular file holds,
 * then each Read fills one frame and stamps it 0, 1, 2… with duration 1. A short read ends
 * reading, and Finish turns any stray bytes into an error. RawSink writes each frame to the
 * OutputFile and commits it at Finish.
 */
#include "cli/raw_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/error.h"

namespace velmo::cli {

RawSource::RawSource(const std::string& path, size_t frameBytes) : frameBytes_(frameBytes) {
    if (path == "-") {
        name_ = "standard input";
        fd_ = STDIN_FILENO;
    } else {
        name_ = path;
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) RuntimeError(WithErrno("cannot read " + path, errno));
        ownFd_ = true;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0) {
        if (S_ISDIR(st.st_mode)) RuntimeError("cannot read " + name_ + ": it is a directory");
        if (S_ISREG(st.st_mode)) {
            // What is left of the file from where reading starts.
            const off_t at = lseek(fd_, 0, SEEK_CUR);
            // The bytes from the current offset onward; lseek gives -1 when it fails, which counts
            // as 0. Example: 10,000,000 bytes in 4,000,000-byte frames gives total_ 2.
            const int64_t bytes = int64_t(st.st_size) - (at > 0 ? at : 0);
            total_ = bytes / static_cast<int64_t>(frameBytes_);
        }
    }
}

RawSource::~RawSource() {
    if (ownFd_) close(fd_);
}

bool RawSource::Read(const PictureView& frame, FrameTime* time) {
    // After a short read, later calls return false without reading, so leftover_ keeps the first
    // short count.
    if (leftover_ != 0) return false;
    const size_t rowBytes = static_cast<size_t>(frame.w) * 4;
    const size_t n = ReadRows(fd_, frame.top, frame.step, rowBytes, static_cast<size_t>(frame.h), name_);
    if (n == frameBytes_) {
        time->pts = frames_;
        time->duration = 1;
        ++frames_;
        return true;
    }
    // A read of 0 bytes at the end of the input leaves leftover_ 0, so Finish stays silent; any
    // other short count is reported.
    leftover_ = n;
    return false;
}

void RawSource::Finish() {
    if (leftover_ == 0) return;
    RuntimeError(name_ + ": " + std::to_string(leftover_) + " bytes left over after " +
                 std::to_string(frames_) + " whole frames of " + std::to_string(frameBytes_) +
                 " bytes; the input is not a whole number of frames of this size");
}

int64_t RawSource::TotalFrames(bool* exact) const {
    *exact = total_ >= 0;
    return total_;
}

void RawSink::Write(const PictureView& frame, const FrameTime&) {
    WriteRows(out_.fd(), frame.top, frame.step, static_cast<size_t>(frame.w) * 4, static_cast<size_t>(frame.h),
              out_.isStdout() ? "standard output" : out_.name());
}

void RawSink::Finish(int64_t) { out_.Commit(); }

}  // namespace velmo::cli
