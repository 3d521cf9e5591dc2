/*
 * Turns the tool's command line into an Options value and produces its help and version text.
 * ParseCommandLine walks the arguments once: settings options are queued as overrides rather than
 * applied, so that after the loop a Config line can be applied first and every named option laid
 * over it, whatever their order. The helpers split quoted option text, parse integers strictly,
 * read the Config line and check frame sizes, reporting bad input through UsageError or Failure.
 * HelpText fills the help's placeholders from kEdgeByDefault.
 */
#include "cli/options.h"

#include <cctype>
#include <cstring>
#include <functional>

#include "cli/error.h"

namespace velmo::cli {
namespace {

// Strips whitespace from both ends; the cast to unsigned char keeps isspace defined for bytes
// above 127. A string of only whitespace comes back empty, since b and e meet.
std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Parses an option's integer value with ParseInt32, with no whitespace or sign tricks beyond a
// leading '+' or '-'. Any result but Ok is reported as a usage error naming the option and the
// text, as "--threshold: '1.5' is not an integer".
int32_t NumberOption(const std::string& option, const std::string& value) {
    int32_t v = 0;
    switch (ParseInt32(value, &v)) {
        case IntParse::Ok: return v;
        case IntParse::NotInteger: UsageError(option + ": '" + value + "' is not an integer");
        case IntParse::OutOfRange: UsageError(option + ": " + value + " is out of the 32-bit range");
    }
    return v;
}

// Whether the tool rebuilds moving pixels along edges when neither an interpolation nor a
// Config line is given.
constexpr bool kEdgeByDefault = true;

// Help text with two placeholders, %DEFAULT% and %DEFAULTSHORT%, which HelpText replaces. Each is
// replaced only at its first place, so each must appear just once; "%DEFAULT%" is not found inside
// "%DEFAULTSHORT%", because there the letter S follows instead of '%'.
const char* const kHelp = R"HELP(Usage: velmo [OPTIONS] INPUT OUTPUT
       velmo --raw WxH [OPTIONS] INPUT|- OUTPUT|-
       velmo demo [DIR]
       velmo --print-config [SETTINGS]

Deinterlaces video only where the picture moves, with the filter of the Velmo VirtualDub
modules: the same Config line gives the same picture. INPUT is any video FFmpeg can read,
OUTPUT any file it can write; the container follows the extension. Frame size, frame rate and
audio are kept (the audio copied unchanged unless -c:a in --encoder-options encodes it again).
The output is written under a temporary name beside OUTPUT and renamed only when everything
succeeded (a pipe or a device is written directly); the input is never touched, and nothing but
the input is read (see --allow-references). Damaged or joined input is converted as far as it
goes: times that start again (files joined with cat) are made to follow on, frames and packets
that cannot be used are left out, and one warning says what was lost (and how many frames a file
cut short announced); streams that are not kept (a second video, data) are named.

Input and output:
  --raw WxH            INPUT and OUTPUT are raw frames of W x H pixels, 4 bytes a pixel
                       (blue, green, red, unused), rows packed, top row of the picture first;
                       '-' is standard input or output. No FFmpeg library is used.
  --codec NAME         FFmpeg video encoder (default: ffv1, lossless, for .mkv and .avi;
                       libx264 at high quality for .mp4, .m4v and .mov; otherwise FFmpeg's
                       choice for the container: MPEG-2 at quantiser 2 for .ts and .vob)
  --encoder-options "OPTIONS"
                       options of the encoder and the container, as "-crf 18 -preset slow"
                       or "crf=18:preset=slow"; -c:v, -pix_fmt and -f choose the encoder, its
                       pixel format and the container. Audio is copied unchanged unless
                       -c:a NAME (or -acodec NAME) names an audio encoder: then every audio
                       stream is encoded again with it, -b:a RATE its bit rate (e.g.
                       "-c:a aac -b:a 192k" puts PCM audio into .mp4, which cannot hold PCM;
                       "-strict experimental" lets the container take what it holds only
                       experimentally, as FLAC in .mp4)
  --allow-references   let INPUT open the files and addresses it names: the segments of an
                       HLS (.m3u8) or DASH playlist, the files of an ffconcat list and the like.
                       Without it only INPUT itself is read, and such an input is refused
  --row-order bottom-up|top-down
                       how a frame's rows are handed to the filter. The filter keeps the
                       even rows in memory and rebuilds the odd ones where the picture moves.
                       bottom-up (default; VirtualDub stores frames this way, so a Config line
                       gives the same picture as there) puts the bottom row of the picture
                       first: the field holding the bottom row is kept (the bottom field, in
                       a picture of even height). top-down keeps the field holding the top
                       row, the top field.
  --double-rate        one output frame per field, at twice the frame rate: two filters, one
                       keeping the top field (as --row-order top-down) and one keeping the
                       bottom field (as bottom-up), see the same frames; each input frame
                       gives their two frames, the first field's first. The second frame's
                       time is half a frame later; audio is copied as ever. Every setting
                       applies to both filters, each in its own row order, as in a single-rate
                       run in that order. One swap makes each keep the other field: the pair
                       comes out in the opposite field order (give the other --field-order).
                       --phase-shift alone keeps the other field of the previous frame; with
                       --swap-before its own field of the previous frame; with --swap-after
                       its own field of this frame (the other one woven in from the previous
                       frame); with both swaps the other field of this frame. The frame
                       height must be even.
  --field-order auto|tff|bff
                       with --double-rate, and for the edge rebuild's guide: the field shown
                       first, top (tff) or bottom (bff). auto (default) reads the stream's
                       field-order tag, else how the decoder marks the first frame (AVI and DV
                       carry no tag; DV frames are bottom field first); when neither gives one
                       (always for --raw) it takes tff, saying what it found at double rate
  --start-frame N      number of the first frame (default 0), as a host numbers frames. With
                       --phase-shift, frame 0, and the first frame of any run, takes both
                       fields from itself: there is no earlier frame to take one from.
  --progress, --quiet  force, or turn off, the progress line on standard error (frames done of
                       the total, frames per second, time left); shown by default when
                       standard error is a terminal
  --kernels reference|sse2|avx2
                       pixel kernels to use (all give the same picture; default the fastest)

Settings (defaults: motion against the previous frame on each colour channel, threshold 15,
scene threshold 100, no denoising, %DEFAULTSHORT%):
  --config "Config(a, b, c, d, e, f, g, h, i, j, k, l)"
                       all twelve settings as the VirtualDub script line writes them: show
                       motion, blend, threshold, scene threshold, phase shift, swap before,
                       swap after, no motion, denoise, mode (0 frame, 1 field, 2 frame and
                       field), colour, cubic: the modules' picture, linear or cubic as its last
                       value says. The options below override it.
  --mode frame|field|frame-and-field
                       find motion against the previous frame, by combing within the frame,
                       or both
  --threshold N        motion threshold (15 to 35 suit most video, 10 to 20 with --denoise)
  --scene-threshold N  percentage of moving pixels from which the whole frame counts as moving
  --luma, --color      compare luma only, or each colour channel
  --denoise            remove isolated specks from the motion map
  --interpolation linear|cubic|blend|edge
                       how moving pixels are rebuilt: linear or four-tap cubic interpolation
                       from the kept rows above and below, a blend of each moving pixel with
                       its vertical neighbours (the modules' three), or edge: interpolated
                       along the edges of the kept rows (directions up to three pixels each
                       way, matched over seven pixels, used where the neighbours agree) and held
                       within a band around the mean of the two fields nearest in time. A
                       field kept second waits for the next frame (output one frame behind;
                       the last frame has spatial prediction only). Still pixels stay the
                       source's in every mode. The modules have no edge rebuild: with it
                       --print-config shows the line with linear interpolation. Default: %DEFAULT%
  --no-look-ahead      edge without waiting for the next frame: a field kept second is guided
                       by the previous frame alone (no frame behind; the frei0r plug-in's edge)
  --cubic              the same as --interpolation cubic, but keeps a Config line's blend
  --blend              the same as --interpolation blend
  --show-motion        paint still areas grey
  --phase-shift        take one field from the previous frame
  --swap-before, --swap-after
                       swap the fields before, or after, the phase shift
  --no-motion          no motion processing: only the field-order correction runs
  --print-config       print the resulting Config(...) line and exit

Other:
  velmo demo [DIR]     render a built-in interlaced sample and write before.png, after.png
                       and motion.png into DIR (default ./velmo-demo); needs no FFmpeg
  --help, --version

Exit status: 0 success (with warnings for damaged input); 1 nothing usable could be read or
decoded from the input, or it is no video (a text file), the encoder refused its settings, or
the output could not be written (nothing is then left under the output name); 2 the command
line is wrong, or names the input as the output.
)HELP";

}  // namespace

// Appends the system's text for an errno value, as "open out.mkv: No such file or directory".
std::string WithErrno(const std::string& message, int err) {
    return message + ": " + std::strerror(err);
}

// Accepts an optional sign followed by one or more decimal digits and nothing else: no spaces, no
// empty digit run. The value is written only on Ok. Traces: "-2147483648" gives INT32_MIN;
// "2147483648" is OutOfRange; "12a" and "+" are NotInteger.
IntParse ParseInt32(const std::string& text, int32_t* value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A lone sign, or empty text, has no digits.
    if (i == text.size()) return IntParse::NotInteger;
    int64_t v = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return IntParse::NotInteger;
        // Accumulation stops once the magnitude passes INT32_MAX + 1, so a long run of digits
        // cannot overflow int64. The scan still goes on, so a later non-digit makes the text
        // NotInteger rather than OutOfRange.
        if (!overflow) {
            v = v * 10 + (c - '0');
            // The bound is INT32_MAX + 1 and not INT32_MAX, so that "-2147483648" still parses to
            // INT32_MIN after the sign is applied.
            if (v > int64_t(INT32_MAX) + 1) overflow = true;
        }
    }
    if (negative) v = -v;
    // The range is checked after the sign, so the negative limit is one further from zero than the
    // positive one.
    if (overflow || v > INT32_MAX || v < INT32_MIN) return IntParse::OutOfRange;
    *value = static_cast<int32_t>(v);
    return IntParse::Ok;
}

// Parses a Config(...) line with ReadConfigLine and, when that fails, turns the fault it reports
// into a usage error. err.value is zero-based, so it is shown plus one: a bad third value is
// reported as "value 3". For example, "Config(1, 2)" reports "takes 12 values, got 2". A text that
// is not a Config line at all falls through to the general message, with the line trimmed.
void ParseConfigLine(const std::string& text, int32_t args[kConfigArgs]) {
    ConfigLineError err;
    if (ReadConfigLine(text.data(), text.size(), args, &err)) return;
    const std::string value(err.valueText != nullptr ? err.valueText : "", err.valueLength);
    switch (err.fault) {
        case ConfigLineFault::ValueCount:
            UsageError("--config: Config takes " + std::to_string(kConfigArgs) + " values, got " +
                       std::to_string(err.count));
        case ConfigLineFault::NotInteger:
            UsageError("--config: value " + std::to_string(err.value + 1) + " '" + value + "' is not an integer");
        case ConfigLineFault::OutOfRange:
            UsageError("--config: value " + std::to_string(err.value + 1) + " " + value +
                       " is out of the 32-bit range");
        case ConfigLineFault::None:
        case ConfigLineFault::NotConfig:
            break;
    }
    UsageError("--config: expected Config(a, b, ..., l) with twelve integers, got '" + Trim(text) + "'");
}

// Sides are 64-bit, and the byte count w * h * 4 is evaluated only once both sides have passed the
// kMaxSide test, so the product cannot overflow. exitCode lets the caller choose the exit status:
// kExitUsage for --raw, another status for sizes read from a file. The MiB figure is
// kMaxFrameBytes shifted down by 20 bits.
void CheckFrameSize(int64_t w, int64_t h, const std::string& what, int exitCode) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (w <= 0 || h <= 0) throw Failure(exitCode, what + ": frame size " + size + " is not positive");
    if (w > kMaxSide || h > kMaxSide || w * h * 4 > kMaxFrameBytes) {
        throw Failure(exitCode, what + ": frame size " + size + " is too large (at most " +
                                    std::to_string(kMaxSide) + " pixels a side and " +
                                    std::to_string(kMaxFrameBytes >> 20) + " MiB a frame)");
    }
}

