// A small host for the real filter module: loads it, registers its filter, reads the
// descriptor, runs the script function and the script line, and drives frames through the
// descriptor's callbacks the way VirtualDub does. The host's records are declared here on their
// own, from the host's binary interface, so that a slip in the module's declarations shows. The
// same host is built as a 32-bit program for velmo-p2/p3/p4.vdf and as a 64-bit one for
// velmo-x64.vdf, with the records of each host's layout and the checks of each calling convention.
//
// Usage: velmo_test_win_host [gtest options] path/to/velmo-pN.vdf
//        velmo_test_win_host --time-raw FILE WIDTH HEIGHT [PASSES] path/to/velmo-pN.vdf|-
// The second form is a benchmark, not a test: it registers the module and times its RunFrame
// callback, as the host calls it, on raw 32-bit BGRA frames read from FILE with the default
// settings, the way bench's velmo_time_raw times the native build on the same file. Each frame
// is read untimed; the best of PASSES runs through the file counts. Prints one line. With "-"
// for the module it times the pipeline linked into this program instead, on the same frames.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/main.h"
#include "frame_cases.h"
#include "tests/win-common/import_patch.h"

#if defined(_WIN64)
constexpr bool kWide = true;  // the 64-bit host: 8-byte links
#else
constexpr bool kWide = false;
#endif

#if defined(_WIN64)
// Everything a call through VelmoCallX64 enters the callee with and finds afterwards.
struct X64Call {
    uint64_t gprIn[8];         // rbx, rbp, rdi, rsi, r12, r13, r14, r15 at the call
    uint64_t gprOut[8];        // ... and after it
    uint8_t xmmIn[10][16];     // xmm6 ... xmm15 at the call
    uint8_t xmmOut[10][16];    // ... and after it
    uint64_t result;           // rax
    uint64_t flags;            // rflags after the call
    uint32_t mxcsrIn;          // MXCSR at the call
    uint32_t mxcsrOut;         // ... and after it
};
static_assert(offsetof(X64Call, gprOut) == 64 && offsetof(X64Call, xmmIn) == 128 && offsetof(X64Call, xmmOut) == 288 &&
                  offsetof(X64Call, result) == 448 && offsetof(X64Call, flags) == 456 &&
                  offsetof(X64Call, mxcsrIn) == 464 && offsetof(X64Call, mxcsrOut) == 468,
              "offsets used by the thunk");

// Calls fn with up to eight 64-bit integer arguments (args[0..7]; the first four in rcx, rdx, r8,
// r9, the others on the stack above 32 bytes of shadow space, rsp 16-byte aligned at the call),
// entering it with the callee-saved registers, xmm6-xmm15 and MXCSR taken from `state` and
// junk in the scratch registers r10, r11 and rax; records what it finds afterwards in `state`.
// The thunk's own caller gets every register back as it was.
extern "C" void VelmoCallX64(const void* fn, const uint64_t* args, X64Call* state);
asm(R"(
    .text
    .globl VelmoCallX64
    .def VelmoCallX64; .scl 2; .type 32; .endef
VelmoCallX64:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $168, %rsp
    .irp n,6,7,8,9,10,11,12,13,14,15
    movdqu %xmm\n, (\n-6)*16(%rsp)
    .endr
    subq $96, %rsp
    movq %r8, 64(%rsp)
    movq %rbp, 72(%rsp)
    stmxcsr 80(%rsp)
    movq 32(%rdx), %rax
    movq %rax, 32(%rsp)
    movq 40(%rdx), %rax
    movq %rax, 40(%rsp)
    movq 48(%rdx), %rax
    movq %rax, 48(%rsp)
    movq 56(%rdx), %rax
    movq %rax, 56(%rsp)
    movq %rcx, %r10
    .irp n,6,7,8,9,10,11,12,13,14,15
    movdqu 128+(\n-6)*16(%r8), %xmm\n
    .endr
    ldmxcsr 464(%r8)
    movq 0(%r8), %rbx
    movq 8(%r8), %rbp
    movq 16(%r8), %rdi
    movq 24(%r8), %rsi
    movq 32(%r8), %r12
    movq 40(%r8), %r13
    movq 48(%r8), %r14
    movq 56(%r8), %r15
    movq 0(%rdx), %rcx
    movq 16(%rdx), %r8
    movq 24(%rdx), %r9
    movq 8(%rdx), %rdx
    movabsq $0x5EEDF00D5EEDF00D, %rax
    movq %rax, %r11
    xchgq %rax, %r10
    call *%rax
    movq 64(%rsp), %r10
    movq %rax, 448(%r10)
    movq %rbx, 64(%r10)
    movq %rbp, 72(%r10)
    movq %rdi, 80(%r10)
    movq %rsi, 88(%r10)
    movq %r12, 96(%r10)
    movq %r13, 104(%r10)
    movq %r14, 112(%r10)
    movq %r15, 120(%r10)
    pushfq
    popq %rax
    movq %rax, 456(%r10)
    stmxcsr 468(%r10)
    .irp n,6,7,8,9,10,11,12,13,14,15
    movdqu %xmm\n, 288+(\n-6)*16(%r10)
    .endr
    cld
    ldmxcsr 80(%rsp)
    movq 72(%rsp), %rbp
    addq $96, %rsp
    .irp n,6,7,8,9,10,11,12,13,14,15
    movdqu (\n-6)*16(%rsp), %xmm\n
    .endr
    addq $168, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret
)");
#else
// Calls the cdecl function fn with `count` 32-bit arguments, entering it with esp % 16 equal to
// `misalign` (the host promises no more than 4-byte alignment). Sets *preserved to 1 when ebx,
// esi, edi and ebp came back unchanged and the direction flag is clear. Returns eax.
extern "C" uint32_t VelmoCallCdecl(const void* fn, const uint32_t* args, int32_t count, int32_t misalign,
                                   int32_t* preserved);
