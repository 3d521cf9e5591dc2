#include "frei0r/filter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/config_line.h"
#include "core/fast_copy.h"
#include "core/stages.h"
#include "frei0r/alpha.h"

namespace velmo::frei0r {
namespace {

size_t RowBytesOf(const Filter& f) { return static_cast<size_t>(f.w) * 4; }

// The host's frame as the filter sees it: rows top first, or for the bottom field bottom first
// (a view that walks the frame up from its last row).
Bitmap ViewOf(const Filter& f, const uint32_t* frame, bool bottomUp) {
    uint8_t* base = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(frame));
    const int32_t pitch = static_cast<int32_t>(RowBytesOf(f));
    if (!bottomUp) return Bitmap{base, f.w, f.h, pitch};
    return Bitmap{base + static_cast<size_t>(f.h - 1) * RowBytesOf(f), f.w, f.h, -pitch};
}

uint32_t* PixelRow(const Bitmap& b, int32_t y) {
    return reinterpret_cast<uint32_t*>(b.data + static_cast<ptrdiff_t>(y) * b.pitch);
}

void CopyFrame(const Filter& f, const Bitmap& to, const Bitmap& from) {
    for (int32_t y = 0; y < f.h; ++y) FastCopy(PixelRow(to, y), PixelRow(from, y), RowBytesOf(f));
}

// As at the first frame: nothing is known of earlier frames or of the frame step.
void Restart(Filter* f) {
    RestartBuffers(&f->core);
    f->frameNumber = 0;
    f->step = 0;
    f->rowsBottomUp = f->bottomField;
    f->havePrevious = false;  // the first frame after a restart is rebuilt from its own rows
}

// Whether the frame at `time` follows the last one; a host that seeks makes it jump.
bool FollowsLastFrame(Filter* f, double time) {
    if (!std::isfinite(time)) return true;  // no usable time: taken as the next frame
    if (!f->haveTime) {
        f->haveTime = true;
        f->lastTime = time;
        return true;
    }
    const double d = time - f->lastTime;
    f->lastTime = time;
    // A host without times gives every frame the same one (FFmpeg, for frames without a
    // timestamp): until the times have moved, a time that stands still is the next frame.
    if (d == 0 && f->step == 0) return true;
    if (!(d > 0) || (f->step > 0 && d > 1.5 * f->step)) return false;
    f->step = d;
    return true;
}

bool Overlap(const void* a, const void* b, size_t bytes) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

// A 64-bit FNV-1a fingerprint of a text, never 0.
uint64_t Fingerprint(const char* text) {
    uint64_t h = 14695981039346656037ull;
    for (const char* p = text; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ull;
    }
    return h == 0 ? 1 : h;
}

void ReportUnreadable(const char* text, const ConfigLineError& err) {
    char why[96];
    switch (err.fault) {
        case ConfigLineFault::ValueCount:
            std::snprintf(why, sizeof why, "Config takes %d values, got %d", kConfigArgs, err.count);
            break;
        case ConfigLineFault::NotInteger:
            std::snprintf(why, sizeof why, "value %d is not an integer", err.value + 1);
            break;
        case ConfigLineFault::OutOfRange:
            std::snprintf(why, sizeof why, "value %d is out of the 32-bit range", err.value + 1);
            break;
        default:
            std::snprintf(why, sizeof why, "expected Config(a, b, ..., l) with twelve integers");
            break;
    }
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "velmo (frei0r): config: %s, got '%.*s%s'; settings unchanged\n", why,
                 static_cast<int>(length > 80 ? 80 : length), text, length > 80 ? "..." : "");
}

}  // namespace

Filter* CreateFilter(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    const uint64_t frameBytes = uint64_t(w) * h * 4;
    if (frameBytes > kMaxFrameBytes) return nullptr;

    Filter* f = static_cast<Filter*>(std::calloc(1, sizeof(Filter)));
    if (f == nullptr) return nullptr;
    f->w = static_cast<int32_t>(w);
    f->h = static_cast<int32_t>(h);
    f->bottomField = true;
    f->rowsBottomUp = true;
    f->scratch = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(frameBytes)));
    f->previous = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(frameBytes)));
    f->configText = static_cast<char*>(std::calloc(1, 1));
    // The rebuild may be chosen at any frame: its memory is held from the start too, and an
    // instance without it is not made (as the command-line tool stops without it).
    const bool rebuild = StartEdgeRebuild(&f->rebuild, f->w);

    // Every buffer is acquired now, whatever the settings: settings may change between frames,
    // and a frame must never wait for memory.
    InitSettings(&f->core);
    DeinterlaceInstance& c = f->core;
    c.diffMode = FrameOnly;
    c.phaseShift = 1;
    c.motionDisabled = 0;
    c.denoiseMotion = 1;
    const Bitmap size{nullptr, f->w, f->h, static_cast<int32_t>(RowBytesOf(*f))};
    StartBuffers(&c, size);
    const DeinterlaceInstance held = c;
    c.phaseShift = 0;  // InitSettings leaves the switches it has no default for as they are
    InitSettings(&c);  // the defaults again; it empties the pointers, which are put back
    c.prevFrame = held.prevFrame;
    c.fieldFrame = held.fieldFrame;
    c.motionMap = held.motionMap;
    c.denoiseMap = held.denoiseMap;
    const bool ok = rebuild && f->scratch != nullptr && f->previous != nullptr && f->configText != nullptr && c.prevFrame != nullptr &&
                    c.fieldFrame != nullptr && c.motionMap != nullptr && c.denoiseMap != nullptr;
    if (!ok) {
        DestroyFilter(f);
        return nullptr;
    }
    return f;
}

