// The edge-directed rebuild of a row with vector registers, written once for the SSE2 and the
// AVX2 kernels: each includes this file inside its own unnamed namespace with its register
// type's operations (struct Vec, below). The same bytes as the reference kernel (edge_pixel.h).
//
// A row is worked out in groups of N16 pixels, and only around the groups that move: the lumas
// of the rows above and below (bytes), the luma differences of every direction (formed on bytes
// in blocks of N8 pixels, kept as 16-bit numbers), the direction of every pixel (16-bit), then the
// output of each moving group. Scratch holds them, each row with kPad entries before and after it
// (the luma repeating the end pixels), and a byte per group saying whether it moves.
//
// Vec provides, for its register type R holding N8 bytes, N16 16-bit lanes or N16 / 2 pixels:
//   Load, Store (unaligned), Set16, Set32, Zero; Add16, Sub16, Min16, Abs16, Gt16, Eq16, Eq8,
//   Gt32, Eq32; Sum3 (the sum of bytes 0 to 2 of each 32-bit lane, byte 3 being zero);
//   And, AndNot (~a & b), Or, Xor, Pick (mask ? b : a, bytewise); Avg8, Min8, Max8, SubSat8,
//   AddSat8, Sub8; Srl16; Any16 (a mask with any lane set), Mask8 (a bit per byte);
//   LumaBytes(p): levels of pixels p[0 .. N8) as bytes; WidenBytes(b, lo, hi): the bytes as
//   16-bit numbers, each half; Moving(map, x): a 32-bit mask of the N16 / 2 pixels at x;
//   Along(up, down, chosen, v): into v[0] and v[1] (the N16 pixels from up[0] and down[0]), the
//   mean of the pixels above and below along each pixel's 16-bit direction in `chosen`, where it
//   is not 0 (v holds the vertical mean already).

constexpr int32_t kPad = 96;
constexpr uint32_t kEdgeGrey = 0x7F7F7Fu;  // still pixels with showMotionOnly

inline R AbsDiff8(R a, R b) { return Vec::Or(Vec::SubSat8(a, b), Vec::SubSat8(b, a)); }

// Whether any of the pixels [x, end) moves.
inline bool AnyMoving(const EdgeRowArgs& a, int32_t x, int32_t end) {
    if (a.map[0] == nullptr) return true;
    int32_t i = x;
    for (; i + 8 <= end; i += 8) {
        uint64_t m0, m1, m2;
        std::memcpy(&m0, a.map[0] + i, 8);
        std::memcpy(&m1, a.map[1] + i, 8);
        std::memcpy(&m2, a.map[2] + i, 8);
        if ((m0 | m1 | m2) != 0) return true;
    }
    for (; i < end; ++i) {
        if ((a.map[0][i] | a.map[1][i] | a.map[2][i]) != 0) return true;
    }
    return false;
}

// Lumas of block j of a row (of `blocks` blocks of N8 pixels) into `out`, one byte each; the
// first and the last block fill the pads.
inline void LumaBlock(const uint32_t* row, uint8_t* out, int32_t w, int32_t j, int32_t blocks) {
    const int32_t x = j * Vec::N8;
    if (x + Vec::N8 <= w) {
        Vec::Store(out + x, Vec::LumaBytes(row + x));
    } else {
        for (int32_t i = x; i < w; ++i) out[i] = static_cast<uint8_t>(edge::Level(row[i]));
    }
    if (j == 0) {
        for (int32_t i = 1; i <= kPad; ++i) out[-i] = out[0];
    }
    if (j == blocks - 1) {
        for (int32_t i = 1; i <= kPad; ++i) out[w - 1 + i] = out[w - 1];
    }
}

// The search's directions in the order edge::BestDirection tries them.
constexpr int32_t kDirections = 2 * kEdgeReach + 1;
constexpr int32_t DirectionAt(int32_t k) { return k == 0 ? 0 : (k % 2 == 1 ? -(k + 1) / 2 : k / 2); }

