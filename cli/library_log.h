// The libraries' log: FFmpeg's messages, and the errors an encoder's own library prints on
// standard error, are kept rather than printed, and the first error is named in the tool's own
// one-line message.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velmo::cli {

// FFmpeg's text for an error code.
std::string AvError(int code);

// The libraries' messages are not printed: the first error of each kind is kept and named in
// the tool's own one-line message.
class LibraryLog {
public:
    static LibraryLog& Get();
    // The first error line since the last call ("" when none), and how many there were.
    std::string Take(int* count = nullptr);

    // Lines a library printed by itself (see StderrCapture), x264's and x265's form "x264
    // [error]: ...": errors are kept as FFmpeg's are, the rest goes.
    void AddPrinted(const std::vector<std::string>& lines);

private:
    void Add(const std::string& line);
    LibraryLog();
    static void Callback(void* object, int level, const char* format, va_list args);
    std::mutex m_;
    std::string first_;
    int lines_ = 0;
};

// " (reason: first library line)" for a failed call.
std::string Why(int code);

// Opens an encoder, what its library prints by itself going to the log.
int OpenEncoder(AVCodecContext* c, const AVCodec* codec, AVDictionary** options);

// Has x264's and x265's own libraries log only what the tool keeps.
void QuietEncoderLibrary(const std::string& encoder, AVDictionary** options);

}  // namespace velmo::cli
