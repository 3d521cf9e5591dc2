// Video files through FFmpeg's libraries, in the tool's own process: the first video stream is
// decoded and converted once into the filter's frame buffer; the filtered frames are converted
// once into the encoder's pictures; every audio stream (and the subtitles and attachments the
// output container takes) is copied packet for packet, with the chapters and metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/files.h"
#include "cli/filter_run.h"

namespace velmo::cli {

// The encoder's settings from the command line. `options` are the words of --encoder-options:
// pairs "-name value" (as FFmpeg's command line writes them: "-crf 18 -preset slow", with
// "-c:v NAME", "-pix_fmt FORMAT" and "-f FORMAT" taken by the tool itself) and words
// "name=value:name=value" (FFmpeg's option-string form).
struct EncodeSettings {
    std::string codec;  // "" for the default of the output's extension
    std::vector<std::string> options;
    bool doubleRate = false;  // two frames per input frame: twice the rate, times in half steps
};

// The container named by "-f FORMAT" in the options, "" when none is.
std::string FormatInOptions(const std::vector<std::string>& options);

// The video encoder the tool uses for an output name when --codec is not given ("" for the
// container's own default).
std::string DefaultCodecFor(const std::string& output);

struct Demuxer;
struct Muxer;

class VideoInput : public FrameSource {
public:
    // Opens the file and the decoder of its first video stream (not counting cover pictures);
    // throws when it is not a video FFmpeg can read. Unless `allowReferences`, nothing but the
    // file itself is read: one that refers to other files or addresses (a playlist, a
    // concatenation list) is refused.
    explicit VideoInput(const std::string& path, bool allowReferences = false);
    ~VideoInput() override;
    FrameSize size() const;
    // The field shown first as the stream is tagged; Auto when it is not, or tagged progressive.
    FieldOrder TaggedFieldOrder() const;
    // The field shown first as the first decoded frame is marked (AVI and DV carry no tag, but
    // their decoders mark every frame); Auto when it is marked progressive or none could be
    // decoded. `found` says which. Call before the first Read, once the output takes the
    // copied packets: the frame is decoded ahead and handed out first.
    FieldOrder FrameFieldOrder(std::string* found);
    int64_t NominalDuration() const override;
    bool Read(const PictureView& frame, FrameTime* time) override;
    bool ReadLater(int slot, const PictureView& frame, FrameTime* time) override;
    void ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end) override;
    // Reports frames that could not be decoded; throws when none could.
    void Finish() override;
    int64_t TotalFrames(bool* exact) const override;

private:
    friend class VideoOutput;
    std::unique_ptr<Demuxer> d_;
};

class VideoOutput : public FrameSink {
public:
    // Sets up the container, the encoder and the copied streams and writes the header; throws
    // on an unknown encoder, a bad option or a stream the container cannot hold.
    VideoOutput(VideoInput& input, const EncodeSettings& encode, OutputFile& out);
    ~VideoOutput() override;
    void Write(const PictureView& frame, const FrameTime& time) override;
    bool ConvertsRows() const override;
    void StartPicture(int slot) override;
    void ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end) override;
    void WritePicture(int slot, const FrameTime& time) override;
    void Finish(int64_t frames) override;

private:
    std::unique_ptr<Muxer> m_;
};

}  // namespace velmo::cli
