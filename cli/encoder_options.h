// What --encoder-options and the output's name decide: the container, the encoders and the pixel
// format, and the options handed on to the encoder and the muxer.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmo::cli {

std::string Lower(std::string s);
// The extension of a file name in lower case, "" when it has none.
std::string Extension(const std::string& path);

// --encoder-options taken apart: what the tool decides itself, and the rest for the encoder
// and the muxer.
struct EncoderOptions {
    std::string format;
    std::string codec;
    std::string pixelFormat;
    std::string audioCodec;    // "" to copy the audio streams
    std::string audioBitRate;  // "" for the audio encoder's default
    std::vector<std::pair<std::string, std::string>> values;
};

EncoderOptions ParseEncoderOptions(const std::vector<std::string>& words);

// Whether the options set `key`.
bool Given(const EncoderOptions& o, const std::string& key);

struct DictFree {
    AVDictionary* d = nullptr;
    ~DictFree() { av_dict_free(&d); }
};

// Refuses what is left of the options once the encoder and the muxer took theirs.
void RefuseUnusedOptions(const AVDictionary* left, const std::string& encoder, const AVOutputFormat* ofmt);

}  // namespace velmo::cli
