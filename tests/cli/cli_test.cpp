// The velmo tool end to end: raw frames against the filter library, video files through FFmpeg
// (size, rate, frame count and audio kept), every refusal and failure (exit status, one line on
// standard error, nothing left under the output name, the input untouched), the Config line,
// the demo.
#include <fcntl.h>
#include <png.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using namespace velmo::test;
using Config = std::array<int64_t, 12>;
const Config kDefaults = {0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0};

const std::string& Ffmpeg() {
    static const std::string p = FindInPath("ffmpeg");
    return p;
}
const std::string& Ffprobe() {
    static const std::string p = FindInPath("ffprobe");
    return p;
}
bool HaveFfmpeg() { return !Ffmpeg().empty() && !Ffprobe().empty(); }

#define NEED_FFMPEG() \
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"

RunResult Velmo(std::vector<std::string> args) {
    Invocation s;
    s.args = std::move(args);
    return RunProgram(s);
}

std::string Describe(const RunResult& r) {
    return "exit " + std::to_string(r.code) + (r.signal ? " signal " + std::to_string(r.signal) : "") +
           "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Exactly one line, "velmo: ...".
::testing::AssertionResult OneErrorLine(const RunResult& r) {
    const std::string& e = r.err;
    if (e.rfind("velmo: ", 0) != 0 || e.empty() || e.back() != '\n' || e.find('\n') != e.size() - 1) {
        return ::testing::AssertionFailure() << "standard error is not one 'velmo: ' line: [" << e << "]";
    }
    return ::testing::AssertionSuccess();
}

// Frames of an interlaced clip, top row first, 4 bytes a pixel; byte 3 varies from pixel to
// pixel so that what the tool does with it shows. Made with FFmpeg's test source through its
// interlace filter when FFmpeg is there, else drawn here (bars moving between the fields).
Bytes MakeFrames(int w, int h, int frames) {
    const size_t frameBytes = size_t(w) * 4 * h;
    Bytes data;
    if (HaveFfmpeg() && w >= 8 && h >= 8) {
        TempDir tmp;
        const int eh = h + (h % 2);  // the interlace filter wants whole row pairs
        Invocation s;
        s.program = Ffmpeg();
        s.args = {"-v", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(eh) + ":rate=50",
                  "-vf", "interlace", "-frames:v", std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "bgra",
                  (tmp / "clip.raw").string()};
        const RunResult r = RunProgram(s);
        EXPECT_EQ(r.code, 0) << Describe(r);
        const Bytes all = ReadFile(tmp / "clip.raw");
        const size_t full = size_t(w) * 4 * eh;
        for (int n = 0; n < frames && (n + 1) * full <= all.size(); ++n) {
            data.insert(data.end(), all.begin() + n * full, all.begin() + n * full + frameBytes);
        }
    } else {
        data.resize(frameBytes * frames);
        for (int n = 0; n < frames; ++n) {
            for (int y = 0; y < h; ++y) {
                const int t = 2 * n + (y & 1);
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = &data[n * frameBytes + (size_t(y) * w + x) * 4];
                    const bool bar = ((x + 5 * t) / 12) % 2 == 0 && y > h / 4;
                    p[0] = bar ? 220 : uint8_t(x * 3);
                    p[1] = bar ? 40 : uint8_t(y * 5);
                    p[2] = bar ? 90 : uint8_t((x ^ y) * 7);
                }
            }
        }
    }
    EXPECT_EQ(data.size(), frameBytes * frames);
    for (size_t i = 3; i < data.size(); i += 4) data[i] = static_cast<uint8_t>(i * 37 / 4);
    return data;
}

// The bytes the library gives for these frames, through the reference driver.
Bytes Reference(const Bytes& frames, int w, int h, const Config& config, const std::string& order, int start) {
    TempDir tmp;
    WriteFile(tmp / "in.raw", frames);
    Invocation s;
    s.program = VELMO_REFERENCE;
    s.args = {std::to_string(w), std::to_string(h), order, std::to_string(start)};
    for (auto v : config) s.args.push_back(std::to_string(v));
    s.args.push_back((tmp / "in.raw").string());
    s.args.push_back((tmp / "out.raw").string());
    const RunResult r = RunProgram(s);
    EXPECT_EQ(r.code, 0) << Describe(r);
    return ReadFile(tmp / "out.raw");
}

::testing::AssertionResult SameFrames(const Bytes& got, const Bytes& want, int w, int h) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << "sizes differ: " << got.size() << " and " << want.size();
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            const size_t frame = size_t(w) * 4 * h;
            const size_t at = i % frame;
            return ::testing::AssertionFailure()
                   << "first difference in frame " << i / frame << ", row " << at / (size_t(w) * 4) << ", column "
                   << (at % (size_t(w) * 4)) / 4 << ", byte " << at % 4 << ": " << int(got[i]) << " instead of "
                   << int(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---------------------------------------------------------------------------------------------
// Raw frames: the tool's bytes are the library's, in both row orders, for every kind of setting.

struct RawCase {
    const char* name;
    std::vector<std::string> options;
    Config config;  // what the options amount to
    const char* order;
    int start;
    int w, h, frames;
};

TEST(RawFrames, MatchTheLibraryByteForByte) {
    const std::vector<RawCase> cases = {
        {"defaults", {}, kDefaults, "bottom-up", 0, 160, 120, 10},
        {"defaults top-down", {"--row-order", "top-down"}, kDefaults, "top-down", 0, 160, 120, 10},
        {"field, denoise, cubic, luma",
         {"--mode", "field", "--denoise", "--cubic", "--luma", "--threshold", "10"},
         {0, 0, 10, 100, 0, 0, 0, 0, 1, 1, 0, 1}, "bottom-up", 0, 160, 120, 10},
        {"frame and field, blend, grey, from a Config line",
         {"--config", "Config(1, 1, 20, 100, 0, 0, 0, 0, 0, 2, 1, 0)", "--row-order", "top-down"},
         {1, 1, 20, 100, 0, 0, 0, 0, 0, 2, 1, 0}, "top-down", 0, 160, 120, 10},
        {"named options override the Config line",
         {"--blend", "--config", "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)", "--threshold", "30"},
         {0, 1, 30, 100, 0, 0, 0, 0, 0, 0, 1, 0}, "bottom-up", 0, 160, 120, 10},
        {"swap before, phase shift, cubic", {"--phase-shift", "--swap-before", "--cubic"},
         {0, 0, 15, 100, 1, 1, 0, 0, 0, 0, 1, 1}, "bottom-up", 0, 160, 120, 10},
        {"phase shift starting at frame 7", {"--phase-shift", "--start-frame", "7", "--row-order", "top-down"},
         {0, 0, 15, 100, 1, 0, 0, 0, 0, 0, 1, 0}, "top-down", 7, 160, 120, 10},
        {"all three corrections, odd height, cubic",
         {"--phase-shift", "--swap-before", "--swap-after", "--cubic", "--row-order", "top-down"},
         {0, 0, 15, 100, 1, 1, 1, 0, 0, 0, 1, 1}, "top-down", 0, 160, 119, 10},
        {"swap after without motion processing, odd height", {"--swap-after", "--no-motion"},
         {0, 0, 15, 100, 0, 0, 1, 1, 0, 0, 1, 0}, "bottom-up", 0, 160, 119, 10},
        {"cancelling swaps, mode 3 from the script",
         {"--config", "Config(0, 0, 15, 100, 0, 1, 1, 0, 0, 3, 1, 0)"},
         {0, 0, 15, 100, 0, 1, 1, 0, 0, 3, 1, 0}, "bottom-up", 0, 160, 120, 10},
        {"scene change", {"--scene-threshold", "3", "--mode", "frame-and-field"},
         {0, 0, 15, 3, 0, 0, 0, 0, 0, 2, 1, 0}, "bottom-up", 0, 160, 120, 10},
        {"one row", {}, kDefaults, "bottom-up", 0, 16, 1, 3},
        {"one row, phase shift", {"--phase-shift"}, {0, 0, 15, 100, 1, 0, 0, 0, 0, 0, 1, 0}, "bottom-up", 0, 16, 1, 3},
        {"two rows, cubic", {"--cubic"}, {0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 1}, "top-down", 0, 16, 2, 3},
        {"one column, denoise", {"--denoise"}, {0, 0, 15, 100, 0, 0, 0, 0, 1, 0, 1, 0}, "bottom-up", 0, 1, 40, 4},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const Bytes frames = MakeFrames(c.w, c.h, c.frames);
        WriteFile(tmp / "in.raw", frames);
        const Bytes want = Reference(frames, c.w, c.h, c.config, c.order, c.start);

        std::vector<std::string> args = {"--raw", Size(c.w, c.h)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Without a Config line or a named interpolation the tool rebuilds along edges; the
        // library's picture is the modules' linear one.
        const bool named = std::any_of(c.options.begin(), c.options.end(), [](const std::string& o) {
            return o == "--config" || o == "--cubic" || o == "--blend" || o == "--interpolation";
        });
        if (!named) args.insert(args.end(), {"--interpolation", "linear"});
        args.push_back((tmp / "in.raw").string());
        auto withOutput = [&](std::vector<std::string> a, const std::string& out) {
            a.push_back((tmp / out).string());
            return a;
        };
        RunResult r = Velmo(withOutput(args, "out.raw"));
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_TRUE(SameFrames(ReadFile(tmp / "out.raw"), want, c.w, c.h));

        // Every kernel level the machine has gives the same bytes.
        for (const char* level : {"reference", "sse2", "avx2"}) {
            auto a = args;
            a.insert(a.begin(), {"--kernels", level});
            r = Velmo(withOutput(a, std::string("out-") + level + ".raw"));
            if (r.code == 1 && r.err.find("not available") != std::string::npos) continue;
            ASSERT_EQ(r.code, 0) << level << ": " << Describe(r);
            EXPECT_TRUE(SameFrames(ReadFile(tmp / (std::string("out-") + level + ".raw")), want, c.w, c.h)) << level;
        }
    }
}

// The edge rebuild: one frame out for every frame in, in both row orders (the bottom-up run
// holds each frame back for the next one's field), the kept field and the still pixels (those
// --show-motion leaves grey) exactly the input's.
TEST(RawFrames, EdgeRebuildChangesOnlyMovingPixelsOfTheOtherField) {
    const int w = 160, h = 120, frames = 7;
    const size_t frameBytes = size_t(w) * 4 * h;
    TempDir tmp;
    const Bytes in = MakeFrames(w, h, frames);
    WriteFile(tmp / "in.raw", in);
    for (const char* order : {"bottom-up", "top-down"}) {
        SCOPED_TRACE(order);
        const std::vector<std::string> common = {"--raw", Size(w, h), "--row-order", order, "--field-order", "tff"};
        auto edge = common;
        edge.insert(edge.end(), {"--interpolation", "edge", (tmp / "in.raw").string(), (tmp / "edge.raw").string()});
        RunResult r = Velmo(edge);
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(r.err, "");
        auto grey = common;
        grey.insert(grey.end(), {"--interpolation", "edge", "--show-motion", (tmp / "in.raw").string(),
                                 (tmp / "grey.raw").string()});
        r = Velmo(grey);
        ASSERT_EQ(r.code, 0) << Describe(r);
        const Bytes out = ReadFile(tmp / "edge.raw"), shown = ReadFile(tmp / "grey.raw");
        ASSERT_EQ(out.size(), in.size());
        ASSERT_EQ(shown.size(), in.size());
        // Bottom-up keeps the field of the bottom row: picture rows 1, 3, ... of an even height.
        const int kept = std::string(order) == "bottom-up" ? 1 : 0;
        size_t rebuilt = 0;
        for (int n = 0; n < frames; ++n) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = n * frameBytes + (size_t(y) * w + x) * 4;
                    const bool still = shown[i] == 0x7F && shown[i + 1] == 0x7F && shown[i + 2] == 0x7F;
                    const bool same = std::equal(out.begin() + i, out.begin() + i + 4, in.begin() + i);
                    if (y % 2 == kept || still) {
                        ASSERT_TRUE(same) << "frame " << n << ", row " << y << ", column " << x;
                    } else {
                        rebuilt += same ? 0 : 1;
                    }
                }
            }
        }
        EXPECT_GT(rebuilt, size_t(w) * h / 20);
    }
}

