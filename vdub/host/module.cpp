// The filter module: the filter's definition as the host lists it, its script binding, and the
// two entry points the host looks up by name when it loads the module.
#include "core/main.h"
#include "vdub/host/callbacks.h"
#include "vdub/host/records.h"
#include "vdub/host/registration.h"
#include "vdub/host/script.h"
#include "vdub/ui/dialog.h"

#if !defined(VELMO_VERSION_TEXT)
#error "VELMO_VERSION_TEXT (the version shown in the description) must be defined by the build"
#endif

// The full description is this text, then the target's optimization phrase, " v" and the build's
// version text, joined as adjacent string literals.
#define VELMO_DESCRIPTION_START "Performs deinterlacing only in moving picture areas. Based on Tamber's idea. "
#if defined(VELMO_CPU_P2)
// The first target macro defined picks the name the host lists and the optimization phrase; with
// none defined the build stops.
#define VELMO_FILTER_NAME "Velmo Deinterlace (PII Optimized)"
#define VELMO_OPTIMIZED "MMX optimized."
#elif defined(VELMO_CPU_P3)
#define VELMO_FILTER_NAME "Velmo Deinterlace (PIII Optimized)"
#define VELMO_OPTIMIZED "SSE optimized."
#elif defined(VELMO_CPU_P4)
#define VELMO_FILTER_NAME "Velmo Deinterlace (PIV Optimized)"
#define VELMO_OPTIMIZED "SSE optimized."
#elif defined(VELMO_CPU_X64)
#define VELMO_FILTER_NAME "Velmo Deinterlace (x64)"
#define VELMO_OPTIMIZED "SSE2/AVX2 optimized."
#else
#error "the filter module is built for one target: VELMO_CPU_P2, VELMO_CPU_P3, VELMO_CPU_P4 or VELMO_CPU_X64"
#endif

namespace velmo {
namespace host {
namespace {

// ScriptConfig is bound to the script name "Config" with that signature; the table is closed by an
// all-null entry.
const ScriptCommand kScriptCommands[] = {
    {ScriptConfig, "Config", "0iiiiiiiiiiii"},
    {nullptr, nullptr, nullptr},
};

// Only the command list is given; both reserved links stay null.
const ScriptBinding kScriptBinding = {nullptr, kScriptCommands, nullptr};

// Fields go in FilterDescriptor's order, which records.h checks offset by offset; the instance
// size makes the host allocate the DeinterlaceInstance that InstanceOf later reads from
// ctx->instance.
const FilterDescriptor kFilterDescriptor = {
    nullptr,  // host links, module link: the host's
    nullptr,
    nullptr,
    VELMO_FILTER_NAME,
    VELMO_DESCRIPTION_START VELMO_OPTIMIZED " v" VELMO_VERSION_TEXT,
    "The Velmo developers",
    nullptr,  // host-defined
    static_cast<int32_t>(sizeof(DeinterlaceInstance)),
    InitSettings,
    nullptr,
    RunFrame,
    nullptr,
    ConfigureDialog,
    nullptr,
    StartBuffers,
    EndBuffers,
    &kScriptBinding,
    FormatScript,
};

// What the host's RegisterFilter returned: the module's only state.
FilterDescriptor* registrationHandle = nullptr;

}  // namespace
}  // namespace host
}  // namespace velmo

extern "C" {

// extern "C" keeps these names unmangled for the host's lookup by name, and VELMO_HOST_ENTRY
// realigns the stack on 32-bit GCC builds.
int VELMO_CDECL VirtualdubFilterModuleInit2(velmo::host::HostModule* module, const velmo::host::HostFunctionTable* ft,
                                            int* version, int* compatibleVersion) VELMO_HOST_ENTRY;
void VELMO_CDECL VirtualdubFilterModuleDeinit(velmo::host::HostModule* module,
                                              const velmo::host::HostFunctionTable* ft) VELMO_HOST_ENTRY;

// Returns 0 with both version numbers written, or 1 when the host refuses; registrationHandle is
// set in both cases.
int VELMO_CDECL VirtualdubFilterModuleInit2(velmo::host::HostModule* module, const velmo::host::HostFunctionTable* ft,
                                            int* version, int* compatibleVersion) {
    using namespace velmo::host;
    return RegisterFilterModule(&kFilterDescriptor, module, ft, version, compatibleVersion, &registrationHandle);
}

// Gives back the handle exactly as VirtualdubFilterModuleInit2 stored it.
void VELMO_CDECL VirtualdubFilterModuleDeinit(velmo::host::HostModule*, const velmo::host::HostFunctionTable* ft) {
    using namespace velmo::host;
    UnregisterFilterModule(ft, registrationHandle);
}

}  // extern "C"
