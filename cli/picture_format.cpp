#include "cli/picture_format.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace velmo::cli {

// A colour converter between `src` and `dst` of one size with the matrix and ranges given:
// YUV levels with `matrix` (an AVColorSpace, which the converter's tables are numbered by) on
// the YUV side, full-range RGB on the other, the YUV side's chroma at `place`. Bicubic, as
// FFmpeg's own conversions are made.
SwsPtr MakeConverter(int w, int h, AVPixelFormat src, AVPixelFormat dst, int matrix, bool yuvFullRange,
                     ChromaPlace place) {
    SwsPtr sws(sws_alloc_context());
    if (!sws) return sws;
    SwsContext* c = sws.get();
    const bool srcYuv = !(av_pix_fmt_desc_get(src)->flags & AV_PIX_FMT_FLAG_RGB);
    const bool dstYuv = !(av_pix_fmt_desc_get(dst)->flags & AV_PIX_FMT_FLAG_RGB);
    const char* hPos = srcYuv ? "src_h_chr_pos" : "dst_h_chr_pos";
    const char* vPos = srcYuv ? "src_v_chr_pos" : "dst_v_chr_pos";
    if (av_opt_set_int(c, "srcw", w, 0) < 0 || av_opt_set_int(c, "srch", h, 0) < 0 ||
        av_opt_set_int(c, "src_format", src, 0) < 0 || av_opt_set_int(c, "dstw", w, 0) < 0 ||
        av_opt_set_int(c, "dsth", h, 0) < 0 || av_opt_set_int(c, "dst_format", dst, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) < 0 || av_opt_set_int(c, hPos, place.h, 0) < 0 ||
        av_opt_set_int(c, vPos, place.v, 0) < 0 || sws_init_context(c, nullptr, nullptr) < 0) {
        return nullptr;
    }
    const int* yuvTable = sws_getCoefficients(matrix);
    const int* rgbTable = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws.get(), srcYuv ? yuvTable : rgbTable, srcYuv ? yuvFullRange : 1,
                             dstYuv ? yuvTable : rgbTable, dstYuv ? yuvFullRange : 1, 0, 1 << 16, 1 << 16);
    return sws;
}

// The luma weights of red and blue of the matrices the tool's own 4:2:0 conversion knows.
bool LumaWeights(AVColorSpace matrix, double* kr, double* kb) {
    switch (matrix) {
        case AVCOL_SPC_BT709: *kr = 0.2126, *kb = 0.0722; return true;
        case AVCOL_SPC_UNSPECIFIED:  // FFmpeg reads untagged video as BT.601
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: *kr = 0.299, *kb = 0.114; return true;
        case AVCOL_SPC_SMPTE240M: *kr = 0.212, *kb = 0.087; return true;
        case AVCOL_SPC_FCC: *kr = 0.30, *kb = 0.11; return true;
        case AVCOL_SPC_BT2020_NCL: *kr = 0.2627, *kb = 0.0593; return true;
        default: return false;
    }
}

// 8-bit 4:2:0, its chroma sited anywhere (on the even columns or between them; between the
// rows, on the top ones or on the bottom ones): the tool converts it itself, everything else
// goes through libswscale.
bool OwnYuv420(AVPixelFormat f, AVChromaLocation siting) {
    return (f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P) && siting >= AVCHROMA_LOC_UNSPECIFIED &&
           siting < AVCHROMA_LOC_NB;
}

// Chroma halfway between the columns (MPEG-1, JPEG) rather than on the even ones.
bool Centred(AVChromaLocation siting) {
    return siting == AVCHROMA_LOC_CENTER || siting == AVCHROMA_LOC_TOP || siting == AVCHROMA_LOC_BOTTOM;
}

ChromaRows RowsOf(AVChromaLocation siting) {
    switch (siting) {
        case AVCHROMA_LOC_TOPLEFT:
        case AVCHROMA_LOC_TOP: return ChromaRows::Top;
        case AVCHROMA_LOC_BOTTOMLEFT:
        case AVCHROMA_LOC_BOTTOM: return ChromaRows::Bottom;
        default: return ChromaRows::Between;
    }
}

// Where libswscale is to find the chroma of a picture of format `f` sited so, read whole
// (field -1) or as one of its fields (0 top, 1 bottom; rows as for the tool's own conversion,
// see ChromaRows). Only along an axis where the chroma is subsampled: elsewhere it sits on the
// luma samples.
ChromaPlace PlaceOf(AVPixelFormat f, AVChromaLocation siting, int field) {
    ChromaPlace p;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_RGB)) return p;
    if (d->log2_chroma_w > 0) {
        p.h = Centred(siting) ? 128 : 0;
    }
    if (d->log2_chroma_h == 0) return p;
    switch (RowsOf(siting)) {
        case ChromaRows::Top: p.v = 0; break;
        case ChromaRows::Bottom: p.v = 256; break;
        case ChromaRows::Between: p.v = field < 0 ? 128 : field == 0 ? 64 : 192; break;
    }
    return p;
}

// Pixel formats with a chroma row for each pair of rows (4:2:0 of any depth, planar or not):
// read as one picture, an interlaced frame's fields would share their chroma. (In 4:1:0 a
// chroma row spans both fields' rows: there is no field's own chroma to keep apart.)
bool ChromaRowsShared(AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d != nullptr && d->log2_chroma_h == 1 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
           !(d->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool FullRange(AVPixelFormat f, AVColorRange range) {
    return range == AVCOL_RANGE_JPEG || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P ||
           f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// The matrix the pictures were decoded with, for an encoder that turns them back into YUV: the
// source's own when tagged, else BT.601, which FFmpeg assumes for untagged video.
AVColorSpace MatrixOf(AVColorSpace tagged) {
    switch (tagged) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT2020_NCL: return tagged;
        default: return AVCOL_SPC_SMPTE170M;
    }
}

}  // namespace velmo::cli