TEST(RawFrames, PipesCarryTheSameBytesAsFiles) {
    TempDir tmp;
    const int w = 96, h = 64;
    const Bytes frames = MakeFrames(w, h, 6);
    WriteFile(tmp / "in.raw", frames);
    ASSERT_EQ(Velmo({"--raw", Size(w, h), (tmp / "in.raw").string(), (tmp / "file.raw").string()}).code, 0);
    Invocation s;
    s.args = {"--raw", Size(w, h), "-", "-"};
    s.stdinPath = (tmp / "in.raw").string();
    s.stdoutPath = (tmp / "pipe.raw").string();
    const RunResult r = RunProgram(s);
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SameFrames(ReadFile(tmp / "pipe.raw"), ReadFile(tmp / "file.raw"), w, h));
}

TEST(RawFrames, RowOrderDecidesWhichFieldIsKept) {
    // A still frame whose top picture row is white and the rest black, then the same frame with
    // a bar moving everywhere: in moving areas the odd memory rows are rebuilt, so with
    // bottom-up the top row of an even-height picture (memory row h - 1, odd) is rebuilt, and
    // with top-down it is kept.
    const int w = 8, h = 8;
    Bytes frames(size_t(w) * 4 * h * 2, 0);
    for (int n = 0; n < 2; ++n) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &frames[(size_t(n) * h * w + size_t(y) * w + x) * 4];
                const uint8_t v = n == 1 ? uint8_t(y % 2 ? 200 : 40) : uint8_t(y == 0 ? 255 : 0);
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    TempDir tmp;
    WriteFile(tmp / "in.raw", frames);
    for (const char* order : {"bottom-up", "top-down"}) {
        SCOPED_TRACE(order);
        const std::string out = (tmp / (std::string(order) + ".raw")).string();
        const RunResult r = Velmo({"--raw", Size(w, h), "--row-order", order, "--scene-threshold", "0",
                                   (tmp / "in.raw").string(), out});
        ASSERT_EQ(r.code, 0) << Describe(r);
        const Bytes got = ReadFile(out);
        const uint8_t* second = &got[size_t(w) * 4 * h];
        const uint8_t* input = &frames[size_t(w) * 4 * h];
        const bool bottomUp = std::string(order) == "bottom-up";
        // Picture row 3 is memory row 4 (even, kept) bottom-up and memory row 3 (odd, rebuilt)
        // top-down; picture row 4 the other way round.
        const int keptRow = bottomUp ? 3 : 4;
        const int rebuiltRow = bottomUp ? 4 : 3;
        EXPECT_EQ(second[keptRow * w * 4], input[keptRow * w * 4]);
        EXPECT_NE(second[rebuiltRow * w * 4], input[rebuiltRow * w * 4]);
    }
}

TEST(RawFrames, ProgressLineOnRequestOnly) {
    TempDir tmp;
    WriteFile(tmp / "in.raw", MakeFrames(32, 16, 5));
    const std::string in = (tmp / "in.raw").string();
    RunResult r = Velmo({"--raw", "32x16", "--progress", in, (tmp / "a.raw").string()});
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_NE(r.err.find("5/5 frames"), std::string::npos) << r.err;
    // Standard error is not a terminal here: nothing by default, nothing with --quiet.
    r = Velmo({"--raw", "32x16", in, (tmp / "b.raw").string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    r = Velmo({"--raw", "32x16", "--progress", "--quiet", in, (tmp / "c.raw").string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------------------------
// Video files, decoded and encoded with FFmpeg's libraries; ffmpeg and ffprobe make and check them.

std::string Probe(const fs::path& file, const std::string& stream, const std::string& entries) {
    Invocation s;
    s.program = Ffprobe();
    s.args = {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries", "stream=" + entries,
              "-of", "default=noprint_wrappers=1", file.string()};
    const RunResult r = RunProgram(s);
    EXPECT_EQ(r.code, 0) << Describe(r);
    return r.out;
}

// md5 of a stream's packets, unchanged by a copy.
std::string StreamHash(const fs::path& file, const std::string& stream) {
    Invocation s;
    s.program = Ffmpeg();
    s.args = {"-v", "error", "-i", file.string(), "-map", "0:" + stream, "-c", "copy", "-f", "md5", "-"};
    const RunResult r = RunProgram(s);
    EXPECT_EQ(r.code, 0) << Describe(r);
    return r.out;
}

Bytes DecodeRaw(const fs::path& file) {
    TempDir tmp;
    Invocation s;
    s.program = Ffmpeg();
    s.args = {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "bgra",
              (tmp / "v.raw").string()};
    const RunResult r = RunProgram(s);
    EXPECT_EQ(r.code, 0) << Describe(r);
    return ReadFile(tmp / "v.raw");
}

// `pixfmt`: the clip's pixel format when given (bgr0 stores the frames as the filter sees them).
void MakeClip(const fs::path& file, const std::string& audioCodec, int w = 160, int h = 120, int frames = 10,
              const std::string& pixfmt = "") {
    Invocation s;
    s.program = Ffmpeg();
    // The test source and 4:2:0 both round an odd size to even: such a clip is cut from a
    // larger picture and stored in 4:4:4.
    const bool odd = w % 2 || h % 2;
    const std::string before = odd ? "format=yuv444p," : "";
    const std::string cut = odd ? ",crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0" : "";
    s.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + Size(w + w % 2, h + h % 2) + ":rate=50",
              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-vf", before + "interlace" + cut + ",setsar=8/9",
              "-frames:v", std::to_string(frames), "-t", std::to_string(frames / 25.0), "-c:v", "ffv1",
              "-c:a", audioCodec, file.string()};
    if (!pixfmt.empty()) s.args.insert(s.args.end() - 1, {"-pix_fmt", pixfmt});
    const RunResult r = RunProgram(s);
    ASSERT_EQ(r.code, 0) << Describe(r);
}

TEST(VideoFiles, KeepSizeRateFramesAndAudio) {
    NEED_FFMPEG();
    struct FileCase {
        const char* clip;
        const char* audio;
        const char* output;
        std::vector<std::string> options;
        const char* videoCodec;
        int w = 160, h = 120;
    };
    const std::vector<FileCase> cases = {
        {"clip.mkv", "pcm_s16le", "out.mkv", {}, "ffv1"},
        {"clip.mkv", "flac", "out.avi", {}, "ffv1"},
        {"clip.mkv", "aac", "out.mp4", {}, "h264"},
        {"clip.mkv", "pcm_s16le", "chosen.mkv", {"--codec", "libx264", "--encoder-options", "-crf 30 -preset fast"}, "h264"},
        // x265 prints on standard error by itself unless told not to: nothing may show.
        {"clip.mkv", "aac", "hevc.mp4", {"--codec", "libx265", "--encoder-options", "-preset ultrafast"}, "hevc"},
        // H.264 in 4:2:0 takes only even sizes; an odd one must still come out at its own size.
        {"odd.mkv", "aac", "odd.mp4", {}, "h264", 161, 121},
        // FLAC in MP4 is experimental in the muxer: "strict" reaches it.
        {"clip.mkv", "flac", "flac.mp4", {"--encoder-options", "-strict experimental"}, "h264"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir tmp;
        MakeClip(tmp / c.clip, c.audio, c.w, c.h);
        const Bytes before = ReadFile(tmp / c.clip);
        std::vector<std::string> args = c.options;
        args.push_back((tmp / c.clip).string());
        args.push_back((tmp / c.output).string());
        const RunResult r = Velmo(args);
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tmp.Names(), (std::set<std::string>{c.clip, c.output}));
        EXPECT_EQ(ReadFile(tmp / c.clip), before);
        EXPECT_EQ(Probe(tmp / c.output, "v:0", "codec_name,width,height,sample_aspect_ratio,r_frame_rate,nb_read_frames"),
                  std::string("codec_name=") + c.videoCodec + "\nwidth=" + std::to_string(c.w) +
                      "\nheight=" + std::to_string(c.h) +
                      "\nsample_aspect_ratio=8:9\nr_frame_rate=25/1\nnb_read_frames=10\n");
        EXPECT_EQ(Probe(tmp / c.output, "a", "codec_name,sample_rate"),
                  Probe(tmp / c.clip, "a", "codec_name,sample_rate"));
        EXPECT_EQ(StreamHash(tmp / c.output, "a:0"), StreamHash(tmp / c.clip, "a:0"));
    }
}

TEST(VideoFiles, LosslessOutputHoldsTheFilteredFrames) {
    NEED_FFMPEG();
    TempDir tmp;
    // An RGB clip: what the tool decodes is what FFmpeg decodes, byte for byte.
    MakeClip(tmp / "clip.mkv", "pcm_s16le", 160, 120, 10, "bgr0");
    const Bytes decoded = DecodeRaw(tmp / "clip.mkv");
    WriteFile(tmp / "decoded.raw", decoded);
    for (const char* order : {"bottom-up", "top-down"}) {
        SCOPED_TRACE(order);
        const std::vector<std::string> settings = {"--row-order", order, "--mode", "frame-and-field", "--cubic"};
        auto a = settings;
        a.insert(a.end(), {(tmp / "clip.mkv").string(), (tmp / (std::string(order) + ".mkv")).string()});
        RunResult r = Velmo(a);
        ASSERT_EQ(r.code, 0) << Describe(r);
        a = settings;
        a.insert(a.begin(), {"--raw", "160x120"});
        a.insert(a.end(), {(tmp / "decoded.raw").string(), (tmp / (std::string(order) + ".raw")).string()});
        r = Velmo(a);
        ASSERT_EQ(r.code, 0) << Describe(r);
        Bytes viaFile = DecodeRaw(tmp / (std::string(order) + ".mkv"));
        Bytes viaRaw = ReadFile(tmp / (std::string(order) + ".raw"));
        // Byte 3 carries nothing and is not stored.
        ASSERT_EQ(viaFile.size(), viaRaw.size());
        for (size_t i = 3; i < viaFile.size(); i += 4) viaFile[i] = viaRaw[i] = 0;
        EXPECT_TRUE(SameFrames(viaFile, viaRaw, 160, 120));
        EXPECT_NE(viaRaw, decoded);  // the clip moves: the filter changed it
    }
}

// A general ffmpeg run in the test directory; fails the test when it fails.
void RunFfmpeg(std::vector<std::string> args) {
    Invocation s;
    s.program = Ffmpeg();
    s.args = {"-v", "error", "-y"};
    s.args.insert(s.args.end(), args.begin(), args.end());
    const RunResult r = RunProgram(s);
    ASSERT_EQ(r.code, 0) << Describe(r);
}

// The default encoders take every frame size the filter does: FFV1 with as many slices as the
// size allows (four are too many for a single row or column, too few for 8K), H.264 in 4:4:4
// where 4:2:0 cannot hold the size.
TEST(VideoFiles, DefaultEncodersTakeEverySize) {
    NEED_FFMPEG();
    struct SizeCase {
        int w, h;
        std::vector<const char*> outputs;
    };
    for (const SizeCase& c : {SizeCase{1, 1, {"out.mkv", "out.mp4"}}, SizeCase{1, 7, {"out.mkv", "out.mp4"}},
                              SizeCase{7, 1, {"out.mkv", "out.mp4"}}, SizeCase{7680, 4320, {"out.mkv"}}}) {
        const std::string size = Size(c.w, c.h);
        SCOPED_TRACE(size);
        TempDir tmp;
        RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgr0", "-s", size, "-r", "25", "-i", "/dev/zero", "-frames:v",
                   c.w > 100 ? "1" : "3", "-c:v", "ffv1", (tmp / "clip.mkv").string()});
        for (const char* out : c.outputs) {
            SCOPED_TRACE(out);
            const RunResult r = Velmo({(tmp / "clip.mkv").string(), (tmp / out).string()});
            ASSERT_EQ(r.code, 0) << Describe(r);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(Probe(tmp / out, "v:0", "width,height,nb_read_frames"),
                      "width=" + std::to_string(c.w) + "\nheight=" + std::to_string(c.h) +
                          "\nnb_read_frames=" + (c.w > 100 ? "1" : "3") + "\n");
        }
    }
}

// ffprobe's values for entries of every packet or frame of a stream, one per line.
std::string ProbeEach(const fs::path& file, const std::string& stream, const std::string& what) {
    Invocation s;
    s.program = Ffprobe();
    s.args = {"-v", "error", "-select_streams", stream, "-show_entries", what, "-of", "csv=p=0", file.string()};
    const RunResult r = RunProgram(s);
    EXPECT_EQ(r.code, 0) << Describe(r);
    // One value a line; side data some frames carry comes on lines of its own, and goes.
    std::stringstream lines(r.out);
    std::string line, values;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find(','));
        if (!line.empty()) values += line + "\n";
    }
    return values;
}

