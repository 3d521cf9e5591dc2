// Audio encoded again (-c:a): each stream's packets decoded, the samples converted to the
// encoder's format, rate and channels and encoded in frames of its size (see the Muxer's audio
// functions in audio_encode.cpp).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "cli/encoder_options.h"
#include "cli/files.h"

namespace velmo::cli {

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

// The audio encoder, when the audio is to be encoded again (-c:a); null when it is copied.
const AVCodec* AudioEncoderOf(const EncoderOptions& opts, const AVOutputFormat* ofmt, const OutputFile& out);

}  // namespace velmo::cli
