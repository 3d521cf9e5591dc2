#include "cli/video_file.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "cli/colour.h"
#include "cli/error.h"
#include "cli/input_alone.h"
#include "cli/demux.h"
#include "cli/library_log.h"
#include "cli/packet_queue.h"
#include "cli/picture_format.h"
#include "cli/time_line.h"
#include "cli/stderr_capture.h"

namespace velmo::cli {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}


}  // namespace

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

// ---------------------------------------------------------------------------------------------

std::string DefaultCodecFor(const std::string& output) {
    const std::string ext = Extension(output);
    if (ext == "mkv" || ext == "avi") return "ffv1";
    if (ext == "mp4" || ext == "m4v" || ext == "mov") return "libx264";
    return "";
}

namespace {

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

EncoderOptions ParseEncoderOptions(const std::vector<std::string>& words) {
    EncoderOptions o;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() > 1 && w[0] == '-') {
            if (i + 1 >= words.size()) UsageError("--encoder-options: " + w + " needs a value");
            std::string name = w.substr(1);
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
                o.audioCodec = value == "copy" ? "" : value;
            } else if (name == "b:a" || name == "ab") {
                o.audioBitRate = value;
            } else {
                o.values.emplace_back(name, value);
            }
        } else {
            // FFmpeg's option-string form: name=value:name=value.
            size_t start = 0;
            while (start <= w.size()) {
                size_t end = w.find(':', start);
                if (end == std::string::npos) end = w.size();
                const std::string item = w.substr(start, end - start);
                const size_t eq = item.find('=');
                if (eq == std::string::npos || eq == 0) {
                    UsageError("--encoder-options: '" + w +
                               "' is neither \"-name value\" nor \"name=value:name=value\"");
                }
                o.values.emplace_back(item.substr(0, eq), item.substr(eq + 1));
                start = end + 1;
            }
        }
    }
    if (o.audioCodec.empty() && !o.audioBitRate.empty()) {
        UsageError("--encoder-options: -b:a applies only with -c:a, the audio encoder (the audio is copied as it is)");
    }
    return o;
}

// Whether the options set `key`.
bool Given(const EncoderOptions& o, const std::string& key) {
    return std::any_of(o.values.begin(), o.values.end(), [&](const auto& v) { return v.first == key; });
}

struct DictFree {
    AVDictionary* d = nullptr;
    ~DictFree() { av_dict_free(&d); }
};

// An audio stream encoded again: its packets decoded, the samples converted to the encoder's
// format, rate and channels, and handed on in frames of the encoder's size.
struct AudioCoder {
    const AVStream* from = nullptr;
    AVStream* to = nullptr;
    AVCodecContext* dec = nullptr;
    AVCodecContext* enc = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* converted = nullptr;  // the resampler's output, grown as needed
    AVPacket* packet = nullptr;
    // The resampler is made for the first decoded frame's format.
    int swrFormat = -1;
    int swrRate = 0;
    AVChannelLayout swrLayout{};
    int64_t nextPts = AV_NOPTS_VALUE;  // of the next encoded frame, in the encoder's time base
    int64_t badPackets = 0;

    ~AudioCoder() {
        av_channel_layout_uninit(&swrLayout);
        av_packet_free(&packet);
        av_frame_free(&converted);
        av_frame_free(&decoded);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
    }
};

// The decoder's channel layout, a default one of its count when the file names none.
AVChannelLayout LayoutOf(const AVChannelLayout& layout) {
    AVChannelLayout out{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.order == AV_CHANNEL_ORDER_CUSTOM) {
        av_channel_layout_default(&out, layout.nb_channels);
    } else if (av_channel_layout_copy(&out, &layout) < 0) {
        throw std::bad_alloc();
    }
    return out;
}

// What the audio encoder takes closest to the source: its own format, rate and channels where
// it can, else the encoder's first sample format, nearest rate and a layout of as many channels.
AVSampleFormat AudioFormatFor(const AVCodec* codec, AVSampleFormat source) {
    if (codec->sample_fmts == nullptr) return source;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == source) return source;
    }
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (av_get_packed_sample_fmt(*f) == av_get_packed_sample_fmt(source)) return *f;
    }
    return codec->sample_fmts[0];
}

int AudioRateFor(const AVCodec* codec, int source) {
    if (codec->supported_samplerates == nullptr) return source;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r == source) return source;
        const bool better = best == 0 || (*r >= source && (best < source || *r < best)) || (best < source && *r > best);
        if (better) best = *r;
    }
    return best;
}

void AudioLayoutFor(const AVCodec* codec, const AVChannelLayout& source, AVChannelLayout* out) {
    int r = 0;
    if (codec->ch_layouts == nullptr) {
        r = av_channel_layout_copy(out, &source);
    } else {
        const AVChannelLayout* pick = nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
            if (av_channel_layout_compare(l, &source) == 0) pick = l;
        }
        for (const AVChannelLayout* l = codec->ch_layouts; pick == nullptr && l->nb_channels != 0; ++l) {
            if (l->nb_channels == source.nb_channels) pick = l;
        }
        if (pick == nullptr) {
            // The most channels up to the source's, else the fewest above them.
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
                const bool fits = l->nb_channels <= source.nb_channels;
                const bool pickFits = pick != nullptr && pick->nb_channels <= source.nb_channels;
                if (pick == nullptr || (fits && (!pickFits || l->nb_channels > pick->nb_channels)) ||
                    (!fits && !pickFits && l->nb_channels < pick->nb_channels)) {
                    pick = l;
                }
            }
        }
        r = av_channel_layout_copy(out, pick);
    }
    if (r < 0) throw std::bad_alloc();
}

}  // namespace

std::string FormatInOptions(const std::vector<std::string>& options) {
    return ParseEncoderOptions(options).format;
}

namespace {
const char* MediaName(AVMediaType t);
}  // namespace