std::string ProbeFormat(const fs::path& file, const std::string& entries) {
    Invocation s;
    s.program = Ffprobe();
    s.args = {"-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", file.string()};
    const RunResult r = RunProgram(s);
    EXPECT_EQ(r.code, 0) << Describe(r);
    return r.out;
}

// Each frame keeps its own time (a clip with a gap stays so), the output is marked progressive
// and keeps the colour tags, the subtitles, the attachment, the chapters and the metadata where
// the container holds them; YUV output is made with the matrix the source was decoded with.
TEST(VideoFiles, KeepTimesTagsChaptersSubtitlesAndAttachments) {
    NEED_FFMPEG();
    TempDir tmp;
    {
        std::ofstream meta(tmp / "meta.txt");
        meta << ";FFMETADATA1\ntitle=Moving card\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=First\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=480\ntitle=Second\n";
        std::ofstream subs(tmp / "subs.srt");
        subs << "1\n00:00:00,000 --> 00:00:00,300\nA caption\n";
        std::ofstream note(tmp / "note.txt");
        note << "an attached note\n";
    }
    // Frames 40 ms apart, with a gap of 100 ms after the fifth.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000", "-i", (tmp / "meta.txt").string(), "-i",
               (tmp / "subs.srt").string(), "-attach", (tmp / "note.txt").string(), "-metadata:s:t", "mimetype=text/plain",
               "-map", "0:v", "-map", "1:a", "-map", "3:s", "-map_metadata", "2", "-map_chapters", "2",
               "-vf", "setpts=(N+2*gte(N\\,5))/25/TB", "-fps_mode", "passthrough", "-frames:v", "10",
               "-t", "0.5", "-c:v", "ffv1", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
               "-c:a", "aac", "-c:s", "srt", (tmp / "clip.mkv").string()});
    const std::string times = ProbeEach(tmp / "clip.mkv", "v:0", "frame=pts_time");
    ASSERT_NE(times.find("0.181000\n0.301000\n"), std::string::npos) << times;  // the gap is there

    for (const char* out : {"out.mkv", "out.mp4"}) {
        SCOPED_TRACE(out);
        const bool mkv = std::string(out) == "out.mkv";
        const RunResult r = Velmo({(tmp / "clip.mkv").string(), (tmp / out).string()});
        ASSERT_EQ(r.code, 0) << Describe(r);
        // MP4 takes neither SubRip subtitles nor attachments: said in one warning.
        if (mkv) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find("cannot hold subtitle stream 2 (subrip); it is left out"), std::string::npos) << r.err;
        }
        EXPECT_EQ(ProbeEach(tmp / out, "v:0", "frame=pts_time"), times);
        EXPECT_EQ(Probe(tmp / out, "v:0", "field_order,color_primaries,color_transfer"),
                  "color_transfer=bt709\ncolor_primaries=bt709\nfield_order=progressive\n");
        if (!mkv) {
            EXPECT_EQ(Probe(tmp / out, "v:0", "color_space"), "color_space=bt709\n");
        }
        EXPECT_EQ(ProbeFormat(tmp / out, "chapter=start_time,end_time:chapter_tags=title"),
                  ProbeFormat(tmp / "clip.mkv", "chapter=start_time,end_time:chapter_tags=title"));
        EXPECT_NE(ProbeFormat(tmp / out, "format_tags=title").find("Moving card"), std::string::npos);
        EXPECT_EQ(StreamHash(tmp / out, "a:0"), StreamHash(tmp / "clip.mkv", "a:0"));
        EXPECT_EQ(Probe(tmp / out, "s", "codec_name"), mkv ? "codec_name=subrip\n" : "");
        EXPECT_EQ(Probe(tmp / out, "t", "codec_type"), mkv ? "codec_type=attachment\n" : "");
    }
    // The H.264 output went back to YUV with BT.709, as the source was decoded: its pictures are
    // the lossless output's but for rounding and 4:2:0 at the sharp colour edges of the test
    // picture (about 6 levels on average; BT.601 would be 9).
    const Bytes lossless = DecodeRaw(tmp / "out.mkv");
    const Bytes lossy = DecodeRaw(tmp / "out.mp4");
    ASSERT_EQ(lossless.size(), lossy.size());
    double sum = 0;
    for (size_t i = 0; i < lossless.size(); ++i) {
        if (i % 4 != 3) sum += std::abs(int(lossless[i]) - int(lossy[i]));
    }
    EXPECT_LT(sum / (lossless.size() * 3 / 4), 7.0);
}

// Damaged and odd input: what can be decoded is, the bad part is counted in one warning, and
// only input with nothing usable fails (one line, nothing under the output name).
// The audio of a file as 16-bit samples, the channels interleaved.
std::vector<int16_t> DecodeAudioSamples(const fs::path& file) {
    TempDir tmp;
    RunFfmpeg({"-i", file.string(), "-map", "0:a:0", "-f", "s16le", (tmp / "a.raw").string()});
    const Bytes b = ReadFile(tmp / "a.raw");
    std::vector<int16_t> samples(b.size() / 2);
    std::memcpy(samples.data(), b.data(), samples.size() * 2);
    return samples;
}

double Rms(const std::vector<int16_t>& samples, size_t channel, size_t channels) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = channel; i < samples.size(); i += channels, ++n) sum += double(samples[i]) * samples[i];
    return n == 0 ? 0 : std::sqrt(sum / n);
}