// The luma differences of every direction for the N8 pixels of block b, |lu[x + d] - ld[x - d]|,
// formed on bytes and kept as 16-bit numbers.
inline void DiffBlock(const uint8_t* lu, const uint8_t* ld, int16_t* const* diff, int32_t b) {
    const int32_t x = b * Vec::N8;
#pragma GCC unroll 7
    for (int32_t k = 0; k < kDirections; ++k) {
        const int32_t d = DirectionAt(k);
        R lo, hi;
        Vec::WidenBytes(AbsDiff8(Vec::Load(lu + x + d), Vec::Load(ld + x - d)), lo, hi);
        Vec::Store(diff[k] + x, lo);
        Vec::Store(diff[k] + x + Vec::N16, hi);
    }
}

// Cheapest direction of the N16 pixels at x, as edge::BestDirection, from the differences of
// every direction at x - kEdgeWindow ... x + N16 - 1 + kEdgeWindow; costs in 16-bit lanes.
inline R Directions(const int16_t* const* diff, int32_t x) {
    auto cost = [&](int32_t k) {
        const int32_t d = DirectionAt(k);
        R sum = Vec::Set16(static_cast<int16_t>(2 * (d < 0 ? -d : d)));
#pragma GCC unroll 8
        for (int32_t i = -kEdgeWindow; i <= kEdgeWindow; ++i) sum = Vec::Add16(sum, Vec::Load(diff[k] + x + i));
        return sum;
    };
    R best = cost(0);
    R dir = Vec::Zero();
#pragma GCC unroll 7
    for (int32_t k = 1; k < kDirections; ++k) {
        const R c = cost(k);
        const R better = Vec::Gt16(best, c);
        best = Vec::Min16(best, c);
        dir = Vec::Pick(better, dir, Vec::Set16(static_cast<int16_t>(DirectionAt(k))));
    }
    return dir;
}

// edge::Confirmed on the pixels of one register: the vertical mean where the prediction t is calm,
// lies between the pixels above and below, and is nearer the vertical mean than the value along
// the direction (both held between lower and upper), summed over the three channels.
inline R Confirmed(R co, R fo, R t, R along, R vertical, R lower, R upper) {
    const R zero = Vec::Zero();
    const R colours = Vec::Set32(0x00FFFFFF);
    const R calm = Vec::Eq8(Vec::SubSat8(AbsDiff8(co, fo), Vec::Set32(kEdgeCalm * 0x01010101)), zero);
    const R inside = Vec::Eq8(Vec::Or(Vec::SubSat8(lower, t), Vec::SubSat8(t, upper)), zero);
    const R alpha = Vec::Set32(static_cast<int32_t>(0xFF000000u));  // byte 3 does not count
    const R every = Vec::Eq32(Vec::Or(Vec::And(calm, inside), alpha), Vec::Set32(-1));
    const R offAlong = Vec::Sum3(Vec::And(AbsDiff8(along, t), colours));
    const R offVertical = Vec::Sum3(Vec::And(AbsDiff8(vertical, t), colours));
    return Vec::Pick(Vec::And(every, Vec::Gt32(offAlong, offVertical)), along, vertical);
}

