#include "vdub/ui/help.h"

#include <shellapi.h>

#include "vdub/ui/help_path.h"

// The module's own image: its address is the module's instance handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace velmo {

void OpenHelpPage(HWND owner) {
    char filePath[kHelpPathBufferSize];
    char fullPath[kHelpPathBufferSize];

#if defined(_WIN64)
    // The module's own file, found by its instance handle.
    HMODULE const file = reinterpret_cast<HMODULE>(&__ImageBase);
    const char* const page = kModuleHelpPage;
#else
    // The host program's own file: no module handle.
    HMODULE const file = nullptr;
    const char* const page = kHostHelpPage;
#endif
    // A result that fills the whole size given is a truncated path.
    const DWORD fileLength = GetModuleFileNameA(file, filePath, kHelpPathBufferSize - 1);
    if (fileLength == 0 || fileLength >= kHelpPathBufferSize - 1) return;
    filePath[fileLength] = '\0';

    // A result of the whole size or more is the size the buffer would have needed.
    char* filePart = nullptr;
    const DWORD fullLength = GetFullPathNameA(filePath, kHelpPathBufferSize - 1, fullPath, &filePart);
    if (fullLength == 0 || fullLength >= kHelpPathBufferSize - 1 || filePart == nullptr) return;

    if (!BuildHelpPath(fullPath, page, fullPath, sizeof(fullPath))) return;
    ShellExecuteA(owner, "open", fullPath, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace velmo
