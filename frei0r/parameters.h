// The plug-in's parameters: each setting of the filter as a frei0r value in 0...1, the kept field,
// and the whole Config(...) line as text.
#pragma once

#include "frei0r/filter.h"

namespace velmo::frei0r {

// Order of the parameters; FFmpeg gives them by position, so the ones most often set come first.
enum Param : int {
    kBottomField,
    kMode,
    kThreshold,
    kSceneThreshold,
    kColour,
    kDenoise,
    kInterpolation,
    kBlend,
    kShowMotion,
    kPhaseShift,
    kSwapBefore,
    kSwapAfter,
    kNoMotion,
    kConfig,
    kParamCount
};

enum class ParamType { Bool, Double, String };

struct ParamInfo {
    const char* name;  // lower case, words joined by '-': usable as is in every host
    ParamType type;
    const char* explanation;
};

// The parameter of an index, or null outside 0 .. kParamCount - 1.
const ParamInfo* ParamInfoOf(int index);

// Sets a Bool or Double parameter from a host value; out-of-range values (NaN included) are
// clamped into 0...1 first.
void SetNumber(Filter* f, int index, double value);
// The value of a Bool or Double parameter as the host sees it: 0...1.
double NumberOf(const Filter& f, int index);

// Interpolation methods in the order of their values: method k is the value k / 4.
constexpr int kInterpolationSteps = 4;

}  // namespace velmo::frei0r
