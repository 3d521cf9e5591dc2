// The tool's video files, each a list of steps: the work is done by job in demux.* (the input
// read and decoded), input_convert.cpp (its frames into the filter's buffer), video_encode.cpp
// and audio_encode.cpp (the encoders) and mux.* (the container and the copied streams).
#include "cli/video_file.h"

#include <algorithm>
#include <cstdio>

#include "cli/demux.h"
#include "cli/encoder_options.h"
#include "cli/error.h"
#include "cli/library_log.h"
#include "cli/mux.h"

namespace velmo::cli {

VideoInput::VideoInput(const std::string& path, bool allowReferences) : d_(std::make_unique<Demuxer>()) {
    LibraryLog::Get().Take();
    Demuxer& d = *d_;
    d.path = path;
    d.Open(allowReferences);
    d.FindVideo();
    d.OpenDecoder();
    d.ReadRate();
    d.copy.assign(d.fmt->nb_streams, false);
    d.times.Start(d.fmt);
}

VideoInput::~VideoInput() = default;

FrameSize VideoInput::size() const { return d_->size; }

FieldOrder VideoInput::TaggedFieldOrder() const {
    // The first letter is the field shown first, as the ffmpeg program writes the tag for
    // top-field-first video (TB) and as Matroska's and QuickTime's field orders are read (their
    // "top field first, stored swapped" is TB); the second is the one stored first.
    switch (d_->stream->codecpar->field_order) {
        case AV_FIELD_TT:
        case AV_FIELD_TB: return FieldOrder::TopFirst;
        case AV_FIELD_BB:
        case AV_FIELD_BT: return FieldOrder::BottomFirst;
        default: return FieldOrder::Auto;
    }
}

FieldOrder VideoInput::FrameFieldOrder(std::string* found) {
    Demuxer& d = *d_;
    if (d.decoded == 0 && !d.peeked) {
        d.peekedFrame = d.Decode();
        d.peeked = true;
    }
    if (!d.peekedFrame) {
        *found = "no frame could be decoded";
        return FieldOrder::Auto;
    }
    if (!d.frame->interlaced_frame) {
        *found = "its first frame is marked progressive";
        return FieldOrder::Auto;
    }
    *found = d.frame->top_field_first ? "its first frame is marked top field first"
                                      : "its first frame is marked bottom field first";
    return d.frame->top_field_first ? FieldOrder::TopFirst : FieldOrder::BottomFirst;
}

int64_t VideoInput::NominalDuration() const {
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(d_->rate), d_->stream->time_base));
}

bool VideoInput::Read(const PictureView& view, FrameTime* time) {
    Demuxer& d = *d_;
    if (!d.Decode()) return false;
    d.Convert(view);
    d.Stamp(time);
    ++d.decoded;
    av_frame_unref(d.frame);
    return true;
}

bool VideoInput::ReadLater(int slot, const PictureView& view, FrameTime* time) {
    Demuxer& d = *d_;
    if (slot < 0 || static_cast<size_t>(slot) >= d.later.size()) return Read(view, time);  // converted now
    if (!d.Decode()) return false;
    Demuxer::Later& l = d.later[slot];
    if (l.frame == nullptr) throw std::bad_alloc();
    av_frame_unref(l.frame);
    l.yuv.reset();
    // The tool's own 4:2:0 conversion goes a few rows at a time on the filtering thread;
    // libswscale converts the whole frame now.
    if (d.Prepare()) {
        l.yuv = d.yuv;
        d.Stamp(time);
        av_frame_move_ref(l.frame, d.frame);
    } else {
        d.Convert(view);
        d.Stamp(time);
        av_frame_unref(d.frame);
    }
    ++d.decoded;
    return true;
}

void VideoInput::ConvertRows(int slot, const PictureView& view, int32_t first, int32_t end) {
    if (slot < 0 || static_cast<size_t>(slot) >= d_->later.size()) return;
    const Demuxer::Later& l = d_->later[slot];
    if (!l.yuv) return;
    l.yuv->ConvertRows(Demuxer::PlanesOf(l.frame), l.frame->interlaced_frame != 0, view.top, view.step, first, end);
}

void VideoInput::Finish() { d_->Finish(); }

int64_t VideoInput::TotalFrames(bool* exact) const {
    *exact = d_->framesExact;
    return d_->frames;
}

VideoOutput::VideoOutput(VideoInput& input, const EncodeSettings& encode, OutputFile& out)
    : m_(std::make_unique<Muxer>(*input.d_, out)) {
    Muxer& m = *m_;
    LibraryLog::Get().Take();
    const EncoderOptions opts = ParseEncoderOptions(encode.options);
    const std::string url = m.OpenContainer(opts);
    const AVCodec* codec = m.ChooseEncoder(encode, opts);
    const VideoFormat format = m.FormatFor(codec, opts);
    const AVRational rate = m.SetUpEncoder(codec, format, encode);
    DictFree options;
    m.OpenVideoEncoder(codec, opts, options);
    m.SetUpConversion(format);
    m.AddVideoStream(rate);
    const AVCodec* audioCodec = AudioEncoderOf(opts, m.fmt->oformat, out);
    m.CopyStreams(audioCodec, opts, options);
    m.CopyMetadataAndChapters();
    m.WriteHeader(url, opts, options);
    RefuseUnusedOptions(options.d, codec->name, m.fmt->oformat);
}

VideoOutput::~VideoOutput() = default;

void VideoOutput::Write(const PictureView& frame, const FrameTime& time) {
    Muxer& m = *m_;
    AVFrame* picture = m.FreePicture().frame;
    m.ConvertPicture(frame, picture);
    m.EncodePicture(picture, time);
}

// The tool's own 4:2:0 conversion, and BGR0, which takes the rows as they are, take rows as the
// filter finishes them; libswscale works on whole frames on the writing thread.
bool VideoOutput::ConvertsRows() const { return m_->yuv != nullptr || m_->copiesRows; }

void VideoOutput::StartPicture(int slot) {
    Muxer& m = *m_;
    Muxer::Picture& p = m.FreePicture();
    p.queued.store(true, std::memory_order_relaxed);
    m.slotPicture.at(static_cast<size_t>(slot)) = &p;
}

void VideoOutput::ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end) {
    m_->ConvertRows(slot, frame, first, end);
}

void VideoOutput::WritePicture(int slot, const FrameTime& time) {
    Muxer& m = *m_;
    Muxer::Picture& p = *m.slotPicture.at(static_cast<size_t>(slot));
    m.EncodePicture(p.frame, time);
    p.queued.store(false, std::memory_order_release);
}

void VideoOutput::Finish(int64_t frames) {
    Muxer& m = *m_;
    if (frames == 0) RuntimeError(m.in.path + ": holds no video frames");
    m.Encode(nullptr);
    m.WriteCopied();
    m.FinishAudio();
    m.WriteTrailer();
    m.out.Commit();
    if (m.constantRate) m.ReportConstantRate();
    const std::string losses = m.in.Losses(m.CopiedLosses());
    if (!losses.empty()) std::fprintf(stderr, "velmo: warning: %s\n", losses.c_str());
}

}  // namespace velmo::cli
