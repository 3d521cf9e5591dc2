/*
 * Converts between frei0r host values in 0...1 and the filter's integer settings, and serves each
 * parameter's name, type and explanation from a fixed table indexed by the Param enum. SetNumber
 * clamps the host value. It then either scales and rounds it onto a setting's integer range, or
 * treats 0.5 and above as on. NumberOf divides the stored setting back down. The eight plain
 * switches share one path through SwitchOf. kConfig has no case in either function, so setting it
 * here changes nothing and reading it gives 0.
 */
#include "frei0r/parameters.h"

#include <cmath>

namespace velmo::frei0r {
namespace {

// Explanations name the mapping of each value onto 0...1: hosts pass and show these numbers.
constexpr ParamInfo kParams[kParamCount] = {
    {"bottom-field", ParamType::Bool,
     "Kept field. On (default): rows are handed to the filter bottom row first, as VirtualDub stores "
     "frames, so that a Config line gives the same picture as there: the field holding the bottom "
     "row of the picture is kept (the bottom field, in a picture of even height) and the other "
     "rebuilt where the picture moves. Off: top row first, the field holding the top row (the top "
     "field) is kept. The same as the velmo tool's --row-order bottom-up and top-down"},
    {"mode", ParamType::Double,
     "How motion is found: 0 against the previous frame (default), 0.5 by combing within the frame, "
     "1 both; value x 2, rounded (below 0.25 frame, 0.25 to 0.75 field, above 0.75 frame and field)"},
    {"threshold", ParamType::Double,
     "Motion threshold: a difference larger than value x 255, rounded, is motion (default 15/255, "
     "about 0.059; 15 to 35 suit most video, 10 to 20 with denoise)"},
    {"scene-threshold", ParamType::Double,
     "Scene change: when value x 100, rounded, percent of the pixels or more move, the whole frame "
     "counts as moving (default 1, i.e. 100 %)"},
    {"colour", ParamType::Bool, "Compare each colour channel (on, default) or luma only (off)"},
    {"denoise", ParamType::Bool, "Remove isolated specks from the motion map (default off)"},
    {"interpolation", ParamType::Double,
     "How moving rows are rebuilt: value x 4, rounded, picks the method: 0 linear (default, the "
     "modules' and a Config line's), 0.25 four-tap cubic, 0.5 edge: along the edges of the kept "
     "rows, held near the previous frame (the better choice for camera footage). Higher values are "
     "kept for methods to come and give the last one offered"},
    {"blend", ParamType::Bool,
     "Blend each moving pixel with its vertical neighbours instead of rebuilding rows (default off)"},
    {"show-motion", ParamType::Bool, "Paint still areas grey, showing only what moves (default off)"},
    {"phase-shift", ParamType::Bool, "Take one field from the previous frame (default off)"},
    {"swap-before", ParamType::Bool, "Swap the two fields before the phase shift (default off)"},
    {"swap-after", ParamType::Bool, "Swap the two fields after the phase shift (default off)"},
    {"no-motion", ParamType::Bool,
     "No motion processing: only the field-order correction runs (default off)"},
    {"config", ParamType::String,
     "All twelve settings at once as VirtualDub's script line writes them, e.g. Config(0, 0, 15, "
     "100, 0, 0, 0, 0, 0, 0, 1, 0): show motion, blend, threshold, scene threshold, phase shift, "
     "swap before, swap after, no motion, denoise, mode (0 frame, 1 field, 2 both), colour, cubic. "
     "Empty (default): the parameters above stand. It comes last, so a host that sets every "
     "parameter applies it after the others; a line that cannot be read changes nothing"},
};

// Every host value passes through here first, so every result lies in 0...1. The negated test also
// catches NaN, because any comparison with NaN is false.
double Clamp01(double v) {
    if (!(v >= 0)) return 0;  // NaN too
    return v > 1 ? 1 : v;
}

// value x scale, rounded, from a clamped value.
int32_t Scaled(double v, int32_t scale) { return static_cast<int32_t>(std::floor(Clamp01(v) * scale + 0.5)); }

// Turns a setting back into a host value. Settings outside 0..scale read as 0 or 1. For example,
// threshold 15 gives 15/255, about 0.0588, which Scaled turns back into floor(15 + 0.5) = 15.
double Unscaled(int32_t setting, int32_t scale) {
    if (setting <= 0) return 0;
    if (setting >= scale) return 1;
    return static_cast<double>(setting) / scale;
}

// Gives SetNumber and NumberOf one shared map from a switch index to its int32_t field in c.
// Indexes with a case of their own, kConfig and unknown indexes get null, which both callers treat
// as nothing to set or as 0.
int32_t* SwitchOf(DeinterlaceInstance& c, int index) {
    switch (index) {
        case kColour: return &c.compareColor;
        case kDenoise: return &c.denoiseMotion;
        case kBlend: return &c.blendMotion;
        case kShowMotion: return &c.showMotionOnly;
        case kPhaseShift: return &c.phaseShift;
        case kSwapBefore: return &c.swapBefore;
        case kSwapAfter: return &c.swapAfter;
        case kNoMotion: return &c.motionDisabled;
        default: return nullptr;
    }
}

}  // namespace

// The host may pass any int, so the index is checked before kParams is read; callers in the
// plug-in treat null as a call to ignore.
const ParamInfo* ParamInfoOf(int index) {
    if (index < 0 || index >= kParamCount) return nullptr;
    return &kParams[index];
}

// `on` is worked out once for every Bool case: a clamped value of 0.5 or more is on. Doubles are
// rounded onto their range. Mode 0.6 gives floor(1.2 + 0.5) = 1, field. Threshold 0.059 gives
// floor(15.045 + 0.5) = 15. Scene threshold 1 gives 100.
void SetNumber(Filter* f, int index, double value) {
    DeinterlaceInstance& c = f->core;
    const bool on = Clamp01(value) >= 0.5;
    switch (index) {
        case kBottomField: f->bottomField = on; return;
        case kMode: c.diffMode = Scaled(value, 2); return;  // 0 FrameOnly, 1 FieldOnly, 2 FrameAndField
        case kThreshold: c.motionThreshold = Scaled(value, 255); return;
        case kSceneThreshold: c.sceneThreshold = Scaled(value, 100); return;
        case kInterpolation: {
            // With four steps, 0.3 gives floor(1.2 + 0.5) = 1, cubic, and 0.5 gives 2, edge. Any
            // value up to 1 (method 4) also gives edge. Choosing edge clears cubicInterpolation,
            // so at most one of the two is set from here.
            const int32_t method = Scaled(value, kInterpolationSteps);
            c.cubicInterpolation = method == 1 ? 1 : 0;  // 0 linear, 1 cubic, 2 and above edge
            f->edge = method >= 2;
            return;
        }
        default:
            // The eight switches are set to exactly 1 or 0; kConfig and indexes outside the table
            // find no field and change nothing.
            if (int32_t* s = SwitchOf(c, index)) *s = on ? 1 : 0;
            return;
    }
}

// Reads the fields SetNumber writes. For any setting SetNumber can produce, setting the value read
// back leaves that setting unchanged.
double NumberOf(const Filter& f, int index) {
    DeinterlaceInstance c = f.core;  // a copy: SwitchOf hands out pointers into a record
    switch (index) {
        case kBottomField: return f.bottomField ? 1 : 0;
        // Stored 0, 1 and 2 read back as 0, 0.5 and 1, the inverse of value x 2.
        case kMode:
            // Any other value a Config line stores acts as field.
            return c.diffMode == FrameOnly ? 0 : c.diffMode == FrameAndField ? 1 : 0.5;
        case kThreshold: return Unscaled(c.motionThreshold, 255);
        case kSceneThreshold: return Unscaled(c.sceneThreshold, 100);
        case kInterpolation:
            // Edge is checked first, so it wins over a set cubicInterpolation: 2/4 = 0.5, cubic
            // 1/4 = 0.25, linear 0.
            if (f.edge) return 2.0 / kInterpolationSteps;
            return c.cubicInterpolation != 0 ? 1.0 / kInterpolationSteps : 0;
        default:
            // Any nonzero field reads as on, so a Config value such as 5 shows as 1.
            if (const int32_t* s = SwitchOf(c, index)) return *s != 0 ? 1 : 0;
            return 0;
    }
}

}  // namespace velmo::frei0r
