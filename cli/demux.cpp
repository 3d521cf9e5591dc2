/*
 * Drives the input side of a run: the file is opened, its first real video stream found, a decoder
 * opened, and its rate and announced length read, in that order, since each step uses what the one
 * before set. Decode is then called for each frame. It pulls frames from the decoder, reads
 * packets only when the decoder asks for more, and flushes once at the end or on a read error.
 * Packets of other copied streams go to the queue on the way. The counts of bad packets, damaged
 * frames and left-out frames feed Losses and Finish, which turn them into a warning or an error.
 */
#include "cli/demux.h"

#include <algorithm>
#include <cstdio>

#include "cli/error.h"
#include "cli/library_log.h"

namespace velmo::cli {
namespace {

// FFmpeg draws text files (and text-mode art) as pictures of their characters; they are no video.
void RefuseText(AVCodecID codec, const std::string& path) {
    // Each of the four text codecs reaches the error; any other codec passes.
    switch (codec) {
        case AV_CODEC_ID_ANSI:
        case AV_CODEC_ID_BINTEXT:
        case AV_CODEC_ID_XBIN:
        case AV_CODEC_ID_IDF:
            RuntimeError(path + ": is text, not video (FFmpeg would only draw its characters as a picture)");
        default: break;
    }
}

}  // namespace

void Demuxer::Open(bool allowReferences) {
    // When references are refused, fmt is allocated first so that alone can attach to it and fill
    // the open options before the file is opened.
    AVDictionary* options = nullptr;
    if (!allowReferences) {
        alone = std::make_unique<InputAlone>(path);
        fmt = avformat_alloc_context();
        if (fmt == nullptr) throw std::bad_alloc();
        alone->Attach(fmt, &options);
    }
    // The file: prefix makes every name a plain file (a colon would name a protocol).
    int r = avformat_open_input(&fmt, ("file:" + path).c_str(), nullptr, &options);
    // The options are freed whatever the open returned; stream info is probed only after a
    // successful open.
    av_dict_free(&options);
    if (r >= 0) r = avformat_find_stream_info(fmt, nullptr);
    if (r < 0) {
        // The library's log line is taken before the generic error, so that a refused reference is
        // reported as such instead.
        const std::string line = LibraryLog::Get().Take();
        RefuseReferences(line);
        RuntimeError(path + ": not a video FFmpeg can read (" + AvError(r) + (line.empty() ? "" : "; " + line) + ")");
    }
}

void Demuxer::FindVideo() {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* s = fmt->streams[i];
        // Attached pictures such as cover art are video streams too and are skipped.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            stream = s;
            break;
        }
    }
    if (stream == nullptr) RuntimeError(path + ": has no video stream");
    const AVCodecParameters* par = stream->codecpar;
    RefuseText(par->codec_id, path);
    CheckFrameSize(par->width, par->height, path, kExitFailure);
    size = FrameSize{par->width, par->height};
}

void Demuxer::OpenDecoder() {
    const AVCodecParameters* par = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        RuntimeError(path + ": FFmpeg has no decoder for its video codec (" + avcodec_get_name(par->codec_id) + ")");
    }
    dec = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (dec == nullptr || packet == nullptr || frame == nullptr) throw std::bad_alloc();
    // Only the first error is kept: the decoder is opened only when copying the parameters worked,
    // so one check covers both.
    int r = avcodec_parameters_to_context(dec, par);
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 0;  // as many as there are cores
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (r >= 0) r = avcodec_open2(dec, codec, nullptr);
    if (r < 0) RuntimeError(path + ": cannot open the " + codec->name + " decoder" + Why(r));
}

void Demuxer::ReadRate() {
    // The average rate is preferred, then r_frame_rate; with neither, rate keeps its 25/1 default,
    // as the warning says.
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
        rate = stream->avg_frame_rate;
    } else if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) {
        rate = stream->r_frame_rate;
    } else {
        std::fprintf(stderr, "velmo: warning: %s gives no frame rate; writing 25 frames per second\n", path.c_str());
    }
    startTime = fmt->start_time;
    offset = Offset(stream);
    // The header's count is exact; otherwise a duration is converted at rate, e.g. 10,000,000
    // AV_TIME_BASE units at 25/1 gives 250 frames, and frames stays -1 when nothing is known.
    if (stream->nb_frames > 0) {
        frames = stream->nb_frames;
        framesExact = true;
    } else if (stream->duration > 0) {
        frames = av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
    } else if (fmt->duration > 0) {
        frames = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, av_inv_q(rate));
    }
    // Called last because it needs rate.
    ReadAnnouncement();
}

