// The times of a file's packets made to run forward, also where joined recordings start theirs again.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmo::cli {

// The times of a file's packets, made to run forward in every stream. Joined recordings
// (`cat a.ts b.ts > j.ts`) start their times again where each part begins, and damaged data may
// carry a time from anywhere. Where the decoding times of the video or of a copied audio stream
// go back by more than a packet, or, in a container whose times may restart (MPEG transport and
// program streams), leap ahead by more than kLeap, everything from that packet on is moved so
// that the packet follows on from the stream's last one. Every stream moves with it, so that the
// sound stays with the picture; a stream that then still finds itself behind moves the rest once
// more, by the little it lacks.
class TimeLine {
public:
    void Start(const AVFormatContext* fmt);

    // Moves the packet's times by the file's shift; `leads` when the stream's own times may move it.
    void Fix(AVPacket* p, const AVStream* s, bool leads);

    // How many times the times started again.
    int64_t restarts() const { return restarts_; }

private:
    // Beyond this (in any time base) a time is damage; shifts stay below it too, so that no sum
    // of times and shifts overflows.
    static constexpr int64_t kLimit = int64_t(1) << 52;
    static constexpr int64_t kLeap = 10 * int64_t(AV_TIME_BASE);
    struct Track {
        int64_t shift = 0;              // the file's shift in the stream's time base
        int64_t shiftSeen = 0;          // the file's shift that was
        int64_t last = AV_NOPTS_VALUE;  // the decoding time of the stream's last packet, moved
        int64_t next = AV_NOPTS_VALUE;  // where the next packet is expected
        int64_t step = 0;               // between the last two packets
        int64_t restart = 0;            // restarts counted at the stream's last packet
    };
    std::vector<Track> tracks_;
    int64_t shift_ = 0;  // in AV_TIME_BASE units
    bool leaps_ = false;
    int64_t restarts_ = 0;
};

}  // namespace velmo::cli