struct VideoOutput::Muxer {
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
    ~Muxer() {
        av_frame_free(&shown);
        for (Picture& p : pictures) av_frame_free(&p.frame);
        av_packet_free(&packet);
        avcodec_free_context(&enc);
        if (fmt != nullptr) {
            if (ioOpen) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    [[noreturn]] void WriteFailed(int code) {
        RuntimeError("cannot write " + out.name() + ": " + AvError(code));
    }

    void CheckIo() {
        if (fmt->pb != nullptr && fmt->pb->error < 0) WriteFailed(fmt->pb->error);
    }

    void WritePacket(AVPacket* p) {
        const int r = av_interleaved_write_frame(fmt, p);
        if (r < 0) WriteFailed(r);
        CheckIo();
    }

    // Every copied packet the reader has queued so far, its time moved as the video's; audio
    // to be encoded again goes through its coder.
    void WriteCopied() {
        while (AVPacket* p = copied.Pop()) {
            if (AudioCoder* a = audio[p->stream_index].get()) {
                try {
                    DecodeAudio(*a, p);
                } catch (...) {
                    av_packet_free(&p);
                    throw;
                }
                av_packet_free(&p);
                continue;
            }
            const int source = p->stream_index;
            const AVStream* from = in.fmt->streams[source];
            AVStream* to = fmt->streams[outIndex[source]];
            const int64_t offset = in.Offset(from);
            if (p->pts != AV_NOPTS_VALUE) p->pts -= offset;
            if (p->dts != AV_NOPTS_VALUE) p->dts -= offset;
            av_packet_rescale_ts(p, from->time_base, to->time_base);
            p->stream_index = to->index;
            p->pos = -1;
            try {
                if (!InOrder(p, to) || !WriteCopiedPacket(p)) ++lost[static_cast<size_t>(source)];
            } catch (...) {
                av_packet_free(&p);
                throw;
            }
            av_packet_free(&p);
        }
    }

    // Whether a copied packet's times let the muxer take it: not before the stream's last packet
    // (nor at the same time where the container wants every time new), and shown no earlier than
    // decoded. The times were made to run forward as they were read; what damaged data still
    // puts out of order is left out.
    bool InOrder(const AVPacket* p, const AVStream* to) {
        if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts < p->dts) return false;
        const int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        if (dts == AV_NOPTS_VALUE) return true;
        int64_t& last = lastDts[static_cast<size_t>(to->index)];
        const AVMediaType type = to->codecpar->codec_type;
        const bool strict = !(fmt->oformat->flags & AVFMT_TS_NONSTRICT) && type != AVMEDIA_TYPE_SUBTITLE &&
                            type != AVMEDIA_TYPE_DATA;
        if (last != AV_NOPTS_VALUE && (dts < last || (strict && dts == last))) return false;
        last = dts;
        return true;
    }

    // Writes a copied packet; false when the muxer refuses it for its content (a damaged packet
    // that a bitstream filter cannot parse, a time it cannot store). A failure to write fails.
    bool WriteCopiedPacket(AVPacket* p) {
        const int r = av_interleaved_write_frame(fmt, p);
        CheckIo();
        if (r >= 0) return true;
        if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
        if (r == AVERROR(EIO) || r == AVERROR(ENOSPC) || r == AVERROR(EFBIG) || r == AVERROR(EPIPE)) WriteFailed(r);
        LibraryLog::Get().Take();
        return false;
    }

    // "N packets of audio stream 1 (mp2) left out", for every copied stream that lost any.
    std::string CopiedLosses() const {
        std::string line;
        for (size_t i = 0; i < lost.size(); ++i) {
            if (lost[i] == 0) continue;
            const AVCodecParameters* par = in.fmt->streams[i]->codecpar;
            line += std::string(line.empty() ? "" : ", ") + std::to_string(lost[i]) + " packet" +
                    (lost[i] == 1 ? "" : "s") + " of " + MediaName(par->codec_type) + " stream " + std::to_string(i) +
                    " (" + avcodec_get_name(par->codec_id) + ")";
        }
        return line.empty() ? "" : line + " left out (damaged, or out of time order)";
    }

    int AddAudio(const AVStream* s, const AVCodec* codec, const std::string& bitRate);

    [[noreturn]] void AudioFailed(const AudioCoder& a, const char* what, int code) {
        RuntimeError("cannot " + std::string(what) + " audio stream " + std::to_string(a.from->index) + " of " +
                     (what[0] == 'd' ? in.path : out.name()) + Why(code));
    }

    // A packet of the source's (null at the end): its samples, converted, into the fifo, and
    // every whole frame of them to the encoder.
    void DecodeAudio(AudioCoder& a, const AVPacket* p) {
        int r = avcodec_send_packet(a.dec, p);
        if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
        if (r < 0 && r != AVERROR_EOF && p != nullptr) {
            // A damaged packet, whatever the decoder calls it, loses its own samples only.
            LibraryLog::Get().Take();
            ++a.badPackets;
            return;
        }
        for (int failures = 0; failures < 1000;) {
            r = avcodec_receive_frame(a.dec, a.decoded);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
            // A frame that damaged data left without samples, rate or channels goes the same way.
            if (r < 0 || a.decoded->nb_samples <= 0 || a.decoded->sample_rate <= 0 ||
                a.decoded->ch_layout.nb_channels <= 0) {
                LibraryLog::Get().Take();
                ++a.badPackets;
                ++failures;
                av_frame_unref(a.decoded);
                continue;
            }
            Resample(a, a.decoded);
            av_frame_unref(a.decoded);
        }
        if (p == nullptr) Resample(a, nullptr);
        EncodeAudio(a, p == nullptr);
    }

    // Converts a decoded frame (null: what the resampler still holds) into the fifo.
    void Resample(AudioCoder& a, const AVFrame* f) {
        if (f != nullptr) {
            AVChannelLayout layout = LayoutOf(f->ch_layout);
            const bool same = a.swr != nullptr && a.swrFormat == f->format && a.swrRate == f->sample_rate &&
                              av_channel_layout_compare(&a.swrLayout, &layout) == 0;
            if (!same) {
                // A new format mid-way: what the old resampler holds goes first.
                if (a.swr != nullptr) Resample(a, nullptr);
                swr_free(&a.swr);
                av_channel_layout_uninit(&a.swrLayout);
                a.swrLayout = layout;
                a.swrFormat = f->format;
                a.swrRate = f->sample_rate;
                int r = swr_alloc_set_opts2(&a.swr, &a.enc->ch_layout, a.enc->sample_fmt, a.enc->sample_rate,
                                            &a.swrLayout, static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                            nullptr);
                if (r >= 0) r = swr_init(a.swr);
                if (r < 0) AudioFailed(a, "convert", r);
            } else {
                av_channel_layout_uninit(&layout);
            }
            if (a.nextPts == AV_NOPTS_VALUE) {
                // The stream's first sample keeps its place, moved as the video's.
                const int64_t pts = f->best_effort_timestamp;
                a.nextPts = pts == AV_NOPTS_VALUE ? 0
                                                  : av_rescale_q(pts - in.Offset(a.from), a.from->time_base,
                                                                 a.enc->time_base);
            }
        } else if (a.swr == nullptr) {
            return;
        }
        const int room = swr_get_out_samples(a.swr, f != nullptr ? f->nb_samples : 0);
        if (room < 0) AudioFailed(a, "convert", room);
        if (room == 0) return;
        if (a.converted->nb_samples < room) {
            av_frame_unref(a.converted);
            a.converted->format = a.enc->sample_fmt;
            a.converted->sample_rate = a.enc->sample_rate;
            if (av_channel_layout_copy(&a.converted->ch_layout, &a.enc->ch_layout) < 0) throw std::bad_alloc();
            a.converted->nb_samples = room;
            if (av_frame_get_buffer(a.converted, 0) < 0) throw std::bad_alloc();
        }
        const int n = swr_convert(a.swr, a.converted->data, room, f != nullptr ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                  f != nullptr ? f->nb_samples : 0);
        if (n < 0) AudioFailed(a, "convert", n);
        if (n > 0 && av_audio_fifo_write(a.fifo, reinterpret_cast<void**>(a.converted->extended_data), n) != n) {
            throw std::bad_alloc();
        }
    }

    // Frames of the encoder's size from the fifo; at the end the rest as a last, shorter one,
    // and what the encoder still holds.
    void EncodeAudio(AudioCoder& a, bool end) {
        const int size = a.enc->frame_size > 0 && !(a.enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                             ? a.enc->frame_size
                             : 4096;
        while (av_audio_fifo_size(a.fifo) >= size || (end && av_audio_fifo_size(a.fifo) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(a.fifo));
            AVFrame* f = av_frame_alloc();
            if (f == nullptr) throw std::bad_alloc();
            f->format = a.enc->sample_fmt;
            f->sample_rate = a.enc->sample_rate;
            f->nb_samples = n;
            if (av_channel_layout_copy(&f->ch_layout, &a.enc->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0 ||
                av_audio_fifo_read(a.fifo, reinterpret_cast<void**>(f->extended_data), n) != n) {
                av_frame_free(&f);
                throw std::bad_alloc();
            }
            f->pts = a.nextPts;
            a.nextPts += n;
            const int r = avcodec_send_frame(a.enc, f);
            av_frame_free(&f);
            if (r < 0) AudioFailed(a, "encode", r);
            WriteAudio(a);
        }
        if (end) {
            const int r = avcodec_send_frame(a.enc, nullptr);
            if (r < 0 && r != AVERROR_EOF) AudioFailed(a, "encode", r);
            WriteAudio(a);
        }
    }

    void WriteAudio(AudioCoder& a) {
        while (true) {
            const int r = avcodec_receive_packet(a.enc, a.packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) AudioFailed(a, "encode", r);
            a.packet->stream_index = a.to->index;
            av_packet_rescale_ts(a.packet, a.enc->time_base, a.to->time_base);
            WritePacket(a.packet);
        }
    }

    // The end of the audio encoded again: what the decoders, resamplers and encoders still hold.
    void FinishAudio() {
        for (auto& a : audio) {
            if (a == nullptr) continue;
            DecodeAudio(*a, nullptr);
            lost[static_cast<size_t>(a->from->index)] += a->badPackets;
        }
    }

    // A picture for the encoder to take that it holds no longer: converted into whole, so never
    // copied to be made writable.
    Picture& FreePicture() {
        for (Picture& p : pictures) {
            if (!p.queued.load(std::memory_order_acquire) && av_frame_is_writable(p.frame)) return p;
        }
        Picture& p = pictures.emplace_back();
        p.frame = av_frame_alloc();
        if (p.frame == nullptr) throw std::bad_alloc();
        p.frame->format = enc->pix_fmt;
        p.frame->width = enc->width;
        p.frame->height = enc->height;
        if (av_frame_get_buffer(p.frame, 0) < 0) throw std::bad_alloc();
        return p;
    }

    static Yuv420Out PlanesOf(AVFrame* f) {
        return {{f->data[0], f->data[1], f->data[2]}, {f->linesize[0], f->linesize[1], f->linesize[2]}};
    }

    void EncodePicture(AVFrame* picture, const FrameTime& time) {
        if (constantRate) return EncodeAtConstantRate(picture, time);
        picture->pts = PtsOf(time);
        picture->pkt_duration = time.duration;
        Encode(picture);
    }

    // A container of constant rate (AVI) has a slot for every frame: each picture takes the slot
    // nearest its time. Where the source's rate varies, the picture before fills the slots left
    // empty and a picture whose slot is taken goes, so that the video keeps to the audio within
    // half a frame. The first picture goes to the whole slot at or before its time, and the rest
    // are moved with it: the slots before it (a video stream that starts after the audio) show
    // it, and a start less than a frame late adds no frame.
    void EncodeAtConstantRate(AVFrame* picture, const FrameTime& time) {
        const bool first = lastPts == AV_NOPTS_VALUE;
        if (first) {
            const int64_t start = av_rescale_q_rnd(time.pts, frameTimeBase, enc->time_base,
                                                   static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
            slotOrigin = time.pts - av_rescale_q(start, enc->time_base, frameTimeBase);
        }
        const int64_t slot = av_rescale_q_rnd(time.pts - slotOrigin, frameTimeBase, enc->time_base,
                                              static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (!first && slot <= lastPts) {
            ++droppedFrames;
            return;
        }
        AVFrame* fill = first ? picture : shown;
        for (int64_t n = first ? 0 : lastPts + 1; n < slot; ++n) {
            fill->pts = n;
            fill->pkt_duration = 1;
            Encode(fill);
            if (!first) ++repeatedFrames;
        }
        picture->pts = slot;
        picture->pkt_duration = 1;
        Encode(picture);
        lastPts = slot;
        // Held, the picture is not writable, and no new frame is converted into it.
        if (shown == nullptr) shown = av_frame_alloc();
        if (shown == nullptr) throw std::bad_alloc();
        av_frame_unref(shown);
        if (av_frame_ref(shown, picture) < 0) throw std::bad_alloc();
    }

    // Said once, at the end, when frames were repeated or dropped for the constant rate.
    void ReportConstantRate() const {
        if (repeatedFrames == 0 && droppedFrames == 0) return;
        const AVRational rate = av_inv_q(enc->time_base);
        const std::string perSecond = std::to_string(rate.num) + (rate.den == 1 ? "" : "/" + std::to_string(rate.den));
        std::fprintf(stderr,
                     "velmo: warning: the frame rate of %s varies, and the %s container of %s holds a constant %s "
                     "frames per second: %lld frames repeated and %lld dropped to keep the video in time with the "
                     "audio\n",
                     in.path.c_str(), fmt->oformat->name, out.name().c_str(), perSecond.c_str(),
                     static_cast<long long>(repeatedFrames), static_cast<long long>(droppedFrames));
    }

    // The encoder's time for a frame: its own time where the container keeps each frame's time,
    // else its place at the constant rate. Always later than the frame before.
    int64_t PtsOf(const FrameTime& time) {
        int64_t pts = time.pts;
        if (countsFrames) pts = av_rescale_q_rnd(time.pts, frameTimeBase, enc->time_base,
                                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (lastPts != AV_NOPTS_VALUE && pts <= lastPts) pts = lastPts + 1;
        lastPts = pts;
        return pts;
    }

    void Encode(const AVFrame* frame) {
        int r = avcodec_send_frame(enc, frame);
        if (r < 0) RuntimeError("cannot encode " + out.name() + Why(r));
        while (true) {
            r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) RuntimeError("cannot encode " + out.name() + Why(r));
            // Encoders that leave the duration out (libx264) would leave the last frame without
            // one: MP4 would end a frame early.
            if (packet->duration <= 0) packet->duration = av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base);
            packet->stream_index = video->index;
            av_packet_rescale_ts(packet, enc->time_base, video->time_base);
            WriteCopied();
            WritePacket(packet);
        }
    }
};

namespace {

bool Supports(const AVCodec* codec, AVPixelFormat f) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == f) return true;
    }
    return false;
}

void CopyMetadata(AVDictionary** to, const AVDictionary* from) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        // What describes the old encoding is left for the muxer to write anew.
        const std::string key = Lower(e->key);
        if (key == "duration" || key == "encoder" || key.rfind("_statistics", 0) == 0 ||
            key.rfind("number_of_", 0) == 0) {
            continue;
        }
        av_dict_set(to, e->key, e->value, 0);
    }
}

