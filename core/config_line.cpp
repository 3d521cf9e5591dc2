/*
 * Converts between the instance's twelve Config settings and the text of a Config(...) script
 * line. ApplyConfigArg and ConfigArgsOf map script positions to fields. FormatConfigLine prints
 * the values, and ReadConfigLine parses a line back into an array for ApplyConfigArgs. Parsing
 * walks a pointer range without allocating: it checks the name, the optional object prefix and the
 * parentheses, counts the values, and only then reads them.
 */
#include "core/config_line.h"

#include <cstdio>
#include <cstring>

namespace velmo {

void ApplyConfigArg(DeinterlaceInstance* inst, int position, int32_t value) {
    // Switches become 0 or 1, so value 7 at position 4 stores phaseShift = 1; thresholds and
    // diffMode keep any value, negatives included.
    const int32_t on = value != 0 ? 1 : 0;
    switch (position) {
        case 0: inst->showMotionOnly = on; break;
        case 1: inst->blendMotion = on; break;
        case 2: inst->motionThreshold = value; break;
        case 3: inst->sceneThreshold = value; break;
        case 4: inst->phaseShift = on; break;
        case 5: inst->swapBefore = on; break;
        case 6: inst->swapAfter = on; break;
        case 7: inst->motionDisabled = on; break;
        case 8: inst->denoiseMotion = on; break;
        case 9: inst->diffMode = value; break;
        case 10: inst->compareColor = on; break;
        case 11: inst->cubicInterpolation = on; break;
        default: break;
    }
}

void ApplyConfigArgs(DeinterlaceInstance* inst, const int32_t a[kConfigArgs]) {
    for (int k = 0; k < kConfigArgs; ++k) ApplyConfigArg(inst, k, a[k]);
}

void ConfigArgsOf(const DeinterlaceInstance& inst, int32_t a[kConfigArgs]) {
    a[0] = inst.showMotionOnly;
    a[1] = inst.blendMotion;
    a[2] = inst.motionThreshold;
    a[3] = inst.sceneThreshold;
    a[4] = inst.phaseShift;
    a[5] = inst.swapBefore;
    a[6] = inst.swapAfter;
    a[7] = inst.motionDisabled;
    a[8] = inst.denoiseMotion;
    a[9] = inst.diffMode;
    a[10] = inst.compareColor;
    a[11] = inst.cubicInterpolation;
}

bool FormatConfigLine(const DeinterlaceInstance& inst, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    int32_t a[kConfigArgs];
    ConfigArgsOf(inst, a);
    // Formatted into a buffer that always holds the longest line, then copied only if it fits:
    // a cut-off line is never left behind as if it were whole.
    char line[kConfigLineMax + 8];
    const int n = std::snprintf(line, sizeof line,
                                "Config(%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)",
                                static_cast<int>(a[0]), static_cast<int>(a[1]),
                                static_cast<int>(a[2]), static_cast<int>(a[3]),
                                static_cast<int>(a[4]), static_cast<int>(a[5]),
                                static_cast<int>(a[6]), static_cast<int>(a[7]),
                                static_cast<int>(a[8]), static_cast<int>(a[9]),
                                static_cast<int>(a[10]), static_cast<int>(a[11]));
    // snprintf returns the length it wanted, and n characters need n + 1 bytes, so n >= size means
    // the line does not fit.
    if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) >= sizeof line) {
        buf[0] = '\0';
        return false;
    }
    // Copies the terminator too: a 40-character line needs size 41 or more.
    for (int i = 0; i <= n; ++i) buf[i] = line[i];
    return true;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits, '_', '.', '[' and ']' are enough for an object path such as
// "VirtualDub.video.filters.instance[0]".
bool IsPrefixChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
           c == '[' || c == ']';
}

// [b, e) without white space at either end.
void Trim(const char*& b, const char*& e) {
    while (b < e && IsSpace(*b)) ++b;
    while (e > b && IsSpace(e[-1])) --e;
}