Demuxer::~Demuxer() {
    // The av_*_free functions accept null, so a Demuxer that failed partway through opening is
    // torn down too.
    av_frame_free(&fieldCopy);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
}

void Demuxer::RefuseReferences(const std::string& line) const {
    // Reports only when the input was read alone and either a name was refused or the log line
    // shows a refusal; otherwise returns so the caller's own error follows.
    if (!alone || (alone->refused().empty() && !RefusedByInputAlone(line))) return;
    std::string named = alone->refused();
    // The prefix added in Open is stripped, e.g. "file:a.mp4" becomes "a.mp4".
    if (named.rfind("file:", 0) == 0) named.erase(0, 5);
    const std::string what = named.empty() ? "" : " (" + named + ")";
    RuntimeError(path + ": refers to other files or addresses" + what +
                 "; velmo reads only the input itself unless --allow-references is given");
}

int64_t Demuxer::Offset(const AVStream* s) const {
    // E.g. a start of 1,000,000 (one second) becomes 90000 in a 1/90000 base.
    return startTime == AV_NOPTS_VALUE ? 0 : av_rescale_q(startTime, AV_TIME_BASE_Q, s->time_base);
}

void Demuxer::NoteProblem(int code) {
    ++badPackets;
    const std::string line = LibraryLog::Get().Take();
    // Only the first problem is kept, and the library's line is preferred to the bare error text.
    if (firstProblem.empty()) firstProblem = line.empty() ? AvError(code) : line;
}

bool Demuxer::Decode() {
    // The frame decoded ahead is still in `frame` and is handed out once before decoding resumes.
    if (peeked) {
        peeked = false;
        return peekedFrame;
    }
    int failures = 0;
    while (true) {
        int r = avcodec_receive_frame(dec, frame);
        if (r == 0) {
            // SizeFits either drops the frame (so the loop asks for the next) or throws.
            if (!SizeFits()) {
                av_frame_unref(frame);
                continue;
            }
            // Damaged frames are still handed out, only counted.
            if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags != 0) ++damagedFrames;
            return true;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) {
            // A frame that could not be decoded; the next may be fine.
            NoteProblem(r);
            // Within one call, more than 1000 failed frames end the input as if at its end, so a
            // decoder that keeps failing cannot loop forever.
            if (++failures > 1000) return false;
            continue;
        }
        // After the flush, EAGAIN means the decoder has nothing left.
        if (flushed) return false;
        r = av_read_frame(fmt, packet);
        if (r < 0 && r != AVERROR_EOF && alone) RefuseReferences(LibraryLog::Get().Take());
        if (r < 0) {
            // The end, or a read error: what was read is decoded, and a read error is reported.
            if (r != AVERROR_EOF) readError = r;
            // A null packet puts the decoder into draining, so frames it still holds come out
            // before AVERROR_EOF.
            avcodec_send_packet(dec, nullptr);
            flushed = true;
            continue;
        }
        const int index = packet->stream_index;
        if (index == stream->index) {
            times.Fix(packet, stream, true);
            r = avcodec_send_packet(dec, packet);
            if (r < 0 && r != AVERROR(EAGAIN)) NoteProblem(r);
        } else if (index >= 0 && static_cast<size_t>(index) < copy.size() && copy[index] && queue != nullptr) {
            const AVStream* s = fmt->streams[index];
            times.Fix(packet, s, s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
            queue->Push(packet);
        }
        av_packet_unref(packet);
    }
}

bool Demuxer::SizeFits() {
    if (frame->width == size.w && frame->height == size.h) {
        otherRun = 0;
        return true;
    }
    // A new size, or a run broken by a fitting frame, starts a new run; e.g. after 10 decoded and
    // 2 left out the run's first frame is number 13.
    if (otherRun == 0 || frame->width != otherSize.w || frame->height != otherSize.h) {
        otherSize = FrameSize{frame->width, frame->height};
        otherRun = 0;
        otherFirst = decoded + leftOut + 1;
    }
    ++otherRun;
    ++leftOut;
    // The eighth frame in a row of the same other size throws; the seven before it were left out.
    if (otherRun >= kLastingSize) {
        RuntimeError(path + ": the frame size changes from " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " to " + std::to_string(otherSize.w) + "x" +
                     std::to_string(otherSize.h) + " at frame " + std::to_string(otherFirst) +
                     "; velmo keeps one frame size through a run (cut the file there and run each part)");
    }
    return false;
}

