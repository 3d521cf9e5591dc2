// The frei0r plug-in's instance: any frame size, parameter values (NaN and infinities included),
// Config lines of any values or none, times in any order, both kept fields, a frame given as its
// own output. Two instances fed the same calls, their output buffers filled differently
// beforehand, must give the same bytes (every byte written, nothing read that was not given),
// and the output keeps the input's alpha.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "frei0r/filter.h"
#include "frei0r/parameters.h"
#include "fuzz_input.h"

namespace {

using velmo::frei0r::Filter;

double Value(velmo::fuzz::Input& in) {
    switch (in.Below(8)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return in.Byte() % 2 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        case 2: return static_cast<double>(in.Int()) / 1000.0;
        default: return in.Byte() / 255.0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmo::fuzz::Input in(data, size);
    const uint32_t w = 1 + in.Below(24);
    const uint32_t h = 1 + in.Below(24);
    Filter* a = velmo::frei0r::CreateFilter(w, h);
    Filter* b = velmo::frei0r::CreateFilter(w, h);
    if (a == nullptr || b == nullptr) __builtin_trap();
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint32_t> frame(n), outA(n), outB(n);
    double time = 0;
    const int frames = 1 + static_cast<int>(in.Below(6));
    for (int f = 0; f < frames && in.left() > 0; ++f) {
        const int changes = static_cast<int>(in.Below(4));
        for (int c = 0; c < changes; ++c) {
            if (in.Below(3) == 0) {
                char line[256];
                std::snprintf(line, sizeof line, "Config(%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)",
                              in.Setting(), in.Setting(), in.Setting(), in.Setting(), in.Setting(), in.Setting(),
                              in.Setting(), in.Setting(), in.Setting(), in.Setting(), in.Setting(), in.Setting());
                if (in.Below(4) == 0) line[in.Below(sizeof line / 4)] = '\0';  // cut short: unreadable
                velmo::frei0r::SetConfigText(a, line);
                velmo::frei0r::SetConfigText(b, line);
            } else {
                const int index = static_cast<int>(in.Below(velmo::frei0r::kConfig));
                const double v = Value(in);
                velmo::frei0r::SetNumber(a, index, v);
                velmo::frei0r::SetNumber(b, index, v);
            }
        }
        for (auto& p : frame) p = in.Word();
        std::fill(outA.begin(), outA.end(), 0x00000000u);
        std::fill(outB.begin(), outB.end(), 0xFFFFFFFFu);
        switch (in.Below(4)) {
            case 0: time -= in.Byte(); break;
            case 1: time += 1000.0 * in.Byte(); break;
            default: time += 1; break;
        }
        velmo::frei0r::UpdateFilter(a, time, frame.data(), outA.data());
        if (in.Below(4) == 0) {  // in place: the same bytes
            std::memcpy(outB.data(), frame.data(), n * 4);
            velmo::frei0r::UpdateFilter(b, time, outB.data(), outB.data());
            for (size_t i = 0; i < n; ++i) {
                if ((outA[i] & 0xFFFFFFu) != (outB[i] & 0xFFFFFFu)) __builtin_trap();
            }
        } else {
            velmo::frei0r::UpdateFilter(b, time, frame.data(), outB.data());
            if (outA != outB) __builtin_trap();
            for (size_t i = 0; i < n; ++i) {
                if ((outA[i] >> 24) != (frame[i] >> 24)) __builtin_trap();
            }
        }
    }
    velmo::frei0r::DestroyFilter(a);
    velmo::frei0r::DestroyFilter(b);
    return 0;
}
