// The acquisition engine's thread, frame events and stop, over a stand-in stream whose reads block until
// a transfer is queued or the read is cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/streaming_engine.h"
#include "protocol/lyra_protocol.h"

namespace {

using namespace scancore;
using namespace std::chrono_literals;
namespace proto = lyra::proto;
using Bytes = std::vector<uint8_t>;

// One packet: the header fills the first packet of each transfer, so a whole transfer is P + F
// bytes and a read asked for fewer takes only that many.
constexpr uint32_t P = 512;
constexpr int kSide = 256;  // small frames: 256 x 360 is the smallest a header may announce
constexpr int kRows = 360;
// 256 x 360 gives 92160 pixel bytes per frame.
constexpr size_t F = size_t{kSide} * kRows;

// Builds one transfer, a header packet followed by F pixels that all equal `value`, so a copied
// frame can be checked against Bytes(F, value).
Bytes frame(uint8_t value) {
    Bytes t(P + F, value);
    // Zeroes the header packet before the marker and size fields are written, so no pixel value is
    // left in it.
    std::memset(t.data(), 0, P);
    std::memcpy(t.data(), proto::kSyncMarker, 4);
    proto::put_u16(t.data() + proto::kFrameHeaderWidthOffset, kSide);
    proto::put_u16(t.data() + proto::kFrameHeaderHeightOffset, kRows);
    return t;
}

// A stream whose reads wait for a queued transfer or a cancel. A cancel only reaches a read in flight
// (as on the link), and the first `ignored_cancels` are lost even then. With `always_empty` every read
// returns at once with nothing.
class QueueStream final : public StreamSource {
public:
    explicit QueueStream(int ignored_cancels = 0, bool always_empty = false)
        : ignored_(ignored_cancels), empty_(always_empty) {}

    // The wait releases mu_, so push and cancel can get in while a read blocks. Each read takes
    // one whole transfer: bytes beyond `length` are dropped with it, never kept for the next read.
    uint32_t read(uint8_t* buffer, uint32_t length) override {
        std::unique_lock lock(mu_);
        if (empty_) return 0;
        // Set before waiting so that a cancel arriving during the wait is honoured; a cancel that
        // finds no read in flight is counted and has no other effect.
        in_read_ = true;
        ++reads_started;
        cv_.wait(lock, [&] { return !queue_.empty() || cancelled_; });
        in_read_ = false;
        // A cancel wins over a queued transfer and is consumed here, so the next read waits again.
        if (cancelled_) {
            cancelled_ = false;
            return 0;
        }
        Bytes t = std::move(queue_.front());
        queue_.pop_front();
        const size_t n = std::min<size_t>(length, t.size());
        std::memcpy(buffer, t.data(), n);
        return static_cast<uint32_t>(n);
    }
    // Every call is counted, even when swallowed; with ignored_cancels of 3, stop has to call
    // cancel at least four times before the read returns.
    void cancel() override {
        std::lock_guard lock(mu_);
        ++cancels;
        if (!in_read_) return;
        if (ignored_ > 0) {
            --ignored_;
            return;
        }
        cancelled_ = true;
        cv_.notify_all();
    }
    void push(Bytes t) {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(t));
        cv_.notify_all();
    }
    // Atomic so the test thread can read them without taking mu_.
    std::atomic<int> cancels{0};
    std::atomic<int> reads_started{0};

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Bytes> queue_;
    bool in_read_ = false;
    bool cancelled_ = false;
    int ignored_;
    bool empty_;
};

// The raw pointer is taken before the unique_ptr moves into the setup. The removal callback
// captures `this`, so an Engine must stay where it is while its engine can call it.
struct Engine {
    QueueStream* stream = nullptr;
    std::atomic<int> removals{0};
    std::shared_ptr<StreamingEngine> engine;

    explicit Engine(std::unique_ptr<QueueStream> source) {
        stream = source.get();
        StreamingEngine::Setup s;
        s.source = std::move(source);
        s.frame_buffer = std::make_shared<FrameBuffer>(1280 * 1024 + 1024);
        s.width = kSide;
        s.height = kRows;
        s.packet_size = P;
        s.device_removed = [this] { ++removals; };
        engine = StreamingEngine::create(std::move(s));
    }
    // Waits (bounded) until the engine has completed `n` frames.
    bool frames_reach(uint64_t n) {
        // At most 2000 polls of 1 ms, about two seconds, before giving up.
        for (int i = 0; i < 2000 && engine->stats().stream.frames < n; ++i) std::this_thread::sleep_for(1ms);
        return engine->stats().stream.frames >= n;
    }
};

