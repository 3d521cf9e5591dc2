// Lines a library prints on standard error by itself, bypassing FFmpeg's log callback (x264
// names an unknown preset so, before libavcodec has given it a callback): while a capture lives,
// descriptor 2 is an unnamed file in memory; Finish puts standard error back and returns what
// was written, one line each.
#pragma once

#include <string>
#include <vector>

namespace velmo::cli {

class StderrCapture {
public:
    StderrCapture();  // standard error as it was when no file in memory can be had
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::vector<std::string> Finish();

private:
    int saved_ = -1;    // standard error itself, meanwhile
    int captured_ = -1;  // where descriptor 2 writes meanwhile
};

}  // namespace velmo::cli
