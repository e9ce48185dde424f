// The loader's output lines on their way from the output reader thread to the UI thread. At most a
// fixed number of lines and bytes wait; when they do, the reader waits too, so the loader's pipe fills
// and the loader's own writes wait: a loader that writes faster than the window can show never makes
// the host grow, and no line is ever dropped, merged or reordered.
//
// The reader thread is never joined, so both sides own the hand-off together. When the host ends, the
// UI side closes it: a reader waiting for room wakes up and leaves, and nothing is posted after the
// close returns (every post to the window runs under the hand-off's lock).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

using OutputLine = std::unique_ptr<char[]>;  // one line, NUL-terminated, without its line end

constexpr std::size_t most_waiting_lines = 1024;
constexpr std::size_t most_waiting_bytes = 1048576;

class LineHandoff {
public:
    LineHandoff(std::size_t most_lines = most_waiting_lines, std::size_t most_bytes = most_waiting_bytes)
        : most_lines_(most_lines), most_bytes_(most_bytes) {}

    // Reader side: adds the line, first waiting while the hand-off is full; a line longer than the
    // byte bound still goes alone into an empty hand-off. `wake()` runs under the lock when lines
    // start to wait and no wake-up is pending, so the window's queue holds at most one wake-up
    // whatever the loader writes. False once the hand-off is closed: the line is dropped with the host.
    template <class Wake>
    bool push(OutputLine line, Wake&& wake) {
        const std::size_t size = std::strlen(line.get()) + 1;
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || lines_.empty() || (lines_.size() < most_lines_ && bytes_ + size <= most_bytes_); });
        if (closed_) return false;
        lines_.push_back(std::move(line));
        bytes_ += size;
        if (!wake_pending_) {
            wake_pending_ = true;
            wake();
        }
        return true;
    }

    // Reader side: runs `post()` under the lock unless the hand-off is closed; false when closed.
    template <class Post>
    bool run_if_open(Post&& post) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        post();
        return true;
    }

    // UI side: the oldest waiting line, making room for the reader. False when none waits; the
    // next line then wakes the window again. Until then the wake-up counts as pending, so a UI thread
    // that stops between lines must come back by itself.
    bool take(OutputLine& line) {
        {
            std::lock_guard lock(mutex_);
            if (lines_.empty()) {
                wake_pending_ = false;
                return false;
            }
            line = std::move(lines_.front());
            lines_.pop_front();
            bytes_ -= std::strlen(line.get()) + 1;
        }
        room_.notify_all();
        return true;
    }

    // UI side: the host ends. Waiting lines are dropped, a waiting reader leaves, nothing more is posted.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            lines_.clear();
            bytes_ = 0;
        }
        room_.notify_all();
    }

private:
    const std::size_t most_lines_;
    const std::size_t most_bytes_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<OutputLine> lines_;
    std::size_t bytes_ = 0;
    bool wake_pending_ = false;
    bool closed_ = false;
};
