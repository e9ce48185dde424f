// Event lines on their way from the UI thread to the loader's input writer thread. The UI thread
// never waits on the loader: it queues whole events (a click with the text lines of the inputs sent
// before it is one event), at most a fixed number of bytes wait, counting those the writer holds but
// has not yet written, and an event that does not fit is dropped whole, never in part.
//
// The writer thread alone writes to the loader's input and closes it, so no close ever races a write
// that is blocked on a loader that stopped reading. The writer is never joined: both sides own the
// outbox together.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// Room for the largest event (160 inputs of 400-byte text lines and a click) with plenty to spare.
constexpr std::size_t most_waiting_event_bytes = 262144;

class EventOutbox {
public:
    explicit EventOutbox(std::size_t most_bytes = most_waiting_event_bytes) : most_bytes_(most_bytes) {}

    // UI side: queues the whole event; never waits. False when it was dropped whole: it does not
    // fit beside what already waits, the input is ending, or the loader stopped taking input.
    bool add(std::string_view event);
    // UI side: the loader's input ends once everything queued so far is written.
    void finish();

    // Writer side: waits for queued bytes and moves them all into `batch`. False when there is
    // nothing more to write: the input is to end, or the pipe broke.
    bool take(std::string& batch);
    // Writer side: `count` bytes of the batch reached the pipe; their room is free again.
    void written(std::size_t count);
    // Writer side: the pipe broke; what waits and every later event are dropped.
    void broken();

    // True while the writer waits in `take` for something to happen (a test needs it asleep).
    bool writer_waits();

private:
    const std::size_t most_bytes_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string queued_;
    std::size_t in_flight_ = 0;
    bool finishing_ = false;
    bool broken_ = false;
    bool writer_waits_ = false;
};
