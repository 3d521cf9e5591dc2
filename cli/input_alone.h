// An input read by itself: libavformat reads the named file through the tool's own descriptor and
// may open nothing else, neither a file that a playlist (HLS, DASH), a concatenation list or a
// reference inside a container names, nor an address. --allow-references lifts this.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;
}

namespace velmo::cli {

class InputAlone {
public:
    // Opens the file; throws when it cannot be read.
    explicit InputAlone(const std::string& path);
    ~InputAlone();
    InputAlone(const InputAlone&) = delete;
    InputAlone& operator=(const InputAlone&) = delete;

    // Sets up a format context (allocated, not yet opened) to read the file and open nothing
    // else; `options` go to avformat_open_input.
    void Attach(AVFormatContext* fmt, AVDictionary** options);
    // The first other file or address a demuxer asked for ("" when none was, or when it was asked
    // for by a demuxer nested inside, which is refused all the same).
    const std::string& refused() const { return refused_; }

private:
    static int Read(void* opaque, unsigned char* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    static int Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);

    std::string path_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    std::string refused_;
};

// Whether a library line says that a protocol was refused (by the list of protocols allowed).
bool RefusedByInputAlone(const std::string& line);

}  // namespace velmo::cli
