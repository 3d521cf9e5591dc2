/*
 * Cuts a file's full path back to its directory and appends the page's relative path; all size
 * checks come before any write, so a refusal leaves `out` untouched.
 */
#include "vdub/ui/help_path.h"

#include <cstring>

namespace velmo {

bool BuildHelpPath(const char* filePath, const char* page, char* out, size_t outSize) {
    if (filePath == nullptr || page == nullptr || out == nullptr) return false;
    const char* lastSeparator = std::strrchr(filePath, '\\');
    if (lastSeparator == nullptr || lastSeparator[1] == '\0') return false;
    const size_t dirLength = static_cast<size_t>(lastSeparator - filePath) + 1;  // with the backslash
    const size_t pageLength = std::strlen(page);
    // Needs dirLength + pageLength + 1 bytes (e.g. "C:\h\a.exe" with "Tidal.html" needs 5 + 10 + 1
    // = 16); subtracting after the first test avoids overflowing the sum.
    if (outSize < dirLength + 1 || outSize - dirLength - 1 < pageLength) return false;
    // When `out` is `filePath`, the directory is already in place.
    if (out != filePath) std::memmove(out, filePath, dirLength);
    std::memcpy(out + dirLength, page, pageLength + 1);
    return true;
}

}  // namespace velmo
