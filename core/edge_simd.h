// The edge-directed rebuild of a row with vector registers, written once for the SSE2 and the
// AVX2 kernels: each includes this file inside its own unnamed namespace with its register
// type's operations (struct Vec, below). The same bytes as the reference kernel, which the
// pixels at the ends of a row get from edge_pixel.h.
//
// Scratch: luma levels of the rows above and below and the direction of every pixel, as 16-bit
// numbers, each row with kPad entries before and after it (the luma repeating the end pixels).
//
// Vec provides, for its register type R holding N16 16-bit lanes (N16 pixels' luma or
// directions) or N16 / 2 pixels:
//   Load, Store (unaligned), Set16, Set32, Zero; Add16, Sub16, Max16, Min16, Abs16, Gt16, Eq16;
//   And, AndNot (~a & b), Or, Xor; Avg8, Min8, Max8, SubSat8, Sub8; Lo8, Hi8 (bytes to 16 bits,
//   each half of the pixels), Pack8 (back); Srl16, Sra16; Any16 (a mask with any lane set);
//   Luma(p): levels of pixels p[0 .. N16); Widen(m16, lo, hi): 32-bit masks of the pixels of
//   each half from a 16-bit lane mask; Moving(map, x): a 32-bit mask of the N16 / 2 pixels at x.

constexpr int32_t kPad = 64;
constexpr uint32_t kEdgeGrey = 0x7F7F7Fu;  // still pixels with showMotionOnly

inline R Pick(R mask, R a, R b) { return Vec::Or(Vec::And(mask, b), Vec::AndNot(mask, a)); }
inline R AbsDiff8(R a, R b) { return Vec::Or(Vec::SubSat8(a, b), Vec::SubSat8(b, a)); }

// Whether any of the pixels [x, end) moves.
inline bool AnyMoving(const EdgeRowArgs& a, int32_t x, int32_t end) {
    if (a.map[0] == nullptr) return true;
    for (int32_t i = x; i < end; ++i) {
        if ((a.map[0][i] | a.map[1][i] | a.map[2][i]) != 0) return true;
    }
    return false;
}

// Lumas of one row into `out`, with the pads.
inline void LumaRow(const uint32_t* row, int16_t* out, int32_t w) {
    int32_t x = 0;
    for (; x + Vec::N16 <= w; x += Vec::N16) Vec::Store(out + x, Vec::Luma(row + x));
    for (; x < w; ++x) out[x] = static_cast<int16_t>(edge::Level(row[x]));
    for (int32_t i = 1; i <= kPad; ++i) out[-i] = out[0], out[w - 1 + i] = out[w - 1];
}

// Cheapest direction of the N16 pixels at x, as edge::BestDirection.
inline R Directions(const int16_t* lu, const int16_t* ld, int32_t x) {
    auto cost = [&](int32_t d) {
        R sum = Vec::Set16(static_cast<int16_t>(2 * (d < 0 ? -d : d)));
#pragma GCC unroll 8
        for (int32_t i = -kEdgeWindow; i <= kEdgeWindow; ++i) {
            sum = Vec::Add16(sum, Vec::Abs16(Vec::Sub16(Vec::Load(lu + x + i + d), Vec::Load(ld + x + i - d))));
        }
        return sum;
    };
    R best = cost(0);
    R dir = Vec::Zero();
#pragma GCC unroll 4
    for (int32_t r = 1; r <= kEdgeReach; ++r) {
#pragma GCC unroll 2
        for (int32_t d = -r; d <= r; d += 2 * r) {
            const R c = cost(d);
            const R better = Vec::Gt16(best, c);
            best = Vec::Min16(best, c);
            dir = Pick(better, dir, Vec::Set16(static_cast<int16_t>(d)));
        }
    }
    return dir;
}

// The temporal band of edge::Value on the pixels at x (one register's worth), given the spatial
// value v already held between u and dn.
inline R Guided(const EdgeRowArgs& a, int32_t x, R v, R u, R dn) {
    const R co = Vec::Load(a.cur + x), fo = Vec::Load(a.far[1] + x);
    R t, spread, above, below;
    if (a.guide == static_cast<int32_t>(GuideKind::Straddling)) {
        t = Vec::Avg8(co, fo);
        spread = Vec::And(Vec::Srl16(AbsDiff8(co, fo), 1), Vec::Set32(0x7F7F7F7F));
        above = Vec::Avg8(Vec::Load(a.near2[0] + x), Vec::Load(a.far[0] + x));
        below = Vec::Avg8(Vec::Load(a.near2[1] + x), Vec::Load(a.far[2] + x));
    } else {
        t = co;
        spread = AbsDiff8(co, fo);
        above = Vec::Load(a.near2[0] + x);
        below = Vec::Load(a.near2[1] + x);
    }
    // The floor of the mean of two bytes: the rounded-up mean less the carry of their low bits.
    const R k1 = AbsDiff8(Vec::Load(a.farUp + x), u), k2 = AbsDiff8(Vec::Load(a.farDown + x), dn);
    const R kept = Vec::Sub8(Vec::Avg8(k1, k2), Vec::And(Vec::Xor(k1, k2), Vec::Set32(0x01010101)));
    spread = Vec::Max8(spread, kept);
    auto half = [&](R (*part)(R), R v16) {
        const R t16 = part(t), u16 = part(u), d16 = part(dn), ab = part(above), be = part(below);
        const R td = Vec::Sub16(t16, d16), tu = Vec::Sub16(t16, u16);
        const R au = Vec::Sub16(ab, u16), bd = Vec::Sub16(be, d16);
        const R hi = Vec::Max16(Vec::Max16(td, tu), Vec::Min16(au, bd));
        const R lo = Vec::Min16(Vec::Min16(td, tu), Vec::Max16(au, bd));
        R s = Vec::Max16(Vec::Max16(part(spread), lo), Vec::Sub16(Vec::Zero(), hi));
        s = Vec::Sra16(Vec::Add16(Vec::Add16(s, s), s), 1);
        return Vec::Min16(Vec::Max16(v16, Vec::Sub16(t16, s)), Vec::Add16(t16, s));
    };
    return Vec::Pack8(half(Vec::Lo8, Vec::Lo8(v)), half(Vec::Hi8, Vec::Hi8(v)));
}

