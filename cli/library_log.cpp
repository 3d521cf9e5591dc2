#include "cli/library_log.h"

#include <cctype>

extern "C" {
#include <libavutil/avutil.h>
}

#include "cli/stderr_capture.h"

namespace velmo::cli {
namespace {

// Who speaks in a library message: a codec context by its codec's name, also when it is not
// open (a demuxer's parser speaks through one), else the object's own name.
std::string ObjectName(void* object, const AVClass* cls) {
    if (cls == avcodec_get_class()) {
        const auto* c = static_cast<const AVCodecContext*>(object);
        return c->codec != nullptr ? c->codec->name : avcodec_get_name(c->codec_id);
    }
    return cls->item_name ? cls->item_name(object) : cls->class_name;
}

}  // namespace

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

LibraryLog& LibraryLog::Get() {
    static LibraryLog log;
    return log;
}

std::string LibraryLog::Take(int* count) {
    std::lock_guard<std::mutex> lock(m_);
    std::string first = first_;
    if (count != nullptr) *count = lines_;
    first_.clear();
    lines_ = 0;
    return first;
}

void LibraryLog::AddPrinted(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.find("[error]") != std::string::npos) Add(line);
    }
}

void LibraryLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    if (first_.empty()) first_ = line;
    ++lines_;
}

LibraryLog::LibraryLog() {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&LibraryLog::Callback);
}

void LibraryLog::Callback(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[1024];
    int prefix = 0;
    av_log_format_line2(object, level, format, args, text, sizeof text, &prefix);
    std::string line = text;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) return;
    if (object != nullptr) {
        const AVClass* cls = *static_cast<AVClass**>(object);
        if (cls != nullptr) line = ObjectName(object, cls) + ": " + line;
    }
    Get().Add(line);
}


// " (reason: first library line)" for a failed call.
std::string Why(int code) {
    const std::string line = LibraryLog::Get().Take();
    return " (" + AvError(code) + (line.empty() ? "" : "; " + line) + ")";
}

// Opens an encoder. What its library prints on standard error by itself while it starts is
// caught and goes to the log above.
int OpenEncoder(AVCodecContext* c, const AVCodec* codec, AVDictionary** options) {
    StderrCapture capture;
    const int r = avcodec_open2(c, codec, options);
    LibraryLog::Get().AddPrinted(capture.Finish());
    return r;
}

// The encoders' own libraries log only what the tool keeps, set after any -x264-params or
// -x265-params of the user's: x264, whose lines libavcodec passes on to FFmpeg's log, its errors
// (log=0; libavcodec asks it for everything); x265, which prints on standard error by itself,
// having no log callback for libavcodec to route, nothing (its errors still come back in
// libavcodec's own lines).
void QuietEncoderLibrary(const std::string& encoder, AVDictionary** options) {
    const char* key = encoder == "libx264" ? "x264-params" : encoder == "libx265" ? "x265-params" : nullptr;
    if (key == nullptr) return;
    const AVDictionaryEntry* e = av_dict_get(*options, key, nullptr, 0);
    std::string params = e != nullptr ? e->value : "";
    if (!params.empty()) params += ":";
    params += encoder == "libx264" ? "log=0" : "log-level=none";
    av_dict_set(options, key, params.c_str(), 0);
}

}  // namespace velmo::cli
