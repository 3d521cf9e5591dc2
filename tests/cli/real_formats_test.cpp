// The velmo tool on the formats real captures come in: DV (PAL and NTSC, in AVI and raw DV),
// MPEG-2 in a transport stream (AC-3, DVB subtitles) and a DVD program stream (DVD subtitles),
// interlaced ProRes 4:2:2 in QuickTime with PCM, interlaced H.264 in a transport stream, 10-bit
// 4:2:2 and 4:2:0 H.264, 4:2:0 sited top-left and centre, MJPEG in AVI and a Matroska file with
// chapters, an attachment, two audio tracks and subtitles. Each clip is made here with the
// ffmpeg program: a red box moving 16 pixels a field across navy, interlaced, a few frames. Each
// goes to .mkv and .mp4, and to .mkv at double rate; ffprobe and ffmpeg read the results back:
// frame count, the length of the video and of every audio stream, the streams kept, colour
// tags, progressive field order, every row of the box one colour (no field's chroma on the
// other's rows), and at double rate the box moving on from frame to frame (the fields in the
// order they are shown).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using namespace velmo::test;

using Ran = RunResult;

std::string Slurp(const fs::path& p) { return Text(ReadFile(p)); }
std::string InPath(const std::string& name) { return FindInPath(name); }

// Runs a program, its output and errors caught.
Ran RunProgram(const TempDir&, const std::string& program, const std::vector<std::string>& args) {
    Invocation call;
    call.program = program;
    call.args = args;
    return RunProgram(call);
}

// The probe's values, one line each.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

struct Probe {
    const TempDir& dir;
    std::string ffprobe = InPath("ffprobe");

