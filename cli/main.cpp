// velmo: the motion-adaptive deinterlacer on the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/demo.h"
#include "cli/error.h"
#include "cli/files.h"
#include "cli/filter_run.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/raw_io.h"
#include "cli/video_file.h"
#include "core/config_line.h"

namespace velmo::cli {
namespace {

void RefuseSameFile(const Options& o) {
    const FileId in = o.input == "-" ? IdOfFd(STDIN_FILENO) : IdOfPath(o.input);
    const FileId out = o.output == "-" ? IdOfFd(STDOUT_FILENO) : IdOfPath(o.output);
    if (in.regular && SameFile(in, out)) {
        UsageError("the output " + (o.output == "-" ? std::string("(standard output)") : o.output) +
                   " is the input " + (o.input == "-" ? std::string("(standard input)") : o.input) +
                   "; give another name");
    }
}

void CheckReadable(const std::string& path) {
    // A named pipe is opened once only, by the reader: an open and close here would end the
    // writer's stream before it began.
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
        if (access(path.c_str(), R_OK) != 0) RuntimeError(WithErrno("cannot read " + path, errno));
        return;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RuntimeError(WithErrno("cannot read " + path, errno));
    struct stat st;
    const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    if (dir) RuntimeError("cannot read " + path + ": it is a directory");
}

// Double rate keeps one field in each of the two row orders; in a frame of odd height both
// orders keep the same field.
void CheckDoubleRateSize(FrameSize size, const std::string& what) {
    if (size.h == 1) RuntimeError(what + ": frames of a single row hold one field; --double-rate needs two");
    if (size.h % 2 != 0) {
        RuntimeError(what + ": frames of odd height (" + std::to_string(size.w) + "x" + std::to_string(size.h) +
                     ") have no second field for --double-rate (both row orders keep the same one)");
    }
}

// The field shown first: as given, else as the stream is tagged, else the top field, said once.
FieldOrder ChooseFieldOrder(const Options& o, FieldOrder tagged, const std::string& untagged) {
    if (o.fieldOrder != FieldOrder::Auto) return o.fieldOrder;
    if (tagged != FieldOrder::Auto) return tagged;
    std::fprintf(stderr, "velmo: warning: %s; taking the top field first (--field-order tff or bff to choose)\n",
                 untagged.c_str());
    return FieldOrder::TopFirst;
}

// The field shown first in a file: as given, else as the stream is tagged, else as its decoded
// frames are marked (AVI and DV carry no tag), else the top field, with a warning that says what
// was found.
FieldOrder FileFieldOrder(const Options& o, VideoInput& source) {
    if (o.fieldOrder != FieldOrder::Auto) return o.fieldOrder;
    const FieldOrder tagged = source.TaggedFieldOrder();
    if (tagged != FieldOrder::Auto) return tagged;
    std::string found;
    const FieldOrder marked = source.FrameFieldOrder(&found);
    return ChooseFieldOrder(o, marked, o.input + " carries no field-order tag and " + found);
}

// At single rate the field order only tells the edge rebuild which dropped fields lie nearest in
// time: as given, tagged or marked on the first frame, else top first without a word.
FieldOrder GuideFieldOrder(const Options& o, VideoInput& source) {
    if (o.fieldOrder != FieldOrder::Auto) return o.fieldOrder;
    const FieldOrder tagged = source.TaggedFieldOrder();
    if (tagged != FieldOrder::Auto) return tagged;
    std::string found;
    const FieldOrder marked = source.FrameFieldOrder(&found);
    return marked != FieldOrder::Auto ? marked : FieldOrder::TopFirst;
}

// The row order whose filter keeps the field shown first goes first: top-down keeps the top field.
RowOrder FirstRowOrder(FieldOrder first) {
    return first == FieldOrder::TopFirst ? RowOrder::TopDown : RowOrder::BottomUp;
}
RowOrder OtherRowOrder(RowOrder order) {
    return order == RowOrder::TopDown ? RowOrder::BottomUp : RowOrder::TopDown;
}

// Runs the filter (or both, at double rate) over every frame; `first` is the row order of the
// run whose frames come first.
void Filter(const Options& o, FrameSource& source, FrameSize size, RowOrder first, FieldOrder fieldOrder,
            FrameSink& sink, Threads threads) {
    bool exact = false;
    const int64_t total = source.TotalFrames(&exact);
    Progress progress(o.progress, total, exact);
    if (!o.doubleRate) {
        FilterRun run(o.settings, size, first, o.startFrame, ChooseEdge(o.edge, first, fieldOrder, false, !o.noLookAhead));
        RunFrames(source, run, sink, progress, threads);
        return;
    }
    FilterRun one(o.settings, size, first, o.startFrame, ChooseEdge(o.edge, first, fieldOrder, true, !o.noLookAhead));
    FilterRun two(o.settings, size, OtherRowOrder(first), o.startFrame,
                  ChooseEdge(o.edge, OtherRowOrder(first), fieldOrder, true, !o.noLookAhead));
    RunFramesDoubleRate(source, one, two, sink, progress, threads);
}

// Raw frames on a standard descriptor that was closed when the tool started: its number is
// /dev/null's now (see GuardStandardDescriptors), and reading or writing it would lose the frames.
void RefuseClosedStandardDescriptors(const Options& o, const StandardDescriptors& closed) {
    if (o.input == "-" && closed.input) {
        RuntimeError("standard input is closed: there are no raw frames to read from it ('-')");
    }
    if (o.output == "-" && closed.output) {
        RuntimeError("standard output is closed: the raw frames cannot be written to it ('-')");
    }
}

int ProcessRaw(const Options& o, const StandardDescriptors& closed) {
    RefuseClosedStandardDescriptors(o, closed);
    RefuseSameFile(o);
    RawSource source(o.input, static_cast<size_t>(o.rawSize.w) * 4 * static_cast<size_t>(o.rawSize.h));
    RowOrder first = o.rowOrder;
    // Single rate needs the field order only for the edge rebuild's guide: without one it takes
    // the top field first and says nothing (a wrong guess costs quality, never frames).
    FieldOrder fieldOrder = o.fieldOrder != FieldOrder::Auto ? o.fieldOrder : FieldOrder::TopFirst;
    if (o.doubleRate) {
        CheckDoubleRateSize(o.rawSize, "--raw");
        fieldOrder = ChooseFieldOrder(o, FieldOrder::Auto, "raw frames carry no field order");
        first = FirstRowOrder(fieldOrder);
    }
    OutputFile out(o.output);
    RawSink sink(out);
    // Reading a raw frame costs a copy, about what filtering it costs. On threads of their own the
    // two took more time, not less, in measurements on two cores (each frame's bytes written by one
    // core and read by the other): the frame is read straight into the filter's buffer, filtered
    // and written from the result on one thread.
    Filter(o, source, o.rawSize, first, fieldOrder, sink, Threads::One);
    return kExitOk;
}

// The container follows the output's extension, unless the encoder options name one.
void CheckContainerNamed(const Options& o) {
    const size_t slash = o.output.find_last_of('/');
    const std::string base = slash == std::string::npos ? o.output : o.output.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot != 0 && dot + 1 < base.size()) return;
    if (!FormatInOptions(o.encoderOptions).empty()) return;
    UsageError("the output " + o.output +
               " has no extension to choose the container by (e.g. .mkv, .mp4); add one, or give "
               "--encoder-options \"-f FORMAT\"");
}

int ProcessFile(const Options& o) {
    CheckReadable(o.input);
    RefuseSameFile(o);
    CheckContainerNamed(o);
    VideoInput source(o.input, o.allowReferences);
    RowOrder first = o.rowOrder;
    if (o.doubleRate) CheckDoubleRateSize(source.size(), o.input);
    OutputFile out(o.output);
    VideoOutput sink(source, EncodeSettings{o.codec, o.encoderOptions, o.doubleRate}, out);
    // Found once the output is set up: the first frame may be decoded for it, and the copied
    // streams' packets read meanwhile go to the output.
    const FieldOrder fieldOrder = o.doubleRate ? FileFieldOrder(o, source) : GuideFieldOrder(o, source);
    if (o.doubleRate) first = FirstRowOrder(fieldOrder);
    Filter(o, source, source.size(), first, fieldOrder, sink, Threads::Three);
    return kExitOk;
}

int Main(const std::vector<std::string>& args) {
    const StandardDescriptors closed = GuardStandardDescriptors();
    const Options o = ParseCommandLine(args);
    const bool printsOnStdout = o.command == Command::Help || o.command == Command::Version ||
                                o.command == Command::PrintConfig;
    if (printsOnStdout && closed.output) RuntimeError("standard output is closed: there is nowhere to print");
    switch (o.command) {
        case Command::Help:
            std::fputs(HelpText().c_str(), stdout);
            return kExitOk;
        case Command::Version:
            std::fputs(VersionText().c_str(), stdout);
            return kExitOk;
        case Command::PrintConfig: {
            char line[kConfigLineMax];
            FormatConfigLine(o.settings, line, sizeof line);
            std::printf("%s\n", line);
            if (o.edge) {
                std::fprintf(stderr, "velmo: note: the VirtualDub modules rebuild moving pixels by linear interpolation "
                                     "(the line's last value); the edge-directed rebuild is the tool's own\n");
            }
            return kExitOk;
        }
        default: break;
    }
    if (o.kernels && !ForceKernelLevel(*o.kernels)) {
        RuntimeError(std::string("--kernels: the ") + KernelLevelName(*o.kernels) +
                     " kernels are not available in this build or on this processor");
    }
    InstallSignalHandlers();
    if (o.command == Command::Demo) return RunDemo(o);
    return o.raw ? ProcessRaw(o, closed) : ProcessFile(o);
}

void Report(const std::string& message) {
    std::string line = message;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "velmo: %s\n", line.c_str());
}

}  // namespace
}  // namespace velmo::cli

int main(int argc, char** argv) {
    using namespace velmo::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const int status = Main(args);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            Report(WithErrno("cannot write standard output", errno));
            return kExitFailure;
        }
        return status;
    } catch (const Failure& f) {
        Report(f.what());
        return f.code;
    } catch (const std::bad_alloc&) {
        Report("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        Report(e.what());
        return kExitFailure;
    }
}