// Splits at the first 'x' or 'X'. Each side must start with a digit or '-', so "+720x480" and "
// 720x480" are refused as malformed even though ParseInt32 takes '+'. A '-' passes, so "-720x480"
// is reported by CheckFrameSize as not positive. "720x480" gives {720, 480}; "720x" fails because
// the height text is empty.
FrameSize ParseFrameSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    const std::string bad = "--raw: '" + text + "' is not a size WxH, e.g. 720x480";
    if (x == std::string::npos) UsageError(bad);
    int32_t w = 0;
    int32_t h = 0;
    const std::string ws = text.substr(0, x);
    const std::string hs = text.substr(x + 1);
    for (const std::string* part : {&ws, &hs}) {
        if (part->empty() || !(std::isdigit(static_cast<unsigned char>((*part)[0])) || (*part)[0] == '-'))
            UsageError(bad);
    }
    const IntParse pw = ParseInt32(ws, &w);
    const IntParse ph = ParseInt32(hs, &h);
    if (pw == IntParse::NotInteger || ph == IntParse::NotInteger) UsageError(bad);
    // An out-of-range side can only be too large here: a leading '-' would have already made it
    // non-positive in the range that matters, so the message speaks of size.
    if (pw == IntParse::OutOfRange || ph == IntParse::OutOfRange) {
        UsageError("--raw: frame size " + text + " is too large (at most " + std::to_string(kMaxSide) +
                   " pixels a side)");
    }
    CheckFrameSize(w, h, "--raw", kExitUsage);
    return FrameSize{w, h};
}