asm(R"(
    .text
    .globl _VelmoCallCdecl
    .def _VelmoCallCdecl; .scl 2; .type 32; .endef
_VelmoCallCdecl:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 20(%ebp), %eax
    leal 4(%eax,%ecx,4), %eax
    negl %eax
    andl $15, %eax
    andl $-16, %esp
    subl %eax, %esp
    movl 12(%ebp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl 8(%ebp), %eax
    movl $0x0B1B2B3B, %ebx
    movl $0x05152535, %esi
    movl $0x0D1D2D3D, %edi
    call *%eax
    xorl %ecx, %ecx
    cmpl $0x0B1B2B3B, %ebx
    jne 3f
    cmpl $0x05152535, %esi
    jne 3f
    cmpl $0x0D1D2D3D, %edi
    jne 3f
    pushfl
    popl %edx
    testl $0x400, %edx
    jnz 3f
    movl $1, %ecx
3:  movl 24(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

#endif

namespace {

// ---- The host's records -------------------------------------------------------------------
// Links are pointer-sized: 4 bytes in the 32-bit host, 8 in the 64-bit one; ints stay 4 bytes.

struct VdBitmap {
    void* reserved;
    void* data;  // memory row 0: the bottom row of the picture
    void* palette;
    int32_t depth, w, h;
    intptr_t pitch, modulo, size, offset;  // 8 bytes each in the 64-bit host, after 4 of padding
};
static_assert(sizeof(VdBitmap) == (kWide ? 72 : 40) && offsetof(VdBitmap, w) == (kWide ? 28 : 16) &&
                  offsetof(VdBitmap, pitch) == (kWide ? 40 : 24),
              "bitmap");

struct VdFrameState {
    int32_t outputFrame, microsecsPerFrame, sourceFrame;
    int32_t more[6];
};

struct VdModule {
    void* next;
    void* prev;
    HMODULE instance;
};

struct VdDescriptor {
    void* hostLinks[2];
    VdModule* module;
    const char* name;
    const char* description;
    const char* maker;
    void* hostDefined;
    int32_t instanceSize;
    void* slots[10];  // +32 ... +68, or +64 ... +136
};
static_assert(sizeof(VdDescriptor) == (kWide ? 144 : 72) && offsetof(VdDescriptor, instanceSize) == (kWide ? 56 : 28) &&
                  offsetof(VdDescriptor, slots) == (kWide ? 64 : 32),
              "descriptor");
constexpr int32_t kDescriptorSize = kWide ? 144 : 72;
constexpr int32_t kInstanceSize = kWide ? 80 : 64;  // four links, twelve 32-bit settings
size_t SlotOffset(int slot) { return offsetof(VdDescriptor, slots) + sizeof(void*) * static_cast<size_t>(slot); }
enum Slot { kInit = 0, kRun = 2, kConfigure = 4, kStart = 6, kEnd = 7, kScript = 8, kFormat = 9 };

struct VdContext {
    const VdDescriptor* descriptor;
    void* instance;
    VdBitmap* dst;
    VdBitmap* src;
    void* reserved;
    VdBitmap* last;
    int32_t clip[4];
    VdFrameState* state;
    void* more[8];
};
static_assert(offsetof(VdContext, dst) == (kWide ? 16 : 8) && offsetof(VdContext, clip) == (kWide ? 48 : 24) &&
                  offsetof(VdContext, state) == (kWide ? 64 : 40),
              "context");

struct VdScriptValue {
    int32_t type;  // 1: integer
    void* link;
    int32_t value;
    int32_t high;
};
static_assert(sizeof(VdScriptValue) == (kWide ? 24 : 16) && offsetof(VdScriptValue, value) == (kWide ? 16 : 8),
              "script value: argument k at 24 x k (16 x k in the 32-bit host)");

struct VdCommand {
    void* handler;
    const char* name;
    const char* signature;
};
struct VdBinding {
    void* zero0;
    const VdCommand* commands;
    void* zero1;
};
static_assert(sizeof(VdCommand) == 3 * sizeof(void*) && sizeof(VdBinding) == 3 * sizeof(void*), "script records");

typedef void* (__cdecl* RegisterFilterFn)(VdModule*, const VdDescriptor*, int32_t);
typedef void(__cdecl* UnregisterFilterFn)(void*);
struct VdFunctionTable {
    RegisterFilterFn registerFilter;
    UnregisterFilterFn unregisterFilter;
    void* more[16];
};

// ---- The host ------------------------------------------------------------------------------

HMODULE gModule = nullptr;
void* gInit2 = nullptr;
void* gDeinit = nullptr;

struct RegistrationLog {
    int registers = 0, unregisters = 0;
    VdModule* module = nullptr;
    const VdDescriptor* original = nullptr;
    int32_t size = -1;
    void* unregistered = reinterpret_cast<void*>(1);
    bool refuse = false;
};
RegistrationLog gLog;
VdModule gModuleRecord;
VdDescriptor gHostCopy;  // the host's own copy of the descriptor: the registration handle

void* __cdecl HostRegisterFilter(VdModule* module, const VdDescriptor* d, int32_t size) {
    ++gLog.registers;
    gLog.module = module;
    gLog.original = d;
    gLog.size = size;
    if (gLog.refuse) return nullptr;
    std::memcpy(&gHostCopy, d, sizeof gHostCopy);
    gHostCopy.module = module;
    return &gHostCopy;
}

void __cdecl HostUnregisterFilter(void* handle) {
    ++gLog.unregisters;
    gLog.unregistered = handle;
}

VdFunctionTable gTable = {HostRegisterFilter, HostUnregisterFilter, {}};

uint16_t FpuTagWord() {
    uint8_t env[28];
    asm volatile("fnstenv %0" : "=m"(env));
    asm volatile("fldenv %0" : : "m"(env));
    uint16_t tag;
    std::memcpy(&tag, env + 8, 2);
    return tag;
}

uint16_t FpuControlWord() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

#if defined(_WIN64)

uint64_t gCallCount = 0;  // varies the values the callee-saved registers hold from call to call

// Calls into the module the way the 64-bit host does: every callee-saved register and xmm6-xmm15
// hold values of their own, MXCSR has flush-to-zero and denormals-are-zero set (control bits a
// host may well use), and afterwards each must be as it was, the direction flag clear and the x87
// register stack empty with its control word unchanged. Returns rax: an int result is in eax, a
// bool in al, the rest is undefined.
uint64_t Call(const void* fn, std::vector<uintptr_t> args) {
    EXPECT_LE(args.size(), 8u);
    args.resize(8, 0xD15EA5EDD15EA5EDull);
    X64Call state;
    std::memset(&state, 0, sizeof state);
    const uint64_t seed = 0x9E3779B97F4A7C15ull * ++gCallCount;
    for (int r = 0; r < 8; ++r) state.gprIn[r] = seed ^ (0x0101010101010101ull * static_cast<uint64_t>(r + 1));
    for (int x = 0; x < 10; ++x)
        for (int b = 0; b < 16; ++b) state.xmmIn[x][b] = static_cast<uint8_t>(seed >> (b % 8) ^ (16 * x + b));
    state.mxcsrIn = 0x1F80 | 0x8000 | 0x0040;
    const uint16_t controlWord = FpuControlWord();
    VelmoCallX64(fn, args.data(), &state);
    static const char* const kNames[8] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(state.gprOut[r], state.gprIn[r]) << kNames[r] << " not kept";
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(std::memcmp(state.xmmOut[x], state.xmmIn[x], 16), 0) << "xmm" << 6 + x << " not kept";
    EXPECT_EQ(state.flags & 0x400, 0u) << "direction flag left set";
    EXPECT_EQ(state.mxcsrOut & 0xFFC0u, state.mxcsrIn & 0xFFC0u) << "MXCSR control bits changed";
    EXPECT_EQ(FpuTagWord(), 0xFFFF) << "x87/MMX registers left in use";
    EXPECT_EQ(FpuControlWord(), controlWord) << "x87 control word changed";
    return state.result;
}

// An int argument: only the low 32 bits of its register are the value; the high ones hold junk.
uintptr_t I(int32_t v) { return 0xA5A5A5A500000000ull | static_cast<uint32_t>(v); }

#else

int gMisalign = 0;  // rotated over 0, 4, 8, 12 from call to call

// Calls into the module the way the 32-bit host does, and checks what the host relies on
// afterwards. Returns eax.
uint64_t Call(const void* fn, std::vector<uintptr_t> args) {
    int32_t preserved = 0;
    const int misalign = gMisalign;
    gMisalign = (gMisalign + 4) & 15;
    const uint16_t controlWord = FpuControlWord();
    const uint32_t r = VelmoCallCdecl(fn, args.data(), static_cast<int32_t>(args.size()), misalign, &preserved);
    EXPECT_EQ(preserved, 1) << "ebx, esi, edi, ebp or the direction flag not kept (entered at esp % 16 = "
                            << misalign << ")";
    EXPECT_EQ(FpuTagWord(), 0xFFFF) << "x87/MMX registers left in use";
    EXPECT_EQ(FpuControlWord(), controlWord) << "x87 control word changed";
    return r;
}

uintptr_t I(int32_t v) { return static_cast<uint32_t>(v); }

#endif

uintptr_t U(const void* p) { return reinterpret_cast<uintptr_t>(p); }

int Init2(VdModule* module, VdFunctionTable* table, int* version, int* compatible) {
    return static_cast<int>(static_cast<uint32_t>(Call(gInit2, {U(module), U(table), U(version), U(compatible)})));
}
void Deinit(VdModule* module, VdFunctionTable* table) { Call(gDeinit, {U(module), U(table)}); }

bool InsideModule(const void* p) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(gModule);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return q >= base && q < base + nt->OptionalHeader.SizeOfImage;
}

// A registration for the tests that need the filter.
class Registered : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = RegistrationLog();
        gModuleRecord.next = gModuleRecord.prev = nullptr;
        gModuleRecord.instance = gModule;
        int version = 0, compatible = 0;
        ASSERT_EQ(Init2(&gModuleRecord, &gTable, &version, &compatible), 0);
        d = &gHostCopy;
    }
    void TearDown() override {
        Deinit(&gModuleRecord, &gTable);
        EXPECT_EQ(gLog.unregistered, &gHostCopy);
    }
    const VdDescriptor* d = nullptr;
};

// One filter instance as the host keeps it.
struct Instance {
    std::vector<uint8_t> record;
    VdBitmap src, dst;
    VdFrameState state;
    VdContext ctx;

    Instance(const VdDescriptor* d, uint8_t fill = 0xCD) : record(d->instanceSize, fill) {
        std::memset(&ctx, 0xCD, sizeof ctx);
        std::memset(&src, 0xCD, sizeof src);
        std::memset(&dst, 0xCD, sizeof dst);
        std::memset(&state, 0xCD, sizeof state);
        ctx.descriptor = d;
        ctx.instance = record.data();
        ctx.src = &src;
        ctx.dst = &dst;
        ctx.state = &state;
    }
    const VdDescriptor* d() const { return ctx.descriptor; }
    // Buffer pointer k (0 to 3), as the record holds it.
    uintptr_t Buffer(int k) const {
        uintptr_t v;
        std::memcpy(&v, record.data() + sizeof(void*) * static_cast<size_t>(k), sizeof v);
        return v;
    }
    int32_t Field(size_t offset) const {
        int32_t v;
        std::memcpy(&v, record.data() + offset, 4);
        return v;
    }
    void SetField(size_t offset, int32_t v) { std::memcpy(record.data() + offset, &v, 4); }
    uint32_t Callback(Slot s) { return static_cast<uint32_t>(Call(d()->slots[s], {U(&ctx), U(&gTable)})); }
    void Config(const VdScriptValue* args, int32_t count) {
        const VdBinding* b = static_cast<const VdBinding*>(d()->slots[kScript]);
        Call(b->commands[0].handler, {0x12345678u, U(&ctx), U(args), I(count)});
    }
    void Config(const std::vector<int32_t>& values) {
        std::vector<VdScriptValue> args(values.size());
        for (size_t k = 0; k < values.size(); ++k) args[k] = {1, reinterpret_cast<void*>(0xBADF00D), values[k], -1};
        Config(args.data(), static_cast<int32_t>(args.size()));
    }
    // FormatScript: the C++ bool comes back in al.
    bool Format(char* buf, int32_t size) {
        return (Call(d()->slots[kFormat], {U(&ctx), 0x12345678u, U(buf), I(size)}) & 0xFF) != 0;
    }
    std::string Line() {
        char buf[200];
        EXPECT_TRUE(Format(buf, 163));
        return buf;
    }
};

// Offsets of the settings in the record (64 or 80 bytes), after the four buffer links, in the
// record's own order.
constexpr size_t kSettings = 4 * sizeof(void*);
enum : size_t {
    oShowMotionOnly = kSettings, oBlendMotion = kSettings + 4, oMotionThreshold = kSettings + 8,
    oSceneThreshold = kSettings + 12, oPhaseShift = kSettings + 16, oSwapBefore = kSettings + 20,
    oSwapAfter = kSettings + 24, oDenoiseMotion = kSettings + 28, oDiffMode = kSettings + 32,
    oCompareColor = kSettings + 36, oMotionDisabled = kSettings + 40, oCubic = kSettings + 44
};
// ... and in the order of Config's arguments.
const size_t kArgOffsets[12] = {oShowMotionOnly, oBlendMotion, oMotionThreshold, oSceneThreshold,
                                oPhaseShift,     oSwapBefore,  oSwapAfter,       oMotionDisabled,
                                oDenoiseMotion,  oDiffMode,    oCompareColor,    oCubic};

// ---- The module file -----------------------------------------------------------------------

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ModuleImage, ImportsOnlySystemLibraries) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(gModule);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    ASSERT_EQ(nt->FileHeader.Machine, kWide ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    ASSERT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const char* allowed[] = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll",
                             "gdi32.dll",    "advapi32.dll", "comctl32.dll", "ntdll.dll"};
    std::vector<std::string> names;
    for (const IMAGE_IMPORT_DESCRIPTOR* imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        const std::string name = Lower(reinterpret_cast<const char*>(base + imp->Name));
        names.push_back(name);
        bool ok = false;
        for (const char* a : allowed) ok = ok || name == a;
        EXPECT_TRUE(ok) << "the module needs " << name << ", which is not part of Windows";
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "kernel32.dll"), names.end());
    EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress, 0u);
}

