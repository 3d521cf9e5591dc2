// The output's state, shared by the files that set it up and write it (see Muxer).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "cli/audio_encode.h"
#include "cli/colour.h"
#include "cli/demux.h"
#include "cli/encoder_options.h"
#include "cli/files.h"
#include "cli/packet_queue.h"
#include "cli/picture_format.h"
#include "cli/video_encode.h"
#include "cli/video_file.h"

namespace velmo::cli {

// Copies a stream's or a file's metadata, leaving out what describes the old encoding.
void CopyMetadata(AVDictionary** to, const AVDictionary* from);
// Whether a container holds a codec: 1 yes, 0 no, negative when nobody knows.
int ContainerHolds(const AVOutputFormat* ofmt, AVCodecID id);

// The output: the container, the video encoder and the audio coders that feed it, the copied
// streams' packets. Its work is shared out by job: mux.cpp the container and the packets written,
// video_encode.cpp the video encoder, audio_encode.cpp the audio encoded again.
struct Muxer {
    Demuxer& in;
    OutputFile& out;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* video = nullptr;
    // The encoder may hold on to some pictures while the next is converted; a picture taken for a
    // frame on the filtering thread stays `queued` until the writing thread has handed it over.
    struct Picture {
        AVFrame* frame = nullptr;
        std::atomic<bool> queued{false};
    };
    std::deque<Picture> pictures;
    std::array<Picture*, 8> slotPicture{};  // by slot, while rows are taken
    AVPacket* packet = nullptr;
    SwsPtr sws;
    std::unique_ptr<BgraToYuv420> yuv;  // instead of sws for 4:2:0
    bool copiesRows = false;  // BGR0 takes the filter's rows as they are
    PacketQueue copied;
    std::vector<int> outIndex;  // by input stream, -1 when not copied
    std::vector<int64_t> lost;     // by input stream: copied packets left out
    std::vector<int64_t> lastDts;  // by output stream: the last copied packet's decoding time
    std::vector<std::unique_ptr<AudioCoder>> audio;  // by input stream: null where copied as it is
    bool constantRate = false;  // a slot for every frame (AVI, no stored times)
    bool countsFrames = false;  // the encoder counts time in frames (constant rate, MPEG-1/2)
    AVRational frameTimeBase{1, 1};  // of the times the frames come with
    int64_t lastPts = AV_NOPTS_VALUE;
    AVFrame* shown = nullptr;  // at a constant rate: the last picture encoded, for its repeats
    int64_t slotOrigin = 0;    // what the first picture comes after its whole slot, taken off every time
    int64_t repeatedFrames = 0;
    int64_t droppedFrames = 0;
    bool ioOpen = false;

    Muxer(Demuxer& input, OutputFile& output) : in(input), out(output) {}
    ~Muxer();

    // --- the container and the packets written (mux.cpp) ---

    [[noreturn]] void WriteFailed(int code);

    void CheckIo();

    void WritePacket(AVPacket* p);

    // Every copied packet the reader has queued so far, its time moved as the video's; audio
    // to be encoded again goes through its coder.
    void WriteCopied();

    // Whether a copied packet's times let the muxer take it: not before the stream's last packet
    // (nor at the same time where the container wants every time new), and shown no earlier than
    // decoded. The times were made to run forward as they were read; what damaged data still
    // puts out of order is left out.
    bool InOrder(const AVPacket* p, const AVStream* to);

    // Writes a copied packet; false when the muxer refuses it for its content (a damaged packet
    // that a bitstream filter cannot parse, a time it cannot store). A failure to write fails.
    bool WriteCopiedPacket(AVPacket* p);

    // "N packets of audio stream 1 (mp2) left out", for every copied stream that lost any.
    std::string CopiedLosses() const;

    // Setting up the output, in turn: the container (-f, else the output name's; returns where it
    // is written), the video's stream, the streams copied or encoded again, the metadata and
    // chapters, and the file opened with its header written.
    std::string OpenContainer(const EncoderOptions& opts);
    void AddVideoStream(AVRational rate);
    void CopyStreams(const AVCodec* audioCodec, const EncoderOptions& opts, const DictFree& options);
    void CopyMetadataAndChapters();
    void WriteHeader(const std::string& url, const EncoderOptions& opts, DictFree& options);
    // At the end: the trailer written, the file closed.
    void WriteTrailer();

    // --- the audio encoded again (audio_encode.cpp) ---

    // Sets up the decoder and encoder of an audio stream to be encoded again and its stream in the
    // output; returns that stream's index.
    int AddAudio(const AVStream* s, const AVCodec* codec, const std::string& bitRate);

    [[noreturn]] void AudioFailed(const AudioCoder& a, const char* what, int code);

    // A packet of the source's (null at the end): its samples, converted, into the fifo, and
    // every whole frame of them to the encoder.
    void DecodeAudio(AudioCoder& a, const AVPacket* p);

    // Converts a decoded frame (null: what the resampler still holds) into the fifo.
    void Resample(AudioCoder& a, const AVFrame* f);

    // Frames of the encoder's size from the fifo; at the end the rest as a last, shorter one,
    // and what the encoder still holds.
    void EncodeAudio(AudioCoder& a, bool end);

    void WriteAudio(AudioCoder& a);

    // The end of the audio encoded again: what the decoders, resamplers and encoders still hold.
    void FinishAudio();

    // --- the video encoder (video_encode.cpp) ---

    // The video encoder: chosen (--codec, -c:v, else the output's default), the pictures it takes
    // chosen, its context set up (returns the frame rate), opened with the options, and the
    // converter that makes its pictures from the filter's.
    const AVCodec* ChooseEncoder(const EncodeSettings& encode, const EncoderOptions& opts) const;
    VideoFormat FormatFor(const AVCodec* codec, const EncoderOptions& opts) const;
    AVRational SetUpEncoder(const AVCodec* codec, const VideoFormat& format, const EncodeSettings& encode);
    void OpenVideoEncoder(const AVCodec* codec, const EncoderOptions& opts, DictFree& options);
    void SetUpConversion(const VideoFormat& format);

    // A filtered frame converted into a picture for the encoder: whole, or the rows [first, end)
    // of the picture of a slot (called from inside the filter: nothing there throws).
    void ConvertPicture(const PictureView& frame, AVFrame* picture);
    void ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end);

    // A picture for the encoder to take that it holds no longer: converted into whole, so never
    // copied to be made writable.
    Picture& FreePicture();

    static Yuv420Out PlanesOf(AVFrame* f) {
        return {{f->data[0], f->data[1], f->data[2]}, {f->linesize[0], f->linesize[1], f->linesize[2]}};
    }

    void EncodePicture(AVFrame* picture, const FrameTime& time);

    // A container of constant rate (AVI) has a slot for every frame: each picture takes the slot
    // nearest its time. Where the source's rate varies, the picture before fills the slots left
    // empty and a picture whose slot is taken goes, so that the video keeps to the audio within
    // half a frame. The first picture goes to the whole slot at or before its time, and the rest
    // are moved with it: the slots before it (a video stream that starts after the audio) show
    // it, and a start less than a frame late adds no frame.
    void EncodeAtConstantRate(AVFrame* picture, const FrameTime& time);

    // Said once, at the end, when frames were repeated or dropped for the constant rate.
    void ReportConstantRate() const;

    // The encoder's time for a frame: its own time where the container keeps each frame's time,
    // else its place at the constant rate. Always later than the frame before.
    int64_t PtsOf(const FrameTime& time);

    void Encode(const AVFrame* frame);
};

}  // namespace velmo::cli