// Splits words the way a shell does, in a simpler form. Whitespace separates words; single or
// double quotes group text and are dropped. There are no escapes, and the other kind of quote
// inside quotes is kept literally. For example, -x264-params "a=1 b=2" -crf 18 gives four words,
// the second being "a=1 b=2"; ab'c d' gives the single word "abc d".
std::vector<std::string> SplitOptionWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : text) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            // An opening quote starts a word even if nothing follows inside it, so '' yields an
            // empty word instead of vanishing.
            quote = c;
            inWord = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) UsageError("--encoder-options: unbalanced quote in '" + text + "'");
    if (inWord) words.push_back(word);
    return words;
}

// Reads the arguments in one pass. --help and --version return at once, before later arguments are
// checked. Settings are queued in overrides and applied after the optional Config line, in the
// order given, so a later option beats an earlier one and every option beats Config. fileOnly
// remembers options that the demo refuses.
Options ParseCommandLine(const std::vector<std::string>& args) {
    Options o;
    InitSettings(&o.settings);
    std::vector<std::function<void(DeinterlaceInstance&)>> overrides;
    std::vector<std::string> positional;
    std::string configText;
    bool haveConfig = false;
    bool printConfig = false;
    bool rowOrderGiven = false;
    bool fieldOrderGiven = false;
    std::string interpolation;  // the last of --interpolation, --cubic, --blend; empty: none given
    std::vector<std::string> fileOnly;  // options that make no sense for the demo

    // The lambdas passed to flag capture nothing, so they convert to plain function pointers,
    // which are stored as std::function like the capturing overrides.
    auto flag = [&](void (*set)(DeinterlaceInstance&)) { overrides.emplace_back(set); };

    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything not starting with '-' is positional, as is a lone "-" (standard input or
        // output); after "--", every argument is positional.
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        const size_t eq = a.find('=');
        // Only long options take "--name=value", as "--threshold=20"; a short option such as
        // "-q=1" keeps the whole text as its name and is reported as unknown.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        // Returns the inline value, or else consumes the next argument, advancing i so the loop
        // skips it. The next argument is taken even if it looks like an option: "--codec --raw"
        // names an encoder "--raw".
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) UsageError(name + " needs a value (see velmo --help)");
            return args[++i];
        };
        // Flags refuse an inline value: "--denoise=1" is an error rather than being silently
        // ignored.
        auto noValue = [&]() {
            if (inlineValue) UsageError(name + " takes no value");
        };

        if (name == "--help" || name == "-h") {
            noValue();
            o.command = Command::Help;
            return o;
        } else if (name == "--version") {
            noValue();
            o.command = Command::Version;
            return o;
        } else if (name == "--raw") {
            o.raw = true;
            o.rawSize = ParseFrameSize(value());
            fileOnly.push_back(name);
        } else if (name == "--codec") {
            o.codec = value();
            if (o.codec.empty()) UsageError("--codec needs an encoder name");
            fileOnly.push_back(name);
        } else if (name == "--encoder-options") {
            // Words are appended, so repeated --encoder-options accumulate rather than replace
            // each other.
            for (auto& w : SplitOptionWords(value())) o.encoderOptions.push_back(w);
            fileOnly.push_back(name);
        } else if (name == "--row-order") {
            rowOrderGiven = true;
            const std::string v = value();
            if (v == "bottom-up") {
                o.rowOrder = RowOrder::BottomUp;
            } else if (v == "top-down") {
                o.rowOrder = RowOrder::TopDown;
            } else {
                UsageError("--row-order: unknown value '" + v + "' (bottom-up or top-down)");
            }
        } else if (name == "--allow-references") {
            noValue();
            o.allowReferences = true;
            fileOnly.push_back(name);
        } else if (name == "--no-look-ahead") {
            noValue();
            o.noLookAhead = true;
        } else if (name == "--double-rate") {
            noValue();
            o.doubleRate = true;
            fileOnly.push_back(name);
        } else if (name == "--field-order") {
            const std::string v = value();
            if (v == "auto") {
                o.fieldOrder = FieldOrder::Auto;
            } else if (v == "tff") {
                o.fieldOrder = FieldOrder::TopFirst;
            } else if (v == "bff") {
                o.fieldOrder = FieldOrder::BottomFirst;
            } else {
                UsageError("--field-order: unknown value '" + v + "' (auto, tff or bff)");
            }
            fieldOrderGiven = true;
            fileOnly.push_back(name);
        } else if (name == "--start-frame") {
            o.startFrame = NumberOption(name, value());
            // Zero is allowed; the value has already been checked by NumberOption to fit in 32
            // bits.
            if (o.startFrame < 0) UsageError("--start-frame: frame numbers start at 0");
        } else if (name == "--progress") {
            noValue();
            o.progress = ProgressMode::On;
        } else if (name == "--quiet" || name == "-q") {
            noValue();
            o.progress = ProgressMode::Off;
        } else if (name == "--kernels") {
            const std::string v = value();
            bool found = false;
            // Compares the value with each kernel level's name; there is no early exit, so if two
            // names matched, the last level would win.
            for (int l = 0; l < kKernelLevels; ++l) {
                if (v == KernelLevelName(static_cast<KernelLevel>(l))) {
                    o.kernels = static_cast<KernelLevel>(l);
                    found = true;
                }
            }
            if (!found) UsageError("--kernels: unknown value '" + v + "' (reference, sse2 or avx2)");
        } else if (name == "--config") {
            configText = value();
            haveConfig = true;
        } else if (name == "--print-config") {
            noValue();
            printConfig = true;
        } else if (name == "--mode") {
            const std::string v = value();
            int32_t mode = 0;
            if (v == "frame") {
                mode = FrameOnly;
            } else if (v == "field") {
                mode = FieldOnly;
            } else if (v == "frame-and-field") {
                mode = FrameAndField;
            } else {
                UsageError("--mode: unknown value '" + v + "' (frame, field or frame-and-field)");
            }
            // The mode captured by value is applied later, on top of any Config line.
            overrides.emplace_back([mode](DeinterlaceInstance& s) { s.diffMode = mode; });
        } else if (name == "--threshold") {
            const int32_t v = NumberOption(name, value());
            overrides.emplace_back([v](DeinterlaceInstance& s) { s.motionThreshold = v; });
        } else if (name == "--scene-threshold") {
            const int32_t v = NumberOption(name, value());
            overrides.emplace_back([v](DeinterlaceInstance& s) { s.sceneThreshold = v; });
        } else if (name == "--luma") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.compareColor = 0; });
        } else if (name == "--color" || name == "--colour") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.compareColor = 1; });
        } else if (name == "--denoise") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.denoiseMotion = 1; });
        } else if (name == "--cubic") {
            noValue();
            // interpolation records the last of --cubic, --blend and --interpolation. --cubic sets
            // cubic but leaves the blend setting as it is, so a Config line's blend survives, as
            // the help says.
            interpolation = "cubic";
            flag([](DeinterlaceInstance& s) { s.cubicInterpolation = 1; });
        } else if (name == "--blend") {
            noValue();
            interpolation = "blend";
            flag([](DeinterlaceInstance& s) { s.blendMotion = 1; });
        } else if (name == "--interpolation") {
            interpolation = value();
            if (interpolation == "linear" || interpolation == "edge") {
                // Linear and edge set the same filter settings, cubic and blend both off. What
                // tells them apart is o.edge, decided after the loop from interpolation.
                flag([](DeinterlaceInstance& s) { s.cubicInterpolation = 0, s.blendMotion = 0; });
            } else if (interpolation == "cubic") {
                flag([](DeinterlaceInstance& s) { s.cubicInterpolation = 1, s.blendMotion = 0; });
            } else if (interpolation == "blend") {
                // --interpolation blend turns blend on but, unlike the other values, leaves the
                // cubic setting untouched.
                flag([](DeinterlaceInstance& s) { s.blendMotion = 1; });
            } else {
                UsageError("--interpolation: unknown value '" + interpolation + "' (linear, cubic, blend or edge)");
            }
        } else if (name == "--show-motion") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.showMotionOnly = 1; });
        } else if (name == "--phase-shift") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.phaseShift = 1; });
        } else if (name == "--swap-before") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.swapBefore = 1; });
        } else if (name == "--swap-after") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.swapAfter = 1; });
        } else if (name == "--no-motion") {
            noValue();
            flag([](DeinterlaceInstance& s) { s.motionDisabled = 1; });
        } else {
            UsageError("unknown option '" + a + "' (see velmo --help)");
        }
    }

    // Without a Config line the tool rebuilds moving pixels with its own edge-directed rebuild; a
    // Config line means what it means in the modules (its last value: linear or cubic), unless
    // an interpolation is named.
    o.edge = interpolation == "edge" || (interpolation.empty() && !haveConfig && kEdgeByDefault);
    // With no options at all, edge is on (kEdgeByDefault). With --config and no interpolation
    // named, edge is off, so --no-look-ahead is refused there unless "--interpolation edge" is
    // added.
    if (o.noLookAhead && !o.edge) UsageError("--no-look-ahead applies to --interpolation edge only");
    if (fieldOrderGiven && !o.doubleRate && !o.edge) {
        UsageError("--field-order applies to --double-rate and --interpolation edge only");
    }
    // Double rate runs both row orders itself, so a row order given alongside it contradicts it.
    if (rowOrderGiven && o.doubleRate) {
        UsageError("--row-order does not apply to --double-rate, which runs the filter in both row orders");
    }
    // The Config line is applied to the defaults first; the queued overrides then replace the
    // values they name.
    if (haveConfig) {
        int32_t values[kConfigArgs];
        ParseConfigLine(configText, values);
        ApplyConfigArgs(&o.settings, values);
    }
    for (auto& apply : overrides) apply(o.settings);

    // --print-config is handled before the demo and file checks, so it works without INPUT or
    // OUTPUT and refuses them when given.
    if (printConfig) {
        if (!positional.empty()) UsageError("--print-config takes no INPUT or OUTPUT");
        o.command = Command::PrintConfig;
        return o;
    }
    // A first positional "demo" selects the demo; an input file literally named demo can still be
    // given with a path such as ./demo.
    if (!positional.empty() && positional[0] == "demo") {
        if (!fileOnly.empty()) UsageError("demo: " + fileOnly[0] + " does not apply to the demo");
        if (positional.size() > 2) UsageError("demo takes at most one directory");
        o.command = Command::Demo;
        // One extra positional argument is the directory; without one, "velmo-demo" is used.
        o.output = positional.size() == 2 ? positional[1] : "velmo-demo";
        if (o.output.empty()) UsageError("demo: the directory name is empty");
        return o;
    }
    // Outside the demo and --print-config, exactly two positional arguments are required: too few
    // or too many is a usage error.
    if (positional.size() != 2) {
        UsageError(positional.size() < 2 ? "needs INPUT and OUTPUT (see velmo --help)"
                                         : "too many arguments: '" + positional[2] + "' (see velmo --help)");
    }
    o.input = positional[0];
    o.output = positional[1];
    if (o.input.empty() || o.output.empty()) UsageError("INPUT and OUTPUT must not be empty");
    // "-" for standard input or output is allowed only with --raw, since other inputs go through
    // files.
    if (!o.raw && (o.input == "-" || o.output == "-")) {
        UsageError("standard input and output ('-') carry raw frames only: give --raw WxH");
    }
    // Raw mode uses no FFmpeg encoder, so encoder choices given with --raw are refused rather than
    // ignored.
    if (o.raw && (!o.codec.empty() || !o.encoderOptions.empty())) {
        UsageError("--codec and --encoder-options do not apply to --raw");
    }
    if (o.raw && o.allowReferences) UsageError("--allow-references does not apply to --raw (raw frames name no files)");
    return o;
}

// Replaces each placeholder at its first occurrence; a mark missing from the text is skipped
// silently.
std::string HelpText() {
    std::string text = kHelp;
    auto put = [&](const std::string& mark, const std::string& value) {
        const size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), value);
    };
    put("%DEFAULT%", kEdgeByDefault ? "edge, unless --config is given (then the line's own)" : "linear");
    put("%DEFAULTSHORT%", kEdgeByDefault ? "edge-directed rebuild" : "linear interpolation");
    return text;
}

// VELMO_VERSION_TEXT is a string macro set outside this file, joined after "velmo " and ended with
// a newline.
std::string VersionText() { return std::string("velmo ") + VELMO_VERSION_TEXT + "\n"; }

}  // namespace velmo::cli
