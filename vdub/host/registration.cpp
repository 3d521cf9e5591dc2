/*
 * Hands the module's one filter to the host through its function table and takes it back; the
 * handle the first call stores is the one the second gives back.
 */
#include "vdub/host/registration.h"

namespace velmo {
namespace host {

int RegisterFilterModule(const FilterDescriptor* descriptor, HostModule* module, const HostFunctionTable* ft,
                         int* version, int* compatibleVersion, FilterDescriptor** handle) {
    // The size passed is sizeof(FilterDescriptor): 72 bytes in a 32-bit build, 144 in a 64-bit
    // one.
    FilterDescriptor* const registered =
        ft->RegisterFilter(module, descriptor, static_cast<int32_t>(sizeof(FilterDescriptor)));
    *handle = registered;
    if (registered == nullptr) return 1;
    *version = kInterfaceVersion;
    *compatibleVersion = kInterfaceCompatibleVersion;
    return 0;
}

void UnregisterFilterModule(const HostFunctionTable* ft, FilterDescriptor* handle) { ft->UnregisterFilter(handle); }

}  // namespace host
}  // namespace velmo