// The temporal band of edge::Value on the pixels at x (one register's worth), given the spatial
// value v already held between u and dn, lower and upper (their minimum and maximum), the
// dropped fields' rows co and fo and the prediction t. Worked in bytes: only the positive parts of the
// profile's bounds can widen the band, and bounds beyond 0 or 255 hold v as 0 and 255 do.
inline R Guided(const EdgeRowArgs& a, int32_t x, R v, R u, R dn, R lower, R upper, R co, R fo, R t) {
    const R low7 = Vec::Set32(0x7F7F7F7F);
    R spread, above, below;
    if (a.guide == static_cast<int32_t>(GuideKind::Straddling)) {
        spread = Vec::And(Vec::Srl16(AbsDiff8(co, fo), 1), low7);
        above = Vec::Avg8(Vec::Load(a.near2[0] + x), Vec::Load(a.far[0] + x));
        below = Vec::Avg8(Vec::Load(a.near2[1] + x), Vec::Load(a.far[2] + x));
    } else {
        spread = AbsDiff8(co, fo);
        above = Vec::Load(a.near2[0] + x);
        below = Vec::Load(a.near2[1] + x);
    }
    // The floor of the mean of two bytes: the rounded-up mean less the carry of their low bits.
    const R k1 = AbsDiff8(Vec::Load(a.farUp + x), u), k2 = AbsDiff8(Vec::Load(a.farDown + x), dn);
    const R kept = Vec::Sub8(Vec::Avg8(k1, k2), Vec::And(Vec::Xor(k1, k2), Vec::Set32(0x01010101)));
    spread = Vec::Max8(spread, kept);
    // max(0, lo) and max(0, -hi) of the profile, each a min of differences cut at zero (t less
    // the larger of u and dn is the smaller of t - u and t - dn).
    const R lo = Vec::Min8(Vec::SubSat8(t, upper), Vec::Max8(Vec::SubSat8(above, u), Vec::SubSat8(below, dn)));
    const R hi = Vec::Min8(Vec::SubSat8(lower, t), Vec::Max8(Vec::SubSat8(u, above), Vec::SubSat8(dn, below)));
    spread = Vec::Max8(spread, Vec::Max8(lo, hi));
    // t -/+ 3 * spread / 2, cut at 0 and 255.
    const R half = Vec::And(Vec::Srl16(spread, 1), low7);
    const R floor = Vec::SubSat8(Vec::SubSat8(t, spread), half);
    const R ceiling = Vec::AddSat8(Vec::AddSat8(t, spread), half);
    return Vec::Min8(Vec::Max8(v, floor), ceiling);
}

// The N16 output pixels of the moving group at x, from rows `a` and directions `dirs` that reach
// kEdgeReach pixels (one direction) beyond the group on each side.
// Asks for the cache line kAhead pixels after p (an address only: a prefetch never faults).
constexpr uintptr_t kAhead = 256;
inline void Ahead(const uint32_t* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + kAhead * sizeof(uint32_t)));
}

template <int kStill>
inline void GroupOut(uint32_t* dst, const EdgeRowArgs& a, const int16_t* dirs, int32_t x) {
    constexpr int32_t H = Vec::N16 / 2;  // pixels of a register
    const R zero = Vec::Zero();
    const R one = Vec::Set16(1);
    // Directions agreeing with both neighbours, else vertical (edge::Chosen).
    const R d = Vec::Load(dirs + x);
    const R l = Vec::Load(dirs + x - 1), r = Vec::Load(dirs + x + 1);
    const R none = Vec::Or(Vec::Or(Vec::Eq16(d, zero), Vec::Eq16(l, zero)), Vec::Eq16(r, zero));
    const R far = Vec::Or(Vec::Gt16(Vec::Abs16(Vec::Sub16(l, d)), one), Vec::Gt16(Vec::Abs16(Vec::Sub16(r, d)), one));
    const R chosen = Vec::AndNot(Vec::Or(none, far), d);
    R v[2], vertical[2], up[2], dn[2];
    for (int h = 0; h < 2; ++h) {
        up[h] = Vec::Load(a.up + x + h * H);
        dn[h] = Vec::Load(a.down + x + h * H);
        vertical[h] = v[h] = Vec::Avg8(up[h], dn[h]);
    }
    const bool turns = Vec::Any16(Vec::AndNot(Vec::Eq16(chosen, zero), Vec::Set16(-1)));
    if (turns) Vec::Along(a.up + x, a.down + x, chosen, v);
    const R colours = Vec::Set32(0x00FFFFFF);
    for (int h = 0; h < 2; ++h) {
        const int32_t at = x + h * H;
        const R lower = Vec::Min8(up[h], dn[h]), upper = Vec::Max8(up[h], dn[h]);
        R out = Vec::Min8(Vec::Max8(v[h], lower), upper);
        if (a.guide != 0) {
            // The guide frame's rows below come into the cache only here: ask for them ahead.
            Ahead(a.far[2] + at);
            Ahead(a.farDown + at);
            const R co = Vec::Load(a.cur + at), fo = Vec::Load(a.far[1] + at);
            const R t = a.guide == static_cast<int32_t>(GuideKind::Straddling) ? Vec::Avg8(co, fo) : co;
            if (turns) out = Confirmed(co, fo, t, out, vertical[h], lower, upper);
            out = Guided(a, at, out, up[h], dn[h], lower, upper, co, fo, t);
        }
        out = Vec::And(out, colours);
        const R keep = kStill == StillGrey ? Vec::Set32(static_cast<int32_t>(kEdgeGrey)) : Vec::Load(a.cur + at);
        Vec::Store(dst + at, Vec::Pick(Vec::Moving(a.map, at), keep, out));
    }
}

