// Field swap and one-frame phase shift: rearranges the two fields of the frame before motion
// detection, keeping one field in fieldFrame from call to call.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/buffers.h"
#include "core/fast_copy.h"
#include "core/stages.h"

namespace velmo {
namespace {

// Marks on the fieldFrame block: which parity of its rows holds rows that a call has written
// since the block was acquired. A phase shift reads only a parity that has been written; until
// then it takes the current frame's row instead, as on the first frame.
constexpr uint32_t kEvenRowsHeld = 1u << 0;
constexpr uint32_t kOddRowsHeld = 1u << 1;

uint32_t HeldMark(int parity) { return parity == 0 ? kEvenRowsHeld : kOddRowsHeld; }

// Rows of a pair are named by their parity (0 = row 2k, 1 = row 2k + 1). A phase shift makes
//   D[direct]  <- S[directFrom]
//   D[delayed] <- F[kept]          (on the first frame: S[directFrom])
//   F[kept]    <- S[kept]
// and a single swap (no shift) sends the odd source row through F[1]:
//   F[1] <- S[1], D[1] <- S[0], D[0] <- F[1].
void SetShiftCase(FieldOrderPass& pass, const DeinterlaceInstance& inst) {
    // {direct, directFrom, delayed, kept} by [swapBefore][swapAfter].
    static constexpr int kRows[2][2][4] = {
        {{1, 0, 0, 1},    // shift
         {0, 0, 1, 1}},   // shift, swap
        {{1, 1, 0, 0},    // swap, shift
         {0, 1, 1, 0}}};  // swap, shift, swap
    const int* r = kRows[inst.swapBefore != 0 ? 1 : 0][inst.swapAfter != 0 ? 1 : 0];
    pass.direct = r[0];
    pass.directFrom = r[1];
    pass.delayed = r[2];
    pass.kept = r[3];
}

int KeptParity(const FieldOrderPass& pass) { return pass.swapOnly ? 1 : pass.kept; }

// Up to three row moves of a pair made at once, sixteen bytes at a time: every source piece is
// read before any destination piece is written, so the moves may form a cycle (a row's new
// content taken from a row that is itself overwritten). `ahead` is where the next pair's row
// lies from each row read. Stores are ordinary ones: the stages
// after the correction read these rows straight away.
struct PairMoves {
    const uint8_t* from[3];
    uint8_t* to[3];
    ptrdiff_t ahead[3];
    int n;
    void Add(const uint8_t* f, uint8_t* t, ptrdiff_t a) {
        if (f == t) return;  // the row already holds what it is to hold
        ahead[n] = a;
        from[n] = f;
        to[n] = t;
        ++n;
    }
};

#if defined(__SSE2__)
using Piece = __m128i;
inline Piece LoadPiece(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StorePiece(uint8_t* p, Piece v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#else
struct Piece {
    uint32_t v[4];
};
inline Piece LoadPiece(const uint8_t* p) {
    Piece v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StorePiece(uint8_t* p, const Piece& v) { std::memcpy(p, &v, sizeof v); }
#endif

// Asks for the line `offset` bytes from `p`, which may lie outside any buffer: a prefetch never
// faults, and the address is formed as an integer so that no pointer leaves its buffer.
inline void Prefetch(const uint8_t* p, ptrdiff_t offset) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(offset)));
}

template <int kMoves>
void MakeMoves(const PairMoves& m, size_t bytes) {
    size_t at = 0;
    for (; at + sizeof(Piece) <= bytes; at += sizeof(Piece)) {
        Piece v[kMoves];
        if ((at & 63) == 0) {
            for (int j = 0; j < kMoves; ++j) Prefetch(m.from[j], m.ahead[j] + static_cast<ptrdiff_t>(at));
        }
        for (int j = 0; j < kMoves; ++j) v[j] = LoadPiece(m.from[j] + at);
        for (int j = 0; j < kMoves; ++j) StorePiece(m.to[j] + at, v[j]);
    }
    for (; at < bytes; at += 4) {  // rows are whole pixels
        uint32_t v[kMoves];
        for (int j = 0; j < kMoves; ++j) std::memcpy(&v[j], m.from[j] + at, 4);
        for (int j = 0; j < kMoves; ++j) std::memcpy(m.to[j] + at, &v[j], 4);
    }
}

// The correction made on the source itself: the moves of a pair form a cycle of up to three
// rows (S[0], S[1] and a row of fieldFrame).
void CorrectPairInSource(const FieldOrderPass& pass, uint8_t* const S[2], uint8_t* const F[2], size_t bytes) {
    // Each row read is prefetched as the same row of the next pair: the correction walks every
    // other row, which the processor's own prefetcher does not follow.
    const ptrdiff_t sa = 2 * static_cast<ptrdiff_t>(pass.src.pitch);
    const ptrdiff_t fa = 2 * static_cast<ptrdiff_t>(bytes);
    PairMoves m{};
    if (pass.swapOnly) {
        m.Add(S[0], S[1], sa);
        m.Add(S[1], S[0], sa);
        m.Add(S[1], F[1], sa);
    } else {
        m.Add(S[pass.directFrom], S[pass.direct], sa);
        m.Add(pass.firstFrame ? S[pass.directFrom] : F[pass.kept], S[pass.delayed], pass.firstFrame ? sa : fa);
        m.Add(S[pass.kept], F[pass.kept], sa);
    }
    switch (m.n) {
        case 1: MakeMoves<1>(m, bytes); break;
        case 2: MakeMoves<2>(m, bytes); break;
        case 3: MakeMoves<3>(m, bytes); break;
        default: break;
    }
}

}  // namespace

bool CorrectionRuns(const DeinterlaceInstance& inst) {
    return inst.phaseShift != 0 || ((inst.swapBefore != 0) != (inst.swapAfter != 0));
}

FieldOrderPass BeginFieldOrder(DeinterlaceInstance* inst, const FrameContext& ctx, CorrectionTarget target) {
    FieldOrderPass pass{};
    pass.inst = inst;
    pass.src = ctx.src;
    pass.dst = ctx.dst;
    pass.target = target;
    pass.swapOnly = inst->phaseShift == 0;
    SetShiftCase(pass, *inst);
    const uint32_t marks = BufferMarks(inst->fieldFrame);
    pass.firstFrame = ctx.sourceFrame == 0 || (marks & HeldMark(KeptParity(pass))) == 0;
    return pass;
}

void CorrectPair(const FieldOrderPass& pass, int32_t k) {
    const int32_t w = pass.src.w;
    const size_t bytes = RowBytes(w);
    uint8_t* S[2] = {RowOf(pass.src, 2 * k), RowOf(pass.src, 2 * k + 1)};
    uint8_t* D[2] = {RowOf(pass.dst, 2 * k), RowOf(pass.dst, 2 * k + 1)};
    uint8_t* F[2] = {reinterpret_cast<uint8_t*>(PackedRow(pass.inst->fieldFrame, w, 2 * k)),
                     reinterpret_cast<uint8_t*>(PackedRow(pass.inst->fieldFrame, w, 2 * k + 1))};
    if (pass.target == CorrectionTarget::Source) {
        CorrectPairInSource(pass, S, F, bytes);
        return;
    }
    if (pass.swapOnly) {
        FastCopy(F[1], S[1], bytes);
        FastCopy(D[1], S[0], bytes);
        FastCopy(D[0], F[1], bytes);
    } else {
        FastCopy(D[pass.direct], S[pass.directFrom], bytes);
        // The kept field of the previous call is read before this call overwrites it.
        FastCopy(D[pass.delayed], pass.firstFrame ? S[pass.directFrom] : F[pass.kept], bytes);
        FastCopy(F[pass.kept], S[pass.kept], bytes);
    }
    if (pass.target == CorrectionTarget::DestinationAndSource) {
        FastCopy(S[0], D[0], bytes);
        FastCopy(S[1], D[1], bytes);
    }
}

void EndFieldOrder(const FieldOrderPass& pass) {
    const int32_t h = pass.src.h;
    if (h / 2 > 0) BufferMarks(pass.inst->fieldFrame) |= HeldMark(KeptParity(pass));
    // The last row of an odd height belongs to no pair: it passes through unchanged, so that
    // the destination holds a whole frame.
    if (h % 2 == 1 && pass.target != CorrectionTarget::Source) {
        FastCopy(RowOf(pass.dst, h - 1), RowOf(pass.src, h - 1), RowBytes(pass.src.w));
    }
}

void CorrectFieldOrder(DeinterlaceInstance* inst, const FrameContext& ctx, CorrectionTarget target) {
    const FieldOrderPass pass = BeginFieldOrder(inst, ctx, target);
    for (int32_t k = 0; k < ctx.src.h / 2; ++k) CorrectPair(pass, k);
    EndFieldOrder(pass);
}

}  // namespace velmo
