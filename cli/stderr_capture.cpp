/*
 * Sends descriptor 2 to a file in memory while the capture lives, then restores it and returns
 * what was written as lines. Finish, called directly or by the destructor, flushes, restores the
 * saved descriptor, reads the memory file and drops blank lines and trailing spaces or carriage
 * returns; afterwards both descriptors are -1 and later calls return nothing.
 */
#include "cli/stderr_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace velmo::cli {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    captured_ = memfd_create("velmo-library-lines", MFD_CLOEXEC);
    if (captured_ < 0) return;
    // The copy takes the lowest free descriptor of 3 or above, so it never reuses 0, 1 or 2.
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(captured_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) close(saved_);
        close(captured_);
        saved_ = captured_ = -1;
    }
}

StderrCapture::~StderrCapture() { Finish(); }

std::vector<std::string> StderrCapture::Finish() {
    std::vector<std::string> lines;
    if (captured_ < 0) return lines;
    // Flushed before restoring, so text still buffered by stdio lands in the capture.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread starts at offset zero whatever the file position, which the captured writes have
        // left at the end.
        const ssize_t n = pread(captured_, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    close(captured_);
    saved_ = captured_ = -1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace velmo::cli