    std::string Entries(const fs::path& file, const std::string& stream, const std::string& entries,
                        bool count = false) const {
        std::vector<std::string> args = {"-v", "error"};
        if (count) args.push_back("-count_frames");
        if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
        args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", file.string()});
        const Ran r = RunProgram(dir, ffprobe, args);
        EXPECT_EQ(r.code, 0) << file << ": " << r.err;
        return r.out;
    }
    // Values of each stream, a line each ("a,b"): once each, though a transport stream's
    // programs list their streams again, and without the empty lists of side data.
    std::string Streams(const fs::path& file, const std::string& stream, const std::string& entries,
                        bool count = false) const {
        std::string values;
        std::vector<std::string> seen;
        for (std::string line : Lines(Entries(file, stream, "stream=index," + entries, count))) {
            const std::string index = line.substr(0, line.find(','));
            if (line.find(',') == std::string::npos || std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
            seen.push_back(index);
            line.erase(0, index.size() + 1);
            while (!line.empty() && line.back() == ',') line.pop_back();
            values += line + "\n";
        }
        return values;
    }
    // The kinds of the streams, in order ("video,audio,subtitle").
    std::string Kinds(const fs::path& file) const {
        std::string kinds;
        for (const std::string& k : Lines(Streams(file, "", "codec_type"))) kinds += (kinds.empty() ? "" : ",") + k;
        return kinds;
    }
    int Frames(const fs::path& file) const { return std::atoi(Streams(file, "v:0", "nb_read_frames", true).c_str()); }
    // From the start of a stream's first decoded frame to the end of its last, in seconds; a
    // frame whose duration the file leaves out lasts `missing`.
    double Span(const fs::path& file, const std::string& stream, double missing = 0) const {
        double first = 1e9, last = -1e9;
        for (const std::string& line :
             Lines(Entries(file, stream, "frame=best_effort_timestamp_time,pkt_duration_time"))) {
            const size_t comma = line.find(',');
            if (comma == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
            const double pts = std::atof(line.c_str());
            double duration = std::atof(line.c_str() + comma + 1);  // 0 for N/A
            if (duration <= 0) duration = missing;
            first = std::min(first, pts);
            last = std::max(last, pts + duration);
        }
        return last - first;
    }
};

struct FormatCase {
    const char* file;
    const char* size;
    const char* rate;        // of the moving picture before it is interlaced: twice the frame rate
    const char* pixfmt;      // the picture's format as it is interlaced and encoded
    const char* scan;        // tff or bff: the field shown first
    std::vector<std::string> encode;  // the ffmpeg arguments that make the clip from its streams
    int audioTracks;
    const char* subtitles;   // "", or the subtitle encoder the clip gets
    const char* mp4Options;  // --encoder-options for .mp4 ("" for none)
    const char* mp4Kinds;    // the streams the .mp4 keeps (data: the timecode, the chapters)
    const char* mp4Warning;  // a warning the .mp4 run gives ("" for none)
    const char* doubleRateWarning;
    int edgePixels;          // pixels of a row of the box that may differ at its two edges
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

const std::vector<std::string> kTagged709 = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Subtitles as a Blu-ray PGS stream (a bitmap: FFmpeg makes DVB and DVD subtitles only from
// bitmaps): a 64 x 16 block shown from 0 to 0.2 s.
void WritePgs(const fs::path& file, int w, int h) {
    std::string out;
    auto put = [&](std::initializer_list<int> bytes, int width) {
        for (int v : bytes) {
            for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto segment = [&](int pts, int type, const std::string& data) {
        out += "PG";
        put({pts, 0}, 4);
        put({type}, 1);
        put({static_cast<int>(data.size())}, 2);
        out += data;
    };
    auto bytes = [](std::initializer_list<std::pair<int, int>> fields) {
        std::string s;
        for (auto [v, width] : fields) {
            for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
        return s;
    };
    for (const bool show : {true, false}) {
        const int pts = show ? 0 : 18000;
        std::string pcs = bytes({{w, 2}, {h, 2}, {0x10, 1}, {show ? 0 : 1, 2}, {show ? 0x80 : 0, 1}, {0, 1}, {0, 1},
                                 {show ? 1 : 0, 1}});
        if (show) pcs += bytes({{0, 2}, {0, 1}, {0, 1}, {8, 2}, {8, 2}});
        segment(pts, 0x16, pcs);
        segment(pts, 0x17, bytes({{1, 1}, {0, 1}, {8, 2}, {8, 2}, {64, 2}, {16, 2}}));
        if (show) {
            segment(pts, 0x14, bytes({{0, 1}, {0, 1}, {1, 1}, {235, 1}, {128, 1}, {128, 1}, {255, 1}}));
            std::string rle;
            for (int y = 0; y < 16; ++y) rle += bytes({{0, 1}, {0xc0, 1}, {64, 1}, {1, 1}, {0, 2}});  // 64 of colour 1
            segment(pts, 0x15, bytes({{0, 2}, {0, 1}, {0xc0, 1}, {static_cast<int>(rle.size()) + 4, 3}, {64, 2}, {16, 2}}) + rle);
        }
        segment(pts, 0x80, "");
    }
    std::ofstream(file, std::ios::binary) << out;
}

// Makes the clip of a case: 12 pictures of the moving box, interlaced into 6 frames, with its
// audio tracks and subtitles.
void MakeClip(const TempDir& dir, const FormatCase& c) {
    const char* slash = std::strchr(c.rate, '/');
    const std::string seconds = std::to_string(12 * (slash ? std::atof(slash + 1) : 1) / std::atof(c.rate));
    const std::string picture = "color=c=navy:s=" + std::string(c.size) + ":r=" + c.rate + ":d=" + seconds +
                                "[bg];color=c=red:s=48x96:r=" + c.rate + ":d=" + seconds +
                                "[box];[bg][box]overlay=x=32+16*n:y=64:shortest=1,format=" + c.pixfmt +
                                ",interlace=scan=" + c.scan + ":lowpass=0";
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", picture};
    std::vector<std::string> maps = {"-map", "0:v"};
    for (int a = 0; a < c.audioTracks; ++a) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(440 * (a + 1)) +
                                                          ":sample_rate=48000:duration=" + seconds});
        maps.insert(maps.end(), {"-map", std::to_string(a + 1) + ":a"});
    }
    const int next = 1 + c.audioTracks;
    const std::string subs = c.subtitles;
    if (subs == "srt") {
        std::ofstream(dir / "subs.srt") << "1\n00:00:00,000 --> 00:00:00,200\nA caption\n";
        std::ofstream(dir / "meta.txt") << ";FFMETADATA1\ntitle=Moving box\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                                           "END=120\ntitle=First\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=120\nEND=240\n"
                                           "title=Second\n";
        std::ofstream(dir / "note.txt") << "an attached note\n";
        args.insert(args.end(), {"-i", (dir / "subs.srt").string(), "-i", (dir / "meta.txt").string(), "-attach",
                                 (dir / "note.txt").string(), "-metadata:s:t", "mimetype=text/plain", "-map_metadata",
                                 std::to_string(next + 1), "-map_chapters", std::to_string(next + 1)});
        maps.insert(maps.end(), {"-map", std::to_string(next) + ":s", "-c:s", "srt"});
    } else if (!subs.empty()) {
        WritePgs(dir / "subs.sup", std::atoi(c.size), std::atoi(std::strchr(c.size, 'x') + 1));
        // Each subtitle lasts until the next: else the encoder's packet that ends one comes
        // before the one that shows it.
        args.insert(args.end(), {"-fix_sub_duration", "-i", (dir / "subs.sup").string()});
        maps.insert(maps.end(), {"-map", std::to_string(next) + ":s", "-c:s", subs});
    }
    args.insert(args.end(), maps.begin(), maps.end());
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back((dir / c.file).string());
    const Ran r = RunProgram(dir, InPath("ffmpeg"), args);
    ASSERT_EQ(r.code, 0) << r.err;
}

// The pictures of a file's video as BGRA, and their count.
std::string Pictures(const TempDir& dir, const fs::path& file) {
    const Ran r = RunProgram(dir, InPath("ffmpeg"), {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "rawvideo",
                                              "-pix_fmt", "bgra", (dir / "pictures.raw").string(), "-y"});
    EXPECT_EQ(r.code, 0) << r.err;
    return Slurp(dir / "pictures.raw");
}

// Rows of the box (64..159, away from its top and bottom edges): each pixel is the box's red
// where it is bright and the background's navy where it is dark; a pixel of the one's
// brightness in the other's colour is a field's chroma on the other field's rows. Returns the
// most such pixels in a row, and the box's mean column in each picture.
int WrongPixels(const std::string& pictures, int w, int h, std::vector<double>* centres) {
    const size_t frame = size_t(w) * h * 4;
    int worst = 0;
    for (size_t n = 0; (n + 1) * frame <= pictures.size(); ++n) {
        double sum = 0, count = 0;
        for (int y = 68; y < 156; ++y) {
            int wrong = 0;
            for (int x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(&pictures[n * frame + (size_t(y) * w + x) * 4]);
                const int b = p[0], g = p[1], r = p[2];
                const bool bright = 0.299 * r + 0.587 * g + 0.114 * b > 45;
                const bool ok = bright ? r > 195 && g < 60 && b < 60 : r < 60 && g < 60 && std::abs(b - 128) < 60;
                wrong += !ok;
                if (bright) sum += x, ++count;
            }
            worst = std::max(worst, wrong);
        }
        centres->push_back(count > 0 ? sum / count : -1);
    }
    return worst;
}

class RealFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RealFormats, ToMatroskaAndMp4AndDoubleRate) {
    const FormatCase& c = GetParam();
    if (InPath("ffmpeg").empty() || InPath("ffprobe").empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempDir dir;
    const Probe probe{dir};
    MakeClip(dir, c);
    const fs::path in = dir / c.file;
    const int w = std::atoi(c.size), h = std::atoi(std::strchr(c.size, 'x') + 1);
    const int frames = probe.Frames(in);
    ASSERT_EQ(frames, 6);
    const char* slash = std::strchr(c.rate, '/');
    const double frameTime = 2 * (slash ? std::atof(slash + 1) : 1) / std::atof(c.rate);
    // In 4:2:0 the clip as made shows the fault: read as progressive, its fields share chroma.
    std::vector<double> centres;
    if (std::strstr(c.pixfmt, "420") != nullptr) {
        EXPECT_GT(WrongPixels(Pictures(dir, in), w, h, &centres), 8) << "the clip shows no chroma of the other field";
    }

    const std::string inKinds = probe.Kinds(in);
    // ffprobe gives the matrix, the transfer, the primaries and then the field order.
    std::string inTags = probe.Streams(in, "v:0", "color_space,color_primaries,color_transfer");
    inTags.pop_back();
    const std::string inMatrix = inTags.substr(0, inTags.find(','));
    const std::string inCurves = inTags.substr(inTags.find(','));
    const double inVideo = probe.Span(in, "v:0", frameTime);
    std::vector<double> inAudio;
    for (int a = 0; a < c.audioTracks; ++a) inAudio.push_back(probe.Span(in, "a:" + std::to_string(a)));
    for (const std::string out : {"out.mkv", "out.mp4", "double.mkv"}) {
        SCOPED_TRACE(out);
        const bool mp4 = out == "out.mp4", doubled = out == "double.mkv";
        std::vector<std::string> args;
        if (doubled) args.push_back("--double-rate");
        if (mp4 && *c.mp4Options) args.insert(args.end(), {"--encoder-options", c.mp4Options});
        args.insert(args.end(), {in.string(), (dir / out).string()});
        const Ran r = RunProgram(dir, VELMO_BIN, args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string warning = mp4 ? c.mp4Warning : doubled ? c.doubleRateWarning : "";
        if (warning.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        }

        const fs::path o = dir / out;
        EXPECT_EQ(probe.Frames(o), doubled ? 2 * frames : frames);
        EXPECT_EQ(probe.Kinds(o), mp4 ? std::string(c.mp4Kinds) : inKinds);
        const double withinAFrame = frameTime + 1e-3;
        EXPECT_NEAR(probe.Span(o, "v:0", frameTime), inVideo, withinAFrame);
        for (int a = 0; a < c.audioTracks; ++a) {
            const std::string stream = "a:" + std::to_string(a);
            EXPECT_NEAR(probe.Span(o, stream), inAudio[a], withinAFrame) << stream;
        }
        // Progressive, the source's primaries and transfer; FFV1 in RGB, H.264 in YUV again with
        // the matrix the source was decoded with: its own, else BT.601.
        const std::string matrix = !mp4 ? "gbr" : inMatrix == "unknown" ? "smpte170m" : inMatrix;
        EXPECT_EQ(probe.Streams(o, "v:0", "color_space,color_primaries,color_transfer,field_order"),
                  matrix + inCurves + ",progressive\n");

        centres.clear();
        EXPECT_LE(WrongPixels(Pictures(dir, o), w, h, &centres), c.edgePixels) << "a field's chroma on the other's rows";
        if (doubled) {
            // One picture a field, in the order shown: the box moves on in each (the first pair,
            // with no frame before it to show motion, may be woven).
            for (size_t n = 3; n < centres.size(); ++n) EXPECT_GT(centres[n], centres[n - 1] + 8) << "picture " << n;
        }
    }
}

// MPEG-1 and MPEG-2 (the encoders of .ts, .vob and .mpg) count time in frames at the frame
// rate, whatever time base the input's container counts in (MPEG-TS 1/90000, MP4 1/12800,
// Matroska 1/1000); the muxers keep their own time bases.
TEST(MpegOutputs, FromEveryInput) {
    if (InPath("ffmpeg").empty() || InPath("ffprobe").empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempDir dir;
    const Probe probe{dir};
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "aac"};
    const FormatCase inputs[] = {
        {"in.ts", "320x240", "50", "yuv420p", "tff", h264, 1, "", "", "", "", "", 0},
        {"in.mp4", "320x240", "50", "yuv420p", "tff", h264, 1, "", "", "", "", "", 0},
        {"in.mkv", "320x240", "50", "yuv420p", "tff", {"-c:v", "ffv1", "-c:a", "ac3"}, 1, "", "", "", "", "", 0},
        {"subs.ts", "320x240", "50", "yuv420p", "tff", {"-c:v", "mpeg2video", "-c:a", "ac3"}, 1, "dvbsub", "", "", "",
         "", 0},
    };
    for (const FormatCase& c : inputs) MakeClip(dir, c);
    struct OutputCase {
        const char* in;
        std::vector<std::string> options;
        const char* out;
        const char* codec;
        int frames;
        const char* rate;
        const char* kinds = "video,audio";
    };
    const OutputCase cases[] = {
        {"in.ts", {}, "out.ts", "mpeg2video", 6, "25/1"},
        {"in.ts", {"--double-rate"}, "double.ts", "mpeg2video", 12, "50/1"},
        {"in.mp4", {"--codec", "mpeg2video"}, "mp4.mkv", "mpeg2video", 6, "25/1"},
        {"in.mkv", {"--codec", "mpeg2video"}, "mkv.mkv", "mpeg2video", 6, "25/1"},
        {"in.mkv", {}, "out.vob", "mpeg2video", 6, "25/1"},
        {"in.mp4", {"--encoder-options", "-c:a mp2"}, "out.mpg", "mpeg1video", 6, "25/1"},
        // MPEG-TS lists no codecs for FFmpeg to ask: its DVB subtitles are kept all the same.
        {"subs.ts", {}, "subs-out.ts", "mpeg2video", 6, "25/1", "video,audio,subtitle"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {(dir / c.in).string(), (dir / c.out).string()});
        const Ran r = RunProgram(dir, VELMO_BIN, args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(probe.Kinds(dir / c.out), c.kinds);
        EXPECT_EQ(probe.Streams(dir / c.out, "v:0", "codec_name,r_frame_rate,nb_read_frames", true),
                  std::string(c.codec) + "," + c.rate + "," + std::to_string(c.frames) + "\n");
        EXPECT_NEAR(probe.Span(dir / c.out, "v:0", 0.04), probe.Span(dir / c.in, "v:0", 0.04), 0.041);
        EXPECT_NEAR(probe.Span(dir / c.out, "a:0"), probe.Span(dir / c.in, "a:0"), 0.041);
    }
    // A rate MPEG-2 has no code for (7 or 14 frames a second) is refused in one line.
    FormatCase slow = inputs[2];
    slow.file = "slow.mkv";
    slow.rate = "14";
    MakeClip(dir, slow);
    const Ran r = RunProgram(dir, VELMO_BIN, {(dir / "slow.mkv").string(), (dir / "slow.ts").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("frames per second (it takes rates such as 24000/1001, 24, 25,"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "slow.ts"));
}

const std::vector<std::string> kPcm = {"-c:a", "pcm_s16le"};
const std::vector<std::string> kDv = {"-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "2"};  // DV holds stereo

INSTANTIATE_TEST_SUITE_P(
    Captures, RealFormats,
    ::testing::Values(
        // DV: the decoder marks every frame bottom field first; AVI and DV carry no tag.
        FormatCase{"dv-pal.avi", "720x576", "50", "yuv420p", "bff", kDv, 1, "",
                   "-c:a aac", "video,audio", "", "", 4},
        FormatCase{"dv-pal.dv", "720x576", "50", "yuv420p", "bff", kDv, 1, "",
                   "-c:a aac", "video,audio,data", "", "", 4},
        FormatCase{"dv-ntsc.avi", "720x480", "60000/1001", "yuv411p", "bff", kDv, 1, "",
                   "-c:a aac", "video,audio", "", "", 8},
        FormatCase{"dv-ntsc.dv", "720x480", "60000/1001", "yuv411p", "bff", kDv, 1, "",
                   "-c:a aac", "video,audio,data", "", "", 8},
        // Broadcast and DVD MPEG-2: the field order from the stream's pictures.
        FormatCase{"mpeg2.ts", "320x240", "50", "yuv420p", "tff",
                   With({"-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "ac3"},
                        kTagged709),
                   1, "dvbsub", "", "video,audio", "cannot hold subtitle stream 2 (dvb_subtitle); it is left out", "",
                   4},
        FormatCase{"mpeg2.vob", "320x240", "50", "yuv420p", "tff",
                   {"-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "ac3"}, 1,
                   "dvdsub", "", "video,audio,subtitle", "", "", 4},
        FormatCase{"prores.mov", "320x240", "50", "yuv422p10le", "tff",
                   With(With({"-c:v", "prores_ks", "-profile:v", "2", "-flags", "+ildct", "-top", "1"}, kPcm),
                        kTagged709),
                   1, "", "-c:a aac", "video,audio", "", "", 4},
        FormatCase{"h264-1080i.ts", "320x180", "50", "yuv420p", "tff",
                   With({"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "aac"}, kTagged709), 1, "",
                   "", "video,audio", "", "", 4},
        FormatCase{"h264-422-10bit.mkv", "320x240", "50", "yuv422p10le", "tff",
                   With({"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "aac"}, kTagged709), 1, "",
                   "", "video,audio", "", "", 4},
        FormatCase{"h264-420-10bit.mp4", "320x240", "50", "yuv420p10le", "tff",
                   With({"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "aac"}, kTagged709), 1, "",
                   "", "video,audio", "", "", 4},
        FormatCase{"h264-topleft.mkv", "320x240", "50", "yuv420p", "tff",
                   {"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-chroma_sample_location", "topleft",
                    "-c:a", "aac"},
                   1, "", "", "video,audio", "", "", 4},
        FormatCase{"h264-centre.mkv", "320x240", "50", "yuv420p", "tff",
                   {"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-chroma_sample_location", "center",
                    "-c:a", "aac"},
                   1, "", "", "video,audio", "", "", 4},
        // MJPEG stores each frame as one picture: nothing says the frames are interlaced.
        FormatCase{"mjpeg.avi", "320x240", "50", "yuvj422p", "tff", With({"-c:v", "mjpeg", "-q:v", "2"}, kPcm), 1, "",
                   "-c:a aac", "video,audio", "",
                   "carries no field-order tag and its first frame is marked progressive; taking the top field first",
                   4},
        FormatCase{"extras.mkv", "320x240", "50", "yuv420p", "tff",
                   With({"-c:v", "libx264", "-flags", "+ildct+ilme", "-top", "1", "-c:a:0", "aac", "-c:a:1", "ac3"},
                        kTagged709),
                   2, "srt", "", "video,audio,audio,data", "cannot hold subtitle stream 3 (subrip); it is left out", "", 4}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        std::string name = info.param.file;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

}  // namespace
