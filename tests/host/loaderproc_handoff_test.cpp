// The bounded hand-offs between the host's threads and the loader: output lines to the UI thread,
// events to the input writer thread. Real threads; the sanitizers watch the sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "loaderproc/event_outbox.h"
#include "loaderproc/input_writer.h"
#include "loaderproc/line_handoff.h"

namespace {

using namespace std::chrono_literals;

OutputLine line_of(const std::string& text) {
    OutputLine line{new char[text.size() + 1]};
    std::memcpy(line.get(), text.c_str(), text.size() + 1);
    return line;
}

// Every waiting line, oldest first, as the UI thread takes them.
std::vector<std::string> drain(LineHandoff& handoff) {
    std::vector<std::string> lines;
    for (OutputLine line; handoff.take(line);) lines.emplace_back(line.get());
    return lines;
}

// Waits (bounded) until the condition holds.
template <class Condition>
bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return done();
}

TEST(LineHandoff, AReaderWaitsAtTheBound) {
    struct Case {
        const char* name;
        std::size_t most_lines, most_bytes;
        std::vector<std::size_t> sizes;  // line lengths the reader hands over
        std::size_t taken_before_waiting;
    };
    const Case cases[] = {
        {"the line bound", 3, 1000, {1, 1, 1, 1, 1}, 3},
        {"the byte bound counts each terminator", 100, 10, {4, 4, 4}, 2},
        {"a line longer than the byte bound goes alone", 100, 10, {50, 1}, 1},
        {"exactly full", 2, 4, {1, 1, 1}, 2},
    };
    for (const auto& c : cases) {
        LineHandoff handoff(c.most_lines, c.most_bytes);
        std::atomic<std::size_t> pushed{0};
        std::thread reader([&] {
            for (std::size_t size : c.sizes) {
                if (!handoff.push(line_of(std::string(size, 'x')), [] {})) return;
                ++pushed;
            }
        });
        ASSERT_TRUE(eventually([&] { return pushed >= c.taken_before_waiting; })) << c.name;
        std::this_thread::sleep_for(50ms);  // room for a wrong extra line to show
        EXPECT_EQ(pushed, c.taken_before_waiting) << c.name;
        EXPECT_TRUE(eventually([&] {
            drain(handoff);
            return pushed == c.sizes.size();
        })) << c.name << ": taking makes room";
        handoff.close();
        reader.join();
    }
}

// Taking a line gives its bytes back. The reader hands over far more than the byte bound in total,
// two lines at a time, and the UI thread takes both before the next two come: there is always room,
// so the reader never waits for it.
TEST(LineHandoff, TakingALineGivesItsBytesBack) {
    constexpr int rounds = 50;  // 2,100 bytes through a bound of 64
    LineHandoff handoff(100, 64);  // room for two lines of 20 bytes and their terminators
    std::mutex lock;
    std::condition_variable changed;
    int handed = 0, taken = 0;  // rounds
    std::thread reader([&] {
        for (int round = 0; round < rounds; ++round) {
            for (char letter : {'a', 'b'}) {
                if (!handoff.push(line_of(std::string(20, letter)), [] {})) return;
            }
            std::unique_lock guard(lock);
            ++handed;
            changed.notify_all();
            changed.wait(guard, [&] { return taken == handed; });
        }
    });
    for (int round = 0; round < rounds; ++round) {
        {
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, 10s, [&] { return handed > round; })) break;
        }
        EXPECT_EQ(drain(handoff), (std::vector<std::string>{std::string(20, 'a'), std::string(20, 'b')}));
        std::lock_guard guard(lock);
        ++taken;
        changed.notify_all();
    }
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(handed, rounds) << "the reader waited for room while there was room";
    }
    handoff.close();  // a reader still waiting leaves
    reader.join();
}

// A fast reader and a slow UI thread: every line arrives once, in order; no more than the bound ever
// waits; the window is woken once per batch, so its message queue never holds more than one wake-up.
TEST(LineHandoff, EveryLineArrivesInOrderWithBoundedBatchesAndCoalescedWakeUps) {
    constexpr std::size_t most_lines = 64, most_bytes = 4096, total = 20000;
    const auto handoff = std::make_shared<LineHandoff>(most_lines, most_bytes);
    std::mutex queue_lock;
    std::condition_variable posted;
    int wake_ups = 0;  // the window's message queue
    int most_queued = 0;
    std::thread reader([&] {
        for (std::size_t i = 0; i < total; ++i) {
            const std::string text = std::to_string(i) + std::string(i % 97, '.');
            handoff->push(line_of(text), [&] {
                std::lock_guard lock(queue_lock);
                most_queued = std::max(most_queued, ++wake_ups);
                posted.notify_one();
            });
        }
    });
    std::size_t next = 0, batches = 0;
    while (next < total) {
        {
            std::unique_lock lock(queue_lock);
            ASSERT_TRUE(posted.wait_for(lock, 10s, [&] { return wake_ups > 0; })) << "a line waits without a wake-up";
            --wake_ups;
        }
        // The UI thread takes what waits now; the reader refills behind it.
        std::this_thread::sleep_for(batches++ % 7 == 0 ? 1ms : 0ms);
        for (OutputLine line; handoff->take(line);) {
            ASSERT_EQ(std::string(line.get()), std::to_string(next) + std::string(next % 97, '.'));
            ++next;
        }
    }
    reader.join();
    EXPECT_EQ(most_queued, 1);
}

