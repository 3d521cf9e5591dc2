// The settings' text form: their order in VirtualDub's script call Config, and the Config(...)
// line itself. Shared by the VirtualDub modules' script binding, the command-line tool and the
// frei0r plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/main.h"

namespace velmo {

constexpr int kConfigArgs = 12;
// The longest line: twelve values of eleven characters, 30 characters of frame, the zero byte.
constexpr size_t kConfigLineMax = 163;

// Stores the twelve values of a Config call, in script order, into the settings: switches
// become 0 or 1, motionThreshold, sceneThreshold and diffMode are stored unchanged.
void ApplyConfigArgs(DeinterlaceInstance* inst, const int32_t args[kConfigArgs]);
// Stores the value of argument `position` (0 to 11, script order) by the same rule; any other
// position stores nothing.
void ApplyConfigArg(DeinterlaceInstance* inst, int position, int32_t value);
// The twelve settings in script order.
void ConfigArgsOf(const DeinterlaceInstance& inst, int32_t args[kConfigArgs]);
// Writes "Config(a, b, ..., l)" into buf. Never writes past size bytes; when size >= 1 the text
// is always terminated. Returns false, leaving an empty string, when the line does not fit.
bool FormatConfigLine(const DeinterlaceInstance& inst, char* buf, size_t size);

// Why a Config(...) text was not read. For NotInteger and OutOfRange, `value` is the index
// (0 to 11) of the first bad value and [valueText, valueText + valueLength) its trimmed text.
enum class ConfigLineFault { None, NotConfig, ValueCount, NotInteger, OutOfRange };
struct ConfigLineError {
    ConfigLineFault fault = ConfigLineFault::None;
    int count = 0;  // values found (ValueCount)
    int value = 0;
    const char* valueText = nullptr;
    size_t valueLength = 0;
};

// Reads the twelve values of a script line "Config(a, ..., l)" as VirtualDub writes it, with an
// optional object prefix ("VirtualDub.video.filters.instance[0].") and trailing ';', white
// space around the line and its values allowed; each value a decimal integer with an optional
// sign in the signed 32-bit range. Reads exactly `length` bytes of `text`, allocates nothing and
// writes `args` only when the whole line is good. Returns true then; otherwise false with the
// fault in `*error` (when not null).
bool ReadConfigLine(const char* text, size_t length, int32_t args[kConfigArgs], ConfigLineError* error);

}  // namespace velmo
