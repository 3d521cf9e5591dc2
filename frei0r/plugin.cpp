// The frei0r entry points of velmo.so: a filter of one input, BGRA8888 frames, one instance per
// frame size, calls on an instance one at a time. No state outside the instances.
#include <cstdint>

extern "C" {  // the header declares C functions without saying so
#include <frei0r.h>
}

#include "frei0r/filter.h"
#include "frei0r/parameters.h"

using velmo::frei0r::Filter;
using velmo::frei0r::ParamInfo;
using velmo::frei0r::ParamInfoOf;
using velmo::frei0r::ParamType;

// Exports each entry point with C linkage and default visibility, whatever visibility the library
// is built with.
#define VELMO_EXPORT extern "C" __attribute__((visibility("default")))

// Returns 1 unconditionally; every setting lives in an instance, so there is nothing to set up or
// tear down.
VELMO_EXPORT int f0r_init() { return 1; }

VELMO_EXPORT void f0r_deinit() {}

VELMO_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (info == nullptr) return;
    info->name = "velmo";
    info->author = "The Velmo developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_BGRA8888;
    // frei0r_version is the header's major version; the other two are the plug-in's own.
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = VELMO_VERSION_MAJOR;
    info->minor_version = VELMO_VERSION_MINOR;
    // The host learns the count here and asks f0r_get_param_info for indexes 0 to 13.
    info->num_params = velmo::frei0r::kParamCount;
    info->explanation =
        "Motion-adaptive deinterlacer: still areas keep both fields untouched, moving areas get the "
        "other field rebuilt from the kept one. Alpha passes through unchanged";
}

VELMO_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const ParamInfo* p = ParamInfoOf(index);
    // A null info or an unknown index leaves info untouched rather than failing.
    if (info == nullptr || p == nullptr) return;
    info->name = p->name;
    info->type = p->type == ParamType::Bool ? F0R_PARAM_BOOL
                 : p->type == ParamType::Double ? F0R_PARAM_DOUBLE
                                                : F0R_PARAM_STRING;
    info->explanation = p->explanation;
}

VELMO_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    return velmo::frei0r::CreateFilter(width, height);
}

VELMO_EXPORT void f0r_destruct(f0r_instance_t instance) {
    velmo::frei0r::DestroyFilter(static_cast<Filter*>(instance));
}

VELMO_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    Filter* f = static_cast<Filter*>(instance);
    const ParamInfo* p = ParamInfoOf(index);
    // A null instance, null value or unknown index makes the call a no-op. The value is read by
    // the parameter's type: an f0r_param_string for the Config text, a double for both Bool and
    // Double parameters.
    if (f == nullptr || param == nullptr || p == nullptr) return;
    if (p->type == ParamType::String) {
        velmo::frei0r::SetConfigText(f, *static_cast<const f0r_param_string*>(param));
    } else {
        velmo::frei0r::SetNumber(f, index, *static_cast<const double*>(param));
    }
}

VELMO_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    const Filter* f = static_cast<const Filter*>(instance);
    const ParamInfo* p = ParamInfoOf(index);
    if (f == nullptr || param == nullptr || p == nullptr) return;
    // The Config text is read straight from configText; every other parameter goes through
    // NumberOf, so the host always sees 0...1.
    if (p->type == ParamType::String) {
        *static_cast<f0r_param_string*>(param) = f->configText;
    } else {
        *static_cast<double*>(param) = velmo::frei0r::NumberOf(*f, index);
    }
}

// Forwards the instance, time and both frames unchanged to UpdateFilter, which does the work for
// each frame.
VELMO_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                             uint32_t* outframe) {
    velmo::frei0r::UpdateFilter(static_cast<Filter*>(instance), time, inframe, outframe);
}