TEST(LineHandoff, ClosingWakesAWaitingReaderAndStopsEveryPost) {
    const auto handoff = std::make_shared<LineHandoff>(1, 100);
    std::atomic<int> posts{0};
    std::atomic<bool> accepted{true};
    ASSERT_TRUE(handoff->push(line_of("first"), [&] { ++posts; }));
    std::thread reader([handoff, &posts, &accepted] {
        accepted = handoff->push(line_of("second"), [&] { ++posts; });  // waits: the hand-off is full
        handoff->run_if_open([&] { ++posts; });
    });
    std::this_thread::sleep_for(50ms);
    handoff->close();
    reader.join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(drain(*handoff).empty());
    EXPECT_FALSE(handoff->run_if_open([] {}));
}

TEST(EventOutbox, WholeEventsWithinTheBound) {
    // Steps on one outbox of 10 bytes; each gives what the step returns, then what is queued.
    enum class Op { add, take, written, finish, broken };
    struct Step {
        Op op;
        std::string event;  // add: the event; written: its size is the count
        bool result;
        const char* note;
    };
    const Step steps[] = {
        {Op::add, "aaaa\n", true, "fits"},
        {Op::add, "bbbbbb\n", false, "5 + 7 > 10: dropped whole"},
        {Op::add, "cc\nd\n", true, "exactly full"},
        {Op::add, "", true, "an empty event fits anywhere"},
        {Op::add, "e\n", false, "full"},
        {Op::take, "aaaa\ncc\nd\n", true, "the writer takes everything, in order"},
        {Op::add, "f\n", false, "bytes the writer holds still count"},
        {Op::written, "1234", true, "the loader took 4 of them"},
        {Op::add, "ggg\n", true, "their room is free again"},
        {Op::add, "h\n", false, "6 + 4 + 2 > 10"},
        {Op::finish, "", true, "the input is to end"},
        {Op::add, "i\n", false, "nothing after the end"},
        {Op::take, "ggg\n", true, "what waited is still written"},
        {Op::take, "", false, "then the writer ends the input"},
    };
    EventOutbox outbox(10);
    for (const auto& step : steps) {
        bool result = true;
        std::string batch;
        switch (step.op) {
            case Op::add: result = outbox.add(step.event); break;
            case Op::take:
                result = outbox.take(batch);
                EXPECT_EQ(batch, step.event) << step.note;
                break;
            case Op::written: outbox.written(step.event.size()); break;
            case Op::finish: outbox.finish(); break;
            case Op::broken: outbox.broken(); break;
        }
        EXPECT_EQ(result, step.result) << step.note;
    }
}

// A writer that waits for events wakes up when the input is to end, and ends it (else the loader
// never sees the end of its input and a close waits for the job's timer).
TEST(EventOutbox, FinishingWakesAWriterThatWaits) {
    const auto outbox = std::make_shared<EventOutbox>();
    const auto took = std::make_shared<std::promise<bool>>();
    std::future<bool> result = took->get_future();
    std::thread writer([outbox, took] {
        std::string batch;
        took->set_value(outbox->take(batch));
    });
    ASSERT_TRUE(eventually([&] { return outbox->writer_waits(); }));
    outbox->finish();
    if (result.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the writer sleeps on after the input was to end";
        writer.detach();  // it waits forever; the outbox and the promise are its own
        return;
    }
    EXPECT_FALSE(result.get());
    writer.join();
}

// A pipe end whose loader reads only when the test lets it, at most `take` bytes a write; or fails.
struct StalledLoader final : ChunkSink {
    std::mutex lock;
    std::condition_variable changed;
    bool reading = false;
    bool fails = false;
    std::size_t take = 7;
    std::string received;
    std::vector<std::size_t> offered;  // what each write offered
    int writes_waiting = 0;

    std::optional<std::size_t> write_some(const unsigned char* bytes, std::size_t size) override {
        std::unique_lock guard(lock);
        offered.push_back(size);
        ++writes_waiting;
        changed.notify_all();
        changed.wait(guard, [this] { return reading || fails; });
        --writes_waiting;
        if (fails) return std::nullopt;
        const std::size_t count = std::min(size, take);
        received.append(reinterpret_cast<const char*>(bytes), count);
        changed.notify_all();
        return count;
    }
    void set(bool& flag) {
        std::lock_guard guard(lock);
        flag = true;
        changed.notify_all();
    }
};