TEST(ModuleImage, ExportsTheTwoEntryPointsByTheirPlainNames) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(gModule);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    EXPECT_EQ(exp->NumberOfFunctions, 2u);
    ASSERT_EQ(exp->NumberOfNames, 2u);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
    std::vector<std::string> got;
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) got.push_back(reinterpret_cast<const char*>(base + names[i]));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"VirtualdubFilterModuleDeinit", "VirtualdubFilterModuleInit2"}));
}

// ---- Registration --------------------------------------------------------------------------

TEST(ModuleRegistration, RefusedThenAccepted) {
    VdModule module = {nullptr, nullptr, gModule};
    struct Case {
        const char* what;
        bool refuse;
        bool sameSlot;  // both version slots at one address
        int result, version, compatible;
    };
    const Case cases[] = {
        {"refused", true, false, 1, 0x5A5A, 0x5A5A},
        {"accepted", false, false, 0, 7, 4},
        {"accepted, 7 written before 4", false, true, 0, 4, 4},
    };
    for (const Case& c : cases) {
        gLog = RegistrationLog();
        gLog.refuse = c.refuse;
        int version = 0x5A5A, compatible = 0x5A5A;
        const int r = Init2(&module, &gTable, &version, c.sameSlot ? &version : &compatible);
        if (c.sameSlot) compatible = version;
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(version, c.version) << c.what;
        EXPECT_EQ(compatible, c.compatible) << c.what;
        EXPECT_EQ(gLog.registers, 1) << c.what;
        EXPECT_EQ(gLog.module, &module) << c.what << ": the module value is passed on";
        EXPECT_EQ(gLog.size, kDescriptorSize) << c.what;
        EXPECT_TRUE(InsideModule(gLog.original)) << c.what << ": the descriptor is the module's own static record";

        Deinit(&module, &gTable);
        EXPECT_EQ(gLog.unregisters, 1) << c.what;
        EXPECT_EQ(gLog.unregistered, c.refuse ? nullptr : static_cast<void*>(&gHostCopy))
            << c.what << ": UnregisterFilter gets exactly what RegisterFilter returned";
    }
}

