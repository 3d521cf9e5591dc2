// Where the help page lives. The 32-bit host keeps its modules in "plugins" beside its program,
// so those modules open "plugins\Tidal.html" in the host program's directory; the 64-bit host
// keeps them in "plugins64", so the 64-bit module opens "Tidal.html" in its own directory. The
// path arithmetic is kept apart from the Windows calls so that it can be checked anywhere.
#pragma once

#include <cstddef>

namespace velmo {

// The page's path relative to the host program's directory (32-bit modules) ...
constexpr const char kHostHelpPage[] = "plugins\\Tidal.html";
// ... and relative to the module's own directory (64-bit module).
constexpr const char kModuleHelpPage[] = "Tidal.html";

// Both path buffers of the help launcher hold this many bytes, terminating zero included.
constexpr size_t kHelpPathBufferSize = 256;

// Builds the help page's path from the full path of a file (the host program or the module):
// keeps everything up to and including the last backslash and appends `page`. `out` may be
// `filePath` itself. Returns false and leaves `out` as it was when filePath has no backslash,
// when nothing follows the last backslash (no file name), or when the result with its zero byte
// would not fit in outSize bytes. Never writes past out[outSize - 1].
bool BuildHelpPath(const char* filePath, const char* page, char* out, size_t outSize);

}  // namespace velmo
