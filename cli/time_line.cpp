#include "cli/time_line.h"

#include <algorithm>
#include <cstdlib>

namespace velmo::cli {

void TimeLine::Start(const AVFormatContext* fmt) {
    tracks_.assign(fmt->nb_streams, Track{});
    leaps_ = (fmt->iformat->flags & AVFMT_TS_DISCONT) != 0;
}

void TimeLine::Fix(AVPacket* p, const AVStream* s, bool leads) {
    if (p->stream_index < 0 || static_cast<size_t>(p->stream_index) >= tracks_.size()) return;
    Track& t = tracks_[static_cast<size_t>(p->stream_index)];
    // A time no real stream reaches is damage: left for the decoder or the muxer to fill in.
    for (int64_t* v : {&p->pts, &p->dts}) {
        if (*v != AV_NOPTS_VALUE && (*v > kLimit || *v < -kLimit)) *v = AV_NOPTS_VALUE;
    }
    if (t.shiftSeen != shift_) {
        t.shift = av_rescale_q(shift_, AV_TIME_BASE_Q, s->time_base);
        if (t.shift > kLimit || t.shift < -kLimit) t.shift = 0;  // a time base too fine for it
        t.shiftSeen = shift_;
    }
    if (p->dts != AV_NOPTS_VALUE && leads && t.last != AV_NOPTS_VALUE) {
        const int64_t dts = p->dts + t.shift;
        const int64_t step = std::max<int64_t>(1, t.next - t.last);
        const bool back = dts < t.last - step;
        const bool leap = leaps_ && dts > t.next + av_rescale_q(kLeap, AV_TIME_BASE_Q, s->time_base);
        const int64_t move = t.next - dts;
        const int64_t moveUs = av_rescale_q(move, s->time_base, AV_TIME_BASE_Q);
        if ((back || leap) && moveUs > -kLimit && moveUs < kLimit && std::abs(shift_ + moveUs) < kLimit) {
            t.shift += move;
            shift_ += moveUs;
            t.shiftSeen = shift_;
            // A stream that had no packet since the last restart only catches up with it.
            if (t.restart == restarts_) ++restarts_;
        }
    }
    t.restart = restarts_;
    if (p->pts != AV_NOPTS_VALUE) p->pts += t.shift;
    if (p->dts == AV_NOPTS_VALUE) return;
    p->dts += t.shift;
    if (t.last != AV_NOPTS_VALUE && p->dts > t.last) t.step = p->dts - t.last;
    t.last = p->dts;
    t.next = p->dts + (p->duration > 0 && p->duration < kLimit ? p->duration : std::max<int64_t>(1, t.step));
}

}  // namespace velmo::cli
