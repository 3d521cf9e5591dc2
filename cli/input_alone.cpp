/*
 * Keeps libavformat reading one file through a descriptor this object owns, and refuses every
 * other open. The constructor wraps the descriptor in a read-only AVIOContext whose Read and Seek
 * callbacks get this object as opaque. Attach is then called on an allocated but unopened format
 * context: it installs that I/O, points io_open at Open, and allows no protocols. Open lets a
 * demuxer reopen only this same path for reading, records the first other name, and returns EPERM.
 */
#include "cli/input_alone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "cli/error.h"

namespace velmo::cli {
namespace {

constexpr int kBufferBytes = 64 * 1024;
// The protocols allowed: none. Demuxers nested inside (the concatenation list's) inherit this.
constexpr const char* kNoProtocol = "none";

}  // namespace

InputAlone::InputAlone(const std::string& path) : path_(path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) RuntimeError(WithErrno("cannot read " + path, errno));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    // Write flag 0 makes the context read-only. If av_malloc failed, io_ stays null, so both
    // failures reach the cleanup below.
    if (buffer != nullptr) io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, &InputAlone::Read, nullptr, &InputAlone::Seek);
    if (io_ == nullptr) {
        av_free(buffer);
        close(fd_);
        throw std::bad_alloc();
    }
    // A pipe or a FIFO is read as a stream.
    io_->seekable = lseek(fd_, 0, SEEK_CUR) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
}

InputAlone::~InputAlone() {
    // libavformat may replace the buffer it was given, so the current one is freed through io_.
    if (io_ != nullptr) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (fd_ >= 0) close(fd_);
}

void InputAlone::Attach(AVFormatContext* fmt, AVDictionary** options) {
    fmt->pb = io_;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->opaque = this;
    fmt->io_open = &InputAlone::Open;
    av_dict_set(options, "protocol_whitelist", kNoProtocol, 0);
}

int InputAlone::Read(void* opaque, unsigned char* buffer, int size) {
    auto* self = static_cast<InputAlone*>(opaque);
    while (true) {
        const ssize_t n = read(self->fd_, buffer, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        // A read of 0 bytes is end of file. Only EINTR is retried; any other errno is returned as
        // an AVERROR code.
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t InputAlone::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<InputAlone*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        // AVSEEK_SIZE asks for the total size, which only a regular file can give.
        if (fstat(self->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return AVERROR(ENOSYS);
        return st.st_size;
    }
    // lseek does not know AVSEEK_FORCE, so that bit is stripped before the call.
    const off_t at = lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

int InputAlone::Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
    auto* self = static_cast<InputAlone*>(s->opaque);
    const std::string name = url != nullptr ? url : "";
    // A demuxer that reads its file by name (a still picture's) opens the input itself again.
    if (self != nullptr && (name == self->path_ || name == "file:" + self->path_) && !(flags & AVIO_FLAG_WRITE)) {
        return avio_open2(pb, ("file:" + self->path_).c_str(), AVIO_FLAG_READ, &s->interrupt_callback, nullptr);
    }
    // Only the first refusal is recorded; later requests still fail with EPERM.
    if (self != nullptr && self->refused_.empty()) self->refused_ = name;
    return AVERROR(EPERM);
}

bool RefusedByInputAlone(const std::string& line) {
    return line.find("not on whitelist '" + std::string(kNoProtocol) + "'") != std::string::npos;
}

}  // namespace velmo::cli