// With -c:a the audio is encoded again: PCM from a DV-style AVI into .mp4 as AAC, with its
// channels, rate and length (the right channel at half the left's level shows the channels
// kept apart and in order), and at the bit rate asked for; a lossless encoder gives back every
// sample of a stream that starts after the video, at its own time.
TEST(VideoFiles, AudioEncodedAgainWithCodecA) {
    NEED_FFMPEG();
    TempDir tmp;
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=44100", "-af", "pan=stereo|c0=c0|c1=0.5*c0", "-frames:v", "10",
               "-t", "0.4", "-c:v", "ffv1", "-c:a", "pcm_s16le", (tmp / "clip.avi").string()});
    const std::vector<int16_t> source = DecodeAudioSamples(tmp / "clip.avi");
    ASSERT_GT(source.size(), 2u * 10000);
    struct BitRateCase {
        const char* options;
        int asked;  // bits per second, 0 for the encoder's default
    };
    for (const BitRateCase& c : {BitRateCase{"-c:a aac", 0}, BitRateCase{"-acodec aac -b:a 32k", 32000},
                                 BitRateCase{"-c:a aac -b:a 160k", 160000}}) {
        SCOPED_TRACE(c.options);
        fs::remove(tmp / "out.mp4");
        const RunResult r = Velmo({"--encoder-options", c.options, (tmp / "clip.avi").string(), (tmp / "out.mp4").string()});
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tmp.Names(), (std::set<std::string>{"clip.avi", "out.mp4"}));
        EXPECT_EQ(Probe(tmp / "out.mp4", "a", "codec_name,channels,sample_rate"),
                  "codec_name=aac\nsample_rate=44100\nchannels=2\n");
        EXPECT_EQ(Probe(tmp / "out.mp4", "v:0", "codec_name,nb_read_frames"), "codec_name=h264\nnb_read_frames=10\n");
        const std::vector<int16_t> got = DecodeAudioSamples(tmp / "out.mp4");
        // Within one AAC frame of the source's length.
        EXPECT_NEAR(double(got.size() / 2), double(source.size() / 2), 1024.0);
        const double left = Rms(got, 0, 2), right = Rms(got, 1, 2);
        EXPECT_NEAR(left / right, Rms(source, 0, 2) / Rms(source, 1, 2), 0.1);
        EXPECT_GT(right, 1000.0);
        if (c.asked > 0) {
            const std::string rate = Probe(tmp / "out.mp4", "a", "bit_rate");
            const double bits = std::stod(rate.substr(rate.find('=') + 1));
            EXPECT_GT(bits, 0.75 * c.asked) << rate;
            EXPECT_LT(bits, 1.25 * c.asked) << rate;
        }
    }

    // Audio from 0.2 s on in Matroska, through FLAC: the same samples at the same time.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-itsoffset", "0.2", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000", "-frames:v", "10", "-t", "0.6", "-c:v", "ffv1", "-c:a",
               "pcm_s16le", (tmp / "late.mkv").string()});
    const RunResult r =
        Velmo({"--encoder-options", "-c:a flac", (tmp / "late.mkv").string(), (tmp / "late-out.mkv").string()});
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_EQ(Probe(tmp / "late-out.mkv", "a", "codec_name,channels,sample_rate"),
              "codec_name=flac\nsample_rate=48000\nchannels=1\n");
    EXPECT_EQ(ProbeEach(tmp / "late-out.mkv", "a", "packet=pts_time").substr(0, 9), "0.200000\n");
    EXPECT_EQ(ProbeEach(tmp / "late.mkv", "a", "packet=pts_time").substr(0, 9), "0.200000\n");
    EXPECT_EQ(DecodeAudioSamples(tmp / "late-out.mkv"), DecodeAudioSamples(tmp / "late.mkv"));
}

// Transport streams as ffmpeg writes them: 188-byte packets, the audio on this PID.
constexpr int kAudioPid = 0x101;

int PidOf(const Bytes& ts, size_t at) { return (ts[at + 1] & 0x1F) << 8 | ts[at + 2]; }

// Where the payload of the transport packet at `at` starts.
size_t PayloadOf(const Bytes& ts, size_t at) {
    const bool adaptation = (ts[at + 3] & 0x20) != 0;
    return at + 4 + (adaptation ? 1 + ts[at + 4] : 0);
}

Bytes WithoutPid(const Bytes& ts, int pid) {
    Bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if (PidOf(ts, at) != pid) out.insert(out.end(), ts.begin() + at, ts.begin() + at + 188);
    }
    return out;
}

// The middle ADTS header of the AAC on `pid` made to claim a checksum over several blocks,
// which the bitstream filter that takes ADTS into MP4 and Matroska does not handle.
void SpoilAdtsHeader(Bytes& ts, int pid) {
    std::vector<size_t> headers;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if (PidOf(ts, at) != pid) continue;
        for (size_t i = PayloadOf(ts, at); i + 7 < at + 188; ++i) {
            if (ts[i] == 0xFF && (ts[i + 1] & 0xF6) == 0xF0) headers.push_back(i);
        }
    }
    ASSERT_GT(headers.size(), 4u);
    const size_t h = headers[headers.size() / 2];
    ts[h + 1] &= 0xFE;                   // protection present
    ts[h + 6] = (ts[h + 6] & 0xFC) | 3;  // four raw data blocks
}

TEST(VideoFiles, BadInputDecodesWhatCanBeDecoded) {
    NEED_FFMPEG();
    TempDir tmp;
    auto segment = [&](const std::string& name, const std::string& size, const std::string& pixfmt) {
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "10", "-c:v", "libx264",
                   "-preset", "ultrafast", "-g", "5", "-pix_fmt", pixfmt, (tmp / name).string()});
    };
    segment("a.ts", "160x120", "yuv420p");
    segment("b.ts", "176x144", "yuv420p");
    segment("c.ts", "160x120", "yuv444p");
    const Bytes a = ReadFile(tmp / "a.ts");
    auto join = [&](const std::string& name, const Bytes& first, const Bytes& second) {
        Bytes all = first;
        all.insert(all.end(), second.begin(), second.end());
        WriteFile(tmp / name, all);
    };
    join("size-change.ts", a, ReadFile(tmp / "b.ts"));
    join("format-change.ts", a, ReadFile(tmp / "c.ts"));
    // One frame of another size between two parts: damage, not a change of size.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "1", "-c:v", "libx264", "-preset",
               "ultrafast", (tmp / "one.ts").string()});
    Bytes odd = a;
    const Bytes one = ReadFile(tmp / "one.ts");
    odd.insert(odd.end(), one.begin(), one.end());
    join("odd-frame.ts", odd, a);
    // An audio stream the programme table names but that has no packets: no parameters.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
               "-frames:v", "10", "-t", "0.4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
               (tmp / "av.ts").string()});
    const Bytes av = ReadFile(tmp / "av.ts");
    WriteFile(tmp / "stray-audio.ts", WithoutPid(av, kAudioPid));
    // An AAC frame whose header the bitstream filter into Matroska refuses.
    Bytes badAac = av;
    SpoilAdtsHeader(badAac, kAudioPid);
    WriteFile(tmp / "bad-aac.ts", badAac);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
               "-map", "0", "-map", "1", "-frames:v", "10", "-c:v", "ffv1", (tmp / "two-videos.mkv").string()});
    // The middle of the stream overwritten: the pictures that refer to it cannot be decoded.
    Bytes corrupt = a;
    for (size_t i = corrupt.size() / 3; i < corrupt.size() * 2 / 3; ++i) {
        if (i % 188 > 8) corrupt[i] = static_cast<uint8_t>(i * 131);
    }
    WriteFile(tmp / "corrupt.ts", corrupt);
    Bytes cut = a;
    cut.resize(cut.size() / 2);
    WriteFile(tmp / "truncated.ts", cut);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "0", "-c:v", "ffv1",
               (tmp / "empty.avi").string()});

    struct BadCase {
        const char* input;
        int code;
        const char* message;  // part of standard error; "" for none
        int minFrames, maxFrames;
    };
    const std::vector<BadCase> cases = {
        {"truncated.ts", 0, "", 3, 9},
        {"corrupt.ts", 0, "frames decoded", 1, 9},
        // A new pixel format needs only another conversion; a new size is refused.
        {"format-change.ts", 0, "", 20, 20},
        {"size-change.ts", 1, "the frame size changes from 160x120 to 176x144 at frame 11", 0, 0},
        {"odd-frame.ts", 0, "20 frames decoded; 1 frame of another size left out", 20, 20},
        {"empty.avi", 1, "holds no video frames", 0, 0},
        // What cannot be set up or written is left out and said; the rest goes through.
        {"stray-audio.ts", 0, "stray-audio.ts: audio stream 1 (aac) gives no sample rate; it is left out", 10, 10},
        {"bad-aac.ts", 0, "bad-aac.ts: 10 frames decoded; 1 packet of audio stream 1 (aac) left out", 10, 10},
        {"two-videos.mkv", 0, "two-videos.mkv: video stream 1 (ffv1) is left out", 10, 10},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.input);
        const Bytes before = ReadFile(tmp / c.input);
        const fs::path out = tmp / (std::string(c.input) + ".out.mkv");
        const RunResult r = Velmo({(tmp / c.input).string(), out.string()});
        EXPECT_EQ(r.code, c.code) << Describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (!r.err.empty()) {
            EXPECT_TRUE(OneErrorLine(r));
        }
        EXPECT_EQ(ReadFile(tmp / c.input), before);
        if (c.code != 0) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        const int frames = std::atoi(Probe(out, "v:0", "nb_read_frames").substr(15).c_str());
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
    }
    for (const auto& n : tmp.Names()) EXPECT_EQ(n.find(".velmo-"), std::string::npos) << n;
}

// Video of varying rate into AVI, which counts frames at one rate: frames are repeated where the
// source has gaps, so that the video lasts as long as the audio, and a warning says so once.
TEST(VideoFiles, VariableRateIntoAviKeepsTheAudioInTime) {
    NEED_FFMPEG();
    TempDir tmp;
    // Frames 40 ms apart at first, further and further apart later: 47 frames over 4 s.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000", "-vf", "setpts=(N*N/40+N)/25/TB", "-fps_mode", "vfr",
               "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
               (tmp / "vfr.mp4").string()});
    const std::string times = ProbeEach(tmp / "vfr.mp4", "v:0", "frame=pts_time");
    const double last = std::atof(times.substr(times.rfind('\n', times.size() - 2) + 1).c_str());
    ASSERT_GT(last, 3.5) << times;

    const RunResult r = Velmo({(tmp / "vfr.mp4").string(), (tmp / "out.avi").string()});
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.err.find("warning: the frame rate of " + (tmp / "vfr.mp4").string() + " varies"), std::string::npos);
    EXPECT_NE(r.err.find("constant 25 frames per second: 52 frames repeated and 0 dropped"), std::string::npos) << r.err;
    // A frame in each slot of 1/25 s up to the last frame's.
    EXPECT_EQ(Probe(tmp / "out.avi", "v:0", "r_frame_rate,nb_read_frames"),
              "r_frame_rate=25/1\nnb_read_frames=" + std::to_string(std::lround(last * 25) + 1) + "\n");
    const double video = std::atof(Probe(tmp / "out.avi", "v:0", "duration").substr(9).c_str());
    const double audio = std::atof(Probe(tmp / "out.avi", "a:0", "duration").substr(9).c_str());
    EXPECT_NEAR(video, audio, 1 / 25.0);
}