TEST(StreamingEngine, EachFrameSignalsBothReadersOnceAndTheNewestIsCopied) {
    Engine e(std::make_unique<QueueStream>());
    ASSERT_TRUE(e.engine);
    ASSERT_TRUE(e.engine->start());
    e.stream->push(frame(11));
    EXPECT_EQ(e.engine->wait_frame(FrameEvent::Standard, 5s), FrameWait::Frame);
    EXPECT_EQ(e.engine->wait_frame(FrameEvent::Extension, 5s), FrameWait::Frame);
    Bytes got(F);
    EXPECT_EQ(e.engine->copy_frame(got.data(), F), F);
    EXPECT_EQ(got, Bytes(F, 11));
    // The first wait consumed the signal, so a zero wait now times out.
    EXPECT_EQ(e.engine->wait_frame(FrameEvent::Standard, 0ms), FrameWait::Timeout) << "one signal per frame";

    // Frames nobody waited for leave the events set: a late reader gets the newest frame at once.
    e.stream->push(frame(12));
    e.stream->push(frame(13));
    // All three frames must be counted before the late reader checks, or it could copy frame 12
    // instead of 13.
    ASSERT_TRUE(e.frames_reach(3));
    EXPECT_EQ(e.engine->wait_frame(FrameEvent::Standard, 0ms), FrameWait::Frame);
    EXPECT_EQ(e.engine->copy_frame(got.data(), F), F);
    EXPECT_EQ(got, Bytes(F, 13));
    EXPECT_EQ(e.engine->wait_frame(FrameEvent::Standard, 0ms), FrameWait::Timeout);
    e.engine->stop();
}

TEST(StreamingEngine, StopCancelsThePendingReadAndEndsTheThread) {
    // 0 covers a cancel that works at once; 3 makes stop repeat its cancel.
    for (int ignored : {0, 3}) {
        Engine e(std::make_unique<QueueStream>(ignored));
        ASSERT_TRUE(e.engine->start());
        // The thread now waits in a read that only a cancel ends.
        while (e.stream->reads_started.load() == 0) std::this_thread::sleep_for(1ms);
        e.engine->stop();
        EXPECT_FALSE(e.engine->stats().thread_running) << ignored << " cancels lost";
        EXPECT_GT(e.stream->cancels.load(), ignored) << "the cancel is repeated until the read ends";
        EXPECT_TRUE(e.engine->stopped());
    }
}

// A reader may enter wait_frame before or after stop; either way it must answer Stopped, which the
// last wait below also checks.
TEST(StreamingEngine, StopWakesReadersAndLaterWaitsAnswerStopped) {
    Engine e(std::make_unique<QueueStream>());
    ASSERT_TRUE(e.engine->start());
    std::atomic<int> answers{0};
    std::vector<std::thread> readers;
    for (FrameEvent event : {FrameEvent::Standard, FrameEvent::Extension})
        readers.emplace_back([&, event] {
            if (e.engine->wait_frame(event, 60s) == FrameWait::Stopped) ++answers;
        });
    e.engine->stop();
    for (auto& t : readers) t.join();
    EXPECT_EQ(answers.load(), 2);
    EXPECT_EQ(e.engine->wait_frame(FrameEvent::Standard, 60s), FrameWait::Stopped);
    EXPECT_FALSE(e.engine->start()) << "a stopped engine does not start again";
}

TEST(StreamingEngine, EmptyReadsPauseAndGiveOneRemovalNotice) {
    // These reads return 0 at once without marking a read in flight, so cancel cannot end them;
    // the engine's pause between reads must end on stop.
    Engine e(std::make_unique<QueueStream>(0, true));
    ASSERT_TRUE(e.engine->start());
    for (int i = 0; i < 5000 && e.engine->stats().stream.empty_reads < 12; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(e.engine->stats().stream.empty_reads, 12u);
    e.engine->stop();  // ends the pause between reads
    EXPECT_FALSE(e.engine->stats().thread_running);
    // At least 12 empty reads, yet the removal callback ran exactly once.
    EXPECT_EQ(e.removals.load(), 1);
}

TEST(StreamingEngine, UnusableSetupsMakeNoEngine) {
    struct Case {
        const char* what;
        int width, height;
        uint32_t packet;
        size_t buffer;
        bool source;
    };
    // Each case breaks one rule; 640 x 640 needs 409600 bytes against a 1000-byte buffer, while 1
    // << 21 is enough for the rest.
    const Case cases[] = {
        {"zero width", 0, 360, P, 1 << 21, true},  {"zero packet size", 256, 360, 0, 1 << 21, true},
        {"wider than 1280", 1281, 360, P, 1 << 21, true}, {"frame larger than the buffer", 640, 640, P, 1000, true},
        {"no source", 256, 360, P, 1 << 21, false},
    };
    for (const Case& c : cases) {
        StreamingEngine::Setup s;
        // Without a source the setup's source stays empty.
        if (c.source) s.source = std::make_unique<QueueStream>();
        s.frame_buffer = std::make_shared<FrameBuffer>(c.buffer);
        s.width = c.width;
        s.height = c.height;
        s.packet_size = c.packet;
        EXPECT_EQ(StreamingEngine::create(std::move(s)), nullptr) << c.what;
    }
}

}  // namespace