ConfigLineFault ReadInt32(const char* b, const char* e, int32_t* value) {
    bool negative = false;
    if (b < e && (*b == '+' || *b == '-')) {
        negative = *b == '-';
        ++b;
    }
    // A lone sign or empty text is not an integer.
    if (b == e) return ConfigLineFault::NotInteger;
    int64_t v = 0;
    bool overflow = false;
    for (; b < e; ++b) {
        if (!IsDigit(*b)) return ConfigLineFault::NotInteger;
        // Accumulation stops once v passes INT32_MAX + 1, so v cannot overflow, but later
        // characters are still checked for digits. INT32_MAX + 1 is let through so that
        // "-2147483648" becomes INT32_MIN, while "2147483648" fails the range test.
        if (!overflow) {
            v = v * 10 + (*b - '0');
            if (v > int64_t(INT32_MAX) + 1) overflow = true;
        }
    }
    if (negative) v = -v;
    if (overflow || v > INT32_MAX || v < INT32_MIN) return ConfigLineFault::OutOfRange;
    *value = static_cast<int32_t>(v);
    return ConfigLineFault::None;
}

}  // namespace

bool ReadConfigLine(const char* text, size_t length, int32_t args[kConfigArgs], ConfigLineError* error) {
    ConfigLineError local;
    // A local stands in when error is null, so the code below never tests it again.
    ConfigLineError& err = error != nullptr ? *error : local;
    err = ConfigLineError{};
    auto fail = [&](ConfigLineFault fault) {
        err.fault = fault;
        return false;
    };
    if (text == nullptr) return fail(ConfigLineFault::NotConfig);
    const char* b = text;
    const char* e = text + length;
    Trim(b, e);
    // Only one trailing ';' is removed, then the text is trimmed again so "Config(...) ;" still
    // ends at ')'.
    if (e > b && e[-1] == ';') {
        --e;
        Trim(b, e);
    }
    // The name; what comes before it is the object a host's script calls it on.
    static constexpr char kName[] = "Config";
    constexpr size_t kNameLength = sizeof kName - 1;
    const char* name = nullptr;
    // The first "Config" in the text is taken; whatever precedes it must be an object path ending
    // in '.'.
    for (const char* p = b; static_cast<size_t>(e - p) >= kNameLength; ++p) {
        if (std::memcmp(p, kName, kNameLength) == 0) {
            name = p;
            break;
        }
    }
    if (name == nullptr) return fail(ConfigLineFault::NotConfig);
    if (name > b) {
        if (name[-1] != '.') return fail(ConfigLineFault::NotConfig);
        for (const char* p = b; p < name; ++p) {
            if (!IsPrefixChar(*p)) return fail(ConfigLineFault::NotConfig);
        }
    }
    const char* open = name + kNameLength;
    while (open < e && IsSpace(*open)) ++open;
    // White space may lie between the name and '(', but the trimmed text must end in ')' after it.
    if (open >= e || *open != '(' || e[-1] != ')' || e - 1 <= open) return fail(ConfigLineFault::NotConfig);
    const char* inner = open + 1;
    const char* innerEnd = e - 1;

    // First count the values, then read them, so that args is written only for a good line.
    int count = 1;
    // Every comma counts, so twelve values need eleven commas: "Config(1, 2)" gives 2, and a blank
    // list gives 0 rather than 1.
    for (const char* p = inner; p < innerEnd; ++p) count += *p == ',' ? 1 : 0;
    {
        const char* tb = inner;
        const char* te = innerEnd;
        Trim(tb, te);
        if (count == 1 && tb == te) count = 0;
    }
    if (count != kConfigArgs) {
        err.count = count;
        return fail(ConfigLineFault::ValueCount);
    }
    int32_t values[kConfigArgs];
    const char* start = inner;
    for (int k = 0; k < kConfigArgs; ++k) {
        const char* end = start;
        while (end < innerEnd && *end != ',') ++end;
        const char* vb = start;
        const char* ve = end;
        Trim(vb, ve);
        const ConfigLineFault fault = ReadInt32(vb, ve, &values[k]);
        if (fault != ConfigLineFault::None) {
            err.value = k;
            // Points into the caller's text, valid only while that text is.
            err.valueText = vb;
            err.valueLength = static_cast<size_t>(ve - vb);
            return fail(fault);
        }
        // After the twelfth value, start passes innerEnd but is never read; the count check leaves
        // exactly twelve segments.
        start = end + 1;
    }
    for (int k = 0; k < kConfigArgs; ++k) args[k] = values[k];
    return true;
}

}  // namespace velmo