// A moving group at an end of the row (x < kEdgeReach, or the row ends less than kEdgeReach
// pixels after it): its rows are copied with the end pixels repeating beyond the row, as
// edge::Value reads them, and the group is worked out on the copies.
template <int kStill>
void EndGroupOut(uint32_t* dst, const EdgeRowArgs& a, const int16_t* dirs, int32_t w, int32_t x) {
    constexpr int32_t N = Vec::N16;
    constexpr int32_t P = 16;  // pixels copied before and after the group
    constexpr int32_t L = N + 2 * P;
    static_assert(P >= kEdgeReach + 1, "copies too short");
    alignas(64) uint32_t rows[10][L];
    alignas(64) uint8_t maps[3][L];
    alignas(64) int16_t ds[L];
    alignas(64) uint32_t out[L];
    // Copies cover pixels x - P ... x + N + P - 1: before pixel 0 and after pixel w - 1, the end pixel.
    const int32_t from = x - P < 0 ? 0 : x - P, to = x + N + P < w ? x + N + P : w;
    auto copy = [&](uint32_t* out, const uint32_t* row) {
        int32_t i = 0;
        for (; i < from - (x - P); ++i) out[i] = row[0];
        std::memcpy(out + i, row + from, static_cast<size_t>(to - from) * 4);
        for (i += to - from; i < L; ++i) out[i] = row[w - 1];
    };
    EdgeRowArgs c = a;
    copy(rows[0], a.up);
    copy(rows[1], a.down);
    copy(rows[2], a.cur);
    c.up = rows[0], c.down = rows[1], c.cur = rows[2];
    if (a.guide != 0) {
        copy(rows[3], a.near2[0]);
        copy(rows[4], a.near2[1]);
        copy(rows[5], a.far[0]);
        copy(rows[6], a.far[1]);
        copy(rows[7], a.far[2]);
        copy(rows[8], a.farUp);
        copy(rows[9], a.farDown);
        c.near2[0] = rows[3], c.near2[1] = rows[4];
        c.far[0] = rows[5], c.far[1] = rows[6], c.far[2] = rows[7];
        c.farUp = rows[8], c.farDown = rows[9];
    }
    if (a.map[0] != nullptr) {
        for (int m = 0; m < 3; ++m) {
            std::memset(maps[m], 0, L);
            std::memcpy(maps[m] + (from - (x - P)), a.map[m] + from, static_cast<size_t>(to - from));
            c.map[m] = maps[m];
        }
    }
    // Directions: the row's own (dirs[-1] and dirs[w] repeat the ends), then the end ones.
    for (int32_t i = 0; i < L; ++i) {
        const int32_t at = x - P + i;
        ds[i] = dirs[at < -1 ? -1 : (at > w ? w : at)];
    }
    GroupOut<kStill>(out, c, ds, P);
    for (int32_t i = x; i < (x + N < w ? x + N : w); ++i) dst[i] = out[P + i - x];
}

