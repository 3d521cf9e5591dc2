#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/error.h"

namespace velmo::cli {
namespace {

// What an interruption cleans up. A plain array, so that the handler only reads memory and calls
// async-signal-safe functions.
char gTempPath[PATH_MAX + 64];
volatile sig_atomic_t gHaveTemp = 0;

// The signals whose default action ends the process and that can be caught, each with the action
// it had before (a fault signal's may be a sanitizer's handler, which then still reports it).
constexpr int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP,   SIGABRT, SIGBUS,
                                       SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM,   SIGTERM, SIGSTKFLT,
                                       SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
struct sigaction gPrevious[NSIG];

void OnInterrupt(int sig, siginfo_t* info, void*) {
    if (gHaveTemp) unlink(gTempPath);
    gHaveTemp = 0;
    sigaction(sig, &gPrevious[sig], nullptr);
    // A fault the processor raised happens again when the handler returns, now with the earlier
    // action (a sanitizer's report included); a signal that was sent is sent again. It is blocked
    // while this runs, and taken as soon as the handler returns.
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
    if (!fault || info == nullptr || info->si_code <= 0) raise(sig);
}

void SetTempForSignals(const std::string& path) {
    gHaveTemp = 0;
    if (path.size() < sizeof gTempPath) {
        std::memcpy(gTempPath, path.c_str(), path.size() + 1);
        gHaveTemp = 1;
    }
}

std::string DirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

size_t ReadFull(int fd, void* data, size_t n, const std::string& what) {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(data);
    while (done < n) {
        const ssize_t r = read(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            RuntimeError(WithErrno("cannot read " + what, errno));
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

void WriteAll(int fd, const void* data, size_t n, const std::string& what) {
    size_t done = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    while (done < n) {
        const ssize_t r = write(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            RuntimeError(WithErrno("cannot write " + what, errno));
        }
        done += static_cast<size_t>(r);
    }
}

namespace {

// Moves `iov` past `n` bytes already transferred; returns the first entry not done.
size_t Advance(std::vector<struct iovec>& iov, size_t first, size_t n) {
    while (n > 0 && first < iov.size()) {
        const size_t take = n < iov[first].iov_len ? n : iov[first].iov_len;
        iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + take;
        iov[first].iov_len -= take;
        n -= take;
        if (iov[first].iov_len == 0) ++first;
    }
    return first;
}

std::vector<struct iovec> RowList(const uint8_t* top, ptrdiff_t step, size_t rowBytes, size_t rows) {
    std::vector<struct iovec> iov(rows);
    for (size_t y = 0; y < rows; ++y) {
        iov[y].iov_base = const_cast<uint8_t*>(top) + static_cast<ptrdiff_t>(y) * step;
        iov[y].iov_len = rowBytes;
    }
    return iov;
}

constexpr size_t kIovMax = 1024;  // the least IOV_MAX that POSIX allows systems

}  // namespace

size_t ReadRows(int fd, uint8_t* top, ptrdiff_t step, size_t rowBytes, size_t rows, const std::string& what) {
    if (step == static_cast<ptrdiff_t>(rowBytes)) return ReadFull(fd, top, rowBytes * rows, what);
    std::vector<struct iovec> iov = RowList(top, step, rowBytes, rows);
    size_t first = 0;
    size_t done = 0;
    while (first < iov.size()) {
        const size_t count = iov.size() - first < kIovMax ? iov.size() - first : kIovMax;
        const ssize_t r = readv(fd, &iov[first], static_cast<int>(count));
        if (r < 0) {
            if (errno == EINTR) continue;
            RuntimeError(WithErrno("cannot read " + what, errno));
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
        first = Advance(iov, first, static_cast<size_t>(r));
    }
    return done;
}

void WriteRows(int fd, const uint8_t* top, ptrdiff_t step, size_t rowBytes, size_t rows, const std::string& what) {
    if (step == static_cast<ptrdiff_t>(rowBytes)) return WriteAll(fd, top, rowBytes * rows, what);
    std::vector<struct iovec> iov = RowList(top, step, rowBytes, rows);
    size_t first = 0;
    while (first < iov.size()) {
        const size_t count = iov.size() - first < kIovMax ? iov.size() - first : kIovMax;
        const ssize_t r = writev(fd, &iov[first], static_cast<int>(count));
        if (r < 0) {
            if (errno == EINTR) continue;
            RuntimeError(WithErrno("cannot write " + what, errno));
        }
        first = Advance(iov, first, static_cast<size_t>(r));
    }
}

static FileId FromStat(const struct stat& st) {
    FileId id;
    id.valid = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.regular = S_ISREG(st.st_mode);
    id.size = static_cast<int64_t>(st.st_size);
    return id;
}

FileId IdOfPath(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileId{};
    return FromStat(st);
}

FileId IdOfFd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FileId{};
    return FromStat(st);
}

OutputFile::OutputFile(const std::string& path) : name_(path), finalPath_(path) {
    if (path == "-") {
        stdout_ = true;
        fd_ = STDOUT_FILENO;
        writePath_ = "pipe:1";
        seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
        return;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points at, not the link.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) finalPath_ = resolved;
    }
    if (stat(finalPath_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) RuntimeError(name_ + " is a directory");
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: there is nothing to rename.
            fd_ = open(finalPath_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) RuntimeError(WithErrno("cannot open " + name_, errno));
            writePath_ = finalPath_;
            seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
            return;
        }
    }
    const std::string base = BaseName(finalPath_);
    const size_t dot = base.find_last_of('.');
    const std::string ext = (dot == std::string::npos || dot == 0) ? "" : base.substr(dot);
    const std::string stem = base.substr(0, base.size() - ext.size());
    std::string templ = DirName(finalPath_) + "/." + stem + ".velmo-XXXXXX" + ext;
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd_ = mkostemps(buf.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd_ < 0) {
        RuntimeError(WithErrno("cannot create " + name_ + " (a file in " + DirName(finalPath_) + ")", errno));
    }
    writePath_ = buf.data();
    temporary_ = true;
    seekable_ = true;
    SetTempForSignals(writePath_);
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (!done_) Discard();
}

void OutputFile::CloseFd() {
    if (fd_ >= 0 && !stdout_) close(fd_);
    fd_ = -1;
}

void OutputFile::Discard() {
    done_ = true;
    CloseFd();
    if (temporary_) {
        unlink(writePath_.c_str());
        gHaveTemp = 0;
    }
}

void OutputFile::Commit() {
    if (stdout_) {
        done_ = true;
        return;
    }
    if (temporary_) {
        int fd = fd_;
        if (fd < 0) fd = open(writePath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            const int err = errno;
            if (fd >= 0 && fd != fd_) close(fd);
            RuntimeError(WithErrno("cannot write " + name_, err));
        }
        if (fd != fd_) close(fd);
    }
    if (fd_ >= 0) {
        const int r = close(fd_);
        fd_ = -1;
        if (r != 0 && errno != EINTR) RuntimeError(WithErrno("cannot write " + name_, errno));
    }
    if (temporary_) {
        if (rename(writePath_.c_str(), finalPath_.c_str()) != 0) {
            RuntimeError(WithErrno("cannot rename the finished output to " + name_, errno));
        }
        gHaveTemp = 0;
    }
    done_ = true;
}

void InstallSignalHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnInterrupt;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);  // one cleanup at a time
    auto install = [&](int sig) {
        if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &gPrevious[sig]) != 0) return;
        // A signal the caller ignores (nohup) stays ignored.
        if (gPrevious[sig].sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    };
    for (int sig : kTerminatingSignals) install(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);
    // A closed pipe and a file size limit make the write fail (EPIPE, EFBIG), which is reported
    // like a full disk, and the output is removed on the way out.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

StandardDescriptors GuardStandardDescriptors() {
    StandardDescriptors closed;
    bool* flags[3] = {&closed.input, &closed.output, &closed.error};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        *flags[fd] = true;
        // /dev/null takes the number, so that no file opened later gets it.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return closed;
}

}  // namespace velmo::cli