// A playlist or a concatenation list opens the files it names only with --allow-references;
// without it the input is refused in one line that names it.
TEST(VideoFiles, InputsReadOnlyThemselves) {
    NEED_FFMPEG();
    TempDir tmp;
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "10", "-c:v", "mpeg2video",
               (tmp / "seg.ts").string()});
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nseg.ts\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile seg.ts\n"},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        const std::string list = (tmp / name).string();
        WriteFile(list, Bytes(text.begin(), text.end()));
        const std::string out = (tmp / (name + ".mkv")).string();
        RunResult r = Velmo({list, out});
        EXPECT_EQ(r.code, 1) << Describe(r);
        EXPECT_TRUE(OneErrorLine(r));
        EXPECT_EQ(r.err.rfind("velmo: " + list + ": refers to other files or addresses", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("--allow-references"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        r = Velmo({"--allow-references", list, out});
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(Probe(out, "v:0", "nb_read_frames"), "nb_read_frames=10\n");
    }
    for (const auto& n : tmp.Names()) EXPECT_EQ(n.find(".velmo-"), std::string::npos) << n;
}

std::vector<double> Times(const fs::path& file, const std::string& stream, const std::string& what) {
    std::vector<double> times;
    std::stringstream lines(ProbeEach(file, stream, what));
    std::string line;
    while (std::getline(lines, line)) times.push_back(std::atof(line.c_str()));
    return times;
}

int FrameCount(const fs::path& file) { return std::atoi(Probe(file, "v:0", "nb_read_frames").substr(15).c_str()); }

// The number N of "N frames decoded" in the tool's warning; -1 when it says none.
int FramesSaid(const std::string& err) {
    const size_t at = err.find(" frames decoded");
    if (at == std::string::npos) return -1;
    const size_t start = err.find_last_of(' ', at - 1) + 1;
    return std::atoi(err.substr(start, at - start).c_str());
}

// Joined recordings (`cat a.ts a.ts`): both parts come out, the times of the second following
// on from the first in every stream (not all at one time, not back in time), with one warning.
TEST(DamagedInput, JoinedRecordingsFollowOn) {
    NEED_FFMPEG();
    struct JoinCase {
        const char* name;
        std::vector<std::string> encode;
        bool audio;
    };
    const std::vector<JoinCase> cases = {
        {"part.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}, true},
        {"video.ts", {"-c:v", "libx264", "-preset", "ultrafast"}, false},
        {"part.vob", {"-target", "pal-dvd", "-s", "160x120", "-b:v", "400k"}, true},
        {"part.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2"}, true},
    };
    constexpr int kFrames = 12;
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25"};
        if (c.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.48"});
        args.insert(args.end(), {"-frames:v", std::to_string(kFrames)});
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back((tmp / c.name).string());
        RunFfmpeg(args);
        Bytes joined = ReadFile(tmp / c.name);
        const Bytes part = joined;
        joined.insert(joined.end(), part.begin(), part.end());
        const fs::path in = tmp / (std::string("joined-") + c.name);
        WriteFile(in, joined);
        const fs::path out = tmp / "out.mkv";

        const RunResult r = Velmo({in.string(), out.string()});
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_TRUE(OneErrorLine(r));
        EXPECT_NE(r.err.find("warning: " + in.string() + ": " + std::to_string(2 * kFrames) +
                             " frames decoded; the times start again at 1 place"),
                  std::string::npos)
            << r.err;
        const std::vector<double> video = Times(out, "v:0", "frame=pts_time");
        ASSERT_EQ(video.size(), size_t(2 * kFrames));
        for (size_t i = 1; i < video.size(); ++i) {
            // A frame step, and at the join no more than the audio's lead over the picture.
            EXPECT_GT(video[i] - video[i - 1], 0.035) << "frame " << i;
            EXPECT_LT(video[i] - video[i - 1], i == size_t(kFrames) ? 0.25 : 0.045) << "frame " << i;
        }
        if (!c.audio) continue;
        const std::vector<double> audio = Times(out, "a:0", "packet=pts_time");
        EXPECT_EQ(audio.size(), Times(in, "a:0", "packet=pts_time").size());
        for (size_t i = 1; i < audio.size(); ++i) EXPECT_GT(audio[i], audio[i - 1]) << "packet " << i;
        EXPECT_GT(audio.back(), 0.7);
    }
}

// A file cut short: what is there is converted, and where the container announced more frames,
// the one warning says how many came and how many were announced.
TEST(DamagedInput, CutShortSaysHowManyFramesCame) {
    NEED_FFMPEG();
    struct CutCase {
        const char* name;
        std::vector<std::string> encode;
        bool announces;
    };
    const std::vector<CutCase> cases = {
        {"clip.mkv", {"-c:v", "ffv1"}, true},
        {"clip.avi", {"-c:v", "mjpeg"}, true},
        {"clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-movflags", "+faststart"}, true},
        {"clip.ts", {"-c:v", "mpeg2video"}, false},
    };
    constexpr int kFrames = 30;
    for (const CutCase& c : cases) {
        TempDir tmp;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v",
                                         std::to_string(kFrames)};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back((tmp / c.name).string());
        RunFfmpeg(args);
        const Bytes whole = ReadFile(tmp / c.name);
        for (int percent : {30, 60, 90}) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(percent) + "%");
            const fs::path in = tmp / ("cut-" + std::to_string(percent) + "-" + c.name);
            WriteFile(in, Bytes(whole.begin(), whole.begin() + whole.size() * percent / 100));
            const fs::path out = tmp / "out.mkv";
            const RunResult r = Velmo({in.string(), out.string()});
            ASSERT_EQ(r.code, 0) << Describe(r);
            const int frames = FrameCount(out);
            EXPECT_GE(frames, 1);
            EXPECT_LT(frames, kFrames);
            if (c.announces) {
                EXPECT_TRUE(OneErrorLine(r));
                EXPECT_NE(r.err.find("the file announces " + std::to_string(kFrames) + " frames"), std::string::npos)
                    << r.err;
                EXPECT_EQ(FramesSaid(r.err), frames) << r.err;
            }
            fs::remove(out);
        }
    }
}

