// The Help button of the settings dialog: opens the filter's help page with the shell.
#pragma once

#include <windows.h>

namespace velmo {

// Asks the shell to open the help page, with `owner` as the owner of anything the shell shows:
// the 32-bit modules open "plugins\Tidal.html" in the directory of the host program (not of the
// module), the 64-bit module "Tidal.html" in the directory of the module itself (the 64-bit host
// loads it from "plugins64"). Opens nothing when the path cannot be had in full or the page's
// path would not fit in the launcher's buffers. Nothing is reported either way.
void OpenHelpPage(HWND owner);

}  // namespace velmo