void Demuxer::ReadAnnouncement() {
    // Only a duration taken from the header counts; one estimated from the data is not an
    // announcement.
    if (fmt->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
        if (stream->duration > 0) {
            announcedDuration = stream->duration;
        } else if (fmt->duration > 0) {
            announcedDuration = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, stream->time_base);
        }
    }
    if (stream->nb_frames > 0) {
        // A header's count outlasts a duration measured from what is there (AVI without its index).
        announced = stream->nb_frames;
        // The duration is stretched to cover the announced count at rate.
        announcedDuration = std::max(announcedDuration, av_rescale_q(announced, av_inv_q(rate), stream->time_base));
    } else if (announcedDuration > 0) {
        // E.g. 10000 in a 1/1000 base at 25/1 announces 250 frames.
        announced = av_rescale_q(announcedDuration, stream->time_base, av_inv_q(rate));
    }
}

bool Demuxer::CameShort(bool* early) const {
    // With 1000 announced, 989 or more frames counted are not short (1000 - 1 - 10).
    if (announced <= 0 || decoded + leftOut >= announced - 1 - announced / 100) return false;
    *early = badPackets == 0;
    if (announcedDuration > 0 && lastPts != AV_NOPTS_VALUE) {
        const int64_t step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
        // Short only when the last frame's time lies more than two frame steps plus 1% of the
        // duration before the end.
        return lastPts + 2 * step + announcedDuration / 100 < announcedDuration;
    }
    return true;
}

std::string Demuxer::Losses(const std::string& more) const {
    std::string line;
    auto add = [&](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
    if (damagedFrames > 0) add(std::to_string(damagedFrames) + " of them damaged");
    if (leftOut > 0) {
        add(std::to_string(leftOut) + " frame" + (leftOut == 1 ? "" : "s") + " of another size left out");
    }
    if (badPackets > 0) {
        add(std::to_string(badPackets) + " packet" + (badPackets == 1 ? "" : "s") +
            " could not be decoded (first: " + firstProblem + ")");
    }
    if (readError != 0) add("reading stopped early (" + AvError(readError) + ")");
    bool early = false;
    if (CameShort(&early)) {
        add("the file announces " + std::to_string(announced) + " frames" + (early ? ": it ends early (cut short?)" : ""));
    }
    if (times.restarts() > 0) {
        add("the times start again at " + std::to_string(times.restarts()) + " place" +
            (times.restarts() == 1 ? "" : "s") + " (joined or damaged); the later parts follow on");
    }
    if (!more.empty()) add(more);
    if (line.empty()) return "";
    const std::string count = std::to_string(decoded) + " frame" + (decoded == 1 ? "" : "s") + " decoded";
    // ", " when damaged frames are listed, since "of them damaged" refers to the decoded count.
    return path + ": " + count + (damagedFrames > 0 ? ", " : "; ") + line;
}

void Demuxer::Stamp(FrameTime* time) {
    int64_t pts = frame->best_effort_timestamp;
    // An untimed frame follows the last one by one frame step (at least 1), or starts at 0; timed
    // frames are shifted by offset.
    if (pts == AV_NOPTS_VALUE) {
        const int64_t step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
        pts = lastPts == AV_NOPTS_VALUE ? 0 : lastPts + step;
    } else {
        pts -= offset;
    }
    lastPts = pts;
    time->pts = pts;
    time->duration = frame->pkt_duration;
}

void Demuxer::Finish() {
    const std::string problems = std::to_string(badPackets) + " packet" + (badPackets == 1 ? "" : "s") +
                                 " could not be decoded";
    // With no frame decoded, the most specific cause is reported, in order: read error, bad
    // packets, frames of another size, then an empty stream.
    if (decoded == 0) {
        if (readError != 0) RuntimeError(path + ": cannot read the file (" + AvError(readError) + ")");
        if (badPackets > 0) RuntimeError(path + ": no frame could be decoded (" + problems + ", first: " + firstProblem + ")");
        if (leftOut > 0) RuntimeError(path + ": no frame of the stream's size " + std::to_string(size.w) + "x" +
                                        std::to_string(size.h) + " could be decoded");
        RuntimeError(path + ": holds no video frames");
    }
    // The output prints Losses itself with its own losses added.
    if (sinkReports) return;
    const std::string losses = Losses("");
    if (!losses.empty()) std::fprintf(stderr, "velmo: warning: %s\n", losses.c_str());
}

}  // namespace velmo::cli
