// The copied streams' packets on their way from the reading thread to the writing one.
#pragma once

#include <deque>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velmo::cli {

// Packets of the copied streams, from the reading thread to the writing one, in file order.
class PacketQueue {
public:
    ~PacketQueue() {
        for (AVPacket* p : items_) av_packet_free(&p);
    }
    void Push(const AVPacket* packet) {
        AVPacket* copy = av_packet_clone(packet);
        if (copy == nullptr) throw std::bad_alloc();
        std::lock_guard<std::mutex> lock(m_);
        items_.push_back(copy);
    }
    // The oldest packet, owned by the caller; null when there is none.
    AVPacket* Pop() {
        std::lock_guard<std::mutex> lock(m_);
        if (items_.empty()) return nullptr;
        AVPacket* p = items_.front();
        items_.pop_front();
        return p;
    }

private:
    std::mutex m_;
    std::deque<AVPacket*> items_;
};

}  // namespace velmo::cli
