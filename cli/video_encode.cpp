#include "cli/video_encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "cli/error.h"
#include "cli/library_log.h"
#include "cli/mux.h"

namespace velmo::cli {
namespace {

bool Supports(const AVCodec* codec, AVPixelFormat f) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == f) return true;
    }
    return false;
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

}  // namespace

const AVCodec* Muxer::ChooseEncoder(const EncodeSettings& encode, const EncoderOptions& opts) const {
    const AVOutputFormat* ofmt = fmt->oformat;
    std::string codecName = !encode.codec.empty() ? encode.codec : opts.codec;
    if (codecName.empty()) codecName = DefaultCodecFor(out.name());
    const AVCodec* codec = codecName.empty() ? avcodec_find_encoder(ofmt->video_codec)
                                             : avcodec_find_encoder_by_name(codecName.c_str());
    if (codec == nullptr) {
        if (codecName.empty()) RuntimeError(out.name() + ": FFmpeg has no video encoder for this container");
        RuntimeError("Unknown encoder '" + codecName + "' (ffmpeg -encoders lists those FFmpeg has)");
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) RuntimeError("'" + codecName + "' is not a video encoder");
    return codec;
}

VideoFormat Muxer::FormatFor(const AVCodec* codec, const EncoderOptions& opts) const {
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
    const AVColorSpace matrix = MatrixOf(in.stream->codecpar->color_space);
    return {pixfmt, rgb, matrix, PlaceOf(pixfmt, AVCHROMA_LOC_LEFT, -1)};
}

AVRational Muxer::SetUpEncoder(const AVCodec* codec, const VideoFormat& format, const EncodeSettings& encode) {
    const auto& [pixfmt, rgb, matrix, outPlace] = format;
    const std::string name = codec->name;
    const FrameSize size = in.size;
    const AVCodecParameters* inPar = in.stream->codecpar;
    const AVOutputFormat* ofmt = fmt->oformat;
    enc = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    if (enc == nullptr || packet == nullptr) throw std::bad_alloc();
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
    constantRate = (ofmt->flags & AVFMT_NOTIMESTAMPS) || std::strcmp(ofmt->name, "avi") == 0;
    countsFrames = constantRate || codedRates != nullptr;
    const AVRational sourceRate = constantRate ? ConstantRateOf(in) : in.rate;
    AVRational rate = encode.doubleRate ? av_mul_q(sourceRate, AVRational{2, 1}) : sourceRate;
    if (codedRates != nullptr) rate = FrameRateTaken(codedRates, rate, name);
    frameTimeBase = encode.doubleRate ? av_mul_q(in.stream->time_base, AVRational{1, 2}) : in.stream->time_base;
    enc->framerate = rate;
    enc->time_base = countsFrames ? av_inv_q(rate) : frameTimeBase;
    enc->field_order = AV_FIELD_PROGRESSIVE;
    enc->color_primaries = inPar->color_primaries;
    enc->color_trc = inPar->color_trc;
    enc->colorspace = rgb ? AVCOL_SPC_RGB : matrix;
    enc->color_range = rgb ? AVCOL_RANGE_JPEG : (FullRange(pixfmt, AVCOL_RANGE_UNSPECIFIED) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    // 4:2:0 as the tool makes it: chroma on the even columns, halfway between the rows.
    // Other subsampled YUV formats (10-bit 4:2:0, 4:2:2) are made by libswscale with the chroma
    // placed so too, and tagged so.
    if (outPlace.h != ChromaPlace{}.h || outPlace.v != ChromaPlace{}.v) enc->chroma_sample_location = AVCHROMA_LOC_LEFT;
    enc->thread_count = 0;
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (ofmt->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return rate;
}

void Muxer::OpenVideoEncoder(const AVCodec* codec, const EncoderOptions& opts, DictFree& options) {
    const std::string name = codec->name;
    const FrameSize size = in.size;
    const AVPixelFormat pixfmt = enc->pix_fmt;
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
    const int r = OpenEncoder(enc, codec, &options.d);
    if (r < 0) RuntimeError("cannot open the " + name + " encoder" + Why(r));
    // How strictly to follow the standards is the muxer's question as much as the encoder's
    // (FLAC in MP4 needs "-strict experimental" in the muxer): it goes to both.
    for (const auto& [key, value] : opts.values) {
        if (key == "strict") av_dict_set(&options.d, key.c_str(), value.c_str(), 0);
    }
}

void Muxer::SetUpConversion(const VideoFormat& format) {
    const auto& [pixfmt, rgb, matrix, outPlace] = format;
    const FrameSize size = in.size;
    double kr, kb;
    if (OwnYuv420(pixfmt, enc->chroma_sample_location) && LumaWeights(matrix, &kr, &kb)) {
        yuv = std::make_unique<BgraToYuv420>(size.w, size.h, MakeRgbToYuv(kr, kb, enc->color_range == AVCOL_RANGE_JPEG));
    } else {
        sws = MakeConverter(size.w, size.h, AV_PIX_FMT_BGRA, pixfmt, matrix, !rgb && enc->color_range == AVCOL_RANGE_JPEG,
                              outPlace);
    }
    copiesRows = pixfmt == AV_PIX_FMT_BGR0;
    if (!sws && !yuv) RuntimeError("cannot convert RGB pictures to " + std::string(av_get_pix_fmt_name(pixfmt)));
}

void Muxer::ConvertPicture(const PictureView& frame, AVFrame* picture) {
    const uint8_t* src[4] = {frame.top, nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(frame.step), 0, 0, 0};
    if (yuv) {
        yuv->Convert(frame.top, frame.step, Muxer::PlanesOf(picture));
    } else if (sws_scale(sws.get(), src, srcStride, 0, frame.h, picture->data, picture->linesize) != frame.h) {
        RuntimeError("cannot convert a frame for the " + std::string(enc->codec->name) + " encoder");
    }
}

void Muxer::ConvertRows(int slot, const PictureView& frame, int32_t first, int32_t end) {
    // Called from inside the filter, which is built without exceptions: nothing here throws.
    AVFrame* picture = slotPicture[static_cast<size_t>(slot)]->frame;
    if (yuv) {
        yuv->ConvertRows(frame.top, frame.step, Muxer::PlanesOf(picture), first, end);
        return;
    }
    // BGR0: byte 3 is not stored, so the rows go as they are.
    const size_t bytes = static_cast<size_t>(frame.w) * 4;
    for (int32_t y = first; y < end; ++y) std::memcpy(picture->data[0] + ptrdiff_t(y) * picture->linesize[0], frame.Row(y), bytes);
}

Muxer::Picture& Muxer::FreePicture() {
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

void Muxer::EncodePicture(AVFrame* picture, const FrameTime& time) {
    if (constantRate) return EncodeAtConstantRate(picture, time);
    picture->pts = PtsOf(time);
    picture->pkt_duration = time.duration;
    Encode(picture);
}

void Muxer::EncodeAtConstantRate(AVFrame* picture, const FrameTime& time) {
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

void Muxer::ReportConstantRate() const {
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

int64_t Muxer::PtsOf(const FrameTime& time) {
    int64_t pts = time.pts;
    if (countsFrames) pts = av_rescale_q_rnd(time.pts, frameTimeBase, enc->time_base,
                                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (lastPts != AV_NOPTS_VALUE && pts <= lastPts) pts = lastPts + 1;
    lastPts = pts;
    return pts;
}

void Muxer::Encode(const AVFrame* frame) {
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

}  // namespace velmo::cli
