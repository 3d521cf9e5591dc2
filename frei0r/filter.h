// One instance of the frei0r filter: the filter's record with every working buffer held for the
// frame size it was made for, the kept field, what it remembers of the frame times, and the
// Config line last given as text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/main.h"

namespace velmo::frei0r {

// Largest frame taken: pixels a side and bytes of a frame, as in the command-line tool.
constexpr uint32_t kMaxSide = 32768;
constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 30;

struct Filter {
    DeinterlaceInstance core;  // settings and the four working buffers, all held
    int32_t w;
    int32_t h;
    uint32_t* scratch;       // w x h pixels: the frame for the filter to work in when it may not
                             // read the host's frame in place
    bool bottomField;        // keep the field holding the bottom picture row
    bool rowsBottomUp;       // the row order the buffers hold their frames in
    int32_t frameNumber;     // frames since the instance (re)started
    bool haveTime;
    double lastTime;
    double step;             // the last time step taken as the frame step; 0 before one is known
    bool edge;               // the edge-directed rebuild instead of the settings' interpolation
    EdgeRebuild rebuild;     // its working memory, held, and the guide of the frame in hand
    uint32_t* previous;      // w x h pixels: the last frame as it came, rows in the buffers' order,
                             // the rebuild's temporal guide
    bool havePrevious;       // whether `previous` holds the frame before this one, uncorrected
    char* configText;        // the last Config line taken, "" when none
    uint64_t reportedLine;   // fingerprint of the last unreadable line reported, 0 when none
};

// A new instance for w x h frames with the default settings, or null when the size is zero or
// too large or memory cannot be had.
Filter* CreateFilter(uint32_t w, uint32_t h);
void DestroyFilter(Filter* f);

// The rebuild's guide is the previous frame (a frame must be given back before the next is seen),
// with the fields taken as top first, as the command-line tool takes raw frames: kept bottom
// field second (GuideKind::Trailing), kept top field first (GuideKind::Straddling).
// Filters one frame of w x h pixels, rows top first, w * 4 bytes apart. `time` is the host's
// time of the frame in any unit: a time that goes backwards (or stands still) or jumps by more
// than 1.5 times the last step starts the instance again as at its first frame. Allocates
// nothing; null frames do nothing.
void UpdateFilter(Filter* f, double time, const uint32_t* in, uint32_t* out);

// The Config line parameter: a line that reads sets all twelve settings; an empty one changes
// nothing; an unreadable one changes nothing and is reported once on standard error.
void SetConfigText(Filter* f, const char* text);

}  // namespace velmo::frei0r
