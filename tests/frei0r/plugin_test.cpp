// velmo.so through its frei0r entry points, loaded as a host loads it: parameters, the Config
// line, restarts on a seek, independent instances, bad input; every frame checked against the
// filter library driven directly, rows reversed for the bottom field as the command-line tool
// does. The alpha row kernels against their reference.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "core/config_line.h"
#include "core/kernels.h"
#include "core/main.h"
#include "frei0r/alpha.h"

namespace {

using Frame = std::vector<uint32_t>;

struct Plugin {
    void* handle = nullptr;
    decltype(&f0r_init) init;
    decltype(&f0r_get_plugin_info) pluginInfo;
    decltype(&f0r_get_param_info) paramInfo;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) set;
    decltype(&f0r_get_param_value) get;
    decltype(&f0r_update) update;

    Plugin() {
        handle = dlopen(VELMO_FREI0R, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        init = reinterpret_cast<decltype(init)>(dlsym(handle, "f0r_init"));
        pluginInfo = reinterpret_cast<decltype(pluginInfo)>(dlsym(handle, "f0r_get_plugin_info"));
        paramInfo = reinterpret_cast<decltype(paramInfo)>(dlsym(handle, "f0r_get_param_info"));
        construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
        destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
        set = reinterpret_cast<decltype(set)>(dlsym(handle, "f0r_set_param_value"));
        get = reinterpret_cast<decltype(get)>(dlsym(handle, "f0r_get_param_value"));
        update = reinterpret_cast<decltype(update)>(dlsym(handle, "f0r_update"));
    }
    ~Plugin() {
        if (handle != nullptr) dlclose(handle);
    }
};

Plugin& P() {
    static Plugin plugin;
    return plugin;
}

// Parameter indexes, in the order the plug-in declares them.
enum { kBottom, kMode, kThreshold, kScene, kColour, kDenoise, kInterp, kBlend, kGrey, kShift,
       kSwapBefore, kSwapAfter, kNoMotion, kConfig, kCount };

void SetD(f0r_instance_t inst, int index, double v) { P().set(inst, &v, index); }
double GetD(f0r_instance_t inst, int index) {
    double v = -7;
    P().get(inst, &v, index);
    return v;
}
void SetS(f0r_instance_t inst, const char* text) {
    f0r_param_string s = const_cast<char*>(text);
    P().set(inst, &s, kConfig);
}
std::string GetS(f0r_instance_t inst) {
    f0r_param_string s = nullptr;
    P().get(inst, &s, kConfig);
    return s != nullptr ? s : "(null)";
}

// A clip with still texture, a box that moves a few pixels a field, and an alpha of its own in
// every pixel: each frame's two fields come from different times, so moving edges comb.
std::vector<Frame> Clip(int w, int h, int frames, uint32_t seed) {
    std::mt19937 rng(seed);
    Frame texture(static_cast<size_t>(w) * h);
    for (auto& p : texture) p = rng() & 0x00FFFFFFu;
    std::vector<Frame> clip;
    for (int f = 0; f < frames; ++f) {
        Frame frame(texture.size());
        for (int y = 0; y < h; ++y) {
            const int t = 2 * f + (y % 2);  // the field's time
            for (int x = 0; x < w; ++x) {
                const bool box = x >= 3 * t % w && x < 3 * t % w + w / 3 && y >= h / 4 && y < 3 * h / 4;
                uint32_t p = box ? 0x00E0C020u + static_cast<uint32_t>(t * 9) : texture[static_cast<size_t>(y) * w + x];
                p |= (rng() & 0xFFu) << 24;
                frame[static_cast<size_t>(y) * w + x] = p;
            }
        }
        clip.push_back(frame);
    }
    return clip;
}

// The library driven directly, as the tool drives it: rows reversed for the bottom field, the
// frame filtered in a buffer of its own; with the edge rebuild, the previous frame as it came for
// the guide, as the tool takes it without looking ahead at raw frames (top field first): kept
// bottom field second, trailing; kept top field first, straddling.
struct Direct {
    velmo::DeinterlaceInstance inst{};
    int w, h;
    bool bottom;
    bool edge;
    int32_t number = 0;
    velmo::EdgeRebuild rebuild;
    Frame previous;  // empty before the first frame
    Direct(int w_, int h_, bool bottom_, const int32_t config[velmo::kConfigArgs], bool edge_ = false)
        : w(w_), h(h_), bottom(bottom_), edge(edge_) {
        velmo::InitSettings(&inst);
        velmo::ApplyConfigArgs(&inst, config);
        velmo::StartBuffers(&inst, velmo::Bitmap{nullptr, w, h, 4 * w});
        if (edge) {
            EXPECT_TRUE(velmo::StartEdgeRebuild(&rebuild, w));
        }
    }
    ~Direct() {
        velmo::EndEdgeRebuild(&rebuild);
        velmo::EndBuffers(&inst);
    }
    Frame Run(const Frame& in) {
        Frame src(in.size()), dst(in.size());
        for (int y = 0; y < h; ++y) {
            const int from = bottom ? h - 1 - y : y;
            std::memcpy(&src[static_cast<size_t>(y) * w], &in[static_cast<size_t>(from) * w], 4u * w);
        }
        const Frame came = src;
        velmo::FrameContext ctx{{reinterpret_cast<uint8_t*>(src.data()), w, h, 4 * w},
                                {reinterpret_cast<uint8_t*>(dst.data()), w, h, 4 * w}, number++, nullptr};
        if (edge) {
            using velmo::GuideKind;
            rebuild.guide = previous.empty() ? GuideKind::None : bottom ? GuideKind::Trailing : GuideKind::Straddling;
            rebuild.guideFrame = {reinterpret_cast<uint8_t*>(previous.data()), w, h, 4 * w};
            ctx.edge = &rebuild;
        }
        velmo::RunFrame(&inst, ctx);
        if (edge) previous = came;
        Frame out(in.size());
        for (int y = 0; y < h; ++y) {
            const int to = bottom ? h - 1 - y : y;
            std::memcpy(&out[static_cast<size_t>(to) * w], &dst[static_cast<size_t>(y) * w], 4u * w);
        }
        return out;
    }
};

// The plug-in's output must be the library's in blue, green and red, and the input's alpha.
void ExpectFrame(const Frame& got, const Frame& colours, const Frame& in, const std::string& what) {
    ASSERT_EQ(got.size(), colours.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if ((got[i] & 0xFFFFFFu) != (colours[i] & 0xFFFFFFu) || (got[i] >> 24) != (in[i] >> 24)) {
            ADD_FAILURE() << what << ": pixel " << i << " is " << std::hex << got[i] << ", expected colours "
                          << (colours[i] & 0xFFFFFFu) << " and alpha " << (in[i] >> 24);
            return;
        }
    }
}

Frame Update(f0r_instance_t inst, double time, const Frame& in) {
    Frame out(in.size(), 0xDEADBEEFu);
    P().update(inst, time, in.data(), out.data());
    return out;
}

TEST(Frei0rPlugin, LoadsAndDescribesItself) {
    ASSERT_NE(P().handle, nullptr) << dlerror();
    ASSERT_EQ(P().init(), 1);
    f0r_plugin_info_t info{};
    P().pluginInfo(&info);
    EXPECT_STREQ(info.name, "velmo");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, kCount);
    for (int i = 0; i < kCount; ++i) {
        f0r_param_info_t p{};
        P().paramInfo(&p, i);
        ASSERT_NE(p.name, nullptr);
        EXPECT_EQ(p.type, i == kConfig ? F0R_PARAM_STRING
                          : (i == kMode || i == kThreshold || i == kScene || i == kInterp) ? F0R_PARAM_DOUBLE
                                                                                           : F0R_PARAM_BOOL)
            << p.name;
        for (const char* c = p.name; *c != '\0'; ++c) EXPECT_TRUE((*c >= 'a' && *c <= 'z') || *c == '-') << p.name;
    }
}