// ---- The descriptor ------------------------------------------------------------------------

#if defined(VELMO_CPU_P2)
const char* const kName = "Velmo Deinterlace (PII Optimized)";
const char* const kPhrase = "MMX optimized.";
#elif defined(VELMO_CPU_P3)
const char* const kName = "Velmo Deinterlace (PIII Optimized)";
const char* const kPhrase = "SSE optimized.";
#elif defined(VELMO_CPU_X64)
const char* const kName = "Velmo Deinterlace (x64)";
const char* const kPhrase = "SSE2/AVX2 optimized.";
#else
const char* const kName = "Velmo Deinterlace (PIV Optimized)";
const char* const kPhrase = "SSE optimized.";
#endif

TEST_F(Registered, DescriptorAsTheHostReadsIt) {
    const VdDescriptor* original = gLog.original;
    EXPECT_EQ(original->hostLinks[0], nullptr);
    EXPECT_EQ(original->hostLinks[1], nullptr);
    EXPECT_EQ(original->module, nullptr);
    EXPECT_EQ(d->module->instance, gModule);

    EXPECT_STREQ(d->name, kName);
    EXPECT_EQ(std::string(d->description), std::string("Performs deinterlacing only in moving picture areas. "
                                                       "Based on Tamber's idea. ") +
                                               kPhrase + " v" VELMO_VERSION_TEXT);
    ASSERT_NE(d->maker, nullptr);
    EXPECT_GT(std::strlen(d->maker), 0u);
    EXPECT_EQ(d->hostDefined, nullptr);
    EXPECT_EQ(d->instanceSize, kInstanceSize);
    for (int s : {1, 3, 5}) EXPECT_EQ(d->slots[s], nullptr) << "slot at +" << SlotOffset(s) << " must stay empty";
    for (int s : {kInit, kRun, kConfigure, kStart, kEnd, kScript, kFormat})
        EXPECT_TRUE(InsideModule(d->slots[s])) << "slot at +" << SlotOffset(s);

    const VdBinding* b = static_cast<const VdBinding*>(d->slots[kScript]);
    EXPECT_EQ(b->zero0, nullptr);
    EXPECT_EQ(b->zero1, nullptr);
    ASSERT_NE(b->commands, nullptr);
    EXPECT_TRUE(InsideModule(b->commands[0].handler));
    EXPECT_STREQ(b->commands[0].name, "Config");
    EXPECT_STREQ(b->commands[0].signature, "0iiiiiiiiiiii");
    EXPECT_EQ(b->commands[1].handler, nullptr);
    EXPECT_EQ(b->commands[1].name, nullptr);
    EXPECT_EQ(b->commands[1].signature, nullptr);
}

// ---- The script ----------------------------------------------------------------------------

