/*
 * Re-encodes input audio streams for Muxer. AddAudio opens a decoder for one input stream and an
 * encoder set to the nearest sample format, rate and layout that encoder lists, plus a FIFO and a
 * new output stream. Each packet then goes to DecodeAudio, whose frames pass to Resample, which
 * converts them into the encoder's format and queues the samples in the FIFO. EncodeAudio cuts the
 * FIFO into encoder-sized frames stamped with running sample counts, and WriteAudio hands the
 * resulting packets to WritePacket. A null packet flushes every stage in that order, and
 * FinishAudio sends one to each coder and adds its damaged-packet count to lost.
 */
#include "cli/audio_encode.h"

#include <algorithm>
#include <new>

#include "cli/error.h"
#include "cli/library_log.h"
#include "cli/mux.h"

namespace velmo::cli {
namespace {

// The decoder's channel layout, a default one of its count when the file names none.
AVChannelLayout LayoutOf(const AVChannelLayout& layout) {
    AVChannelLayout out{};
    // Unspecified and custom orders become the default layout for the same channel count; any
    // other order is copied. Either way the caller owns the result and must uninit it, as AddAudio
    // and Resample do.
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
    // With no list, the source format is kept.
    if (codec->sample_fmts == nullptr) return source;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == source) return source;
    }
    // Second choice is the same sample type in the other arrangement, since
    // av_get_packed_sample_fmt maps planar and packed forms to one value: a packed float source,
    // with an encoder listing only planar float, gets planar float.
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (av_get_packed_sample_fmt(*f) == av_get_packed_sample_fmt(source)) return *f;
    }
    return codec->sample_fmts[0];
}

int AudioRateFor(const AVCodec* codec, int source) {
    if (codec->supported_samplerates == nullptr) return source;
    int best = 0;
    // The zero-terminated list is scanned once. An exact match returns at once; otherwise best
    // ends as the lowest rate at or above the source, or, if there is none, the highest below it.
    // For 44100 with {8000, 48000, 96000}: 48000 replaces 8000 as the first rate above, and 96000
    // does not replace it.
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
        // Lists end at an entry with no channels. An identical layout comes first, then the first
        // one with the same channel count.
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
                // Trace, 6 source channels with {1, 2, 8}: 1 is taken first, 2 replaces it as more
                // channels that still fit, and 8 is refused because a fitting pick exists. A
                // 1-channel source with {2, 6} keeps 2, the fewer above.
                if (pick == nullptr || (fits && (!pickFits || l->nb_channels > pick->nb_channels)) ||
                    (!fits && !pickFits && l->nb_channels < pick->nb_channels)) {
                    pick = l;
                }
            }
        }
        r = av_channel_layout_copy(out, pick);
    }
    // A failed copy in either branch is treated as memory exhaustion.
    if (r < 0) throw std::bad_alloc();
}

}  // namespace

// Returns null when no audio codec was named; otherwise returns the named encoder once it is
// found, is an audio encoder, and fits the output container.
const AVCodec* AudioEncoderOf(const EncoderOptions& opts, const AVOutputFormat* ofmt, const OutputFile& out) {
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
    return audioCodec;
}

