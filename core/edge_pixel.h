// The edge-directed rebuild of one pixel, in plain arithmetic: the definition that the row
// kernels of every level follow (the reference kernel is made of these; the SIMD kernels use
// them for the pixels at the ends of a row). Every function is static: the SIMD files are
// compiled for their instruction sets, and no copy of theirs may stand in for another file's.
#pragma once

#include <cstdint>

#include "core/kernels.h"
#include "core/main.h"

namespace velmo::edge {

static inline int32_t Level(uint32_t p) {
    return (76 * static_cast<int32_t>((p >> 16) & 0xFF) + 150 * static_cast<int32_t>((p >> 8) & 0xFF) +
            30 * static_cast<int32_t>(p & 0xFF)) >> 8;
}

static inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
static inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
static inline int32_t Channel(uint32_t p, int c) { return static_cast<int32_t>((p >> (8 * c)) & 0xFF); }

// The cost of direction d at x: the luma levels of the row above, shifted d pixels right, against
// the row below shifted d pixels left, summed over the window (pixels beyond the ends of the row
// repeat the end pixel); plus two a pixel of reach. At most 7 * 255 + 6.
static inline int32_t DirectionCost(const uint32_t* up, const uint32_t* down, int32_t w, int32_t x, int32_t d) {
    int32_t sum = 2 * Abs(d);
    for (int32_t i = -kEdgeWindow; i <= kEdgeWindow; ++i) {
        sum += Abs(Level(up[Clamp(x + i + d, 0, w - 1)]) - Level(down[Clamp(x + i - d, 0, w - 1)]));
    }
    return sum;
}

// The cheapest direction at x: vertical first, then shorter before longer, left before right;
// only a strictly lower cost replaces one found before.
static inline int32_t BestDirection(const uint32_t* up, const uint32_t* down, int32_t w, int32_t x) {
    int32_t best = DirectionCost(up, down, w, x, 0);
    int32_t dir = 0;
    for (int32_t r = 1; r <= kEdgeReach; ++r) {
        for (int32_t d = -r; d <= r; d += 2 * r) {
            const int32_t c = DirectionCost(up, down, w, x, d);
            if (c < best) best = c, dir = d;
        }
    }
    return dir;
}

// A direction is used where both neighbours (the end pixel standing in beyond the row) chose a
// direction at most a pixel different on the same side: lone directions, as texture and noise
// give them, fall back to the vertical.
static inline int32_t Chosen(int32_t d, int32_t left, int32_t right) {
    const bool agree = d != 0 && left != 0 && right != 0 && Abs(left - d) <= 1 && Abs(right - d) <= 1;
    return agree ? d : 0;
}

static inline int32_t Max3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
static inline int32_t Min3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// Channel c of the temporal prediction at x: the mean of the two dropped fields around the kept
// one, or the nearer dropped field when both lie before it.
static inline int32_t Prediction(const EdgeRowArgs& a, int32_t x, int c) {
    const int32_t co = Channel(a.cur[x], c), fo = Channel(a.far[1][x], c);
    return a.guide == static_cast<int32_t>(GuideKind::Straddling) ? (co + fo + 1) >> 1 : co;
}

// Channel c along direction d, held between the pixels above and below.
static inline int32_t Along(const EdgeRowArgs& a, int32_t w, int32_t x, int32_t d, int c) {
    const int32_t u = Channel(a.up[x], c), dn = Channel(a.down[x], c);
    const int32_t v = (Channel(a.up[Clamp(x + d, 0, w - 1)], c) + Channel(a.down[Clamp(x - d, 0, w - 1)], c) + 1) >> 1;
    return Clamp(v, Min3(u, dn, dn), Max3(u, dn, dn));
}

// With a temporal guide, direction d stands where the prediction is no help (in some channel the
// two dropped fields differ by more than kEdgeCalm, or the prediction lies outside the pixels
// above and below) and where it leaves the pixel at least as near the prediction, summed over the
// channels, as the vertical mean does. Elsewhere the pixel is interpolated vertically: detail
// that stands still inside a moving area (a patch, an edge moving along itself) keeps the
// vertical mean, which the textures around it would otherwise turn.
static inline int32_t Confirmed(const EdgeRowArgs& a, int32_t w, int32_t x, int32_t d) {
    if (a.guide == 0 || d == 0) return d;
    int32_t offAlong = 0, offVertical = 0;
    for (int c = 0; c < 3; ++c) {
        const int32_t u = Channel(a.up[x], c), dn = Channel(a.down[x], c);
        const int32_t t = Prediction(a, x, c);
        const bool calm = Abs(Channel(a.cur[x], c) - Channel(a.far[1][x], c)) <= kEdgeCalm;
        if (!calm || t < Min3(u, dn, dn) || t > Max3(u, dn, dn)) return d;
        offAlong += Abs(Along(a, w, x, d, c) - t);
        offVertical += Abs(((u + dn + 1) >> 1) - t);
    }
    return offVertical < offAlong ? 0 : d;
}

// The rebuilt pixel at x along direction d (as Confirmed leaves it); byte 3 zero.
static inline uint32_t Value(const EdgeRowArgs& a, int32_t w, int32_t x, int32_t d) {
    d = Confirmed(a, w, x, d);
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const int32_t u = Channel(a.up[x], c), dn = Channel(a.down[x], c);
        int32_t v = Along(a, w, x, d, c);
        if (a.guide != 0) {
            const int32_t co = Channel(a.cur[x], c), fo = Channel(a.far[1][x], c);
            // The temporal prediction t, and how far the spatial value may stray from it: half
            // the change between the two fields around the kept one (all of it when both lie
            // before it), or the kept rows' change against the guide frame, whichever is more.
            int32_t t, spread, above, below;
            if (a.guide == static_cast<int32_t>(GuideKind::Straddling)) {
                t = (co + fo + 1) >> 1;
                spread = Abs(co - fo) >> 1;
                above = (Channel(a.near2[0][x], c) + Channel(a.far[0][x], c) + 1) >> 1;
                below = (Channel(a.near2[1][x], c) + Channel(a.far[2][x], c) + 1) >> 1;
            } else {
                t = co;
                spread = Abs(co - fo);
                above = Channel(a.near2[0][x], c);
                below = Channel(a.near2[1][x], c);
            }
            const int32_t kept = (Abs(Channel(a.farUp[x], c) - u) + Abs(Channel(a.farDown[x], c) - dn)) >> 1;
            spread = Max3(spread, kept, kept);
            // Where the prediction does not fit the vertical profile (its rows two above and
            // below against the kept rows), the band widens; then by half again.
            const int32_t hi = Max3(t - dn, t - u, Min3(above - u, below - dn, below - dn));
            const int32_t lo = Min3(t - dn, t - u, Max3(above - u, below - dn, below - dn));
            spread = Max3(spread, lo, -hi);
            spread = (spread * 3) >> 1;
            v = Clamp(v, t - spread, t + spread);
        }
        out |= static_cast<uint32_t>(v) << (8 * c);
    }
    return out;
}

}  // namespace velmo::edge
