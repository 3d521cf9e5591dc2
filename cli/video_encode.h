// The video encoder's side of the output: the encoder chosen and set up, the filtered frames
// converted into its pictures and encoded, at a constant rate where the container has one (see
// the Muxer's video functions in video_encode.cpp).
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "cli/picture_format.h"

namespace velmo::cli {

// The pictures the encoder takes: their pixel format, whether it is RGB, the matrix of a YUV one,
// and where its chroma is placed.
struct VideoFormat {
    AVPixelFormat pixfmt = AV_PIX_FMT_NONE;
    bool rgb = false;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    ChromaPlace place;
};

}  // namespace velmo::cli