TEST_F(Registered, ConfigAndTheScriptLine) {
    Instance fresh(d, 0);  // a zero-filled record gives the default line
    EXPECT_EQ(fresh.Callback(kInit), 0u);
    EXPECT_EQ(fresh.Line(), "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1, 0)");

    Instance in(d);  // a record of the allocator's junk
    EXPECT_EQ(in.Callback(kInit), 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(in.Buffer(k), 0u) << "buffer pointer " << k;
    in.Config({5, -1, -3, 100, 0, 0, 0, 1, 0, 7, 1, 0});
    const int32_t stored[12] = {1, 1, -3, 100, 0, 0, 0, 1, 0, 7, 1, 0};  // argument order
    for (int k = 0; k < 12; ++k) EXPECT_EQ(in.Field(kArgOffsets[k]), stored[k]) << "argument " << k + 1;
    EXPECT_EQ(in.Field(oMotionDisabled), 1);
    EXPECT_EQ(in.Field(oDenoiseMotion), 0);
    EXPECT_EQ(in.Line(), "Config(1, 1, -3, 100, 0, 0, 0, 1, 0, 7, 1, 0)");

    // Buffers of every interesting size, guarded on both sides.
    Instance longest(d);
    longest.Callback(kInit);
    for (size_t o = kSettings; o < kSettings + 48; o += 4) longest.SetField(o, INT_MIN);
    struct Case {
        Instance* in;
        size_t length;
        int32_t size;
    };
    const Case cases[] = {{&in, 45, 0},        {&in, 45, 1},        {&in, 45, 45},       {&in, 45, 46},
                          {&longest, 162, 1},  {&longest, 162, 46}, {&longest, 162, 162}, {&longest, 162, 163}};
    for (const Case& c : cases) {
        std::vector<char> mem(static_cast<size_t>(c.size) + 64, '#');
        char* buf = mem.data() + 32;
        const bool whole = c.in->Format(buf, c.size);
        for (size_t i = 0; i < 32; ++i) {
            ASSERT_EQ(mem[i], '#') << c.size << " bytes: written before the buffer";
            ASSERT_EQ(mem[32 + c.size + i], '#') << c.size << " bytes: written past the buffer";
        }
        EXPECT_EQ(whole, static_cast<size_t>(c.size) > c.length) << c.length << " characters in " << c.size;
        if (c.size == 0) continue;
        const size_t len = strnlen(buf, static_cast<size_t>(c.size));
        ASSERT_LT(len, static_cast<size_t>(c.size)) << "not terminated";
        EXPECT_TRUE(len == c.length || (!whole && len == 0)) << "a cut-off line of " << len << " characters";
    }
}

TEST_F(Registered, ConfigReadsNoMoreArgumentsThanTheHostPasses) {
    // Three values at the very end of a page whose successor cannot be read.
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uint8_t* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * si.dwPageSize, MEM_COMMIT | MEM_RESERVE,
                                                        PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &old));
    VdScriptValue* args = reinterpret_cast<VdScriptValue*>(pages + si.dwPageSize) - 3;
    const int32_t values[3] = {1, 0, 33};
    for (int k = 0; k < 3; ++k) args[k] = {1, nullptr, values[k], 0};

    Instance in(d);
    in.Callback(kInit);
    in.Config({0, 1, 15, 100, 1, 1, 1, 1, 1, 2, 1, 1});
    in.Config(args, 3);
    const int32_t want[12] = {1, 0, 33, 100, 1, 1, 1, 1, 1, 2, 1, 1};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(in.Field(kArgOffsets[k]), want[k]) << "argument " << k + 1;
    VirtualFree(pages, 0, MEM_RELEASE);
}

// ---- Frames --------------------------------------------------------------------------------

using velmo::frames::FrameCase;
using velmo::frames::HostFrame;

void Describe(VdBitmap* b, HostFrame& f) {
    std::memset(b, 0xCD, sizeof *b);
    b->data = f.data();
    b->palette = nullptr;
    b->depth = 32;
    b->w = f.w();
    b->h = f.h();
    b->pitch = f.pitch();
    b->modulo = f.pitch() - 4 * f.w();
    b->size = f.pitch() * f.h();
    b->offset = 0;
}

velmo::Bitmap View(HostFrame& f) { return velmo::Bitmap{f.data(), f.w(), f.h(), f.pitch()}; }

// One run through the module next to the same run through the pipeline linked in here.
std::vector<uint64_t> RunSideBySide(const VdDescriptor* d, const FrameCase& c, bool configure) {
    std::vector<uint64_t> hashes;
    HostFrame hostSrc(c.w, c.h, c.srcPad), hostDst(c.w, c.h, c.dstPad);
    HostFrame coreSrc(c.w, c.h, c.srcPad), coreDst(c.w, c.h, c.dstPad);

    Instance host(d);
    EXPECT_EQ(host.Callback(kInit), 0u);
    if (configure) host.Config(std::vector<int32_t>(c.config, c.config + 12));

    velmo::DeinterlaceInstance core;
    std::memset(&core, 0xCD, sizeof core);
    velmo::InitSettings(&core);
    if (configure)
        for (int k = 0; k < 12; ++k) velmo::frames::SettingInScriptOrder(core, k) = c.config[k];
    EXPECT_EQ(std::memcmp(host.record.data() + kSettings, reinterpret_cast<const uint8_t*>(&core) + kSettings, 48), 0)
        << "settings differ";

    Describe(&host.src, hostSrc);
    Describe(&host.dst, hostDst);
    EXPECT_EQ(host.Callback(kStart), 0u);
    velmo::StartBuffers(&core, View(coreSrc));

    for (int i = 0; i < velmo::frames::FrameCount(c); ++i) {
        const int32_t n = c.sourceFrames[i];
        hostSrc.FillSource(n);
        coreSrc.FillSource(n);
        hostDst.FillDestination(i);
        coreDst.FillDestination(i);
        Describe(&host.src, hostSrc);
        Describe(&host.dst, hostDst);
        host.state.outputFrame = i;
        host.state.microsecsPerFrame = 40000;
        host.state.sourceFrame = n;
        EXPECT_EQ(host.Callback(kRun), 0u);
        velmo::FrameContext frame{View(coreSrc), View(coreDst), n};
        velmo::RunFrame(&core, frame);
        EXPECT_TRUE(hostSrc.GuardsIntact() && hostDst.GuardsIntact()) << "call " << i << ": written outside the frames";
        EXPECT_TRUE(hostDst.SameBytes(coreDst)) << "call " << i << " (source frame " << n << "): destination differs";
        EXPECT_TRUE(hostSrc.SameBytes(coreSrc)) << "call " << i << " (source frame " << n << "): source differs";
        hashes.push_back(velmo::frames::CallHash(hostDst, hostSrc));
    }
    EXPECT_EQ(host.Callback(kEnd), 0u);
    velmo::EndBuffers(&core);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(host.Buffer(k), 0u) << "buffer pointer " << k << " after the run";
    return hashes;
}

TEST_F(Registered, FramesMatchThePipelineAndTheNativeBuild) {
    for (const FrameCase& c : velmo::frames::Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint64_t> got = RunSideBySide(d, c, true);
        const velmo::frames::ExpectedHashes* expected = velmo::frames::ExpectedFor(c.name);
        ASSERT_NE(expected, nullptr) << "no checksums in frame_hashes.inc";
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], expected->calls[k]) << "call " << k << ": not the native build's output";
    }
}

TEST_F(Registered, JunkInTheNewRecordWorksLikeJunkInThePipeline) {
    for (const FrameCase& c : velmo::frames::Cases()) {
        if (std::strcmp(c.name, "defaults") != 0 && std::strcmp(c.name, "swap-shift-swap-odd") != 0) continue;
        SCOPED_TRACE(c.name);
        RunSideBySide(d, c, false);
    }
}

