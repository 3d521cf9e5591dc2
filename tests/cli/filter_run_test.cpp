// The run loop of the tool on made-up sources and sinks: frames whose rows are converted on the
// filtering thread as the filter reaches them, and results taken row by row into pictures of the
// sink's, give exactly the frames of whole-frame reading and writing, in order, on three threads.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "cli/filter_run.h"
#include "cli/progress.h"
#include "core/main.h"

namespace velmo::cli {
namespace {

using Frame = std::vector<uint32_t>;

// Bars that move between the fields, so that the filter rebuilds rows.
Frame Picture(int32_t w, int32_t h, int32_t n) {
    Frame f(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // t counts fields: frame n's even rows take 2n and its odd rows 2n+1, so the bars move
            // 3 pixels a field. For example, n=1 and y=1 give t=3; at x=0, (0+9)/4=2 is even, so
            // the pixel gets the second value plus 1.
            const int32_t t = 2 * n + (y & 1);
            f[size_t(y) * w + x] = ((x + 3 * t) / 4) % 2 ? 0x00E0A060u : 0x00203040u + uint32_t(x * 5 + y);
        }
    }
    return f;
}

// With `later` false, ReadLater reads the whole picture at once. With it true, ReadLater hands
// back junk and keeps the frame per slot, and ConvertRows copies the rows asked for from that kept
// frame.
class Source : public FrameSource {
public:
    Source(int32_t w, int32_t h, int32_t frames, bool later) : w_(w), h_(h), frames_(frames), later_(later) {}
    bool Read(const PictureView& view, FrameTime* time) override {
        // Returning false once frames_ pictures have been given ends the run.
        if (next_ == frames_) return false;
        const Frame f = Picture(w_, h_, next_);
        for (int32_t y = 0; y < h_; ++y) std::memcpy(view.Row(y), &f[size_t(y) * w_], size_t(w_) * 4);
        // pts runs 0, 1, 2 and so on, which the test checks at the sink.
        time->pts = next_++;
        return true;
    }
    bool ReadLater(int slot, const PictureView& view, FrameTime* time) override {
        if (!later_) return Read(view, time);
        if (next_ == frames_) return false;
        // slots_ is shared with ConvertRows, which the run calls on the filtering thread.
        std::lock_guard<std::mutex> lock(m_);
        // Slots grow on demand; a reused slot number replaces the old pending frame and resets its
        // counts.
        if (slots_.size() <= size_t(slot)) slots_.resize(slot + 1);
        slots_[slot] = {Picture(w_, h_, next_), std::vector<int>(h_, 0)};
        // What the filter must not see: junk where rows are not converted yet.
        for (int32_t y = 0; y < h_; ++y) std::memset(view.Row(y), 0xC3, size_t(w_) * 4);
        time->pts = next_++;
        return true;
    }
    void ConvertRows(int slot, const PictureView& view, int32_t first, int32_t end) override {
        // Without `later`, Read already filled every row, so there is nothing to convert.
        if (!later_) return;
        std::lock_guard<std::mutex> lock(m_);
        Pending& p = slots_.at(slot);
        // A range must be non-empty and inside the picture. A failing ASSERT only returns from
        // this call.
        ASSERT_TRUE(0 <= first && first < end && end <= h_) << first << " " << end;
        for (int32_t y = first; y < end; ++y) {
            // converted[y] counts each row, so a second conversion of the same row fails.
            EXPECT_EQ(p.converted[y]++, 0) << "row " << y << " converted twice";
            std::memcpy(view.Row(y), &p.frame[size_t(y) * w_], size_t(w_) * 4);
        }
    }

private:
    struct Pending {
        Frame frame;
        std::vector<int> converted;
    };
    int32_t w_, h_, frames_, next_ = 0;
    bool later_;
    std::mutex m_;
    std::vector<Pending> slots_;
};

// ConvertsRows reports rows_. On the row path a picture is begun with StartPicture, filled through
// ConvertRows and stored by WritePicture, all keyed by slot. Otherwise Write takes whole frames.
class Sink : public FrameSink {
public:
    Sink(int32_t w, int32_t h, bool rows) : w_(w), h_(h), rows_(rows) {}
    void Write(const PictureView& view, const FrameTime& time) override {
        Frame f(size_t(w_) * h_);
        for (int32_t y = 0; y < h_; ++y) std::memcpy(&f[size_t(y) * w_], view.Row(y), size_t(w_) * 4);
        Store(f, time);
    }
    void Finish(int64_t) override {}
    bool ConvertsRows() const override { return rows_; }
    void StartPicture(int slot) override {
        std::lock_guard<std::mutex> lock(m_);
        if (pictures_.size() <= size_t(slot)) pictures_.resize(slot + 1);
        // The 0xDDDDDDDD fill marks rows never taken, and taken counts each row.
        pictures_[slot] = {Frame(size_t(w_) * h_, 0xDDDDDDDDu), std::vector<int>(h_, 0)};
    }
    void ConvertRows(int slot, const PictureView& view, int32_t first, int32_t end) override {
        std::lock_guard<std::mutex> lock(m_);
        Pending& p = pictures_.at(slot);
        // Ranges start on an even row and end on an even row or the bottom, so each range holds
        // whole row pairs; with h=17 a range may end at 17.
        EXPECT_EQ(first % 2, 0);
        EXPECT_TRUE(end % 2 == 0 || end == h_) << end;
        for (int32_t y = first; y < end; ++y) {
            EXPECT_EQ(p.taken[y]++, 0) << "row " << y << " taken twice";
            std::memcpy(&p.frame[size_t(y) * w_], view.Row(y), size_t(w_) * 4);
        }
    }
    void WritePicture(int slot, const FrameTime& time) override {
        Frame f;
        {
            std::lock_guard<std::mutex> lock(m_);
            // Every row must have been taken exactly once before the picture is stored.
            for (int32_t y = 0; y < h_; ++y) EXPECT_EQ(pictures_.at(slot).taken[y], 1) << "row " << y;
            f = pictures_.at(slot).frame;
        }
        Store(f, time);
    }
    // Frames and pts in the order they arrive, compared after the run.
    std::vector<Frame> frames;
    std::vector<int64_t> times;

private:
    void Store(const Frame& f, const FrameTime& time) {
        frames.push_back(f);
        times.push_back(time.pts);
    }
    struct Pending {
        Frame frame;
        std::vector<int> taken;
    };
    int32_t w_, h_;
    bool rows_;
    std::mutex m_;
    std::vector<Pending> pictures_;
};

TEST(RunFrames, RowsConvertedWhileFilteringGiveTheWholeFramesResults) {
    struct Setting {
        const char* name;
        void (*set)(DeinterlaceInstance&);
    } settings[] = {
        {"defaults", [](DeinterlaceInstance&) {}},
        {"cubic, denoise", [](DeinterlaceInstance& d) { d.cubicInterpolation = 1, d.denoiseMotion = 1; }},
        {"phase shift", [](DeinterlaceInstance& d) { d.phaseShift = 1; }},
    };
    for (const Setting& s : settings) {
        for (const RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
            // The sizes include an odd width and height (23x17) and a two-row picture.
            for (const auto& [w, h] : {std::pair{40, 36}, {23, 17}, {8, 2}}) {
                SCOPED_TRACE(std::string(s.name) + (order == RowOrder::TopDown ? ", top-down " : ", bottom-up ") +
                             std::to_string(w) + "x" + std::to_string(h));
                DeinterlaceInstance d{};
                InitSettings(&d);
                // The case's settings are applied after InitSettings sets the defaults, so they
                // override them.
                s.set(d);
                // results[later][rows] holds the four ways of running; [0][0] is whole-frame
                // reading and writing.
                std::vector<Frame> results[2][2];
                for (bool later : {false, true}) {
                    for (bool rows : {false, true}) {
                        Source source(w, h, 7, later);
                        Sink sink(w, h, rows);
                        FilterRun run(d, FrameSize{w, h}, order, 0);
                        Progress progress(ProgressMode::Off, -1, false);
                        // RunFrames returns the count of frames written, here all 7.
                        ASSERT_EQ(RunFrames(source, run, sink, progress, Threads::Three), 7);
                        ASSERT_EQ(sink.times, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
                        results[later][rows] = sink.frames;
                    }
                }
                // c from 1 to 3 maps to later=c/2 and rows=c%2; for example, c=2 is late reading
                // with whole-frame writing.
                for (int c = 1; c < 4; ++c) {
                    for (size_t n = 0; n < 7; ++n) {
                        ASSERT_EQ(results[c / 2][c % 2][n], results[0][0][n]) << "way " << c << ", frame " << n;
                    }
                }
                // Only pictures taller than two rows are checked to differ from their source
                // picture.
                if (h > 2) {
                    EXPECT_NE(results[0][0][3], Picture(w, h, 3));  // the filter did change frames
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmo::cli