// A loader that stops reading: the UI thread's adds never wait, what waits stays within the bound,
// events beyond it are dropped whole; once the loader reads again, every accepted event arrives
// whole and in order, and then the writer ends.
TEST(InputWriter, ALoaderThatStopsReadingNeverHoldsTheUiThread) {
    const auto outbox = std::make_shared<EventOutbox>(100);
    StalledLoader loader;
    std::thread writer([outbox, &loader] { write_loader_input(*outbox, loader); });
    std::string accepted;
    int dropped = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string event = "text\tname\t" + std::to_string(i) + "\nclick\tgo\n";
        if (outbox->add(event)) {
            accepted += event;
        } else {
            ++dropped;
        }
    }
    EXPECT_LE(accepted.size(), 100u);
    EXPECT_GT(dropped, 990);
    {
        std::unique_lock guard(loader.lock);
        ASSERT_TRUE(loader.changed.wait_for(guard, 10s, [&] { return loader.writes_waiting == 1; }));
    }
    loader.set(loader.reading);
    outbox->finish();
    writer.join();
    EXPECT_EQ(loader.received, accepted);
    EXPECT_FALSE(outbox->add("click\tgo\n"));
}

// The writer gives back the room of what the loader took: far more than the bound in total, one
// event at a time as a player clicks, is all accepted and written.
TEST(InputWriter, WrittenEventsGiveTheirRoomBack) {
    const auto outbox = std::make_shared<EventOutbox>();  // the host's bound
    StalledLoader loader;
    loader.reading = true;
    loader.take = chunk_write_limit;
    std::thread writer([outbox, &loader] { write_loader_input(*outbox, loader); });
    // A click after 150 text lines, about 8 KB, until twice the bound has been written.
    std::string event;
    for (int i = 0; i < 150; ++i) event += "text\tinput" + std::to_string(i) + "\t" + std::string(40, 'x') + "\n";
    event += "click\tgo\n";
    std::size_t sent = 0;
    for (int i = 0; sent <= 2 * most_waiting_event_bytes; ++i) {
        if (!outbox->add(event)) {
            ADD_FAILURE() << "click " << i << " dropped after " << sent << " bytes written";
            break;
        }
        sent += event.size();
        std::unique_lock guard(loader.lock);
        ASSERT_TRUE(loader.changed.wait_for(guard, 10s, [&] { return loader.received.size() == sent; }));
    }
    outbox->finish();
    writer.join();
}

// Each write offers at most the chunk write limit, however much waits.
TEST(InputWriter, EachWriteIsCappedAtTheChunkWriteLimit) {
    EventOutbox outbox;
    StalledLoader loader;
    loader.reading = true;
    loader.take = std::numeric_limits<std::size_t>::max();
    const std::string event(200000, 'x');
    ASSERT_TRUE(outbox.add(event));
    outbox.finish();
    write_loader_input(outbox, loader);
    EXPECT_EQ(loader.offered, (std::vector<std::size_t>{65536, 65536, 65536, 200000 - 3 * 65536}));
    EXPECT_EQ(loader.received, event);
}

// Once everything queued is written, the writer closes the loader's input: the loader sees the end
// of its input ("close") and ends by itself.
TEST(InputWriter, ClosesTheInputOnceEverythingQueuedIsWritten) {
    reset_fake();
    const auto input = reinterpret_cast<platform::Handle>(&fake_pipes);  // no other test closes it
    const auto outbox = start_input_writer(input);
    ASSERT_NE(outbox, nullptr);
    const std::string events = "text\tname\tAda\nclick\tgo\ncheck\tc\t1\n";
    ASSERT_TRUE(outbox->add(events.substr(0, 23)));
    ASSERT_TRUE(outbox->add(events.substr(23)));
    outbox->finish();
    std::unique_lock guard(fake_pipes.lock);
    const auto closed = [&] { return std::ranges::find(fake_pipes.closed, input, [](const auto& c) { return c.first; }); };
    ASSERT_TRUE(fake_pipes.changed.wait_for(guard, 10s, [&] { return closed() != fake_pipes.closed.end(); }))
        << "the loader's input stays open";
    EXPECT_EQ(closed()->second, events.size()) << "closed before everything queued was written";
    EXPECT_EQ(fake_pipes.bytes, events);
}

TEST(InputWriter, ABrokenPipeDropsEverythingAfter) {
    const auto outbox = std::make_shared<EventOutbox>(100);
    StalledLoader loader;
    std::thread writer([outbox, &loader] { write_loader_input(*outbox, loader); });
    ASSERT_TRUE(outbox->add("click\tgo\n"));
    loader.set(loader.fails);
    writer.join();
    EXPECT_EQ(loader.received, "");
    EXPECT_FALSE(outbox->add("click\tgo\n"));
}

}  // namespace