// A host that changes the settings after StartBuffers, hands over frames of another size than
// the one it started with, or of degenerate sizes: the module must not crash, must write nothing
// outside the frames, and must give what the pipeline gives for the same calls.
struct HostileCase {
    const char* name;
    int32_t startW, startH;  // frame size shown to StartBuffers
    int32_t w, h;            // frame size of the RunFrame calls
    int32_t srcPad, dstPad;
    int32_t before[12];  // Config before StartBuffers
    int32_t after[12];   // Config between StartBuffers and the first RunFrame
};

// showMotionOnly, blendMotion, motionThreshold, sceneThreshold, phaseShift, swapBefore,
// swapAfter, motionDisabled, denoiseMotion, diffMode, compareColor, cubicInterpolation
const HostileCase kHostile[] = {
    {"every buffer condition flipped on", 32, 20, 32, 20, 4, 4,
     {0, 0, 15, 100, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0}},
    {"every buffer condition flipped off", 32, 20, 32, 20, 4, 4,
     {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0}, {0, 0, 15, 100, 0, 0, 0, 1, 0, 1, 1, 0}},
    {"one swap switched on, frame-and-field", 24, 14, 24, 14, 0, 8,
     {0, 0, 15, 100, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 10, 100, 0, 1, 0, 0, 1, 2, 0, 1}},
    {"frame larger than at start", 16, 8, 40, 30, 4, 0,
     {0, 0, 15, 100, 1, 0, 0, 0, 1, 2, 1, 1}, {0, 0, 15, 100, 1, 0, 0, 0, 1, 2, 1, 1}},
    {"frame smaller than at start", 40, 30, 9, 5, 0, 4,
     {0, 0, 15, 100, 0, 1, 0, 0, 1, 0, 0, 0}, {0, 0, 15, 100, 0, 1, 0, 0, 1, 0, 0, 0}},
    {"0 x 0", 0, 0, 0, 0, 4, 4, {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0}, {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0}},
    {"1 x 1", 1, 1, 1, 1, 4, 0, {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 1}, {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 1}},
    {"1 x 9", 1, 9, 1, 9, 0, 4, {0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1}},
    {"9 x 1", 9, 1, 9, 1, 4, 4, {1, 0, 15, 100, 1, 1, 1, 0, 0, 2, 1, 0}, {1, 0, 15, 100, 1, 1, 1, 0, 0, 2, 1, 0}},
    {"destination pitch smaller than the source's, plain copy", 20, 12, 20, 12, 36, 0,
     {0, 0, 15, 100, 0, 0, 0, 1, 0, 0, 1, 0}, {0, 0, 15, 100, 0, 0, 0, 1, 0, 0, 1, 0}},
    {"destination pitch smaller than the source's, filtering", 20, 12, 20, 12, 36, 0,
     {0, 1, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0}},
};

TEST_F(Registered, HostileHostsGetSoundPictures) {
    {
        // EndBuffers without StartBuffers, on a record that held junk before InitSettings.
        Instance host(d, 0x5A);
        EXPECT_EQ(host.Callback(kInit), 0u);
        EXPECT_EQ(host.Callback(kEnd), 0u);
        EXPECT_EQ(host.Callback(kEnd), 0u);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(host.Buffer(k), 0u);
    }
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.name);
        HostFrame startFrame(c.startW, c.startH, 0);
        HostFrame hostSrc(c.w, c.h, c.srcPad), hostDst(c.w, c.h, c.dstPad);
        HostFrame coreSrc(c.w, c.h, c.srcPad), coreDst(c.w, c.h, c.dstPad);
        Instance host(d);
        host.Callback(kInit);
        host.Config(std::vector<int32_t>(c.before, c.before + 12));
        velmo::DeinterlaceInstance core;
        std::memset(&core, 0xCD, sizeof core);
        velmo::InitSettings(&core);
        for (int k = 0; k < 12; ++k) velmo::frames::SettingInScriptOrder(core, k) = c.before[k];

        Describe(&host.src, startFrame);
        Describe(&host.dst, startFrame);
        EXPECT_EQ(host.Callback(kStart), 0u);
        velmo::StartBuffers(&core, View(startFrame));
        host.Config(std::vector<int32_t>(c.after, c.after + 12));
        for (int k = 0; k < 12; ++k) velmo::frames::SettingInScriptOrder(core, k) = c.after[k];

        for (int32_t n = 0; n < 3; ++n) {
            hostSrc.FillSource(n);
            coreSrc.FillSource(n);
            hostDst.FillDestination(n);
            coreDst.FillDestination(n);
            Describe(&host.src, hostSrc);
            Describe(&host.dst, hostDst);
            host.state.sourceFrame = n;
            EXPECT_EQ(host.Callback(kRun), 0u);
            velmo::FrameContext frame{View(coreSrc), View(coreDst), n};
            velmo::RunFrame(&core, frame);
            EXPECT_TRUE(hostSrc.GuardsIntact() && hostDst.GuardsIntact()) << "frame " << n << ": written outside";
            EXPECT_TRUE(hostDst.SameBytes(coreDst)) << "frame " << n << ": destination differs";
            EXPECT_TRUE(hostSrc.SameBytes(coreSrc)) << "frame " << n << ": source differs";
        }
        EXPECT_EQ(host.Callback(kEnd), 0u);
        velmo::EndBuffers(&core);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(host.Buffer(k), 0u) << "buffer pointer " << k;
    }
}

// ---- Memory that cannot be had -------------------------------------------------------------

#if defined(_WIN64)

// A 64-bit process cannot be brought to the end of its memory: its address space is 128 TiB, and
// Wine commits any amount of it. So the module's own allocator runs dry instead: its import of
// the C runtime's malloc (from which every working buffer comes) is pointed at a stand-in that
// refuses every request, and pointed back afterwards.
int gRefusedRequests = 0;
void* __cdecl RefusingMalloc(size_t) {
    ++gRefusedRequests;
    return nullptr;
}

class MemoryHog {
public:
    void TakeAll() {
        gRefusedRequests = 0;
        real_ = velmo::test::PatchImport(gModule, "msvcrt.dll", "malloc", reinterpret_cast<void*>(RefusingMalloc));
    }
    void GiveBack() {
        if (real_ != nullptr) velmo::test::PatchImport(gModule, "msvcrt.dll", "malloc", real_);
        real_ = nullptr;
    }
    // Whether the module's requests are refused now.
    bool Exhausted(size_t) const { return real_ != nullptr; }
    std::string Why() const { return "the module imports no malloc from msvcrt.dll"; }
    // Whether the module asked for memory at all while it was out.
    bool Asked() const { return gRefusedRequests > 0; }

private:
    void* real_ = nullptr;
};