// Seeded bit flips all over files of several containers: never a crash; either a result with
// warnings about the input only (the frames it counts are the frames written), or one line
// naming the input and nothing under the output name.
TEST(DamagedInput, BitFlipsGiveAResultOrOneLine) {
    NEED_FFMPEG();
    TempDir tmp;
    const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi",
                                             "-i", "sine=sample_rate=48000", "-frames:v", "10", "-t", "0.4"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> clips = {
        {"clip.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}},
        {"clip.mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        {"clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        {"clip.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
        {"clip.vob", {"-target", "pal-dvd", "-s", "160x120", "-b:v", "400k"}},
        // DV with sound needs the sound ahead of the picture, which the test sources do not give.
        {"clip.dv", {"-map", "0:v", "-s", "720x576", "-pix_fmt", "yuv420p", "-frames:v", "3"}},
    };
    for (const auto& [name, encode] : clips) {
        std::vector<std::string> args = source;
        args.insert(args.end(), encode.begin(), encode.end());
        args.push_back((tmp / name).string());
        RunFfmpeg(args);
        const Bytes clean = ReadFile(tmp / name);
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(name + " seed " + std::to_string(seed));
            Bytes damaged = clean;
            uint32_t x = seed * 2654435761u;
            for (int flip = 0; flip < 40; ++flip) {
                x = x * 1664525u + 1013904223u;
                damaged[(x >> 4) % damaged.size()] ^= static_cast<uint8_t>(1u << (x >> 29));
            }
            const fs::path in = tmp / ("flipped-" + std::to_string(seed) + "-" + name);
            WriteFile(in, damaged);
            const fs::path out = tmp / "out.mkv";
            const RunResult r = Velmo({in.string(), out.string()});
            ASSERT_EQ(r.signal, 0) << Describe(r);
            ASSERT_TRUE(r.code == 0 || r.code == 1) << Describe(r);
            // A library's complaint names its codec, also when a demuxer's parser makes it.
            EXPECT_EQ(r.err.find("NULL"), std::string::npos) << r.err;
            if (r.code == 1) {
                EXPECT_TRUE(OneErrorLine(r));
                EXPECT_NE(r.err.find(in.string()), std::string::npos) << r.err;
                EXPECT_FALSE(fs::exists(out));
            } else {
                std::stringstream lines(r.err);
                std::string line;
                while (std::getline(lines, line)) EXPECT_EQ(line.rfind("velmo: warning: " + in.string() + ": ", 0), 0u) << line;
                const int said = FramesSaid(r.err);
                if (said >= 0) {
                    EXPECT_EQ(FrameCount(out), said);
                }
            }
            fs::remove(out);
            fs::remove(in);
        }
    }
    for (const auto& n : tmp.Names()) EXPECT_EQ(n.find(".velmo-"), std::string::npos) << n;
}

// Runs the tool, killing it when it has not ended within `seconds` (then signal is SIGKILL).
RunResult VelmoWithin(std::vector<std::string> args, int seconds) {
    Invocation s;
    s.args = std::move(args);
    static int counter = 0;
    const std::string tag = "within-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string outPath = (CaptureDir() / ("out-" + tag)).string();
    const std::string errPath = (CaptureDir() / ("err-" + tag)).string();
    const pid_t pid = Start(s, outPath, errPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);  // no effect on a process that has ended and not yet been waited for
    RunResult r = Finish(pid, outPath, errPath, true);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

// A named pipe as the input is opened once, by the reader: the writer's stream reaches it whole.
TEST(VideoFiles, NamedPipeAsInput) {
    NEED_FFMPEG();
    TempDir tmp;
    MakeClip(tmp / "clip.mkv", "aac");
    const fs::path fifo = tmp / "in.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteFile(fifo, ReadFile(tmp / "clip.mkv")); });
    const RunResult r = VelmoWithin({fifo.string(), (tmp / "out.mkv").string()}, 60);
    // Had the tool not opened the FIFO, the writer would still wait for a reader.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) close(unblock);
    EXPECT_EQ(r.code, 0) << Describe(r);
    EXPECT_EQ(Probe(tmp / "out.mkv", "v:0", "nb_read_frames"), "nb_read_frames=10\n");
    EXPECT_EQ(Probe(tmp / "out.mkv", "a:0", "codec_name"), "codec_name=aac\n");
}

// A FIFO and a device are written directly: the reader gets the whole file and no temporary name
// appears beside it. MP4 and QuickTime, which go back to their start at the end, are written
// fragmented to a FIFO.
TEST(VideoFiles, PipesAndDevicesWrittenDirectly) {
    NEED_FFMPEG();
    TempDir tmp;
    MakeClip(tmp / "clip.mkv", "aac");
    for (const std::string ext : {"mkv", "mp4", "avi"}) {
        SCOPED_TRACE(ext);
        const fs::path fifo = tmp / ("fifo." + ext);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Bytes got;
        std::atomic<bool> read{false};
        std::thread reader([&] {
            got = ReadFile(fifo);
            read = true;
        });
        const RunResult r = VelmoWithin({(tmp / "clip.mkv").string(), fifo.string()}, 60);
        // Had the tool stopped before opening the FIFO, the reader would still wait for a writer.
        while (!read) {
            const int unblock = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            if (unblock >= 0) close(unblock);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.join();
        EXPECT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(r.err, "");
        WriteFile(tmp / ("got." + ext), got);
        EXPECT_EQ(Probe(tmp / ("got." + ext), "v:0", "nb_read_frames"), "nb_read_frames=10\n");
        EXPECT_EQ(Probe(tmp / ("got." + ext), "a:0", "codec_name"), "codec_name=aac\n");
        for (const auto& n : tmp.Names()) EXPECT_EQ(n.find(".velmo-"), std::string::npos) << n;
        fs::remove(tmp / ("got." + ext));
        fs::remove(fifo);
    }
    const RunResult r = Velmo({"--encoder-options", "-f matroska", (tmp / "clip.mkv").string(), "/dev/null"});
    EXPECT_EQ(r.code, 0) << Describe(r);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// ---------------------------------------------------------------------------------------------
// Refusals and failures: exit status, one line, nothing under the output name, input untouched.

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the files in the test directory
    int code;
    const char* message;  // part of the line
    bool needsFfmpeg = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
    const char* stdoutPath = nullptr;
    long fileSizeLimit = -1;
    std::vector<int> closeFds = {};
};

TEST(Errors, OneLineNothingLeftInputUntouched) {
    const std::vector<ErrorCase> cases = {
        {"unknown option", {"--sharpen", "IN.mkv", "OUT.mkv"}, 2, "unknown option '--sharpen'"},
        {"unknown mode", {"--mode", "fields", "IN.mkv", "OUT.mkv"}, 2, "--mode: unknown value 'fields'"},
        {"unknown row order", {"--row-order", "sideways", "IN.mkv", "OUT.mkv"}, 2, "--row-order"},
        {"unknown kernels", {"--kernels", "mmx", "IN.mkv", "OUT.mkv"}, 2, "--kernels"},
        {"value missing", {"IN.mkv", "OUT.mkv", "--threshold"}, 2, "--threshold needs a value"},
        {"threshold not an integer", {"--threshold", "1.5", "IN.mkv", "OUT.mkv"}, 2, "not an integer"},
        {"threshold too large", {"--threshold", "2147483648", "IN.mkv", "OUT.mkv"}, 2, "32-bit range"},
        {"negative start frame", {"--start-frame", "-1", "IN.mkv", "OUT.mkv"}, 2, "--start-frame"},
        {"Config with 11 values", {"--config", "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1)", "IN.mkv", "OUT.mkv"},
         2, "Config takes 12 values, got 11"},
        {"Config with 13 values",
         {"--config", "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0, 0)", "IN.mkv", "OUT.mkv"}, 2, "got 13"},
        {"Config with a fraction", {"--config", "Config(0, 0, 1.5, 100, 0, 0, 0, 0, 0, 0, 1, 0)", "IN.mkv", "OUT.mkv"},
         2, "value 3 '1.5' is not an integer"},
        {"Config with an empty value", {"--config", "Config(0, 0, , 100, 0, 0, 0, 0, 0, 0, 1, 0)", "IN.mkv", "OUT.mkv"},
         2, "value 3 '' is not an integer"},
        {"Config out of range",
         {"--config", "Config(0, 0, 15, -2147483649, 0, 0, 0, 0, 0, 0, 1, 0)", "IN.mkv", "OUT.mkv"}, 2,
         "value 4 -2147483649 is out of the 32-bit range"},
        {"not a Config call", {"--config", "Setup(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)", "IN.mkv", "OUT.mkv"}, 2,
         "expected Config"},
        {"Config without parentheses", {"--config", "Config 0, 0, 15", "IN.mkv", "OUT.mkv"}, 2, "expected Config"},
        {"Config with text after it",
         {"--config", "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0) x", "IN.mkv", "OUT.mkv"}, 2, "expected Config"},
        {"size zero", {"--raw", "0x120", "IN.raw", "OUT.raw"}, 2, "is not positive"},
        {"size negative", {"--raw", "160x-2", "IN.raw", "OUT.raw"}, 2, "is not positive"},
        {"size too large", {"--raw", "40000x40000", "IN.raw", "OUT.raw"}, 2, "too large"},
        {"size beyond 32 bits", {"--raw", "99999999999x2", "IN.raw", "OUT.raw"}, 2, "too large"},
        {"size malformed", {"--raw", "160by120", "IN.raw", "OUT.raw"}, 2, "is not a size"},
        {"one file only", {"IN.mkv"}, 2, "needs INPUT and OUTPUT"},
        {"pipe without --raw", {"-", "OUT.mkv"}, 2, "--raw"},
        {"output without an extension", {"IN.mkv", "OUTFILE"}, 2, "has no extension to choose the container"},
        {"missing input", {"--raw", "160x120", "NOSUCH.raw", "OUT.raw"}, 1, "cannot read"},
        {"missing video input", {"NOSUCH.mkv", "OUT.mkv"}, 1, "cannot read"},
        {"input is a directory", {"--raw", "160x120", "DIR", "OUT.raw"}, 1, "directory"},
        {"output is the input", {"--raw", "160x120", "IN.raw", "IN.raw"}, 2, "is the input"},
        {"output is the input by another path", {"--raw", "160x120", "IN.raw", "DIR/../IN.raw"}, 2, "is the input"},
        {"output is a link to the input", {"--raw", "160x120", "IN.raw", "LINK.raw"}, 2, "is the input"},
        {"output is a hard link of the input", {"--raw", "160x120", "IN.raw", "HARD.raw"}, 2, "is the input"},
        {"video output is the input", {"IN.mkv", "IN.mkv"}, 2, "is the input", true},
        {"leftover bytes", {"--raw", "160x120", "SHORT.raw", "OUT.raw"}, 1, "1000 bytes left over after 3 whole frames"},
        {"output directory missing", {"--raw", "160x120", "IN.raw", "NODIR/OUT.raw"}, 1, "cannot create"},
        {"output is a directory", {"--raw", "160x120", "IN.raw", "DIR"}, 1, "is a directory"},
        {"full disk on standard output", {"--raw", "160x120", "IN.raw", "-"}, 1, "No space left on device", false, {},
         "/dev/full"},
        {"full device as output", {"--raw", "160x120", "IN.raw", "/dev/full"}, 1, "No space left on device"},
        // A closed descriptor's number would go to the next file opened: the output, the input.
        {"raw frames from a closed standard input", {"--raw", "160x120", "-", "OUT.raw"}, 1,
         "standard input is closed", false, {}, nullptr, -1, {0}},
        {"raw frames to a closed standard output", {"--raw", "160x120", "IN.raw", "-"}, 1,
         "standard output is closed", false, {}, nullptr, -1, {1}},
        {"file size limit", {"--raw", "160x120", "IN.raw", "OUT.raw"}, 1, "cannot write", false, {}, nullptr, 100000},
        {"file size limit for a video file", {"IN.mkv", "OUT.mkv"}, 1, "cannot write", true, {}, nullptr, 20000},
        {"not a video", {"JUNK.mkv", "OUT.mkv"}, 1, "not a video FFmpeg can read", true},
        {"no video stream", {"AUDIO.wav", "OUT.mkv"}, 1, "has no video stream", true},
        {"a text file", {"TEXT.txt", "OUT.mkv"}, 1, "TEXT.txt: is text, not video", true},
        {"unknown encoder", {"--codec", "nosuchcodec", "IN.mkv", "OUT.mkv"}, 1, "Unknown encoder 'nosuchcodec'", true},
        {"audio the container cannot hold", {"IN.mkv", "OUT.mp4"}, 1,
         "cannot hold audio stream 1 (pcm_s16le), which is copied unchanged; choose one that can (e.g. .mkv) or "
         "encode it again (e.g. --encoder-options \"-c:a aac\")", true},
        // The audio encoder suggested is one the container holds: not AAC for WebM; and MPEG-TS,
        // which lists no codecs, takes no PCM as a data stream.
        {"audio WebM cannot hold", {"--codec", "libvpx-vp9", "IN.mkv", "OUT.webm"}, 1,
         "encode it again (e.g. --encoder-options \"-c:a libopus\")", true},
        {"audio MPEG-TS cannot hold", {"IN.mkv", "OUT.ts"}, 1,
         "cannot hold audio stream 1 (pcm_s16le), which is copied unchanged; choose one that can (e.g. .mkv) or "
         "encode it again (e.g. --encoder-options \"-c:a mp2\")", true},
        {"audio MP4 holds only when told to be less strict", {"FLAC.mkv", "OUT.mp4"}, 1,
         "--encoder-options \"-strict experimental\" lets the container take it", true},
        {"no such encoder option", {"--encoder-options", "-sharpness 3", "IN.mkv", "OUT.mkv"}, 1,
         "'sharpness' is an option of neither the ffv1 encoder nor the matroska container", true},
        {"bad encoder option value", {"--codec", "libx264", "--encoder-options", "crf=banana", "IN.mkv", "OUT.mkv"},
         1, "cannot open the libx264 encoder", true},
        // x264 names an unknown preset on standard error by itself; the tool's line is the only one.
        {"unknown x264 preset", {"--codec", "libx264", "--encoder-options", "-preset banana", "IN.mkv", "OUT.mkv"}, 1,
         "Error setting preset/tune banana", true},
        {"encoder option without a value", {"--encoder-options", "-crf", "IN.mkv", "OUT.mkv"}, 2, "-crf needs a value",
         true},
        {"malformed option string", {"--encoder-options", "crf", "IN.mkv", "OUT.mkv"}, 2, "name=value", true},
        {"unknown audio encoder", {"--encoder-options", "-c:a nosuchcodec", "IN.mkv", "OUT.mp4"}, 1,
         "Unknown encoder 'nosuchcodec'", true},
        {"not an audio encoder", {"--encoder-options", "-c:a ffv1", "IN.mkv", "OUT.mkv"}, 1,
         "'ffv1' is not an audio encoder", true},
        {"audio encoder the container cannot hold", {"--encoder-options", "-acodec pcm_s16le", "IN.mkv", "OUT.mp4"}, 1,
         "cannot hold pcm_s16le audio", true},
        {"audio bit rate for copied audio", {"--encoder-options", "-b:a 128k", "IN.mkv", "OUT.mkv"}, 2,
         "-b:a applies only with -c:a", true},
        {"bad audio bit rate", {"--encoder-options", "-c:a aac -b:a lots", "IN.mkv", "OUT.mp4"}, 1,
         "cannot open the aac encoder", true},
        {"unknown pixel format", {"--encoder-options", "-pix_fmt yuv999p", "IN.mkv", "OUT.mkv"}, 1,
         "unknown pixel format 'yuv999p'", true},
        {"not a video encoder", {"--codec", "aac", "IN.mkv", "OUT.mkv"}, 1, "'aac' is not a video encoder", true},
        {"unknown container", {"--encoder-options", "-f nosuchformat", "IN.mkv", "OUT.mkv"}, 1,
         "no container 'nosuchformat'", true},
        {"unknown field order", {"--double-rate", "--field-order", "top", "IN.mkv", "OUT.mkv"}, 2,
         "--field-order: unknown value 'top'"},
        {"field order at single rate, linear", {"--interpolation", "linear", "--field-order", "tff", "IN.mkv", "OUT.mkv"},
         2, "--field-order applies to --double-rate and --interpolation edge only"},
        {"no look-ahead with a Config line", {"--config", "Config(0,0,15,100,0,0,0,0,0,0,1,0)", "--no-look-ahead", "IN.mkv", "OUT.mkv"},
         2, "--no-look-ahead applies to --interpolation edge only"},
        {"references of raw frames", {"--raw", "160x120", "--allow-references", "IN.raw", "OUT.raw"}, 2,
         "--allow-references does not apply to --raw"},
        {"row order at double rate", {"--double-rate", "--row-order", "top-down", "IN.mkv", "OUT.mkv"}, 2,
         "--row-order does not apply to --double-rate"},
        {"double rate, raw frames of odd height", {"--raw", "160x119", "--double-rate", "IN.raw", "OUT.raw"}, 1,
         "odd height (160x119)"},
        {"double rate, raw frames of one row", {"--raw", "160x1", "--double-rate", "--field-order", "bff", "IN.raw",
         "OUT.raw"}, 1, "a single row"},
        {"double rate, video of odd height", {"--double-rate", "ODD.mkv", "OUT.mkv"}, 1, "odd height (161x121)", true},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsFfmpeg && !HaveFfmpeg()) continue;
        TempDir tmp;
        WriteFile(tmp / "IN.raw", MakeFrames(160, 120, 4));
        Bytes shortClip = MakeFrames(160, 120, 3);
        shortClip.resize(shortClip.size() + 1000, 7);
        WriteFile(tmp / "SHORT.raw", shortClip);
        WriteFile(tmp / "JUNK.mkv", Bytes(3000, 0x5A));
        {
            std::ofstream text(tmp / "TEXT.txt");
            for (int i = 1; i <= 200; ++i) text << "Line " << i << " of notes about the tapes.\n";
        }
        fs::create_directory(tmp / "DIR");
        fs::create_symlink(tmp / "IN.raw", tmp / "LINK.raw");
        fs::create_hard_link(tmp / "IN.raw", tmp / "HARD.raw");
        if (HaveFfmpeg()) {
            MakeClip(tmp / "IN.mkv", "pcm_s16le");
            if (std::find(c.args.begin(), c.args.end(), "ODD.mkv") != c.args.end()) {
                MakeClip(tmp / "ODD.mkv", "pcm_s16le", 161, 121);
            }
            if (std::find(c.args.begin(), c.args.end(), "FLAC.mkv") != c.args.end()) MakeClip(tmp / "FLAC.mkv", "flac");
            Invocation s;
            s.program = Ffmpeg();
            s.args = {"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", (tmp / "AUDIO.wav").string()};
            ASSERT_EQ(RunProgram(s).code, 0);
        } else {
            WriteFile(tmp / "IN.mkv", Bytes(3000, 1));
        }
        const std::set<std::string> namesBefore = tmp.Names();
        std::vector<Bytes> contents;
        for (const auto& n : namesBefore) contents.push_back(fs::is_regular_file(tmp / n) ? ReadFile(tmp / n) : Bytes());

        Invocation s;
        for (const auto& a : c.args) {
            // Names of the test directory's files are in capitals: IN.raw, DIR/../IN.raw.
            const bool file = std::isupper(static_cast<unsigned char>(a[0])) && a.find_first_of(" (") == std::string::npos;
            s.args.push_back(file ? (tmp / a).string() : a);
        }
        s.env = c.env;
        if (c.stdoutPath) s.stdoutPath = c.stdoutPath;
        s.fileSizeLimit = c.fileSizeLimit;
        s.closeFds = c.closeFds;
        const RunResult r = RunProgram(s);
        EXPECT_EQ(r.code, c.code) << Describe(r);
        EXPECT_TRUE(OneErrorLine(r));
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(tmp.Names(), namesBefore) << "files were added or removed";
        size_t i = 0;
        for (const auto& n : namesBefore) {
            if (fs::is_regular_file(tmp / n)) {
                EXPECT_EQ(ReadFile(tmp / n), contents[i]) << n << " changed";
            }
            ++i;
        }
    }
}

TEST(Errors, FullFilesystemLeavesNothingBehind) {
    TempDir tmp;
    const fs::path small = tmp / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0 || fs::space(small).capacity > 1024 * 1024) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    WriteFile(tmp / "in.raw", MakeFrames(160, 120, 4));  // 307200 bytes, more than fits
    RunResult r = Velmo({"--raw", "160x120", (tmp / "in.raw").string(), (small / "out.raw").string()});
    EXPECT_EQ(r.code, 1) << Describe(r);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(small)) << "something was left in the full filesystem";
    if (HaveFfmpeg()) {
        MakeClip(tmp / "clip.mkv", "pcm_s16le", 160, 120, 10);
        r = Velmo({(tmp / "clip.mkv").string(), (small / "out.mkv").string()});
        EXPECT_EQ(r.code, 1) << Describe(r);
        EXPECT_TRUE(OneErrorLine(r));
        EXPECT_TRUE(fs::is_empty(small)) << "something was left in the full filesystem";
    }
}

// Every signal that ends the process removes the partial output, and the process still ends by
// that signal.
TEST(Errors, InterruptionRemovesThePartialOutput) {
    const Bytes frames = MakeFrames(64, 32, 2);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Invocation s;
        // Top-down keeps the first field: its frame needs no later one, and comes out at once.
        s.args = {"--raw", "64x32", "--row-order", "top-down", "-", (tmp / "out.raw").string()};
        const std::string outPath = (CaptureDir() / "interrupt-out").string();
        const std::string errPath = (CaptureDir() / "interrupt-err").string();
        const pid_t pid = Start(s, outPath, errPath, fds[0]);
        close(fds[0]);
        // One frame goes through; then the tool waits for the next with a partial output on disk.
        ASSERT_EQ(write(fds[1], frames.data(), frames.size() / 2), ssize_t(frames.size() / 2));
        bool seen = false;
        for (int i = 0; i < 3000 && !seen; ++i) {
            for (const auto& n : tmp.Names()) {
                if (n.find(".velmo-") != std::string::npos && fs::file_size(tmp / n) == frames.size() / 2) seen = true;
            }
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen) << "no partial output appeared";
        kill(pid, sig);
        const RunResult r = Finish(pid, outPath, errPath, true);
        close(fds[1]);
        EXPECT_EQ(r.signal, sig) << Describe(r);
        EXPECT_TRUE(tmp.Names().empty()) << *tmp.Names().begin();
    }
}

