// The command-line tool's conversions between 4:2:0 and BGRA against libswscale's (bicubic,
// as FFmpeg converts by default, and its fastest, "fast bilinear"), and a memcpy of the BGRA
// frame, on the same frames. Each conversion cycles through four frames, so that a frame is
// never still in the caches from the time before, as in a real run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/colour.h"

namespace velmo::cli {
namespace {

// Number of frame sets cycled through; iteration n uses set n % 4, so consecutive calls touch
// different memory.
constexpr int kFrames = 4;

// Random contents for every plane of kFrames frames, BGRA and 4:2:0; the same buffers are the
// input in one direction and the output in the other.
struct Frames {
    int w, h;
    std::vector<std::vector<uint8_t>> bgra, y, u, v;
    Frames(int w_, int h_) : w(w_), h(h_) {
        // One generator state runs through all the fills in order, so every plane and frame gets
        // different bytes, yet each run produces the same ones. The first byte, from seed 1: 1 *
        // 1103515245 + 12345 = 1103527590, shifted right by 24 gives 65.
        uint32_t seed = 1;
        auto fill = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (uint8_t& b : p) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        };
        bgra.resize(kFrames), y.resize(kFrames), u.resize(kFrames), v.resize(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            fill(bgra[i], size_t(w) * h * 4);
            fill(y[i], size_t(w) * h);
            // Chroma planes are half size in both directions, rounding down: at 720 x 480 each is
            // 360 x 240 = 86,400 bytes, against 1,382,400 for BGRA.
            fill(u[i], size_t(w / 2) * (h / 2));
            fill(v[i], size_t(w / 2) * (h / 2));
        }
    }
};

// Throughput is credited as BGRA bytes per frame in every benchmark, whichever the direction, so
// the conversions and the memcpy report comparable rates.
void SetBytes(benchmark::State& state, const Frames& f) {
    state.SetBytesProcessed(int64_t(state.iterations()) * f.w * f.h * 4);
}

void ToBgraOwn(benchmark::State& state, KernelLevel level) {
    const ColourKernels* k = ColourKernelsFor(level);
    // A level whose kernels this CPU lacks is reported as skipped before any frame is allocated.
    if (k == nullptr) return state.SkipWithError("not on this CPU");
    Frames f(int(state.range(0)), int(state.range(1)));
    // The converter is built once, outside the timed loop; only Convert is timed.
    Yuv420ToBgra conv(f.w, f.h, MakeYuvToRgb(0.2126, 0.0722, false), *k);
    int n = 0;
    for (auto _ : state) {
        const int i = n++ % kFrames;
        // Plane pointers and strides go in Y, U, V order, the chroma strides being half the width.
        conv.Convert({{f.y[i].data(), f.u[i].data(), f.v[i].data()}, {f.w, f.w / 2, f.w / 2}}, true,
                     f.bgra[i].data(), f.w * 4);
        // ClobberMemory keeps the compiler from treating the written frame as dead and dropping
        // the conversion.
        benchmark::ClobberMemory();
    }
    SetBytes(state, f);
}

void ToYuvOwn(benchmark::State& state, KernelLevel level) {
    const ColourKernels* k = ColourKernelsFor(level);
    if (k == nullptr) return state.SkipWithError("not on this CPU");
    Frames f(int(state.range(0)), int(state.range(1)));
    BgraToYuv420 conv(f.w, f.h, MakeRgbToYuv(0.2126, 0.0722, false), *k);
    int n = 0;
    for (auto _ : state) {
        const int i = n++ % kFrames;
        conv.Convert(f.bgra[i].data(), f.w * 4, {{f.y[i].data(), f.u[i].data(), f.v[i].data()}, {f.w, f.w / 2, f.w / 2}});
        benchmark::ClobberMemory();
    }
    SetBytes(state, f);
}

void Swscale(benchmark::State& state, bool toBgra, int flags) {
    Frames f(int(state.range(0)), int(state.range(1)));
    // One context serves one direction: toBgra picks which of the two formats is the source, and
    // the loop swaps the argument arrays to match.
    const AVPixelFormat bgra = AV_PIX_FMT_BGRA, yuv = AV_PIX_FMT_YUV420P;
    SwsContext* sws = sws_getContext(f.w, f.h, toBgra ? yuv : bgra, f.w, f.h, toBgra ? bgra : yuv, flags, nullptr,
                                     nullptr, nullptr);
    int n = 0;
    for (auto _ : state) {
        const int i = n++ % kFrames;
        // sws_scale takes four-entry arrays; the unused entries are null or zero.
        uint8_t* planes[4] = {f.y[i].data(), f.u[i].data(), f.v[i].data(), nullptr};
        int strides[4] = {f.w, f.w / 2, f.w / 2, 0};
        uint8_t* packed[4] = {f.bgra[i].data(), nullptr, nullptr, nullptr};
        int packedStride[4] = {f.w * 4, 0, 0, 0};
        if (toBgra) {
            sws_scale(sws, planes, strides, 0, f.h, packed, packedStride);
        } else {
            sws_scale(sws, packed, packedStride, 0, f.h, planes, strides);
        }
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    SetBytes(state, f);
}

void Memcpy(benchmark::State& state) {
    Frames f(int(state.range(0)), int(state.range(1)));
    // One destination for all iterations; only the source cycles, as in the conversions.
    std::vector<uint8_t> out(f.bgra[0].size());
    int n = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), f.bgra[n++ % kFrames].data(), out.size());
        benchmark::ClobberMemory();
    }
    SetBytes(state, f);
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Every benchmark runs at 720 x 480 and at 1920 x 1080, reported in milliseconds.
    b->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

// Registration order is report order: memcpy first, then the to-BGRA group, then the to-YUV group,
// each ending with libswscale.
BENCHMARK(Memcpy)->Apply(Sizes);
BENCHMARK_CAPTURE(ToBgraOwn, reference, KernelLevel::Reference)->Apply(Sizes);
BENCHMARK_CAPTURE(ToBgraOwn, sse2, KernelLevel::SSE2)->Apply(Sizes);
BENCHMARK_CAPTURE(ToBgraOwn, avx2, KernelLevel::AVX2)->Apply(Sizes);
BENCHMARK_CAPTURE(Swscale, to_bgra_bicubic, true, SWS_BICUBIC)->Apply(Sizes);
BENCHMARK_CAPTURE(ToYuvOwn, reference, KernelLevel::Reference)->Apply(Sizes);
BENCHMARK_CAPTURE(ToYuvOwn, sse2, KernelLevel::SSE2)->Apply(Sizes);
BENCHMARK_CAPTURE(ToYuvOwn, avx2, KernelLevel::AVX2)->Apply(Sizes);
BENCHMARK_CAPTURE(Swscale, to_yuv_bicubic, false, SWS_BICUBIC)->Apply(Sizes);
BENCHMARK_CAPTURE(Swscale, to_yuv_fast_bilinear, false, SWS_FAST_BILINEAR)->Apply(Sizes);

}  // namespace
}  // namespace velmo::cli
