// The container: set up with the video's stream, the streams copied (or encoded again), the
// metadata and chapters; the packets written in time order, and what the container refused.
#include "cli/mux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "cli/error.h"
#include "cli/library_log.h"

namespace velmo::cli {
namespace {

const char* MediaName(AVMediaType t) {
    const char* name = av_get_media_type_string(t);
    return name ? name : "data";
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

std::string Muxer::OpenContainer(const EncoderOptions& opts) {
    // The container: -f, else the extension of the output's name.
    const std::string url = OutputUrl(out);
    int r = avformat_alloc_output_context2(&fmt, nullptr, opts.format.empty() ? nullptr : opts.format.c_str(),
                                           out.name().c_str());
    if (r < 0 || fmt == nullptr) {
        if (!opts.format.empty()) RuntimeError("--encoder-options: FFmpeg knows no container '" + opts.format + "'");
        RuntimeError(out.name() + ": FFmpeg knows no container for the extension ." + Extension(out.name()));
    }
    av_free(fmt->url);
    fmt->url = av_strdup(url.c_str());
    return url;
}

void Muxer::AddVideoStream(AVRational rate) {
    video = avformat_new_stream(fmt, nullptr);
    if (video == nullptr) throw std::bad_alloc();
    const int r = avcodec_parameters_from_context(video->codecpar, enc);
    if (r < 0) throw std::bad_alloc();
    video->time_base = enc->time_base;
    video->avg_frame_rate = rate;
    video->sample_aspect_ratio = enc->sample_aspect_ratio;
    video->disposition = in.stream->disposition;
    CopyMetadata(&video->metadata, in.stream->metadata);
}

void Muxer::CopyStreams(const AVCodec* audioCodec, const EncoderOptions& opts, const DictFree& options) {
    const AVOutputFormat* ofmt = fmt->oformat;
    // Every audio stream, and the subtitles and attachments the container takes, copied.
    outIndex.assign(in.fmt->nb_streams, -1);
    audio.resize(in.fmt->nb_streams);
    lost.assign(in.fmt->nb_streams, 0);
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
            outIndex[i] = AddAudio(s, audioCodec, opts.audioBitRate);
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
        AVStream* o = avformat_new_stream(fmt, nullptr);
        if (o == nullptr || avcodec_parameters_copy(o->codecpar, s->codecpar) < 0) throw std::bad_alloc();
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        o->disposition = s->disposition;
        CopyMetadata(&o->metadata, s->metadata);
        outIndex[i] = o->index;
        in.copy[i] = type != AVMEDIA_TYPE_ATTACHMENT;  // an attachment has no packets
    }
    in.queue = &copied;
    in.sinkReports = true;
    lastDts.assign(fmt->nb_streams, AV_NOPTS_VALUE);
}

void Muxer::CopyMetadataAndChapters() {
    CopyMetadata(&fmt->metadata, in.fmt->metadata);
    // Chapters, moved as the streams are.
    if (in.fmt->nb_chapters > 0) {
        fmt->chapters = static_cast<AVChapter**>(av_calloc(in.fmt->nb_chapters, sizeof(AVChapter*)));
        if (fmt->chapters == nullptr) throw std::bad_alloc();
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
            fmt->chapters[fmt->nb_chapters++] = o;
        }
    }
}

void Muxer::WriteHeader(const std::string& url, const EncoderOptions& opts, DictFree& options) {
    const AVOutputFormat* ofmt = fmt->oformat;
    if (!(ofmt->flags & AVFMT_NOFILE)) {
        if (url.rfind("file:", 0) == 0) out.CloseFd();  // the library writes the file by its name
        const int r = avio_open2(&fmt->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
        if (r < 0) RuntimeError("cannot open " + out.name() + Why(r));
        ioOpen = true;
    }
    if (!out.seekable()) StreamableForm(ofmt, opts, &options.d);
    const int r = avformat_write_header(fmt, &options.d);
    if (r == AVERROR_EXPERIMENTAL) {
        RuntimeError("cannot write " + out.name() + Why(r) +
                     "; --encoder-options \"-strict experimental\" lets the container take it");
    }
    if (r < 0 && !out.seekable()) {
        RuntimeError("cannot write " + out.name() + Why(r) + "; it is a pipe or device, which the " + ofmt->name +
                     " container cannot be written to in this form: write a regular file");
    }
    if (r < 0) RuntimeError("cannot write " + out.name() + Why(r));
    CheckIo();
}

void Muxer::WriteTrailer() {
    int r = av_write_trailer(fmt);
    if (r < 0) WriteFailed(r);
    CheckIo();
    if (ioOpen) {
        ioOpen = false;
        r = avio_closep(&fmt->pb);
        if (r < 0) WriteFailed(r);
    }
}

Muxer::~Muxer() {
    av_frame_free(&shown);
    for (Picture& p : pictures) av_frame_free(&p.frame);
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    if (fmt != nullptr) {
        if (ioOpen) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
    }
}

void Muxer::WriteFailed(int code) {
    RuntimeError("cannot write " + out.name() + ": " + AvError(code));
}

void Muxer::CheckIo() {
    if (fmt->pb != nullptr && fmt->pb->error < 0) WriteFailed(fmt->pb->error);
}

void Muxer::WritePacket(AVPacket* p) {
    const int r = av_interleaved_write_frame(fmt, p);
    if (r < 0) WriteFailed(r);
    CheckIo();
}

void Muxer::WriteCopied() {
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

bool Muxer::InOrder(const AVPacket* p, const AVStream* to) {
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

bool Muxer::WriteCopiedPacket(AVPacket* p) {
    const int r = av_interleaved_write_frame(fmt, p);
    CheckIo();
    if (r >= 0) return true;
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (r == AVERROR(EIO) || r == AVERROR(ENOSPC) || r == AVERROR(EFBIG) || r == AVERROR(EPIPE)) WriteFailed(r);
    LibraryLog::Get().Take();
    return false;
}

std::string Muxer::CopiedLosses() const {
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

}  // namespace velmo::cli