// ---------------------------------------------------------------------------------------------
// Double rate: one frame per field, each exactly the frame that a single-rate run in the row
// order keeping that field makes (top-down keeps the top field, bottom-up the bottom one).

// The frames of `a` and `b` taken in turn: a0 b0 a1 b1 ...
Bytes Interleave(const Bytes& a, const Bytes& b, size_t frameBytes) {
    EXPECT_EQ(a.size(), b.size());
    Bytes all;
    for (size_t at = 0; at + frameBytes <= a.size() && at + frameBytes <= b.size(); at += frameBytes) {
        all.insert(all.end(), a.begin() + at, a.begin() + at + frameBytes);
        all.insert(all.end(), b.begin() + at, b.begin() + at + frameBytes);
    }
    return all;
}

// What the single-rate tool makes in each row order, the first field's order first.
Bytes SingleRatePairs(const fs::path& in, const std::vector<std::string>& options, int w, int h, bool topFirst,
                      const TempDir& tmp) {
    Bytes single[2];
    for (int i = 0; i < 2; ++i) {
        const std::string order = (i == 0) == topFirst ? "top-down" : "bottom-up";
        std::vector<std::string> a = {"--raw", Size(w, h), "--row-order", order};
        // The edge rebuild (the default without a Config line or a named interpolation) takes
        // its guide by the field order.
        const bool modules = std::any_of(options.begin(), options.end(), [](const std::string& o) {
            return o == "--config" || o == "--cubic" || o == "--blend" || o == "linear";
        });
        if (!modules) a.insert(a.end(), {"--field-order", topFirst ? "tff" : "bff"});
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), {in.string(), (tmp / ("single-" + order + ".raw")).string()});
        const RunResult r = Velmo(a);
        EXPECT_EQ(r.code, 0) << Describe(r);
        single[i] = ReadFile(tmp / ("single-" + order + ".raw"));
    }
    return Interleave(single[0], single[1], size_t(w) * 4 * h);
}