// Every host setting maps onto the filter's settings as documented, reads back as the value it
// stands for, and is clamped into 0...1.
TEST(Frei0rPlugin, ParametersMapAndRoundTrip) {
    struct Case {
        int index;
        double set;
        double get;
        const char* config;  // the Config line the settings then make
    } cases[] = {
        {kThreshold, 0.1, 26 / 255.0, "Config(0, 0, 26, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kThreshold, 1.0, 1.0, "Config(0, 0, 255, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kThreshold, -3, 0, "Config(0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kThreshold, std::numeric_limits<double>::quiet_NaN(), 0, "Config(0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kScene, 0.256, 0.26, "Config(0, 0, 15, 26, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kScene, 7, 1, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kMode, 0.3, 0.5, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 1, 1, 0)"},
        {kMode, 0.8, 1, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 2, 1, 0)"},
        {kMode, 0.2, 0, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kInterp, 0.25, 0.25, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 1)"},
        {kInterp, 0.37, 0.25, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 1)"},
        {kInterp, 0.1, 0, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kInterp, 0.5, 0.5, nullptr},  // edge: no Config line says it
        {kInterp, 1, 0.5, nullptr},    // the last method offered
        {kColour, 0.4, 0, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {kDenoise, 0.5, 1, "Config(0, 0, 15, 100, 0, 0, 0, 0, 1, 0, 1, 0)"},
        {kBlend, 9, 1, "Config(0, 1, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kGrey, 1, 1, "Config(1, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {kShift, 1, 1, "Config(0, 0, 15, 100, 1, 0, 0, 0, 0, 0, 1, 0)"},
        {kSwapBefore, 1, 1, "Config(0, 0, 15, 100, 0, 1, 0, 0, 0, 0, 1, 0)"},
        {kSwapAfter, 1, 1, "Config(0, 0, 15, 100, 0, 0, 1, 0, 0, 0, 1, 0)"},
        {kNoMotion, 1, 1, "Config(0, 0, 15, 100, 0, 0, 0, 1, 0, 0, 1, 0)"},
        {kBottom, 0, 0, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
    };
    for (const Case& c : cases) {
        f0r_instance_t inst = P().construct(16, 8);
        ASSERT_NE(inst, nullptr);
        EXPECT_NEAR(GetD(inst, kThreshold), 15 / 255.0, 1e-12);
        EXPECT_EQ(GetD(inst, kBottom), 1);
        SetD(inst, c.index, c.set);
        EXPECT_NEAR(GetD(inst, c.index), c.get, 1e-12) << "parameter " << c.index << " set to " << c.set;
        if (c.config == nullptr) {
            // A Config line gives the modules' interpolation, linear or cubic, as its last value says.
            SetS(inst, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 1)");
            EXPECT_EQ(GetD(inst, c.index), 0.25);
            P().destruct(inst);
            continue;
        }
        // The Config line of the settings, read back through the string parameter of a second
        // instance, gives the same values everywhere.
        f0r_instance_t other = P().construct(16, 8);
        SetS(other, c.config);
        SetD(other, kBottom, GetD(inst, kBottom));
        for (int i = 0; i < kConfig; ++i) EXPECT_EQ(GetD(other, i), GetD(inst, i)) << c.config << " parameter " << i;
        EXPECT_EQ(GetS(other), c.config);
        P().destruct(other);
        P().destruct(inst);
    }
}

// A Config line sets every value; an empty one or one that does not read changes nothing (and is
// said once on standard error); any length is taken safely.
TEST(Frei0rPlugin, ConfigLine) {
    f0r_instance_t inst = P().construct(16, 8);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(GetS(inst), "");
    SetS(inst, "  VirtualDub.video.filters.instance[0].Config(1, 1, 40, 50, 1, 1, 1, 1, 1, 2, 0, 1);");
    const double expected[kConfig] = {1, 1, 40 / 255.0, 0.5, 0, 1, 0.25, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < kConfig; ++i) EXPECT_NEAR(GetD(inst, i), expected[i], 1e-12) << i;
    const std::string kept = GetS(inst);

    std::string huge = "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0" + std::string(1 << 20, ' ') + ")";
    const std::string bad[] = {"Config(1, 2, 3)", "Config(0, 0, x, 100, 0, 0, 0, 0, 0, 0, 1, 0)",
                               "Config(0, 0, 99999999999, 100, 0, 0, 0, 0, 0, 0, 1, 0)", "threshold=3",
                               std::string(1 << 20, 'C'), "   "};
    for (const std::string& line : bad) {
        testing::internal::CaptureStderr();
        SetS(inst, line.c_str());
        SetS(inst, line.c_str());  // the same line again says nothing more
        const std::string said = testing::internal::GetCapturedStderr();
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), blank ? 0 : 1) << said;
        EXPECT_LT(said.size(), 300u);
        for (int i = 0; i < kConfig; ++i) EXPECT_NEAR(GetD(inst, i), expected[i], 1e-12) << line.substr(0, 40);
        EXPECT_EQ(GetS(inst), kept);
    }
    SetS(inst, huge.c_str());
    EXPECT_EQ(GetD(inst, kGrey), 0);
    EXPECT_EQ(GetS(inst), huge);
    f0r_param_string none = nullptr;
    P().set(inst, &none, kConfig);  // nothing to read
    EXPECT_EQ(GetS(inst), huge);
    P().destruct(inst);
}

struct Settings {
    const char* name;
    bool bottom;
    int32_t config[velmo::kConfigArgs];
    bool edge = false;  // interpolation 0.5 after the Config line
};
const Settings kSettings[] = {
    {"defaults, bottom field", true, {0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0}},
    {"defaults, top field", false, {0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0}},
    {"field, denoise, cubic", true, {0, 0, 10, 100, 0, 0, 0, 0, 1, 1, 1, 1}},
    {"frame and field, luma, blend, grey", false, {1, 1, 12, 100, 0, 0, 0, 0, 0, 2, 0, 0}},
    {"scene change", true, {0, 0, 5, 10, 0, 0, 0, 0, 0, 0, 1, 0}},
    {"phase shift, swap after, cubic", true, {0, 0, 15, 100, 1, 0, 1, 0, 0, 0, 1, 1}},
    {"swap before", false, {0, 0, 15, 100, 0, 1, 0, 0, 0, 0, 1, 0}},
    {"both swaps", true, {0, 0, 15, 100, 0, 1, 1, 0, 0, 0, 1, 0}},
    {"phase shift, no motion", false, {0, 0, 15, 100, 1, 0, 0, 1, 0, 0, 1, 0}},
    {"no motion", true, {0, 0, 15, 100, 0, 0, 0, 1, 0, 0, 1, 0}},
    {"edge, bottom field", true, {0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0}, true},
    {"edge, top field, field, denoise", false, {0, 0, 10, 100, 0, 0, 0, 0, 1, 1, 1, 0}, true},
    {"edge, grey, phase shift", true, {1, 0, 15, 100, 1, 0, 0, 0, 0, 0, 1, 0}, true},
};
const Settings& kEdge = kSettings[10];
const Settings& kEdgeCorrected = kSettings[12];

f0r_instance_t Configured(int w, int h, const Settings& s) {
    f0r_instance_t inst = P().construct(w, h);
    if (inst == nullptr) return nullptr;
    velmo::DeinterlaceInstance d{};
    velmo::ApplyConfigArgs(&d, s.config);
    char line[velmo::kConfigLineMax];
    velmo::FormatConfigLine(d, line, sizeof line);
    SetS(inst, line);
    SetD(inst, kBottom, s.bottom ? 1 : 0);
    if (s.edge) SetD(inst, kInterp, 0.5);
    return inst;
}

// Frame after frame, in every group of settings, both fields and odd sizes: the library's
// colours and the input's alpha.
TEST(Frei0rPlugin, FramesAreTheLibrarysWithTheInputsAlpha) {
    for (const Settings& s : kSettings) {
        for (auto [w, h] : {std::pair{40, 24}, std::pair{13, 7}, std::pair{5, 2}}) {
            const std::vector<Frame> clip = Clip(w, h, 5, 7u + static_cast<uint32_t>(w));
            f0r_instance_t inst = Configured(w, h, s);
            ASSERT_NE(inst, nullptr);
            Direct direct(w, h, s.bottom, s.config, s.edge);
            for (size_t f = 0; f < clip.size(); ++f) {
                ExpectFrame(Update(inst, 0.04 * static_cast<double>(f), clip[f]), direct.Run(clip[f]), clip[f],
                            std::string(s.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " frame " +
                                std::to_string(f));
            }
            P().destruct(inst);
        }
    }
}

// Settings may change between frames, the kept field included: after a change of field the
// instance starts again, its rows now in the other order.
TEST(Frei0rPlugin, SettingsChangeBetweenFrames) {
    const int w = 24, h = 16;
    const std::vector<Frame> clip = Clip(w, h, 6, 3);
    f0r_instance_t inst = Configured(w, h, kSettings[0]);
    Direct first(w, h, true, kSettings[0].config);
    for (int f = 0; f < 3; ++f) ExpectFrame(Update(inst, f, clip[f]), first.Run(clip[f]), clip[f], "before");
    SetS(inst, "Config(0, 0, 15, 100, 1, 0, 1, 0, 1, 1, 1, 1)");
    SetD(inst, kBottom, 0);
    const int32_t changed[velmo::kConfigArgs] = {0, 0, 15, 100, 1, 0, 1, 0, 1, 1, 1, 1};
    Direct after(w, h, false, changed);
    for (int f = 3; f < 6; ++f) ExpectFrame(Update(inst, f, clip[f]), after.Run(clip[f]), clip[f], "after");
    P().destruct(inst);
}

// The edge rebuild's guide is the previous frame as it came, also when that frame went through a
// field-order correction (which rewrites a frame given as its own output) and the correction is
// then turned off.
TEST(Frei0rPlugin, EdgeGuideOutlivesACorrection) {
    const int w = 24, h = 16;
    const std::vector<Frame> clip = Clip(w, h, 4, 6);
    for (bool inPlace : {false, true}) {
        f0r_instance_t inst = Configured(w, h, kEdgeCorrected);
        Direct direct(w, h, kEdgeCorrected.bottom, kEdgeCorrected.config, true);
        for (int f = 0; f < 4; ++f) {
            if (f == 2) {
                SetD(inst, kShift, 0);
                direct.inst.phaseShift = 0;
            }
            Frame frame = clip[f];
            if (inPlace) {
                P().update(inst, f, frame.data(), frame.data());
            } else {
                frame = Update(inst, f, clip[f]);
            }
            // In place through a correction the alpha follows the rows.
            ExpectFrame(frame, direct.Run(clip[f]), inPlace && f < 2 ? frame : clip[f],
                        std::string(inPlace ? "in place" : "apart") + " frame " + std::to_string(f));
        }
        P().destruct(inst);
    }
}

// A time that goes backwards, stands still or leaps ahead (a seek) starts the instance again:
// the frame is filtered as a first frame (with the edge rebuild, without a guide). Steps that
// vary a little do not.
TEST(Frei0rPlugin, SeekStartsAgain) {
    const int w = 24, h = 16;
    const std::vector<Frame> clip = Clip(w, h, 8, 5);
    // Phase shift: a first frame is plain to see. The edge rebuild: a first frame has no guide.
    for (const Settings& s : {kSettings[5], kEdge}) {
        struct Case {
            const char* what;
            std::vector<double> times;
            std::vector<int> restarts;  // frames filtered as first frames
        } cases[] = {
            {"milliseconds", {0, 40, 80, 120, 160, 200, 240, 280}, {0}},
            {"uneven steps", {1.0, 1.04, 1.09, 1.13, 1.18, 1.22, 1.26, 1.31}, {0}},
            {"backwards", {0, 1, 2, 3, 1, 2, 3, 4}, {0, 4}},
            {"standing still", {0, 1, 2, 2, 3, 4, 5, 6}, {0, 3}},
            {"jump forwards", {0, 1, 2, 3, 9, 10, 11, 12}, {0, 4}},
            {"jump right after a restart", {0, 1, 2, 0, 9, 10, 11, 12}, {0, 3}},  // no step known yet
            // FFmpeg's time for frames without a timestamp, the same for every frame.
            {"no times", std::vector<double>(8, -9.223372036854776e15), {0}},
        };
        for (const Case& c : cases) {
            f0r_instance_t inst = Configured(w, h, s);
            Direct* direct = nullptr;
            for (size_t f = 0; f < clip.size(); ++f) {
                if (std::find(c.restarts.begin(), c.restarts.end(), static_cast<int>(f)) != c.restarts.end()) {
                    delete direct;
                    direct = new Direct(w, h, s.bottom, s.config, s.edge);
                }
                ExpectFrame(Update(inst, c.times[f], clip[f]), direct->Run(clip[f]), clip[f],
                            std::string(s.name) + ", " + c.what + " frame " + std::to_string(f));
            }
            delete direct;
            P().destruct(inst);
        }
    }
}

// Two instances in one process, their calls interleaved, each as if alone.
TEST(Frei0rPlugin, InstancesAreIndependent) {
    const std::vector<Frame> a = Clip(32, 16, 5, 11), b = Clip(16, 32, 5, 12);
    f0r_instance_t ia = Configured(32, 16, kSettings[2]);
    f0r_instance_t ib = Configured(16, 32, kSettings[5]);
    Direct da(32, 16, kSettings[2].bottom, kSettings[2].config);
    Direct db(16, 32, kSettings[5].bottom, kSettings[5].config);
    for (int f = 0; f < 5; ++f) {
        ExpectFrame(Update(ia, f, a[f]), da.Run(a[f]), a[f], "first");
        ExpectFrame(Update(ib, 1000 + 0.5 * f, b[f]), db.Run(b[f]), b[f], "second");
    }
    P().destruct(ia);
    P().destruct(ib);
}

// Bad sizes give no instance; null pointers and out-of-range indexes do nothing; a frame given
// as its own output is still filtered.
TEST(Frei0rPlugin, BadInput) {
    for (auto [w, h] : {std::pair{0u, 8u}, std::pair{8u, 0u}, std::pair{40000u, 8u}, std::pair{8u, 0xFFFFFFFFu},
                        std::pair{32768u, 16384u}}) {
        EXPECT_EQ(P().construct(w, h), nullptr) << w << "x" << h;
    }
    f0r_instance_t inst = P().construct(8, 1);  // a single row passes through
    ASSERT_NE(inst, nullptr);
    const Frame row = Clip(8, 1, 1, 1)[0];
    EXPECT_EQ(Update(inst, 0, row), row);
    Frame out(8, 0x12345678u);
    P().update(inst, 1, nullptr, out.data());
    P().update(inst, 1, row.data(), nullptr);
    P().update(nullptr, 1, row.data(), out.data());
    EXPECT_EQ(out, Frame(8, 0x12345678u));
    double v = 0.5;
    P().set(inst, &v, -1);
    P().set(inst, &v, kCount);
    P().set(inst, nullptr, kThreshold);
    P().set(nullptr, &v, kThreshold);
    P().get(inst, &v, kCount);
    P().get(nullptr, &v, kThreshold);
    EXPECT_EQ(v, 0.5);
    f0r_param_info_t info{};
    P().paramInfo(&info, kCount);
    EXPECT_EQ(info.name, nullptr);
    P().destruct(inst);
    P().destruct(nullptr);

    const int w = 24, h = 16;
    const std::vector<Frame> clip = Clip(w, h, 4, 9);
    for (const Settings& s : {kSettings[0], kSettings[1], kSettings[5], kSettings[8], kSettings[9], kEdge, kEdgeCorrected}) {
        f0r_instance_t inPlace = Configured(w, h, s);
        f0r_instance_t apart = Configured(w, h, s);
        Direct direct(w, h, s.bottom, s.config, s.edge);
        // With a correction and motion on, the input's alpha is overwritten before the rows are
        // moved: it follows them. Otherwise every byte is as with two buffers.
        const bool follows = s.config[4] != 0 && s.config[7] == 0;
        for (int f = 0; f < 4; ++f) {
            Frame frame = clip[f];
            P().update(inPlace, f, frame.data(), frame.data());
            const Frame expected = direct.Run(clip[f]);
            const Frame twoBuffers = Update(apart, f, clip[f]);
            ExpectFrame(frame, expected, follows ? frame : clip[f], std::string("in place, ") + s.name);
            if (!follows) {
                EXPECT_EQ(frame, twoBuffers) << s.name;
            }
        }
        P().destruct(inPlace);
        P().destruct(apart);
    }
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers reserve address space of their own
long MappedBytes() {
    long pages = -1;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
        std::fclose(f);
    }
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

// In a child whose address space is capped 96 MiB above what it uses: an instance whose buffers
// do not fit (4096 x 4096: 64 MiB a frame) is refused and leaves nothing held, so that one that
// fits (2048 x 2048: 72 MiB in all) is still made. 0 when all is well.
int ConstructWithoutMemory() {
    P();
    const long used = MappedBytes();
    if (used <= 0) return 10;
    const rlim_t cap = static_cast<rlim_t>(used) + (96u << 20);
    const struct rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    for (int i = 0; i < 3; ++i) {
        if (P().construct(4096, 4096) != nullptr) return 12;
    }
    f0r_instance_t fits = P().construct(2048, 2048);
    if (fits == nullptr) return 13;
    P().destruct(fits);
    return 0;
}

TEST(Frei0rPlugin, NoInstanceWithoutMemory) {
    ASSERT_NE(P().handle, nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(ConstructWithoutMemory());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see ConstructWithoutMemory for the step that failed";
}
#endif

TEST(Frei0rAlphaKernels, EveryLevelGivesTheReferenceBytes) {
    std::mt19937 rng(4);
    for (int l = 1; l < velmo::kKernelLevels; ++l) {
        const velmo::frei0r::AlphaRowFn fn = velmo::frei0r::AlphaKernelFor(static_cast<velmo::KernelLevel>(l));
        if (fn == nullptr) continue;
        for (int w = 0; w <= 41; ++w) {
            std::vector<uint32_t> from(w + 1), a(w + 1), b(w + 1);
            for (int x = 0; x <= w; ++x) {
                from[x] = rng();
                a[x] = b[x] = rng();
            }
            velmo::frei0r::RestoreAlphaRowRef(a.data(), from.data(), w);
            fn(b.data() + 0, from.data(), w);
            EXPECT_EQ(a, b) << velmo::KernelLevelName(static_cast<velmo::KernelLevel>(l)) << " w " << w;
        }
    }
    EXPECT_NE(velmo::frei0r::ActiveAlphaKernel(), nullptr);
}

}  // namespace