int Muxer::AddAudio(const AVStream* s, const AVCodec* codec, const std::string& bitRate) {
    // The coder is put into audio only at the end, after all the setup below.
    auto coder = std::make_unique<AudioCoder>();
    AudioCoder& a = *coder;
    a.from = s;
    const std::string what = "audio stream " + std::to_string(s->index);
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    if (decoder == nullptr) {
        RuntimeError(in.path + ": FFmpeg has no decoder for " + what + " (" + avcodec_get_name(s->codecpar->codec_id) +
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
    // The packet time base is set before the decoder is opened, so that packet timestamps are read
    // in the stream's time base.
    a.dec->pkt_timebase = s->time_base;
    if (r >= 0) r = avcodec_open2(a.dec, decoder, nullptr);
    if (r < 0) RuntimeError(in.path + ": cannot open the " + decoder->name + " decoder of " + what + Why(r));
    // Checked after opening, since the open decoder may supply these values; the encoder's rate
    // and layout and the resampler all depend on them.
    if (a.dec->sample_rate <= 0 || a.dec->ch_layout.nb_channels <= 0) {
        RuntimeError(in.path + ": " + what + " gives no sample rate or channel count");
    }

    AVCodecContext* enc = a.enc;
    enc->sample_fmt = AudioFormatFor(codec, a.dec->sample_fmt);
    enc->sample_rate = AudioRateFor(codec, a.dec->sample_rate);
    AVChannelLayout source = LayoutOf(a.dec->ch_layout);
    AudioLayoutFor(codec, source, &enc->ch_layout);
    av_channel_layout_uninit(&source);
    // A time base of one sample makes every pts a sample count, which EncodeAudio relies on when
    // it advances nextPts by each frame's samples.
    enc->time_base = AVRational{1, enc->sample_rate};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    DictFree options;
    if (!bitRate.empty()) av_dict_set(&options.d, "b", bitRate.c_str(), 0);
    r = OpenEncoder(enc, codec, &options.d);
    if (r < 0) RuntimeError("cannot open the " + std::string(codec->name) + " encoder for " + what + Why(r));
    // The FIFO holds samples already in the encoder's format; it starts with room for at least
    // 1024 samples per channel and grows on write as needed.
    a.fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, std::max(enc->frame_size, 1024));
    if (a.fifo == nullptr) throw std::bad_alloc();

    a.to = avformat_new_stream(fmt, nullptr);
    if (a.to == nullptr || avcodec_parameters_from_context(a.to->codecpar, enc) < 0) throw std::bad_alloc();
    // The output stream starts with the encoder's time base; WriteAudio rescales each packet to
    // whatever time base the stream has when the packet is written.
    a.to->time_base = enc->time_base;
    a.to->disposition = s->disposition;
    CopyMetadata(&a.to->metadata, s->metadata);
    // audio is indexed by the input stream's index, while the value returned is the output
    // stream's index.
    audio[s->index] = std::move(coder);
    return a.to->index;
}

void Muxer::AudioFailed(const AudioCoder& a, const char* what, int code) {
    // Verbs starting with 'd', such as decode, name the input file; convert and encode name the
    // output.
    RuntimeError("cannot " + std::string(what) + " audio stream " + std::to_string(a.from->index) + " of " +
                 (what[0] == 'd' ? in.path : out.name()) + Why(code));
}

void Muxer::DecodeAudio(AudioCoder& a, const AVPacket* p) {
    int r = avcodec_send_packet(a.dec, p);
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    // Send errors during a flush, and AVERROR_EOF for a real packet, fall through to receiving.
    if (r < 0 && r != AVERROR_EOF && p != nullptr) {
        // A damaged packet, whatever the decoder calls it, loses its own samples only.
        LibraryLog::Get().Take();
        ++a.badPackets;
        return;
    }
    // Receives until the decoder wants input or is done. Only bad frames count toward the limit of
    // 1000, which ends the loop if the decoder keeps failing without ever asking for input.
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
    // On a flush the resampler's buffered samples follow the decoder's last frames, and
    // EncodeAudio then sends the FIFO's short tail and flushes the encoder; for a normal packet it
    // encodes whole frames only.
    if (p == nullptr) Resample(a, nullptr);
    EncodeAudio(a, p == nullptr);
}

// A null frame drains the resampler into the FIFO; a real frame is converted, after the resampler
// has been created or replaced to match its format, rate and layout.
void Muxer::Resample(AudioCoder& a, const AVFrame* f) {
    if (f != nullptr) {
        AVChannelLayout layout = LayoutOf(f->ch_layout);
        const bool same = a.swr != nullptr && a.swrFormat == f->format && a.swrRate == f->sample_rate &&
                          av_channel_layout_compare(&a.swrLayout, &layout) == 0;
        if (!same) {
            // A new format mid-way: what the old resampler holds goes first.
            if (a.swr != nullptr) Resample(a, nullptr);
            swr_free(&a.swr);
            av_channel_layout_uninit(&a.swrLayout);
            // The normalised layout moves into swrLayout, which now owns it; when nothing changed,
            // it is uninitialised instead.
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
        // Set from the first frame that reaches here, and only advanced afterwards. Example:
        // stream time base 1/90000, timestamp minus offset 9000 ticks, encoder rate 48000 gives
        // nextPts = 4800 samples.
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
    // room is swresample's bound on output for this input plus what it holds back; with no input
    // it covers only the buffered samples, and 0 means there is nothing to drain.
    const int room = swr_get_out_samples(a.swr, f != nullptr ? f->nb_samples : 0);
    if (room < 0) AudioFailed(a, "convert", room);
    if (room == 0) return;
    // a.converted is reallocated only when it is too small, so it is reused and grows to the
    // largest room seen.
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
    // Only the n samples actually produced enter the FIFO; a short write is treated as memory
    // exhaustion.
    if (n > 0 && av_audio_fifo_write(a.fifo, reinterpret_cast<void**>(a.converted->extended_data), n) != n) {
        throw std::bad_alloc();
    }
}

void Muxer::EncodeAudio(AudioCoder& a, bool end) {
    // Fixed-size encoders get frames of exactly frame_size; encoders with no frame size, or with
    // variable frame size, get chunks of 4096 samples.
    const int size = a.enc->frame_size > 0 && !(a.enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                         ? a.enc->frame_size
                         : 4096;
    // Example: frame_size 1024 and 2500 samples queued send two frames of 1024 and leave 452; at
    // the end a third frame of 452 samples follows.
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
        // The null frame flushes the encoder; AVERROR_EOF, from an encoder already flushed, is
        // accepted.
        const int r = avcodec_send_frame(a.enc, nullptr);
        if (r < 0 && r != AVERROR_EOF) AudioFailed(a, "encode", r);
        WriteAudio(a);
    }
}

void Muxer::WriteAudio(AudioCoder& a) {
    while (true) {
        const int r = avcodec_receive_packet(a.enc, a.packet);
        // EAGAIN means the encoder needs more frames; EOF means it is fully flushed.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) AudioFailed(a, "encode", r);
        a.packet->stream_index = a.to->index;
        // The muxer may have changed the stream's time base when writing the header, so timestamps
        // are converted from the encoder's time base to the stream's.
        av_packet_rescale_ts(a.packet, a.enc->time_base, a.to->time_base);
        WritePacket(a.packet);
    }
}

void Muxer::FinishAudio() {
    // Null entries of audio are skipped. Each coder gets a null packet, which flushes its decoder,
    // resampler and encoder in turn, and its damaged-packet count is added to lost at its input
    // stream index.
    for (auto& a : audio) {
        if (a == nullptr) continue;
        DecodeAudio(*a, nullptr);
        lost[static_cast<size_t>(a->from->index)] += a->badPackets;
    }
}

}  // namespace velmo::cli