TEST(DoubleRate, EachFieldsFrameIsTheSingleRateFrame) {
    struct Case {
        const char* name;
        std::vector<std::string> options;  // given to every run
        const char* fieldOrder;            // nullptr: auto, which takes the top field first for raw frames
        int w, h, frames;
    };
    const std::vector<Case> cases = {
        {"defaults, top field first", {}, "tff", 160, 120, 8},
        {"defaults, bottom field first", {}, "bff", 160, 120, 8},
        {"auto", {}, nullptr, 160, 120, 4},
        {"frame and field, denoise, luma, cubic", {"--mode", "frame-and-field", "--denoise", "--luma", "--cubic"},
         "bff", 160, 120, 8},
        {"phase shift, swap before, from frame 3", {"--phase-shift", "--swap-before", "--start-frame", "3"}, "tff",
         160, 120, 8},
        {"phase shift, swap after, no motion", {"--phase-shift", "--swap-after", "--no-motion"}, "bff", 96, 64, 6},
        {"one swap, blend, scene change", {"--swap-before", "--blend", "--scene-threshold", "2"}, "tff", 96, 64, 6},
        {"two rows", {"--cubic"}, "tff", 16, 2, 3},
        // The edge rebuild holds each frame back until the next is in (the second field's guide);
        // the pairs stay in step and each is still its single-rate frame.
        {"edge-directed, top field first", {"--interpolation", "edge", "--field-order", "tff"}, "tff", 160, 120, 8},
        {"edge-directed, bottom field first, grey", {"--interpolation", "edge", "--field-order", "bff", "--show-motion"},
         "bff", 96, 64, 6},
        {"edge-directed, one frame", {"--interpolation", "edge", "--field-order", "tff"}, "tff", 96, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        WriteFile(tmp / "in.raw", MakeFrames(c.w, c.h, c.frames));
        const bool topFirst = c.fieldOrder == nullptr || std::string(c.fieldOrder) == "tff";
        const Bytes want = SingleRatePairs(tmp / "in.raw", c.options, c.w, c.h, topFirst, tmp);
        ASSERT_EQ(want.size(), size_t(c.w) * 4 * c.h * 2 * c.frames);

        std::vector<std::string> a = {"--raw", Size(c.w, c.h), "--double-rate"};
        if (c.fieldOrder != nullptr) a.insert(a.end(), {"--field-order", c.fieldOrder});
        a.insert(a.end(), c.options.begin(), c.options.end());
        auto files = a;
        files.insert(files.end(), {(tmp / "in.raw").string(), (tmp / "double.raw").string()});
        const RunResult r = Velmo(files);
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_TRUE(SameFrames(ReadFile(tmp / "double.raw"), want, c.w, c.h));
        if (c.fieldOrder == nullptr) {
            EXPECT_TRUE(OneErrorLine(r));
            EXPECT_NE(r.err.find("raw frames carry no field order; taking the top field first"), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }

        // Through pipes the frames come out in the same order.
        Invocation p;
        p.args = a;
        p.args.insert(p.args.end(), {"-", "-"});
        p.stdinPath = (tmp / "in.raw").string();
        p.stdoutPath = (tmp / "pipe.raw").string();
        const RunResult rp = RunProgram(p);
        ASSERT_EQ(rp.code, 0) << Describe(rp);
        EXPECT_TRUE(SameFrames(ReadFile(tmp / "pipe.raw"), want, c.w, c.h));
    }
}

// Through a lossless file: the field order from the stream's tag, each field's frame the
// single-rate frame, twice the frame rate, the second frame of each pair half a frame after the
// first, the audio packets unchanged.
TEST(DoubleRate, LosslessFileTwiceTheRateHalfFrameTimesAudioUntouched) {
    NEED_FFMPEG();
    // "progressive": the clip is not tagged interlaced, and the top field goes first.
    for (const std::string scan : {"tff", "bff", "progressive"}) {
        SCOPED_TRACE(scan);
        TempDir tmp;
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=50", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-vf",
                   scan == "progressive" ? "interlace,setfield=prog" : "interlace=scan=" + scan,
                   "-frames:v", "10", "-t", "0.4", "-c:v", "ffv1", "-pix_fmt", "bgr0", "-c:a", "pcm_s16le",
                   (tmp / "clip.mkv").string()});
        const std::vector<std::string> settings = {"--mode", "frame-and-field", "--cubic", "--phase-shift"};
        auto a = settings;
        a.insert(a.begin(), "--double-rate");
        a.insert(a.end(), {(tmp / "clip.mkv").string(), (tmp / "out.mkv").string()});
        const RunResult r = Velmo(a);
        ASSERT_EQ(r.code, 0) << Describe(r);
        if (scan == "progressive") {
            EXPECT_TRUE(OneErrorLine(r));
            EXPECT_NE(r.err.find("carries no field-order tag and its first frame is marked progressive; taking the "
                                 "top field first"),
                      std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }

        WriteFile(tmp / "decoded.raw", DecodeRaw(tmp / "clip.mkv"));
        Bytes want = SingleRatePairs(tmp / "decoded.raw", settings, 160, 120, scan != "bff", tmp);
        Bytes got = DecodeRaw(tmp / "out.mkv");
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 3; i < got.size(); i += 4) got[i] = want[i] = 0;  // byte 3 is not stored
        EXPECT_TRUE(SameFrames(got, want, 160, 120));

        EXPECT_EQ(Probe(tmp / "out.mkv", "v:0", "r_frame_rate,avg_frame_rate,nb_read_frames"),
                  "r_frame_rate=50/1\navg_frame_rate=50/1\nnb_read_frames=20\n");
        std::stringstream in(ProbeEach(tmp / "clip.mkv", "v:0", "frame=pts_time"));
        std::string times;
        for (std::string line; std::getline(in, line);) {
            char text[64];
            std::snprintf(text, sizeof text, "%.6f\n%.6f\n", std::stod(line), std::stod(line) + 0.02);
            times += text;
        }
        EXPECT_EQ(ProbeEach(tmp / "out.mkv", "v:0", "frame=pts_time"), times);
        EXPECT_EQ(StreamHash(tmp / "out.mkv", "a:0"), StreamHash(tmp / "clip.mkv", "a:0"));

        // AVI counts frames: twice the rate, twice the frames.
        a.back() = (tmp / "out.avi").string();
        ASSERT_EQ(Velmo(a).code, 0);
        EXPECT_EQ(Probe(tmp / "out.avi", "v:0", "r_frame_rate,nb_read_frames"), "r_frame_rate=50/1\nnb_read_frames=20\n");
    }
}

// ---------------------------------------------------------------------------------------------
// The Config line.

TEST(ConfigLine, PrintedAsTheScriptWritesItAndReadBack) {
    struct Case {
        std::vector<std::string> options;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{}, "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)"},
        {{"--config", "  VirtualDub.video.filters.instance[0].Config(5, -1, -3, 100, 0, 0, 0, 0, 1, 7, 1, 0);  "},
         "Config(1, 1, -3, 100, 0, 0, 0, 0, 1, 7, 1, 0)"},
        {{"--config", "Config(0,0,+20,100,0,0,0,0,0,2,0,0)"}, "Config(0, 0, 20, 100, 0, 0, 0, 0, 0, 2, 0, 0)"},
        {{"--config", "Config(0, 0, -2147483648, 2147483647, 0, 0, 0, 0, 0, -7, 1, 0)"},
         "Config(0, 0, -2147483648, 2147483647, 0, 0, 0, 0, 0, -7, 1, 0)"},
        {{"--mode", "field", "--threshold", "22", "--scene-threshold", "40", "--luma", "--denoise", "--cubic",
          "--blend", "--show-motion", "--phase-shift", "--swap-before", "--swap-after", "--no-motion"},
         "Config(1, 1, 22, 40, 1, 1, 1, 1, 1, 1, 0, 1)"},
        {{"--threshold=30", "--config", "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 2, 0, 0)", "--color"},
         "Config(0, 0, 30, 100, 0, 0, 0, 0, 0, 2, 1, 0)"},
        {{"--config", "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 1, 1, 0)", "--mode=frame-and-field"},
         "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 2, 1, 0)"},
    };
    for (const Case& c : cases) {
        auto args = c.options;
        args.push_back("--print-config");
        RunResult r = Velmo(args);
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(r.out, std::string(c.line) + "\n");
        // The line cannot hold the edge rebuild: it is printed with the modules' linear choice,
        // and standard error says so (the rebuild replaces blending: lines that blend are left out).
        const bool blends = std::string(c.line).compare(0, 11, "Config(0, 0") != 0 && std::string(c.line)[10] == '1';
        if (!blends) {
            args.insert(args.end() - 1, {"--interpolation", "edge"});
            r = Velmo(args);
            ASSERT_EQ(r.code, 0) << Describe(r);
            std::string line = c.line;
            line.replace(line.size() - 2, 1, "0");
            EXPECT_EQ(r.out, line + "\n");
            EXPECT_NE(r.err.find("modules rebuild moving pixels by linear interpolation"), std::string::npos) << r.err;
        }
        // The printed line, given back, gives itself again.
        r = Velmo({"--config", c.line, "--print-config"});
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(r.out, std::string(c.line) + "\n");
    }
}

// ---------------------------------------------------------------------------------------------
// Demo, help, version.

struct Picture {
    int w = 0, h = 0;
    Bytes rgb;
};

Picture ReadPng(const fs::path& p) {
    Picture pic;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return pic;
    image.format = PNG_FORMAT_RGB;
    pic.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) {
        pic.rgb.clear();
        return pic;
    }
    pic.w = static_cast<int>(image.width);
    pic.h = static_cast<int>(image.height);
    return pic;
}

TEST(Demo, WritesThreePicturesAndTheShareThatMoved) {
    TempDir tmp;
    Invocation s;
    s.args = {"demo", "nested/pictures"};
    s.cwd = tmp.path().string();
    s.env = {{"PATH", "/nonexistent"}};  // no FFmpeg needed
    const RunResult r = RunProgram(s);
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    const fs::path dir = tmp / "nested/pictures";
    EXPECT_EQ(Text(ReadFile(dir.parent_path().parent_path() / "nested/pictures/before.png")).substr(1, 3), "PNG");
    const Picture before = ReadPng(dir / "before.png");
    const Picture after = ReadPng(dir / "after.png");
    const Picture motion = ReadPng(dir / "motion.png");
    for (const Picture* p : {&before, &after, &motion}) {
        EXPECT_GE(p->w, 320);
        EXPECT_EQ(p->w, before.w);
        EXPECT_EQ(p->h, before.h);
    }
    EXPECT_NE(before.rgb, after.rgb);
    size_t grey = 0, changed = 0;
    const size_t pixels = size_t(before.w) * before.h;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* m = &motion.rgb[3 * i];
        if (m[0] == 0x7F && m[1] == 0x7F && m[2] == 0x7F) ++grey;
        if (std::memcmp(&before.rgb[3 * i], &after.rgb[3 * i], 3) != 0) ++changed;
    }
    // Mostly still background, some moving objects; deinterlacing changes only where it moves.
    EXPECT_GT(grey, pixels / 2);
    EXPECT_LT(grey, pixels - pixels / 100);
    EXPECT_GT(changed, 0u);
    EXPECT_LE(changed, pixels - grey);
    for (const char* name : {"before.png", "after.png", "motion.png", "% of the pixels moved"}) {
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    }
}

TEST(Usage, HelpAndVersion) {
    RunResult r = Velmo({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("velmo ") + VELMO_VERSION_TEXT + "\n");
    r = Velmo({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* part : {"Usage: velmo", "--raw WxH", "bottom-up", "top-down", "Exit status", "--config",
                             "--print-config", "velmo demo", "--double-rate", "--field-order auto|tff|bff"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
