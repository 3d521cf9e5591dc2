// The decoded frames converted into the filter's buffer: 8-bit 4:2:0 by the tool's own
// conversion, everything else by libswscale, an interlaced frame's fields apart where they would
// share their chroma.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "cli/demux.h"
#include "cli/error.h"

namespace velmo::cli {

bool Demuxer::Prepare() {
    // A new pixel format, range or matrix mid-way only needs another converter.
    const AVPixelFormat f = static_cast<AVPixelFormat>(frame->format);
    const bool full = FullRange(f, frame->color_range);
    if ((!sws && !yuv) || swsFormat != frame->format || swsMatrix != frame->colorspace || swsFull != full ||
        swsSiting != frame->chroma_location) {
        sws.reset();
        yuv.reset();
        swsField = {};
        double kr, kb;
        if (OwnYuv420(f, frame->chroma_location) && LumaWeights(frame->colorspace, &kr, &kb)) {
            yuv = std::make_shared<Yuv420ToBgra>(size.w, size.h, MakeYuvToRgb(kr, kb, full), ActiveColourKernels(),
                                                 RowsOf(frame->chroma_location), Centred(frame->chroma_location));
        } else {
            sws = MakeConverter(size.w, size.h, f, AV_PIX_FMT_BGRA, frame->colorspace, full,
                                PlaceOf(f, frame->chroma_location, -1));
        }
        if (!sws && !yuv) {
            const char* name = av_get_pix_fmt_name(f);
            RuntimeError(path + ": cannot convert pictures of pixel format " + (name ? name : "unknown") +
                         " to RGB");
        }
        swsFormat = frame->format;
        swsMatrix = frame->colorspace;
        swsFull = full;
        swsSiting = frame->chroma_location;
    }
    return yuv != nullptr;
}

void Demuxer::Convert(const PictureView& view) {
    if (Prepare()) {
        yuv->Convert(PlanesOf(frame), frame->interlaced_frame != 0, view.top, view.step);
        return;
    }
    if (frame->interlaced_frame && ChromaRowsShared(static_cast<AVPixelFormat>(frame->format)) && size.h > 1) {
        ConvertField(view, 0);
        ConvertField(view, 1);
        return;
    }
    uint8_t* dst[4] = {view.top, nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(view.step), 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, size.h, dst, dstStride) != size.h) {
        RuntimeError(path + ": cannot convert frame " + std::to_string(decoded + 1) + " to RGB");
    }
}

void Demuxer::ConvertField(const PictureView& view, int field) {
    const AVPixelFormat f = static_cast<AVPixelFormat>(frame->format);
    const int h = (size.h - field + 1) / 2;
    SwsPtr& c = swsField[field];
    if (!c) {
        c = MakeConverter(size.w, h, f, AV_PIX_FMT_BGRA, frame->colorspace, swsFull,
                          PlaceOf(f, frame->chroma_location, field));
        if (!c) RuntimeError(path + ": cannot convert the fields of pictures of pixel format " +
                             av_get_pix_fmt_name(f) + " to RGB");
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(f);
    const int planes = av_pix_fmt_count_planes(f);
    // The chroma rows a picture of the field's height has, and those the field holds: a frame
    // whose height is not a multiple of four leaves the bottom field one short.
    const int chromaRows = -((-size.h) >> desc->log2_chroma_h);
    const int needed = -((-h) >> desc->log2_chroma_h);
    const int held = (chromaRows - field + 1) / 2;
    const uint8_t* src[4] = {};
    int stride[4] = {};
    for (int p = 0; p < planes; ++p) {
        src[p] = frame->data[p] + ptrdiff_t(field) * frame->linesize[p];
        stride[p] = 2 * frame->linesize[p];
    }
    if (held < needed) {
        // The field copied whole, its last chroma row standing for the missing one.
        if (fieldCopy == nullptr || fieldCopy->format != f || fieldCopy->height != h) {
            av_frame_free(&fieldCopy);
            fieldCopy = av_frame_alloc();
            if (fieldCopy == nullptr) throw std::bad_alloc();
            fieldCopy->format = f;
            fieldCopy->width = size.w;
            fieldCopy->height = h;
            if (av_frame_get_buffer(fieldCopy, 0) < 0) throw std::bad_alloc();
        }
        for (int p = 0; p < planes; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int rows = chroma ? needed : h;
            // A field without a chroma row of its own (a frame of two rows) borrows the other's.
            const uint8_t* from = chroma && held == 0 ? frame->data[p] : src[p];
            const int have = chroma ? std::max(held, 1) : h;
            const int bytes = av_image_get_linesize(f, size.w, p);
            for (int y = 0; y < rows; ++y) {
                std::memcpy(fieldCopy->data[p] + ptrdiff_t(y) * fieldCopy->linesize[p],
                            from + ptrdiff_t(std::min(y, have - 1)) * stride[p], static_cast<size_t>(bytes));
            }
            src[p] = fieldCopy->data[p];
            stride[p] = fieldCopy->linesize[p];
        }
    }
    uint8_t* dst[4] = {view.top + field * view.step, nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(2 * view.step), 0, 0, 0};
    if (sws_scale(c.get(), src, stride, 0, h, dst, dstStride) != h) {
        RuntimeError(path + ": cannot convert frame " + std::to_string(decoded + 1) + " to RGB");
    }
}

}  // namespace velmo::cli
