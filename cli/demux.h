// The input: the file opened, its packets read (the copied streams' handed to the output), the
// first video stream's decoded, with their times, and what was lost on the way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "cli/colour.h"
#include "cli/filter_run.h"
#include "cli/input_alone.h"
#include "cli/packet_queue.h"
#include "cli/picture_format.h"
#include "cli/time_line.h"

namespace velmo::cli {

// The input's state: the file, its video stream's decoder and the converter of its frames, and
// the count of what was lost on the way.
struct Demuxer {
    std::string path;
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    FrameSize size;
    AVRational rate{25, 1};
    int64_t frames = -1;
    bool framesExact = false;

    // Timestamps: the file's start moves to 0, as for every copied stream.
    int64_t startTime = AV_NOPTS_VALUE;  // in AV_TIME_BASE units
    int64_t offset = 0;                  // the same in the video stream's time base
    int64_t lastPts = AV_NOPTS_VALUE;

    SwsPtr sws;
    std::shared_ptr<Yuv420ToBgra> yuv;  // instead of sws for 4:2:0
    // For interlaced frames whose chroma rows the fields share: each field on its own.
    std::array<SwsPtr, 2> swsField;
    AVFrame* fieldCopy = nullptr;  // a field whose last chroma row is missing, completed
    int swsFormat = -1;
    int swsMatrix = -1;
    int swsSiting = -1;
    bool swsFull = false;

    bool flushed = false;
    // The first frame, decoded ahead to read its field order, is the next one handed out.
    bool peeked = false;
    bool peekedFrame = false;
    int64_t decoded = 0;
    int64_t badPackets = 0;
    int64_t damagedFrames = 0;
    std::string firstProblem;
    int readError = 0;

    std::vector<bool> copy;  // by input stream: packets go to `queue`
    PacketQueue* queue = nullptr;
    TimeLine times;

    // Frames of another size than the first: damage, left out, unless the new size lasts.
    static constexpr int64_t kLastingSize = 8;  // frames in a row
    FrameSize otherSize;
    int64_t otherRun = 0;    // frames of otherSize in a row, up to the last decoded
    int64_t otherFirst = 0;  // the number of the first of them, counting from 1
    int64_t leftOut = 0;     // frames of another size left out

    // What the container announces itself (a header's frame count or duration): frames, and
    // the duration in the stream's time base; -1 when it does not.
    int64_t announced = -1;
    int64_t announcedDuration = -1;
    // The summary of what was lost is printed by the output, which adds its own losses.
    bool sinkReports = false;

    // Frames handed over unconverted, by slot: the decoded picture and the converter it needs.
    struct Later {
        AVFrame* frame = av_frame_alloc();
        std::shared_ptr<Yuv420ToBgra> yuv;  // none: the frame was converted when it was read
        ~Later() { av_frame_free(&frame); }
    };
    // A fixed set, so that the reading thread never moves one the filtering thread is reading.
    std::array<Later, 8> later;

    static Yuv420 PlanesOf(const AVFrame* f) {
        return {{f->data[0], f->data[1], f->data[2]}, {f->linesize[0], f->linesize[1], f->linesize[2]}};
    }

    std::unique_ptr<InputAlone> alone;  // the input read by itself; outlives `fmt`

    // Opening the input, in turn: the file (throws when it is not one FFmpeg can read), its first
    // video stream, that stream's decoder, and its rate, start and length.
    void Open(bool allowReferences);
    void FindVideo();
    void OpenDecoder();
    void ReadRate();

    // Decodes the next frame into `frame`; false at the end of the input.
    bool Decode();
    // Reports frames that could not be decoded; throws when none could.
    void Finish();

    ~Demuxer();

    // A failure because the input names other files or addresses, said as such. `line` is the
    // library's first error line.
    void RefuseReferences(const std::string& line) const;

    int64_t Offset(const AVStream* s) const;

    void NoteProblem(int code);

    // Whether the decoded frame has the run's size. A frame of another size is damage and left
    // out; a new size that holds for kLastingSize frames in a row is a change of the video, which
    // the tool does not follow (scaling one size to the other would mix the fields): refused.
    bool SizeFits();

    // The frames the container announces, when its header says so (a count or a duration; an
    // estimate from the data is no announcement).
    void ReadAnnouncement();

    // Whether fewer frames came than the container announced (a frame or 1% is allowed for
    // rounding) because the video ended before its time: where the frames' times and the
    // duration are known, the last frame's time short of the end (a variable frame rate has
    // fewer frames than its duration at the nominal rate); else the count alone. `early` when
    // no packet failed to decode on the way, which would explain the loss as well.
    bool CameShort(bool* early) const;

    // One line of what was lost of the input ("" when nothing was), with `more` from the output.
    std::string Losses(const std::string& more) const;

    // The decoded frame converted into the filter's buffer (input_convert.cpp).

    // Makes the converter for the decoded frame ready; true when it is the tool's own 4:2:0 one.
    bool Prepare();

    // Converts the decoded frame into the filter's buffer.
    void Convert(const PictureView& view);

    // Converts one field of the decoded frame (0 top: rows 0, 2, 4...; 1 bottom) as a picture of
    // its own, its rows and chroma rows read two apart, into the same rows of the view; the
    // chroma is placed as in the field (see PlaceOf).
    void ConvertField(const PictureView& view, int field);

    void Stamp(FrameTime* time);
};

}  // namespace velmo::cli
