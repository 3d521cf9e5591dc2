// Choice of the kernel table.
#include "core/kernels.h"

#if !defined(_WIN32)
#include <atomic>
#include <cstdlib>
#include <cstring>
#endif

// The 32-bit Windows modules fix their kernels when they are built; the 64-bit module and the
// native build choose from the processor's features at run time.
#if defined(_WIN32) && !defined(_WIN64)
#define VELMO_FIXED_KERNELS 1
#endif

namespace velmo {

const char* KernelLevelName(KernelLevel level) {
    switch (level) {
        case KernelLevel::Reference: return "reference";
        case KernelLevel::SSE2: return "sse2";
        case KernelLevel::AVX2: return "avx2";
    }
    return "unknown";
}

#if defined(VELMO_FIXED_KERNELS)

// No state, nothing to choose.
const KernelTable* KernelsFor(KernelLevel level) {
    switch (level) {
        case KernelLevel::Reference: return &kReferenceKernels;
#if defined(VELMO_HAVE_SSE2_KERNELS)
        case KernelLevel::SSE2: return &kSse2Kernels;
#endif
        default: return nullptr;
    }
}

const KernelTable& ActiveKernels() {
#if defined(VELMO_HAVE_SSE2_KERNELS)
    return kSse2Kernels;
#else
    return kReferenceKernels;
#endif
}

bool ForceKernelLevel(KernelLevel level) { return KernelsFor(level) == &ActiveKernels(); }

#else

namespace {

// The features are read once, when the program or module is loaded (by the compiler's run-time
// support, before any call into it).
bool CpuHas(KernelLevel level) {
#if defined(_WIN64)
    __builtin_cpu_init();  // a no-op once the module's start-up code has read the features
#endif
    switch (level) {
        case KernelLevel::Reference: return true;
        case KernelLevel::SSE2: return __builtin_cpu_supports("sse2");
        case KernelLevel::AVX2: return __builtin_cpu_supports("avx2");
    }
    return false;
}

const KernelTable* TableOf(KernelLevel level) {
    switch (level) {
        case KernelLevel::Reference: return &kReferenceKernels;
#if defined(VELMO_HAVE_SSE2_KERNELS)
        case KernelLevel::SSE2: return &kSse2Kernels;
#endif
#if defined(VELMO_HAVE_AVX2_KERNELS)
        case KernelLevel::AVX2: return &kAvx2Kernels;
#endif
        default: return nullptr;
    }
}

}  // namespace

const KernelTable* KernelsFor(KernelLevel level) {
    return CpuHas(level) ? TableOf(level) : nullptr;
}

#if defined(_WIN64)

// The module keeps no state of its own: the highest level the processor has, every time (the
// same answer from load to unload). Nothing caps it; a module reads no environment.
const KernelTable& ActiveKernels() {
    for (int l = kKernelLevels - 1; l > 0; --l) {
        if (const KernelTable* t = KernelsFor(static_cast<KernelLevel>(l))) return *t;
    }
    return kReferenceKernels;
}

bool ForceKernelLevel(KernelLevel level) { return KernelsFor(level) == &ActiveKernels(); }

#else

namespace {

// The highest level available, capped by VELMO_KERNELS when it names a level.
const KernelTable* StartingTable() {
    int cap = kKernelLevels - 1;
    if (const char* env = std::getenv("VELMO_KERNELS")) {
        for (int l = 0; l < kKernelLevels; ++l) {
            if (std::strcmp(env, KernelLevelName(static_cast<KernelLevel>(l))) == 0) cap = l;
        }
    }
    for (int l = cap; l > 0; --l) {
        if (const KernelTable* t = KernelsFor(static_cast<KernelLevel>(l))) return t;
    }
    return &kReferenceKernels;
}

std::atomic<const KernelTable*>& Active() {
    static std::atomic<const KernelTable*> active{StartingTable()};
    return active;
}

}  // namespace

const KernelTable& ActiveKernels() { return *Active().load(std::memory_order_relaxed); }

bool ForceKernelLevel(KernelLevel level) {
    const KernelTable* t = KernelsFor(level);
    if (t == nullptr) return false;
    Active().store(t, std::memory_order_relaxed);
    return true;
}

#endif  // _WIN64

#endif

}  // namespace velmo