template <int kStill>
void EdgeRow(uint32_t* dst, const EdgeRowArgs& a, int32_t w) {
    constexpr int32_t N = Vec::N16;      // pixels of a group
    const int32_t groups = (w + N - 1) / N;
    // Which groups move; a group's directions are needed when it or a neighbour moves.
    int32_t movingGroups = 0;
    const size_t stride = (static_cast<size_t>(w) + 2 * kPad + 63) & ~static_cast<size_t>(63);  // bytes a row
    uint8_t* moves = a.scratch + (4 + 2 * kDirections) * stride;
    int32_t g = 0;
    if (a.map[0] != nullptr) {
        // Two groups at a time: a bit per pixel that is still.
        constexpr uint32_t kAll = (1u << N) - 1;
        for (; (g + 2) * N <= w; g += 2) {
            const int32_t x = g * N;
            const R m = Vec::Or(Vec::Or(Vec::Load(a.map[0] + x), Vec::Load(a.map[1] + x)), Vec::Load(a.map[2] + x));
            const uint32_t still = Vec::Mask8(Vec::Eq8(m, Vec::Zero()));
            moves[g] = (still & kAll) != kAll ? 1 : 0;
            moves[g + 1] = ((still >> N) & kAll) != kAll ? 1 : 0;
            movingGroups += moves[g] + moves[g + 1];
        }
    }
    for (; g < groups; ++g) {
        const int32_t x = g * N;
        moves[g] = AnyMoving(a, x, x + N < w ? x + N : w) ? 1 : 0;
        movingGroups += moves[g];
    }
    if (movingGroups == 0) {
        for (int32_t x = 0; x < w; ++x) dst[x] = kStill == StillGrey ? kEdgeGrey : a.cur[x];
        return;
    }
    // Searched in blocks of two groups, on bytes.
    constexpr int32_t B = Vec::N8;
    const int32_t blocks = (w + B - 1) / B;
    uint8_t* lu = a.scratch + kPad;
    uint8_t* ld = lu + stride;
    int16_t* dirs = reinterpret_cast<int16_t*>(a.scratch + 2 * stride) + kPad;
    int16_t* diff[kDirections];
    for (int32_t k = 0; k < kDirections; ++k) diff[k] = dirs + (k + 1) * stride;
    // Only what the moving groups need is worked out, each once, in order along the row: the
    // differences two blocks ahead of the search, which reads them from the block before to the
    // block after; the lumas two blocks ahead of the differences (a load that straddles a store
    // still in flight waits for it). Each kind is in place from the start of the current run of
    // blocks up to its `ready` block.
    int32_t diffReady = -2, lumaReady = -1;
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t g0 = 2 * b, g1 = 2 * b + 1;
        const bool needed = (g0 > 0 && moves[g0 - 1] != 0) || moves[g0] != 0 || (g1 < groups && moves[g1] != 0) ||
                            (g1 + 1 < groups && moves[g1 + 1] != 0);
        if (!needed) continue;
        const int32_t last = b + 2 < blocks ? b + 2 : blocks;
        const int32_t first = diffReady + 1 > b - 1 ? diffReady + 1 : b - 1;
        const int32_t lumaLast = last + 2 < blocks ? last + 2 : blocks - 1;
        for (int32_t j = lumaReady + 1 > first - 1 ? lumaReady + 1 : (first > 0 ? first - 1 : 0); j <= lumaLast; ++j) {
            LumaBlock(a.up, lu, w, j, blocks);
            LumaBlock(a.down, ld, w, j, blocks);
        }
        if (lumaLast > lumaReady) lumaReady = lumaLast;
        for (int32_t h = first; h <= last; ++h) DiffBlock(lu, ld, diff, h);
        diffReady = last;
        for (int32_t g = g0; g <= g1 && g < groups; ++g) Vec::Store(dirs + g * N, Directions(diff, g * N));
    }
    dirs[-1] = dirs[0];
    dirs[w] = dirs[w - 1];

    for (int32_t g = 0; g < groups; ++g) {
        const int32_t x = g * N;
        const int32_t end = x + N < w ? x + N : w;
        if (moves[g] == 0) {
            for (int32_t i = x; i < end; ++i) dst[i] = kStill == StillGrey ? kEdgeGrey : a.cur[i];
        } else if (x >= kEdgeReach && x + N + kEdgeReach <= w) {
            GroupOut<kStill>(dst, a, dirs, x);
        } else {
            EndGroupOut<kStill>(dst, a, dirs, w, x);
        }
    }
}
