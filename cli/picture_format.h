// What a picture's format says about its conversion to and from the filter's RGB: where its
// chroma sits, its range and matrix, and libswscale's converters for what the tool's own 4:2:0
// conversion does not take.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "cli/colour.h"

namespace velmo::cli {

struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// Where subsampled chroma sits, in 1/256 of a luma pixel from the first luma row and column
// of its site (libswscale's measure; -513: libswscale's own choice).
struct ChromaPlace {
    int h = -513, v = -513;
};

// The converters and what a format says about its chroma, range and matrix; each is described
// at its definition in picture_format.cpp.
SwsPtr MakeConverter(int w, int h, AVPixelFormat src, AVPixelFormat dst, int matrix, bool yuvFullRange,
                     ChromaPlace place = {});
bool LumaWeights(AVColorSpace matrix, double* kr, double* kb);
bool OwnYuv420(AVPixelFormat f, AVChromaLocation siting);
bool Centred(AVChromaLocation siting);
ChromaRows RowsOf(AVChromaLocation siting);
ChromaPlace PlaceOf(AVPixelFormat f, AVChromaLocation siting, int field);
bool ChromaRowsShared(AVPixelFormat f);
bool FullRange(AVPixelFormat f, AVColorRange range);
AVColorSpace MatrixOf(AVColorSpace tagged);

}  // namespace velmo::cli