// Where libavformat writes: a regular file (the temporary one) or a device that seeks, by its
// name; a pipe, a FIFO or a terminal through the descriptor the tool holds open, for a FIFO's
// reader would see the end of the file if it were closed and opened again.
std::string OutputUrl(const OutputFile& out) {
    if (out.isStdout() || !out.seekable()) return "pipe:" + std::to_string(out.fd());
    return "file:" + out.writePath();
}

// MP4 and QuickTime write their index at the end and go back to point at it: on an output that
// cannot seek they are written fragmented instead (an empty index first, a fragment from each key
// frame), as players take them from a stream. Flags the user gave are left as they are.
void StreamableForm(const AVOutputFormat* ofmt, const EncoderOptions& opts, AVDictionary** options) {
    if (ofmt->priv_class == nullptr) return;
    const AVClass* cls = ofmt->priv_class;
    if (av_opt_find(&cls, "movflags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) == nullptr) return;
    for (const auto& [key, value] : opts.values) {
        if (key == "movflags") return;
    }
    av_dict_set(options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
}

// The rate for a container of constant rate: the source's, and when that varies (its average is
// not its base rate), the base rate its frames' times are steps of, as FFmpeg guesses it, so that
// frames come to be repeated where the source has gaps rather than dropped where it moves.
AVRational ConstantRateOf(Demuxer& in) {
    const AVRational base = in.stream->r_frame_rate;
    if (base.num <= 0 || base.den <= 0 || av_cmp_q(base, in.rate) == 0) return in.rate;
    const AVRational guess = av_guess_frame_rate(in.fmt, in.stream, nullptr);
    return guess.num > 0 && guess.den > 0 ? guess : in.rate;
}

const char* MediaName(AVMediaType t) {
    const char* name = av_get_media_type_string(t);
    return name ? name : "data";
}

// The number of FFV1 slices for a frame size: four where the encoder takes four, else the
// nearest count it takes, more for a large frame (each slice's samples must stay within the
// encoder's limit: 8K needs nine), fewer for a small one (a single row or column takes one).
// Asked of the encoder itself, by opening it with each count in turn.
int FfvSlicesFor(const AVCodec* codec, int w, int h, AVPixelFormat pixfmt) {
    // The counts FFV1's grid of slices can make: v rows of h columns, v <= h < 2v.
    std::vector<int> counts;
    for (int v = 1; v < 32; ++v) {
        for (int c = v; c < 2 * v; ++c) counts.push_back(v * c);
    }
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::stable_partition(counts.begin(), counts.end(), [](int n) { return n >= 4; });
    for (const int n : counts) {
        AVCodecContext* trial = avcodec_alloc_context3(codec);
        if (trial == nullptr) throw std::bad_alloc();
        trial->width = w;
        trial->height = h;
        trial->pix_fmt = pixfmt;
        trial->time_base = AVRational{1, 25};
        trial->thread_count = 1;
        DictFree options;
        av_dict_set(&options.d, "level", "3", 0);
        av_dict_set(&options.d, "slicecrc", "1", 0);
        av_dict_set_int(&options.d, "slices", n, 0);
        const int r = avcodec_open2(trial, codec, &options.d);
        avcodec_free_context(&trial);
        LibraryLog::Get().Take();  // a count refused is no error of the run
        if (r >= 0) return n;
    }
    return 4;  // none fits: the encoder's own refusal will say why
}

// MPEG-1 and MPEG-2 count time in frames of one of their frame rates: their encoders take no
// other time base. Null for an encoder that takes any time base.
const AVRational* FrameRatesOnly(const AVCodec* codec) {
    return codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO ? codec->supported_framerates
                                                                                       : nullptr;
}

// The rate an encoder that counts frames at one of a few rates takes for `rate`: the same, or
// one within a thousandth of it (a rate measured from the times, 2997/100 for 30000/1001);
// any other is refused.
AVRational FrameRateTaken(const AVRational* rates, AVRational rate, const std::string& name) {
    const AVRational* nearest = nullptr;
    for (const AVRational* r = rates; r->num != 0; ++r) {
        if (nearest == nullptr || std::abs(av_q2d(*r) - av_q2d(rate)) < std::abs(av_q2d(*nearest) - av_q2d(rate))) {
            nearest = r;
        }
    }
    if (nearest != nullptr && std::abs(av_q2d(*nearest) / av_q2d(rate) - 1) < 1e-3) return *nearest;
    auto text = [](AVRational r) { return std::to_string(r.num) + (r.den == 1 ? "" : "/" + std::to_string(r.den)); };
    std::string common;
    for (const AVRational r : {AVRational{24000, 1001}, AVRational{24, 1}, AVRational{25, 1}, AVRational{30000, 1001},
                               AVRational{30, 1}, AVRational{50, 1}, AVRational{60000, 1001}, AVRational{60, 1}}) {
        for (const AVRational* t = rates; t->num != 0; ++t) {
            if (av_cmp_q(*t, r) == 0) common += (common.empty() ? "" : ", ") + text(r);
        }
    }
    RuntimeError("the " + name + " encoder takes no video of " + text(rate) + " frames per second (it takes " +
                 (common.empty() ? "other rates" : "rates such as " + common) + "); choose another with --codec");
}

// Whether a container holds a codec: 1 yes, 0 no, negative when nobody knows. The MPEG
// transport and program streams and DV list no codecs for FFmpeg to ask (anything else would
// be written as an unknown data stream): what they hold is known here.
int ContainerHolds(const AVOutputFormat* ofmt, AVCodecID id) {
    const int known = avformat_query_codec(ofmt, id, FF_COMPLIANCE_NORMAL);
    if (known >= 0) return known;
    const std::string name = ofmt->name;
    std::vector<AVCodecID> holds;
    if (name == "mpegts") {
        holds = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2,  AV_CODEC_ID_MP3,  AV_CODEC_ID_AAC,    AV_CODEC_ID_AAC_LATM,
                 AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS,  AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS,
                 AV_CODEC_ID_S302M, AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT};
    } else if (name == "mpeg" || name == "vob" || name == "dvd" || name == "svcd" || name == "vcd") {
        holds = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_DTS,
                 AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_DVD_SUBTITLE};
    } else if (name == "dv") {
        holds = {AV_CODEC_ID_PCM_S16LE};
    } else {
        return known;
    }
    return std::find(holds.begin(), holds.end(), id) != holds.end() ? 1 : 0;
}

// An audio encoder to suggest for a container: its own default where FFmpeg has an encoder for
// it, else the first of a few common ones the container holds; "" when none is.
std::string AudioEncoderFor(const AVOutputFormat* ofmt) {
    const AVCodecID common[] = {ofmt->audio_codec, AV_CODEC_ID_AAC,  AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS,
                                AV_CODEC_ID_AC3,   AV_CODEC_ID_MP2,  AV_CODEC_ID_FLAC, AV_CODEC_ID_PCM_S16LE};
    for (const AVCodecID id : common) {
        if (id == AV_CODEC_ID_NONE || ContainerHolds(ofmt, id) != 1) continue;
        const AVCodec* c = avcodec_find_encoder(id);
        if (c != nullptr && !(c->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) return c->name;
    }
    return "";
}

// Says that a stream the tool has no use for is left out: a second video (only the first is
// filtered), a cover picture, a data stream.
void SayLeftOut(const std::string& input, const AVStream* s, const std::string& what) {
    std::string why;
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        why = ", a cover picture, is left out";
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        why = " is left out: velmo filters the first video stream only";
    } else {
        why = " is left out: velmo copies audio, subtitles and attachments only";
    }
    std::fprintf(stderr, "velmo: warning: %s: %s%s\n", input.c_str(), what.c_str(), why.c_str());
}

// Why a stream of the input cannot be set up in the output ("" when it can): parameters that
// damaged data left unset, and, for a stream copied as it is, whatever the container refuses in
// a header written for that stream alone into memory, with the muxer options of the run.
std::string SetupProblem(const AVStream* s, const AVOutputFormat* ofmt, bool copied, const AVDictionary* muxerOptions) {
    const AVCodecParameters* par = s->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT) return "";  // a file kept as it is
    if (par->codec_id == AV_CODEC_ID_NONE) return "is of no codec FFmpeg knows";
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate <= 0) return "gives no sample rate";
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->ch_layout.nb_channels <= 0) return "gives no channel count";
    if (!copied || (ofmt->flags & AVFMT_NOFILE)) return "";
    if (avformat_query_codec(ofmt, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) return "";  // said elsewhere
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, ofmt, nullptr, nullptr) < 0 || trial == nullptr) throw std::bad_alloc();
    std::string problem;
    AVStream* o = avformat_new_stream(trial, nullptr);
    int r = o == nullptr ? AVERROR(ENOMEM) : avcodec_parameters_copy(o->codecpar, par);
    if (r >= 0) {
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        r = avio_open_dyn_buf(&trial->pb);
    }
    if (r == AVERROR(ENOMEM)) {
        avformat_free_context(trial);
        throw std::bad_alloc();
    }
    if (r >= 0) {
        LibraryLog::Get().Take();
        DictFree options;
        av_dict_copy(&options.d, muxerOptions, 0);
        r = avformat_write_header(trial, &options.d);
        const std::string line = LibraryLog::Get().Take();
        // What the container takes only experimentally is the run's own refusal, with its advice.
        if (r < 0 && r != AVERROR_EXPERIMENTAL) problem = "cannot be set up in the output (" + (line.empty() ? AvError(r) : line) + ")";
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(trial->pb, &bytes);
        trial->pb = nullptr;
        av_free(bytes);
    }
    avformat_free_context(trial);
    return problem;
}

}  // namespace