#else

// Takes whatever memory the process can still get, so that the module's next allocation of any
// size worth a working buffer fails, and gives it all back afterwards.
//
// A single big request is not enough, under Windows or Wine: the address space is split by the
// images and heaps already in it, and the C runtime's heap (shared by the test and the module,
// both use msvcrt.dll) keeps free space of its own that no VirtualAlloc reaches. So blocks are
// taken in sizes that halve from 1 GiB down to 64 KiB, the allocation granularity: at each size
// first address space, reserved and committed (Wine maps it without touching a page, so nothing
// resident grows), then from the heap, each until the request fails. Afterwards no free region
// of the address space and no free block of the heap is as large as 64 KiB, and the heap cannot
// grow. The bookkeeping is static: nothing is allocated while memory runs out.
//
// The test's own small allocations (the argument list of each call into the module) are served
// by a reserve of the heap taken before and freed after the hogging: 32 KiB, which together with
// any free neighbours stays far below the smallest buffer of the frame used here.
class MemoryHog {
public:
    static constexpr size_t kLargest = size_t(1) << 30;
    static constexpr size_t kSmallest = size_t(64) << 10;
    static constexpr size_t kReserve = size_t(32) << 10;

    void TakeAll() {
        bytes_ = 0;
        void* reserve = std::malloc(kReserve);
        for (size_t size = kLargest; size >= kSmallest; size /= 2) {
            while (virtualCount_ < kMaxBlocks) {
                void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
                if (p == nullptr) break;
                virtual_[virtualCount_++] = p;
                bytes_ += size;
            }
            while (heapCount_ < kMaxBlocks) {
                void* p = std::malloc(size);
                if (p == nullptr) break;
                heap_[heapCount_++] = p;
                bytes_ += size;
            }
        }
        full_ = virtualCount_ == kMaxBlocks || heapCount_ == kMaxBlocks;
        std::free(reserve);
    }
    void GiveBack() {
        while (heapCount_ > 0) std::free(heap_[--heapCount_]);
        while (virtualCount_ > 0) VirtualFree(virtual_[--virtualCount_], 0, MEM_RELEASE);
    }
    // Whether a block of `bytes` cannot be had from the C runtime right now.
    bool Exhausted(size_t bytes) const {
        void* p = std::malloc(bytes);
        std::free(p);
        return p == nullptr;
    }
    // What the last TakeAll got; asked once memory is given back.
    std::string Why() const {
        return "memory did not run out: " + std::to_string(bytes_ >> 20) + " MiB taken" +
               (full_ ? ", every bookkeeping slot used" : "");
    }
    bool Asked() const { return true; }

private:
    static constexpr int kMaxBlocks = 1 << 14;
    void* virtual_[kMaxBlocks];
    void* heap_[kMaxBlocks];
    int virtualCount_ = 0;
    int heapCount_ = 0;
    size_t bytes_ = 0;
    bool full_ = false;
};
#endif

MemoryHog gHog;

// Whether the pictures are the same, every pixel of every row (not the bytes beyond a row's
// pixels, which a copy through the field-order correction does not carry over).
bool SamePixels(const HostFrame& a, const HostFrame& b) {
    for (int32_t y = 0; y < a.h(); ++y)
        if (std::memcmp(a.data() + static_cast<size_t>(y) * a.pitch(), b.data() + static_cast<size_t>(y) * b.pitch(),
                        4 * static_cast<size_t>(a.w())) != 0)
            return false;
    return true;
}

// With every working buffer out of reach, StartBuffers holds nothing and the frame passes through
// as a plain copy of the source, the call succeeding; once memory is back, the next frame
// acquires the buffers and is filtered as the pipeline filters it. The frames are made before
// memory runs out; every check that may report a failure waits until memory is given back.
TEST_F(Registered, MemoryThatCannotBeHadLetsTheFramePassThrough) {
    const int32_t w = 640, h = 480, pad = 12;  // the smallest buffer, the motion map, is 300 KiB
    // Phase shift and denoising on, frames compared: all four buffers are needed.
    const std::vector<int32_t> config = {0, 0, 15, 100, 1, 0, 0, 0, 1, 0, 1, 0};
    HostFrame src(w, h, pad), dst(w, h, pad), original(w, h, pad);
    Instance host(d);
    ASSERT_EQ(host.Callback(kInit), 0u);
    host.Config(config);
    src.FillSource(0);
    original.FillSource(0);
    dst.FillDestination(0);
    Describe(&host.src, src);
    Describe(&host.dst, dst);
    host.state.outputFrame = 0;
    host.state.microsecsPerFrame = 40000;
    host.state.sourceFrame = 0;

    gHog.TakeAll();
    const bool exhausted = gHog.Exhausted(static_cast<size_t>(w) * h);
    const uint32_t started = host.Callback(kStart);
    uintptr_t heldAtStart[4], heldAfterRun[4];
    for (int k = 0; k < 4; ++k) heldAtStart[k] = host.Buffer(k);
    const uint32_t ran = host.Callback(kRun);
    for (int k = 0; k < 4; ++k) heldAfterRun[k] = host.Buffer(k);
    gHog.GiveBack();

    ASSERT_TRUE(exhausted) << gHog.Why();
    EXPECT_TRUE(gHog.Asked()) << "the module asked for no memory";
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(ran, 0u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(heldAtStart[k], 0u) << "StartBuffers got buffer " << k;
        EXPECT_EQ(heldAfterRun[k], 0u) << "RunFrame got buffer " << k;
    }
    EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact()) << "written outside the frames";
    EXPECT_TRUE(src.SameBytes(original)) << "the source was changed";
    EXPECT_TRUE(SamePixels(dst, src)) << "the frame did not pass through unchanged";

    // Memory is back: frames 1 and 2 as the pipeline gives them to an instance that holds no
    // buffers yet, the state the module was left in.
    HostFrame coreSrc(w, h, pad), coreDst(w, h, pad);
    velmo::DeinterlaceInstance core;
    std::memset(&core, 0xCD, sizeof core);
    velmo::InitSettings(&core);
    for (int k = 0; k < 12; ++k) velmo::frames::SettingInScriptOrder(core, k) = config[k];
    bool filtered = false;
    for (int32_t n = 1; n <= 2; ++n) {
        src.FillSource(n);
        coreSrc.FillSource(n);
        dst.FillDestination(n);
        coreDst.FillDestination(n);
        Describe(&host.src, src);
        Describe(&host.dst, dst);
        host.state.outputFrame = n;
        host.state.sourceFrame = n;
        EXPECT_EQ(host.Callback(kRun), 0u);
        velmo::FrameContext frame{View(coreSrc), View(coreDst), n};
        velmo::RunFrame(&core, frame);
        for (int k = 0; k < 4; ++k) EXPECT_NE(host.Buffer(k), 0u) << "frame " << n << ": no buffer " << k;
        EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact()) << "frame " << n << ": written outside the frames";
        EXPECT_TRUE(dst.SameBytes(coreDst)) << "frame " << n << ": destination differs from the pipeline's";
        EXPECT_TRUE(src.SameBytes(coreSrc)) << "frame " << n << ": source differs from the pipeline's";
        filtered = filtered || !SamePixels(dst, src);
    }
    EXPECT_TRUE(filtered) << "the moving box came out as a plain copy once memory was back";
    EXPECT_EQ(host.Callback(kEnd), 0u);
    velmo::EndBuffers(&core);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(host.Buffer(k), 0u) << "buffer pointer " << k << " after the run";
}

