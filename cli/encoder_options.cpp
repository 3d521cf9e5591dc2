/*
 * Splits the words of --encoder-options into the settings the tool decides itself and name/value
 * pairs that are passed on, and picks a default video encoder from the output's extension. Words
 * are taken either as "-name value" pairs or as colon-separated name=value strings, and any other
 * form stops with a usage error. Once the encoder and the muxer have taken their options from a
 * dictionary, any entry still left is turned into an error.
 */
#include "cli/encoder_options.h"

#include <algorithm>
#include <cctype>

#include "cli/error.h"
#include "cli/video_file.h"

namespace velmo::cli {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "out.d/video" gives "" while
    // "Clip.MKV" gives "mkv".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

std::string DefaultCodecFor(const std::string& output) {
    const std::string ext = Extension(output);
    // FFV1 for Matroska and AVI, H.264 for the MP4 family, and "" for any other extension.
    if (ext == "mkv" || ext == "avi") return "ffv1";
    if (ext == "mp4" || ext == "m4v" || ext == "mov") return "libx264";
    return "";
}

EncoderOptions ParseEncoderOptions(const std::vector<std::string>& words) {
    EncoderOptions o;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A one-character word such as "-" goes to the option-string branch and is refused there
        // because it has no '='.
        if (w.size() > 1 && w[0] == '-') {
            if (i + 1 >= words.size()) UsageError("--encoder-options: " + w + " needs a value");
            std::string name = w.substr(1);
            // The next word is the value whatever it looks like, so "-crf -1" takes "-1".
            const std::string value = words[++i];
            // FFmpeg's stream specifiers: the options are for the video stream anyway.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ":v") == 0) name.resize(name.size() - 2);
            if (name == "f") {
                o.format = value;
            } else if (name == "c" || name == "codec" || name == "vcodec") {
                o.codec = value;
            } else if (name == "pix_fmt") {
                o.pixelFormat = value;
            } else if (name == "c:a" || name == "acodec" || name == "codec:a") {
                // "-c:a copy" is stored as "", which means copying, the same as giving no -c:a.
                o.audioCodec = value == "copy" ? "" : value;
            } else if (name == "b:a" || name == "ab") {
                o.audioBitRate = value;
            } else {
                o.values.emplace_back(name, value);
            }
        } else {
            // FFmpeg's option-string form: name=value:name=value.
            size_t start = 0;
            // Uses <= so that an empty item is still checked and refused: "crf=18:" fails on its
            // second, empty item, and an empty word fails at once.
            while (start <= w.size()) {
                size_t end = w.find(':', start);
                if (end == std::string::npos) end = w.size();
                const std::string item = w.substr(start, end - start);
                const size_t eq = item.find('=');
                if (eq == std::string::npos || eq == 0) {
                    UsageError("--encoder-options: '" + w +
                               "' is neither \"-name value\" nor \"name=value:name=value\"");
                }
                // Only the first '=' splits an item, so "x264-params=a=1" keeps "a=1" as the
                // value.
                o.values.emplace_back(item.substr(0, eq), item.substr(eq + 1));
                start = end + 1;
            }
        }
    }
    // Checked only after every word has been read, so the order of -b:a and -c:a does not matter.
    if (o.audioCodec.empty() && !o.audioBitRate.empty()) {
        UsageError("--encoder-options: -b:a applies only with -c:a, the audio encoder (the audio is copied as it is)");
    }
    return o;
}

// Whether the options set `key`.
bool Given(const EncoderOptions& o, const std::string& key) {
    // Searches only the passed-on pairs, not the fields taken out, so Given(o, "c") is false even
    // when -c was given.
    return std::any_of(o.values.begin(), o.values.end(), [&](const auto& v) { return v.first == key; });
}

std::string FormatInOptions(const std::vector<std::string>& options) {
    // Parses the whole list again, so malformed options stop here with the same usage error.
    return ParseEncoderOptions(options).format;
}

void RefuseUnusedOptions(const AVDictionary* left, const std::string& encoder, const AVOutputFormat* ofmt) {
    // What neither the encoder nor the muxer took is no option of theirs.
    if (const AVDictionaryEntry* e = av_dict_get(left, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        // Only the first leftover entry is reported; matching the empty prefix with
        // AV_DICT_IGNORE_SUFFIX returns the dictionary's first entry.
        RuntimeError(std::string("--encoder-options: '") + e->key + "' is an option of neither the " + encoder +
                     " encoder nor the " + ofmt->name + " container");
    }
}

}  // namespace velmo::cli
