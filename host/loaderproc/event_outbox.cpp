/*
 * Passes event bytes between two threads under one mutex: add appends to a queue, take swaps it
 * out whole, and written gives the room back.
 */
#include "loaderproc/event_outbox.h"

bool EventOutbox::add(std::string_view event) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || broken_ || queued_.size() + in_flight_ + event.size() > most_bytes_) return false;
        queued_.append(event);
    }
    ready_.notify_one();
    return true;
}

void EventOutbox::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    ready_.notify_one();
}

bool EventOutbox::take(std::string& batch) {
    std::unique_lock lock(mutex_);
    while (queued_.empty() && !finishing_ && !broken_) {
        writer_waits_ = true;
        ready_.wait(lock);
        writer_waits_ = false;
    }
    // Ending the input still hands out what is queued first; a broken pipe stops at once.
    if (broken_ || queued_.empty()) return false;
    batch.clear();
    batch.swap(queued_);
    in_flight_ += batch.size();
    return true;
}

void EventOutbox::written(std::size_t count) {
    std::lock_guard lock(mutex_);
    // Clamped because broken sets the count to zero, and a later report would wrap the unsigned
    // value.
    in_flight_ -= count < in_flight_ ? count : in_flight_;
}

void EventOutbox::broken() {
    std::lock_guard lock(mutex_);
    broken_ = true;
    queued_.clear();
    in_flight_ = 0;
}

bool EventOutbox::writer_waits() {
    std::lock_guard lock(mutex_);
    return writer_waits_;
}