// Wine finds unix paths on its Z: drive.
std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& ch : path)
        if (ch == '/') ch = '\\';
    return path;
}

// The --time-raw benchmark. The callbacks are called straight, as a host calls them.
int TimeRaw(const std::string& file, int32_t w, int32_t h, int passes) {
    using CallbackFn = int(__cdecl*)(VdContext*, VdFunctionTable*);
    VdModule module = {nullptr, nullptr, gModule};
    int version = 0, compatible = 0;
    using Init2Fn = int(__cdecl*)(VdModule*, VdFunctionTable*, int*, int*);
    if (gModule != nullptr && reinterpret_cast<Init2Fn>(gInit2)(&module, &gTable, &version, &compatible) != 0) {
        std::fprintf(stderr, "the module's registration failed\n");
        return 1;
    }
    VdDescriptor inProcess;  // stands for the module's descriptor when the pipeline is timed
    std::memset(&inProcess, 0, sizeof inProcess);
    inProcess.instanceSize = static_cast<int32_t>(sizeof(velmo::DeinterlaceInstance));
    inProcess.name = "the pipeline in the test program";
    const VdDescriptor* d = gModule != nullptr ? &gHostCopy : &inProcess;
    Instance host(d);
    auto* core = reinterpret_cast<velmo::DeinterlaceInstance*>(host.record.data());
    auto callback = [&](Slot s) {
        if (gModule != nullptr) return reinterpret_cast<CallbackFn>(d->slots[s])(&host.ctx, &gTable);
        const velmo::Bitmap src{static_cast<uint8_t*>(host.src.data), w, h, 4 * w};
        velmo::FrameContext frame{src, {static_cast<uint8_t*>(host.dst.data), w, h, 4 * w}, host.state.sourceFrame};
        switch (s) {
            case kInit: return velmo::InitSettings(core);
            case kStart: return velmo::StartBuffers(core, src);
            case kRun: return velmo::RunFrame(core, frame);
            default: return velmo::EndBuffers(core);
        }
    };
    callback(kInit);
    const size_t frameBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<uint8_t> src(frameBytes), dst(frameBytes);
    auto describe = [&](VdBitmap* b, std::vector<uint8_t>& pixels) {
        std::memset(b, 0, sizeof *b);
        b->data = pixels.data();
        b->depth = 32;
        b->w = w;
        b->h = h;
        b->pitch = 4 * static_cast<intptr_t>(w);
        b->size = static_cast<intptr_t>(frameBytes);
    };
    describe(&host.src, src);
    describe(&host.dst, dst);
    double best = 0;
    long frames = 0;
    for (int pass = 0; pass < passes; ++pass) {
        FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", file.c_str());
            return 1;
        }
        callback(kStart);
        LARGE_INTEGER frequency, t0, t1;
        QueryPerformanceFrequency(&frequency);
        double total = 0;
        long n = 0;
        while (std::fread(src.data(), 1, frameBytes, in) == frameBytes) {
            host.state.outputFrame = host.state.sourceFrame = static_cast<int32_t>(n);
            QueryPerformanceCounter(&t0);
            callback(kRun);
            QueryPerformanceCounter(&t1);
            total += static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(frequency.QuadPart);
            ++n;
        }
        std::fclose(in);
        callback(kEnd);
        if (n == 0) {
            std::fprintf(stderr, "no whole frame in %s\n", file.c_str());
            return 1;
        }
        if (pass == 0 || total < best) best = total;
        frames = n;
    }
    if (gModule != nullptr) reinterpret_cast<void(__cdecl*)(VdModule*, VdFunctionTable*)>(gDeinit)(&module, &gTable);
    std::printf("frames %ld ms_per_frame %.4f fps %.1f module %s\n", frames, 1000.0 * best / frames,
                frames / best, d->name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const bool timing = argc >= 6 && std::strcmp(argv[1], "--time-raw") == 0;
    if (timing) {
        const bool inProcess = std::strcmp(argv[argc - 1], "-") == 0;
        gModule = inProcess ? nullptr : LoadLibraryA(WindowsPath(argv[argc - 1]).c_str());
        gInit2 = gModule ? reinterpret_cast<void*>(GetProcAddress(gModule, "VirtualdubFilterModuleInit2")) : nullptr;
        gDeinit = gModule ? reinterpret_cast<void*>(GetProcAddress(gModule, "VirtualdubFilterModuleDeinit")) : nullptr;
        const int32_t w = std::atoi(argv[3]), h = std::atoi(argv[4]);
        if ((!inProcess && (gInit2 == nullptr || gDeinit == nullptr)) || w <= 0 || h <= 0 || w > 32768 || h > 32768) {
            std::fprintf(stderr, "usage: %s --time-raw FILE WIDTH HEIGHT [PASSES] velmo-pN.vdf\n", argv[0]);
            return 2;
        }
        return TimeRaw(WindowsPath(argv[2]), w, h, argc >= 7 ? std::max(1, std::atoi(argv[5])) : 3);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [gtest options] velmo-pN.vdf\n", argv[0]);
        return 2;
    }
    const std::string path = WindowsPath(argv[1]);
    gModule = LoadLibraryA(path.c_str());
    if (gModule == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        return 2;
    }
    gInit2 = reinterpret_cast<void*>(GetProcAddress(gModule, "VirtualdubFilterModuleInit2"));
    gDeinit = reinterpret_cast<void*>(GetProcAddress(gModule, "VirtualdubFilterModuleDeinit"));
    if (gInit2 == nullptr || gDeinit == nullptr) {
        std::fprintf(stderr, "%s lacks VirtualdubFilterModuleInit2 or VirtualdubFilterModuleDeinit\n", path.c_str());
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    FreeLibrary(gModule);
    return result;
}