void DestroyFilter(Filter* f) {
    if (f == nullptr) return;
    EndBuffers(&f->core);
    EndEdgeRebuild(&f->rebuild);
    std::free(f->scratch);
    std::free(f->previous);
    std::free(f->configText);
    std::free(f);
}

void SetConfigText(Filter* f, const char* text) {
    if (f == nullptr || text == nullptr) return;
    const size_t length = std::strlen(text);
    size_t first = 0;
    while (first < length && (text[first] == ' ' || text[first] == '\t' || text[first] == '\n' || text[first] == '\r')) ++first;
    if (first == length) return;  // no line: the parameters stand as they are
    int32_t args[kConfigArgs];
    ConfigLineError err;
    if (!ReadConfigLine(text, length, args, &err)) {
        const uint64_t print = Fingerprint(text);
        if (print != f->reportedLine) ReportUnreadable(text, err);
        f->reportedLine = print;
        return;
    }
    ApplyConfigArgs(&f->core, args);
    f->edge = false;  // a Config line gives the modules' picture: linear or cubic
    f->reportedLine = 0;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        f->configText[0] = '\0';  // the settings are taken; only the text cannot be kept
        return;
    }
    std::memcpy(copy, text, length + 1);
    std::free(f->configText);
    f->configText = copy;
}

void UpdateFilter(Filter* f, double time, const uint32_t* in, uint32_t* out) {
    if (f == nullptr || in == nullptr || out == nullptr) return;
    if (!FollowsLastFrame(f, time) || f->rowsBottomUp != f->bottomField) Restart(f);

    DeinterlaceInstance& c = f->core;
    const bool bottomUp = f->bottomField;
    const size_t frameBytes = RowBytesOf(*f) * static_cast<size_t>(f->h);
    const bool correction = CorrectionRuns(c);
    const bool motion = c.motionDisabled == 0;
    const bool inPlace = Overlap(in, out, frameBytes);

    Bitmap src = ViewOf(*f, in, bottomUp);
    const Bitmap dst = ViewOf(*f, out, bottomUp);
    // The filter writes its corrected frame into its source, and must not read a source that
    // it writes as destination: then it works on a copy, in the kept field's row order.
    if ((correction && motion) || inPlace) {
        const Bitmap copy{reinterpret_cast<uint8_t*>(f->scratch), f->w, f->h, static_cast<int32_t>(RowBytesOf(*f))};
        for (int32_t y = 0; y < f->h; ++y) FastCopy(PixelRow(copy, y), PixelRow(src, y), RowBytesOf(*f));
        src = copy;
    }
    // Where the frame's alpha is still to be found after the filter has run: the input, or when
    // that was overwritten, the copy (which after a correction holds the corrected rows, so that
    // the alpha follows them).
    const Bitmap alpha = inPlace ? src : ViewOf(*f, in, bottomUp);

    const Bitmap previous{reinterpret_cast<uint8_t*>(f->previous), f->w, f->h, static_cast<int32_t>(RowBytesOf(*f))};
    const bool edge = f->edge && motion && f->h >= 2;
    if (f->h < 2 && motion && !correction) {
        FastCopy(out, src.data, frameBytes);  // a single row: nothing to compare it with
    } else {
        FrameContext ctx{src, dst, f->frameNumber, nullptr};
        if (edge) {
            f->rebuild.guide = !f->havePrevious ? GuideKind::None
                               : bottomUp       ? GuideKind::Trailing
                                                : GuideKind::Straddling;
            f->rebuild.guideFrame = previous;
            ctx.edge = &f->rebuild;
        }
        // The next frame's guide is this frame as it came. A correction rewrites the source (in
        // place, the only copy of it) and the guide is not read then: it is kept beforehand.
        if (edge && correction) CopyFrame(*f, previous, src);
        RunFrame(&c, ctx);
        if (edge && !correction) CopyFrame(*f, previous, src);
    }
    if (f->frameNumber < INT32_MAX) ++f->frameNumber;
    f->havePrevious = edge;

    // Only output rows the filter may have written other than as copies need their alpha back:
    // every row after a correction, blending or grey painting, else the rebuilt odd rows.
    if (!motion && !correction) return;  // a plain copy
    const bool everyRow = correction || c.blendMotion != 0 || c.showMotionOnly != 0;
    const AlphaRowFn restore = ActiveAlphaKernel();
    for (int32_t y = everyRow ? 0 : 1; y < f->h; y += everyRow ? 1 : 2) {
        restore(PixelRow(dst, y), PixelRow(alpha, y), f->w);
    }
}

}  // namespace velmo::frei0r