// Sets up the decoder and encoder of an audio stream to be encoded again and its stream in the
// output; returns that stream's index.
int VideoOutput::Muxer::AddAudio(const AVStream* s, const AVCodec* codec, const std::string& bitRate) {
    Muxer& m = *this;
    auto coder = std::make_unique<AudioCoder>();
    AudioCoder& a = *coder;
    a.from = s;
    const std::string what = "audio stream " + std::to_string(s->index);
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    if (decoder == nullptr) {
        RuntimeError(m.in.path + ": FFmpeg has no decoder for " + what + " (" + avcodec_get_name(s->codecpar->codec_id) +
                     ")");
    }
    a.dec = avcodec_alloc_context3(decoder);
    a.enc = avcodec_alloc_context3(codec);
    a.decoded = av_frame_alloc();
    a.converted = av_frame_alloc();
    a.packet = av_packet_alloc();
    if (a.dec == nullptr || a.enc == nullptr || a.decoded == nullptr || a.converted == nullptr || a.packet == nullptr) {
        throw std::bad_alloc();
    }
    int r = avcodec_parameters_to_context(a.dec, s->codecpar);
    a.dec->pkt_timebase = s->time_base;
    if (r >= 0) r = avcodec_open2(a.dec, decoder, nullptr);
    if (r < 0) RuntimeError(m.in.path + ": cannot open the " + decoder->name + " decoder of " + what + Why(r));
    if (a.dec->sample_rate <= 0 || a.dec->ch_layout.nb_channels <= 0) {
        RuntimeError(m.in.path + ": " + what + " gives no sample rate or channel count");
    }

    AVCodecContext* enc = a.enc;
    enc->sample_fmt = AudioFormatFor(codec, a.dec->sample_fmt);
    enc->sample_rate = AudioRateFor(codec, a.dec->sample_rate);
    AVChannelLayout source = LayoutOf(a.dec->ch_layout);
    AudioLayoutFor(codec, source, &enc->ch_layout);
    av_channel_layout_uninit(&source);
    enc->time_base = AVRational{1, enc->sample_rate};
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    DictFree options;
    if (!bitRate.empty()) av_dict_set(&options.d, "b", bitRate.c_str(), 0);
    r = OpenEncoder(enc, codec, &options.d);
    if (r < 0) RuntimeError("cannot open the " + std::string(codec->name) + " encoder for " + what + Why(r));
    a.fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, std::max(enc->frame_size, 1024));
    if (a.fifo == nullptr) throw std::bad_alloc();

    a.to = avformat_new_stream(m.fmt, nullptr);
    if (a.to == nullptr || avcodec_parameters_from_context(a.to->codecpar, enc) < 0) throw std::bad_alloc();
    a.to->time_base = enc->time_base;
    a.to->disposition = s->disposition;
    CopyMetadata(&a.to->metadata, s->metadata);
    m.audio[s->index] = std::move(coder);
    return a.to->index;
}

