// The tool's reading of video files on small damaged files: any bytes are either refused with a
// Failure or decoded frame by frame into the filter's buffer and filtered, and the end of the
// input is reported; nothing is read or written outside the frames.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/error.h"
#include "cli/filter_run.h"
#include "cli/video_file.h"
#include "core/main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto order = data[0] & 1 ? velmo::cli::RowOrder::TopDown : velmo::cli::RowOrder::BottomUp;
    data += 1;
    size -= 1;
    const int fd = memfd_create("video", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        velmo::cli::VideoInput input(path);
        const velmo::cli::FrameSize s = input.size();
        // Small pictures only: a header may claim any size up to the tool's limit.
        if (int64_t(s.w) * s.h <= 96 * 96) {
            velmo::DeinterlaceInstance inst{};
            velmo::InitSettings(&inst);
            velmo::cli::FilterRun run(inst, s, order, 0);
            velmo::cli::FrameBuffer src = run.NewBuffer();
            velmo::cli::FrameBuffer dst = run.NewBuffer();
            velmo::cli::FrameTime time;
            for (int n = 0; n < 16 && input.Read(src.picture(), &time); ++n) run.Filter(src, dst, false);
            input.Finish();
        }
    } catch (const velmo::cli::Failure&) {
        // refused with a message: fine
    }
    close(fd);
    return 0;
}