template <int kStill>
void EdgeRow(uint32_t* dst, const EdgeRowArgs& a, int32_t w) {
    constexpr int32_t N = Vec::N16;      // pixels of a group
    constexpr int32_t H = Vec::N16 / 2;  // pixels of a register
    const R still = Vec::Set32(static_cast<int32_t>(kEdgeGrey));
    const int32_t groups = (w + N - 1) / N;
    // Which groups move; a group's directions are needed when it or a neighbour moves.
    int32_t movingGroups = 0;
    uint8_t* moves = a.scratch + 6 * (static_cast<size_t>(w) + 2 * kPad);
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t x = g * N;
        moves[g] = AnyMoving(a, x, x + N < w ? x + N : w) ? 1 : 0;
        movingGroups += moves[g];
    }
    if (movingGroups == 0) {
        for (int32_t x = 0; x < w; ++x) dst[x] = kStill == StillGrey ? kEdgeGrey : a.cur[x];
        return;
    }
    int16_t* lu = reinterpret_cast<int16_t*>(a.scratch) + kPad;
    int16_t* ld = lu + w + 2 * kPad;
    int16_t* dirs = ld + w + 2 * kPad;
    LumaRow(a.up, lu, w);
    LumaRow(a.down, ld, w);
    for (int32_t g = 0; g < groups; ++g) {
        const bool needed = moves[g] != 0 || (g > 0 && moves[g - 1] != 0) || (g + 1 < groups && moves[g + 1] != 0);
        if (needed) Vec::Store(dirs + g * N, Directions(lu, ld, g * N));
    }
    dirs[-1] = dirs[0];
    dirs[w] = dirs[w - 1];

    const R zero = Vec::Zero();
    const R one = Vec::Set16(1);
    const R colours = Vec::Set32(0x00FFFFFF);
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t x = g * N;
        const int32_t end = x + N < w ? x + N : w;
        if (moves[g] == 0) {
            for (int32_t i = x; i < end; ++i) dst[i] = kStill == StillGrey ? kEdgeGrey : a.cur[i];
            continue;
        }
        if (x < kEdgeReach || x + N + kEdgeReach > w) {
            // Near the ends of the row: one pixel at a time.
            for (int32_t i = x; i < end; ++i) {
                const bool moving = a.map[0] == nullptr || (a.map[0][i] | a.map[1][i] | a.map[2][i]) != 0;
                if (!moving) {
                    dst[i] = kStill == StillGrey ? kEdgeGrey : a.cur[i];
                } else {
                    dst[i] = edge::Value(a, w, i, edge::Chosen(dirs[i], dirs[i > 0 ? i - 1 : 0], dirs[i < w - 1 ? i + 1 : w - 1]));
                }
            }
            continue;
        }
        // Directions agreeing with both neighbours, else vertical (edge::Chosen).
        const R d = Vec::Load(dirs + x);
        const R l = Vec::Load(dirs + x - 1), r = Vec::Load(dirs + x + 1);
        const R none = Vec::Or(Vec::Or(Vec::Eq16(d, zero), Vec::Eq16(l, zero)), Vec::Eq16(r, zero));
        const R far = Vec::Or(Vec::Gt16(Vec::Abs16(Vec::Sub16(l, d)), one), Vec::Gt16(Vec::Abs16(Vec::Sub16(r, d)), one));
        const R chosen = Vec::AndNot(Vec::Or(none, far), d);
        R v[2], up[2], dn[2];
        for (int h = 0; h < 2; ++h) {
            up[h] = Vec::Load(a.up + x + h * H);
            dn[h] = Vec::Load(a.down + x + h * H);
            v[h] = Vec::Avg8(up[h], dn[h]);
        }
        if (Vec::Any16(Vec::AndNot(Vec::Eq16(chosen, zero), Vec::Set16(-1)))) {
            for (int32_t k = -kEdgeReach; k <= kEdgeReach; ++k) {
                if (k == 0) continue;
                const R is = Vec::Eq16(chosen, Vec::Set16(static_cast<int16_t>(k)));
                if (!Vec::Any16(is)) continue;
                R m[2];
                Vec::Widen(is, m[0], m[1]);
                for (int h = 0; h < 2; ++h) {
                    const R along = Vec::Avg8(Vec::Load(a.up + x + h * H + k), Vec::Load(a.down + x + h * H - k));
                    v[h] = Pick(m[h], v[h], along);
                }
            }
        }
        for (int h = 0; h < 2; ++h) {
            const int32_t at = x + h * H;
            R out = Vec::Min8(Vec::Max8(v[h], Vec::Min8(up[h], dn[h])), Vec::Max8(up[h], dn[h]));
            if (a.guide != 0) out = Guided(a, at, out, up[h], dn[h]);
            out = Vec::And(out, colours);
            const R keep = kStill == StillGrey ? still : Vec::Load(a.cur + at);
            Vec::Store(dst + at, Pick(Vec::Moving(a.map, at), keep, out));
        }
    }
}