VideoOutput::VideoOutput(VideoInput& input, const EncodeSettings& encode, OutputFile& out)
    : m_(std::make_unique<Muxer>(*input.d_, out)) {
    Muxer& m = *m_;
    Demuxer& in = m.in;
    LibraryLog::Get().Take();
    const EncoderOptions opts = ParseEncoderOptions(encode.options);

    // The container: -f, else the extension of the output's name.
    const std::string url = OutputUrl(out);
    int r = avformat_alloc_output_context2(&m.fmt, nullptr, opts.format.empty() ? nullptr : opts.format.c_str(),
                                           out.name().c_str());
    if (r < 0 || m.fmt == nullptr) {
        if (!opts.format.empty()) RuntimeError("--encoder-options: FFmpeg knows no container '" + opts.format + "'");
        RuntimeError(out.name() + ": FFmpeg knows no container for the extension ." + Extension(out.name()));
    }
    av_free(m.fmt->url);
    m.fmt->url = av_strdup(url.c_str());
    const AVOutputFormat* ofmt = m.fmt->oformat;

    // The encoder.
    std::string codecName = !encode.codec.empty() ? encode.codec : opts.codec;
    if (codecName.empty()) codecName = DefaultCodecFor(out.name());
    const AVCodec* codec = codecName.empty() ? avcodec_find_encoder(ofmt->video_codec)
                                             : avcodec_find_encoder_by_name(codecName.c_str());
    if (codec == nullptr) {
        if (codecName.empty()) RuntimeError(out.name() + ": FFmpeg has no video encoder for this container");
        RuntimeError("Unknown encoder '" + codecName + "' (ffmpeg -encoders lists those FFmpeg has)");
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) RuntimeError("'" + codecName + "' is not a video encoder");
    const std::string name = codec->name;

    const FrameSize size = in.size;
    AVPixelFormat pixfmt = AV_PIX_FMT_NONE;
    if (!opts.pixelFormat.empty()) {
        pixfmt = av_get_pix_fmt(opts.pixelFormat.c_str());
        if (pixfmt == AV_PIX_FMT_NONE) RuntimeError("--encoder-options: unknown pixel format '" + opts.pixelFormat + "'");
        if (!Supports(codec, pixfmt)) RuntimeError("the " + name + " encoder does not take pixel format " + opts.pixelFormat);
    } else if (name == "libx264") {
        // Visually lossless 4:2:0, playable everywhere; 4:2:0 needs whole pairs of rows and
        // columns, so a frame of odd width or height keeps its size in 4:4:4.
        pixfmt = size.w % 2 == 0 && size.h % 2 == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
    } else if (FrameRatesOnly(codec) != nullptr && Supports(codec, AV_PIX_FMT_YUV420P)) {
        pixfmt = AV_PIX_FMT_YUV420P;  // MPEG-1 and MPEG-2 as DVD, broadcast and every player take them
    } else if (Supports(codec, AV_PIX_FMT_BGR0)) {
        pixfmt = AV_PIX_FMT_BGR0;  // byte 3 carries nothing and is not stored
    } else {
        pixfmt = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGRA, 0, nullptr);
    }
    const bool rgb = (av_pix_fmt_desc_get(pixfmt)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const AVCodecParameters* inPar = in.stream->codecpar;
    const AVColorSpace matrix = MatrixOf(inPar->color_space);

    m.enc = avcodec_alloc_context3(codec);
    m.packet = av_packet_alloc();
    if (m.enc == nullptr || m.packet == nullptr) throw std::bad_alloc();
    AVCodecContext* enc = m.enc;
    enc->width = size.w;
    enc->height = size.h;
    enc->pix_fmt = pixfmt;
    enc->sample_aspect_ratio = av_guess_sample_aspect_ratio(in.fmt, in.stream, nullptr);
    if (enc->sample_aspect_ratio.num <= 0 || enc->sample_aspect_ratio.den <= 0) enc->sample_aspect_ratio = {0, 1};
    // At double rate a frame's two fields come out as two frames, the second half a frame later:
    // the times count in half steps of the source's time base.
    // Each frame keeps its time where the container stores times; AVI and timeless formats count
    // frames at the constant rate, and so do MPEG-1 and MPEG-2, whose encoders count frames.
    const AVRational* codedRates = FrameRatesOnly(codec);
    m.constantRate = (ofmt->flags & AVFMT_NOTIMESTAMPS) || std::strcmp(ofmt->name, "avi") == 0;
    m.countsFrames = m.constantRate || codedRates != nullptr;
    const AVRational sourceRate = m.constantRate ? ConstantRateOf(in) : in.rate;
    AVRational rate = encode.doubleRate ? av_mul_q(sourceRate, AVRational{2, 1}) : sourceRate;
    if (codedRates != nullptr) rate = FrameRateTaken(codedRates, rate, name);
    m.frameTimeBase = encode.doubleRate ? av_mul_q(in.stream->time_base, AVRational{1, 2}) : in.stream->time_base;
    enc->framerate = rate;
    enc->time_base = m.countsFrames ? av_inv_q(rate) : m.frameTimeBase;
    enc->field_order = AV_FIELD_PROGRESSIVE;
    enc->color_primaries = inPar->color_primaries;
    enc->color_trc = inPar->color_trc;
    enc->colorspace = rgb ? AVCOL_SPC_RGB : matrix;
    enc->color_range = rgb ? AVCOL_RANGE_JPEG : (FullRange(pixfmt, AVCOL_RANGE_UNSPECIFIED) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    // 4:2:0 as the tool makes it: chroma on the even columns, halfway between the rows.
    // Other subsampled YUV formats (10-bit 4:2:0, 4:2:2) are made by libswscale with the chroma
    // placed so too, and tagged so.
    const ChromaPlace outPlace = PlaceOf(pixfmt, AVCHROMA_LOC_LEFT, -1);
    if (outPlace.h != ChromaPlace{}.h || outPlace.v != ChromaPlace{}.v) enc->chroma_sample_location = AVCHROMA_LOC_LEFT;
    enc->thread_count = 0;
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (ofmt->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    DictFree options;
    if (name == "ffv1") {
        // Version 3: sliced (the slices are encoded in parallel) and check-summed, the archival form.
        av_dict_set(&options.d, "level", "3", 0);
        av_dict_set(&options.d, "g", "1", 0);
        av_dict_set(&options.d, "slicecrc", "1", 0);
        if (!Given(opts, "slices")) av_dict_set_int(&options.d, "slices", FfvSlicesFor(codec, size.w, size.h, pixfmt), 0);
    } else if (name == "libx264") {
        av_dict_set(&options.d, "preset", "medium", 0);
        av_dict_set(&options.d, "crf", "16", 0);
    } else if (FrameRatesOnly(codec) != nullptr && !Given(opts, "b") && !Given(opts, "global_quality")) {
        // A constant quantiser of 2, near the best MPEG-2 gives, in place of the encoder's 200 kbit/s.
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = 2 * FF_QP2LAMBDA;
    }
    const std::string ext = Extension(out.name());
    if (name == "libx264" && (ext == "mp4" || ext == "m4v" || ext == "mov")) {
        av_dict_set(&options.d, "movflags", "+faststart", 0);
    }
    for (const auto& [key, value] : opts.values) av_dict_set(&options.d, key.c_str(), value.c_str(), 0);

    QuietEncoderLibrary(name, &options.d);
    r = OpenEncoder(enc, codec, &options.d);
    if (r < 0) RuntimeError("cannot open the " + name + " encoder" + Why(r));
    // How strictly to follow the standards is the muxer's question as much as the encoder's
    // (FLAC in MP4 needs "-strict experimental" in the muxer): it goes to both.
    for (const auto& [key, value] : opts.values) {
        if (key == "strict") av_dict_set(&options.d, key.c_str(), value.c_str(), 0);
    }
    double kr, kb;
    if (OwnYuv420(pixfmt, enc->chroma_sample_location) && LumaWeights(matrix, &kr, &kb)) {
        m.yuv = std::make_unique<BgraToYuv420>(size.w, size.h, MakeRgbToYuv(kr, kb, enc->color_range == AVCOL_RANGE_JPEG));
    } else {
        m.sws = MakeConverter(size.w, size.h, AV_PIX_FMT_BGRA, pixfmt, matrix, !rgb && enc->color_range == AVCOL_RANGE_JPEG,
                              outPlace);
    }
    m.copiesRows = pixfmt == AV_PIX_FMT_BGR0;
    if (!m.sws && !m.yuv) RuntimeError("cannot convert RGB pictures to " + std::string(av_get_pix_fmt_name(pixfmt)));

    m.video = avformat_new_stream(m.fmt, nullptr);
    if (m.video == nullptr) throw std::bad_alloc();
    r = avcodec_parameters_from_context(m.video->codecpar, enc);
    if (r < 0) throw std::bad_alloc();
    m.video->time_base = enc->time_base;
    m.video->avg_frame_rate = rate;
    m.video->sample_aspect_ratio = enc->sample_aspect_ratio;
    m.video->disposition = in.stream->disposition;
    CopyMetadata(&m.video->metadata, in.stream->metadata);

    // The audio encoder, when the audio is to be encoded again.
    const AVCodec* audioCodec = nullptr;
    if (!opts.audioCodec.empty()) {
        audioCodec = avcodec_find_encoder_by_name(opts.audioCodec.c_str());
        if (audioCodec == nullptr) {
            RuntimeError("Unknown encoder '" + opts.audioCodec + "' (ffmpeg -encoders lists those FFmpeg has)");
        }
        if (audioCodec->type != AVMEDIA_TYPE_AUDIO) RuntimeError("'" + opts.audioCodec + "' is not an audio encoder");
        if (ContainerHolds(ofmt, audioCodec->id) == 0) {
            RuntimeError(out.name() + ": the container cannot hold " + audioCodec->name + " audio");
        }
    }

    // Every audio stream, and the subtitles and attachments the container takes, copied.
    m.outIndex.assign(in.fmt->nb_streams, -1);
    m.audio.resize(in.fmt->nb_streams);
    m.lost.assign(in.fmt->nb_streams, 0);
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
        const AVStream* s = in.fmt->streams[i];
        const AVMediaType type = s->codecpar->codec_type;
        if (s == in.stream) continue;
        const std::string what = std::string(MediaName(type)) + " stream " + std::to_string(i) + " (" +
                                 avcodec_get_name(s->codecpar->codec_id) + ")";
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT) {
            // A DVD's navigation packets mean nothing outside the disc: not worth a word.
            if (s->codecpar->codec_id != AV_CODEC_ID_DVD_NAV) SayLeftOut(in.path, s, what);
            continue;
        }
        // A stream that damaged data left without parameters, or that the container cannot set
        // up as it is, is left out and named.
        const std::string problem = SetupProblem(s, ofmt, type != AVMEDIA_TYPE_AUDIO || audioCodec == nullptr, options.d);
        if (!problem.empty()) {
            std::fprintf(stderr, "velmo: warning: %s: %s %s; it is left out\n", in.path.c_str(), what.c_str(),
                         problem.c_str());
            continue;
        }
        // Attachments (fonts, pictures, notes) have a place in Matroska only.
        const int takes = type == AVMEDIA_TYPE_ATTACHMENT
                              ? std::strcmp(ofmt->name, "matroska") == 0
                              : ContainerHolds(ofmt, s->codecpar->codec_id);
        if (type == AVMEDIA_TYPE_AUDIO && audioCodec != nullptr) {
            m.outIndex[i] = m.AddAudio(s, audioCodec, opts.audioBitRate);
            in.copy[i] = true;
            continue;
        }
        if (type == AVMEDIA_TYPE_AUDIO && takes == 0) {
            const std::string encoder = AudioEncoderFor(ofmt);
            RuntimeError(out.name() + ": the container cannot hold " + what +
                         ", which is copied unchanged; choose one that can (e.g. .mkv)" +
                         (encoder.empty() ? "" : " or encode it again (e.g. --encoder-options \"-c:a " + encoder + "\")"));
        }
        if (type != AVMEDIA_TYPE_AUDIO && takes != 1) {
            std::fprintf(stderr, "velmo: warning: %s cannot hold %s; it is left out\n", out.name().c_str(), what.c_str());
            continue;
        }
        AVStream* o = avformat_new_stream(m.fmt, nullptr);
        if (o == nullptr || avcodec_parameters_copy(o->codecpar, s->codecpar) < 0) throw std::bad_alloc();
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        o->disposition = s->disposition;
        CopyMetadata(&o->metadata, s->metadata);
        m.outIndex[i] = o->index;
        in.copy[i] = type != AVMEDIA_TYPE_ATTACHMENT;  // an attachment has no packets
    }
    in.queue = &m.copied;
    in.sinkReports = true;
    m.lastDts.assign(m.fmt->nb_streams, AV_NOPTS_VALUE);

    CopyMetadata(&m.fmt->metadata, in.fmt->metadata);
    // Chapters, moved as the streams are.
    if (in.fmt->nb_chapters > 0) {
        m.fmt->chapters = static_cast<AVChapter**>(av_calloc(in.fmt->nb_chapters, sizeof(AVChapter*)));
        if (m.fmt->chapters == nullptr) throw std::bad_alloc();
        for (unsigned i = 0; i < in.fmt->nb_chapters; ++i) {
            const AVChapter* c = in.fmt->chapters[i];
            auto* o = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (o == nullptr) throw std::bad_alloc();
            const int64_t offset = in.startTime == AV_NOPTS_VALUE ? 0 : av_rescale_q(in.startTime, AV_TIME_BASE_Q, c->time_base);
            o->id = c->id;
            o->time_base = c->time_base;
            o->start = std::max<int64_t>(0, c->start - offset);
            o->end = std::max<int64_t>(o->start, c->end - offset);
            av_dict_copy(&o->metadata, c->metadata, 0);
            m.fmt->chapters[m.fmt->nb_chapters++] = o;
        }
    }

    if (!(ofmt->flags & AVFMT_NOFILE)) {
        if (url.rfind("file:", 0) == 0) out.CloseFd();  // the library writes the file by its name
        r = avio_open2(&m.fmt->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
        if (r < 0) RuntimeError("cannot open " + out.name() + Why(r));
        m.ioOpen = true;
    }
    if (!out.seekable()) StreamableForm(ofmt, opts, &options.d);
    r = avformat_write_header(m.fmt, &options.d);
    if (r == AVERROR_EXPERIMENTAL) {
        RuntimeError("cannot write " + out.name() + Why(r) +
                     "; --encoder-options \"-strict experimental\" lets the container take it");
    }
    if (r < 0 && !out.seekable()) {
        RuntimeError("cannot write " + out.name() + Why(r) + "; it is a pipe or device, which the " + ofmt->name +
                     " container cannot be written to in this form: write a regular file");
    }
    if (r < 0) RuntimeError("cannot write " + out.name() + Why(r));
    m.CheckIo();
    // What neither the encoder nor the muxer took is no option of theirs.
    if (const AVDictionaryEntry* e = av_dict_get(options.d, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        RuntimeError(std::string("--encoder-options: '") + e->key + "' is an option of neither the " + name +
                     " encoder nor the " + ofmt->name + " container");
    }
}

VideoOutput::~VideoOutput() = default;

void VideoOutput::Write(const PictureView& frame, const FrameTime& time) {
    Muxer& m = *m_;
    AVFrame* picture = m.FreePicture().frame;
    const uint8_t* src[4] = {frame.top, nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(frame.step), 0, 0, 0};
    if (m.yuv) {
        m.yuv->Convert(frame.top, frame.step, Muxer::PlanesOf(picture));
    } else if (sws_scale(m.sws.get(), src, srcStride, 0, frame.h, picture->data, picture->linesize) != frame.h) {
        RuntimeError("cannot convert a frame for the " + std::string(m.enc->codec->name) + " encoder");
    }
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
    Muxer& m = *m_;
    // Called from inside the filter, which is built without exceptions: nothing here throws.
    AVFrame* picture = m.slotPicture[static_cast<size_t>(slot)]->frame;
    if (m.yuv) {
        m.yuv->ConvertRows(frame.top, frame.step, Muxer::PlanesOf(picture), first, end);
        return;
    }
    // BGR0: byte 3 is not stored, so the rows go as they are.
    const size_t bytes = static_cast<size_t>(frame.w) * 4;
    for (int32_t y = first; y < end; ++y) std::memcpy(picture->data[0] + ptrdiff_t(y) * picture->linesize[0], frame.Row(y), bytes);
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
    int r = av_write_trailer(m.fmt);
    if (r < 0) m.WriteFailed(r);
    m.CheckIo();
    if (m.ioOpen) {
        m.ioOpen = false;
        r = avio_closep(&m.fmt->pb);
        if (r < 0) m.WriteFailed(r);
    }
    m.out.Commit();
    if (m.constantRate) m.ReportConstantRate();
    const std::string losses = m.in.Losses(m.CopiedLosses());
    if (!losses.empty()) std::fprintf(stderr, "velmo: warning: %s\n", losses.c_str());
}

}  // namespace velmo::cli
