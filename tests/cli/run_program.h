// Running programs in the tool's tests as a user runs them: arguments, environment, limits and
// standard descriptors set up, output and errors caught; temporary folders and whole files.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velmo::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads the whole file in binary; a missing or unreadable file gives an empty vector, since the
// failed stream yields an empty iterator range.
inline Bytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Tries each PATH entry in order and returns the first candidate that is executable, or "" when
// none is or PATH is unset; an empty entry means the current folder, so PATH "/usr/bin::/bin"
// tries /usr/bin/name, ./name, then /bin/name.
inline std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

struct Invocation {
    std::string program = VELMO_BIN;  // the tool, unless another program is named
    std::vector<std::string> args;
    // Applied in order in the child over the inherited environment, so a later entry for the same
    // name wins.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // nullopt: unset
    std::string stdinPath = "/dev/null";
    // When a path is given, the output stays in that file for the caller and RunResult.out stays
    // empty.
    std::string stdoutPath;  // "" captures it
    // -1 keeps the inherited limit; otherwise the soft and hard limits are both set to this many
    // bytes.
    long fileSizeLimit = -1;
    std::string cwd;
    std::vector<int> closeFds;  // standard descriptors the program starts without
};

struct RunResult {
    // Stays -1 when a signal ended the program; signal stays 0 on a normal exit.
    int code = -1;    // exit status, -1 when killed
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;
};

// Where the output of the programs run is caught; removed when the tests end.
inline fs::path CaptureDir() {
    // A function-local static, so the folder is made on first use and removed recursively when the
    // process ends.
    struct Dir {
        Dir() {
            char templ[] = "/tmp/velmo-cli-capture-XXXXXX";
            path = mkdtemp(templ);
        }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        fs::path path;
    };
    static const Dir dir;
    return dir.path;
}

// The parent gets the child's pid back at once. The child exits with 126 when the folder or a
// descriptor cannot be set up, and with 127 when execv fails, so a test can tell these apart from
// the program's own codes.
inline pid_t Start(const Invocation& call, const std::string& outPath, const std::string& errPath, int stdinFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!call.cwd.empty() && chdir(call.cwd.c_str()) != 0) _exit(126);
    const int in = stdinFd >= 0 ? stdinFd : open(call.stdinPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    // Redirection comes before closeFds, so closing 1 really leaves the program with no standard
    // output.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : call.closeFds) close(fd);
    // A signal that dumps core (SIGQUIT, SIGABRT) leaves no core file behind.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (call.fileSizeLimit >= 0) {
        struct rlimit rl = {static_cast<rlim_t>(call.fileSizeLimit), static_cast<rlim_t>(call.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    for (const auto& [k, v] : call.env) {
        if (v) {
            setenv(k.c_str(), v->c_str(), 1);
        } else {
            unsetenv(k.c_str());
        }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(call.program.c_str()));
    for (const auto& a : call.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so program must be a path, such as one FindInPath gives.
    execv(call.program.c_str(), argv.data());
    _exit(127);
}

inline RunResult Finish(pid_t pid, const std::string& outPath, const std::string& errPath, bool capturedOut) {
    int status = 0;
    // Retries only when a signal interrupted the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // Standard error is always read back; standard output only when it was captured.
    if (capturedOut) r.out = Text(ReadFile(outPath));
    r.err = Text(ReadFile(errPath));
    return r;
}

inline RunResult RunProgram(const Invocation& call) {
    static int counter = 0;
    // Process id plus a per-process counter keeps capture names distinct across calls and across
    // test processes.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string outPath = call.stdoutPath.empty() ? (CaptureDir() / ("out-" + tag)).string() : call.stdoutPath;
    const std::string errPath = (CaptureDir() / ("err-" + tag)).string();
    const pid_t pid = Start(call, outPath, errPath);
    RunResult r = Finish(pid, outPath, errPath, call.stdoutPath.empty());
    // Capture files are removed once read; a caller's own output file is kept.
    if (call.stdoutPath.empty()) unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

// A fresh folder per object, removed with its contents when the object is destroyed, errors
// ignored.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/velmo-cli-test-XXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Bare file names, not full paths, in sorted order.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

}  // namespace velmo::test
