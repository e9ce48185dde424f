/*
 * Follows the loader process through its life in the host: the launch with its pipes and start-up
 * stream, the reader that turns output into lines and posts, the UI thread's handling of those
 * lines, and the decision after the exit. The tests share global state (the fakes, the shell, the
 * views and the loader record), so each starts with a reset. Where a launch starts a reader
 * thread, that thread parks in the fake; the reader tests turn parking off and run the reader body
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/loader_block.h"
#include "common/text.h"
#include "fake_platform.h"
#include "fake_process.h"
#include "loaderproc/exit.h"
#include "loaderproc/launch.h"
#include "loaderproc/output_reader.h"
#include "platform/messages.h"
#include "setup/setup_state.h"
#include "shell/mode.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/view.h"
#include "view/view_lines.h"

namespace {

using Handles = std::vector<platform::Handle>;

// A host in loader mode's starting position, with folders that need escaping and a fresh fake.
void prepare_host() {
    // The reset comes first: it would wipe the folders and handles set below. The folders hold
    // backslashes, which JSON must escape, and a letter that takes two bytes in UTF-8.
    reset_fake_processes();
    copy_cut(shell.data_folder, u"C:\\Users\\J\u00F6rg\\AppData\\Local\\Zelmora");
    copy_cut(shell.runtime_folder, u"C:\\Users\\J\u00F6rg\\AppData\\Local\\Zelmora\\runtime");
    shell.host_job = new_fake_handle();
    fake_processes.error = new_fake_handle();
}

TEST(LaunchLoader, StartsTheChildAndWritesBothChunks) {
    prepare_host();
    ASSERT_TRUE(launch_loader());
    // The stream is written on another thread, so the checks below have to wait for the reader to
    // park.
    ASSERT_TRUE(reader_thread_parked());

    const auto& in = fake_processes.pipes.at(0);
    const auto& out = fake_processes.pipes.at(1);
    EXPECT_EQ(fake_processes.pipe_sizes, (std::vector<std::size_t>{1048576, 65536}));
    // The host's own ends must not be inherited: a child holding the write end of its own input
    // would never see that input end.
    EXPECT_EQ(fake_processes.kept_from_children, (Handles{in.write, out.read}));
    const auto& start = *fake_processes.started;
    EXPECT_EQ(start.input, in.read);
    EXPECT_EQ(start.output, out.write);
    EXPECT_EQ(start.error, fake_processes.error);
    EXPECT_EQ(start.job, shell.host_job);
    EXPECT_EQ(fake_processes.application, u"C:\\Users\\J\u00F6rg\\AppData\\Local\\Zelmora\\runtime\\pythonw.exe");
    EXPECT_EQ(fake_processes.command_line, u"\"C:\\Users\\J\u00F6rg\\AppData\\Local\\Zelmora\\runtime\\pythonw.exe\" -I -c \"" +
                                               utf8_to_wide(boot_line) + u"\"");
    EXPECT_EQ(start.arguments, (std::vector<std::u16string>{u"-I", u"-c", utf8_to_wide(boot_line)}));
    EXPECT_EQ(fake_processes.folder, text_of(shell.data_folder));
    EXPECT_EQ(fake_processes.stream_written_at_start, 0u);  // the stream follows the start
    // The host gives up its copies of the child's ends after the start. With its copy of the
    // output's write end still open, the reader would never see the output end.
    EXPECT_EQ(fake.closed, (Handles{in.read, out.write}));   // the child's ends
    EXPECT_EQ(loader_child.process, fake_processes.process);
    EXPECT_NE(loader_child.input, nullptr);  // the writer thread owns in.write from here
    EXPECT_EQ(loader_child.output_reader, out.read);
    EXPECT_NE(loader_child.output_lines, nullptr);

    // The stream: the block's chunk, then the configuration's, nothing else; all of it written
    // before the output reader began to read.
    const std::string block(loader_block.begin(), loader_block.end());
    const std::string stream = written_to_pipes();
    EXPECT_EQ(written_when_reader_parked(), stream.size());
    // A chunk is its byte count in decimal, a line feed, then the bytes: "hello" would travel as
    // "5", a line feed and "hello".
    const std::string block_chunk = std::to_string(block.size()) + "\n" + block;
    ASSERT_EQ(stream.substr(0, block_chunk.size()), block_chunk);
    const std::string rest = stream.substr(block_chunk.size());
    const std::size_t line_end = rest.find('\n');
    const std::string config = rest.substr(line_end + 1);
    // The count must equal everything left after its line feed, which also proves that nothing
    // follows the configuration.
    EXPECT_EQ(rest.substr(0, line_end), std::to_string(config.size()));
    const std::string expected_start = std::string(R"({"root": "C:\\Users\\J)") + "\xC3\xB6" +
                                       R"(rg\\AppData\\Local\\Zelmora", "server": ")" + std::string(edition::service_url) +
                                       R"(", "cert": "-----BEGIN CERTIFICATE-----\n)";
    EXPECT_EQ(config.substr(0, expected_start.size()), expected_start);
    const std::string expected_end = R"(", "release_key": ")" + std::string(edition::release_key) + R"(", "platform": "win"})";
    EXPECT_EQ(config.substr(config.size() - expected_end.size()), expected_end);
}

// A loader that never reads, not even its start-up stream (more than a pipe may hold): the stream
// waits on the writer thread, the launch returns and the window answers at once.
TEST(LaunchLoader, ALoaderThatNeverReadsItsStreamNeverHoldsTheUiThread) {
    prepare_host();
    shell.host_mode = HostMode::loader;
    {
        // Set before the launch, under the lock, so that the writer thread's first write already
        // finds it.
        std::lock_guard guard(fake_pipes.lock);
        fake_pipes.take_nothing = true;
    }
    ASSERT_TRUE(launch_loader());
    {
        std::unique_lock guard(fake_pipes.lock);
        // The launch has returned, so a write by this thread would have left its mark by now. The
        // writer thread may not have begun yet, hence the wait below.
        ASSERT_FALSE(fake_pipes.ui_thread_waited) << "the UI thread wrote the stream";
        ASSERT_TRUE(fake_pipes.changed.wait_for(guard, std::chrono::seconds(10), [] { return fake_pipes.writes_waiting == 1; }))
            << "the writer thread never began the stream";
    }
    EXPECT_EQ(loader_child.process, fake_processes.process);
    // A click waits its turn behind the stream; a close hides the window and arms the close timer.
    EXPECT_TRUE(loader_child.input->add("click\tgo\n"));
    // Made visible first, so that the check after the close shows a change.
    window_of(shell.main_window).visible = true;
    on_close();
    EXPECT_FALSE(window_of(shell.main_window).visible);
    // The list holds an id and then its milliseconds: one timer, id 1, of 15 seconds.
    EXPECT_EQ(fake.timers, (std::vector<unsigned>{1, 15000}));
    EXPECT_TRUE(written_to_pipes().empty());
}

TEST(LaunchLoader, EveryFailureClosesExactlyWhatWasOpened) {
    struct Case {
        const char* name;
        int pipes;
        bool starts;
        std::size_t closed;  // how many of the four pipe ends, in creation order
    };
    // The ends count as input read, input write, output read, output write. If the output pipe is
    // refused, the input pipe's two ends are there to close; if the process fails to start, all
    // four are.
    const Case cases[] = {
        {"input pipe", 0, true, 0},
        {"output pipe", 1, true, 2},
        {"process (no pythonw.exe)", 2, false, 4},
    };
    for (const auto& c : cases) {
        prepare_host();
        fake_processes.pipes_to_create = c.pipes;
        fake_processes.process_starts = c.starts;
        EXPECT_FALSE(launch_loader()) << c.name;
        Handles ends;
        for (const auto& pipe : fake_processes.pipes) ends.insert(ends.end(), {pipe.read, pipe.write});
        Handles closed = fake.closed;
        // The order of closing is left open: sorted, the closed handles must match the first ends
        // created. A handle closed twice would show up as an extra entry.
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(closed, Handles(ends.begin(), ends.begin() + static_cast<long>(c.closed))) << c.name;
        EXPECT_EQ(loader_child.process, nullptr) << c.name;
        EXPECT_EQ(loader_child.input, nullptr) << c.name;
        EXPECT_EQ(loader_child.output_reader, nullptr) << c.name;
        EXPECT_TRUE(written_to_pipes().empty()) << c.name;
    }
}

TEST(StartLoader, EmptiesTheViewsAndStaysInLoaderMode) {
    prepare_host();
    // Items left from an unfinished view, which must not leak into the new loader's first view.
    pending_view.count = 3;
    start_loader();
    ASSERT_TRUE(reader_thread_parked());
    EXPECT_EQ(shell.host_mode, HostMode::loader);
    EXPECT_EQ(pending_view.count, 0);
    EXPECT_EQ(current_view.count, 0);
}

TEST(StartLoader, AFailedLaunchShowsTheSetupPage) {
    prepare_host();
    fake_processes.process_starts = false;
    // Cleared first, so the error text checked below can only come from this failed launch.
    set_setup_error("");
    start_loader();
    EXPECT_EQ(shell.host_mode, HostMode::setup);
    EXPECT_STREQ(read_setup_texts().error, "Error 136");
    EXPECT_EQ(std::u16string(text_of(view_title)), std::u16string(edition::window_title));
    EXPECT_EQ(loader_child.process, nullptr);
}

TEST(StartLoader, TheSetupPagesContinueButtonStartsIt) {
    prepare_host();
    shell.host_mode = HostMode::setup;
    current_view.count = 1;
    // A click on the first control is looked up as item 0 of the current view, so one item with
    // this id is all the page the test needs.
    std::strcpy(current_view.items[0].id, "continue");
    on_command(first_control_id, platform::ControlEvent::clicked);
    ASSERT_TRUE(reader_thread_parked());
    EXPECT_EQ(shell.host_mode, HostMode::loader);
    EXPECT_EQ(loader_child.process, fake_processes.process);
    EXPECT_EQ(current_view.count, 0);
}

// What the window gets once the reader has ended, handling the posts in order as the UI thread does:
// the lines a wake-up finds waiting, then the exit.
std::vector<std::string> handled(LineHandoff& lines) {
    std::vector<std::string> seen;
    for (const std::string& post : fake.posted) {
        if (post != "lines") {
            seen.push_back(post);
            continue;
        }
        // One wake-up can stand for many lines, so it takes until nothing waits. A later wake-up
        // that finds nothing adds nothing.
        for (OutputLine line; lines.take(line);) seen.push_back(std::string("line ") + line.get());
    }
    return seen;
}

TEST(OutputReader, PostsLinesThenTheExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        bool zero_read;
        platform::ProcessExit exit;
        std::vector<std::string> posted;
    };
    // In the first case "it" ends one read and "em" starts the next, and they come out as one
    // "item" line; the CR before a line feed is dropped. In the second, the empty line between two
    // line feeds is kept, while "end" has no line feed and is lost. The NUL case passes a length
    // of 5, as the string would otherwise be built from "ab" alone.
    const Case cases[] = {
        {"view in pieces, failed read ends it", {"view\tA\r\nit", "em\ttext\tp\t1\t\tHi\t\nend\n"}, false, {true, 0},
         {"line view\tA", "line item\ttext\tp\t1\t\tHi\t", "line end", "exited 0"}},
        {"zero-byte read ends it, unterminated line dropped", {"a\n\nend"}, true, {true, 75},
         {"line a", "line ", "exited 75"}},
        {"unknown status is 1", {}, false, {}, {"exited 1"}},
        {"still running is reported as 259", {"x\n"}, false, {true, std::nullopt}, {"line x", "exited 259"}},
        {"NUL ends a posted line", {std::string("ab\0c\n", 5)}, false, {true, 1}, {"line ab", "exited 1"}},
    };
    for (const auto& c : cases) {
        reset_fake_processes();
        // Set after the reset, which turns parking on again. The reader body runs on the test's
        // own thread here, and parking would never return.
        fake_processes.park_reader_threads = false;
        fake_processes.reads.assign(c.reads.begin(), c.reads.end());
        fake_processes.end_with_zero_read = c.zero_read;
        fake_processes.exit = c.exit;
        // Nobody takes lines until the reader returns, so a case's lines must fit the default
        // bounds; otherwise the push would wait for ever.
        LineHandoff lines;
        read_loader_output(new_fake_handle(), new_fake_handle(), shell.main_window, lines);
        EXPECT_LE(std::count(fake.posted.begin(), fake.posted.end(), "lines"), 1) << c.name << ": one wake-up a batch";
        EXPECT_EQ(handled(lines), c.posted) << c.name;
        // Once the output has ended, the reader waits for the process a single time, for at most
        // 20 seconds, before it asks for the status.
        EXPECT_EQ(fake_processes.waits, (std::vector<std::uint32_t>{20000})) << c.name;
        for (std::size_t size : fake_processes.read_sizes) EXPECT_EQ(size, 8192u) << c.name;
    }
    fake_processes = FakeProcesses{};  // later launches park their readers again
}

TEST(OutputReader, AFloodOfOutputStaysBounded) {
    reset_fake_processes();
    fake_processes.park_reader_threads = false;
    // At 8192 bytes a read this makes 512 reads that all belong to one line.
    for (int i = 0; i < 64; ++i) fake_processes.reads.push_back(std::string(65536, 'x'));  // 4 MiB, no line feed
    fake_processes.reads.push_back("\nend\n");
    fake_processes.exit = {true, 0};
    LineHandoff lines;
    read_loader_output(new_fake_handle(), new_fake_handle(), shell.main_window, lines);
    const auto seen = handled(lines);
    // The cut line, "end" and the exit. A line keeps its first 16383 characters and the rest is
    // skipped up to the line feed, so the flood neither grows a buffer nor spills into a second
    // line.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "line " + std::string(16383, 'x'));
    EXPECT_EQ(seen[1], "line end");
    fake_processes = FakeProcesses{};
}

// The host ends (close timer) while the loader floods and the reader waits for room: the reader
// leaves without waiting for the process and posts nothing after the close.
TEST(OutputReader, AReaderWaitingForRoomLeavesWhenTheHostEnds) {
    reset_fake_processes();
    fake_processes.park_reader_threads = false;
    // These are 5000 empty lines in a single read, far beyond the bound of 100 lines set below.
    fake_processes.reads.push_back(std::string(5000, '\n'));
    fake_processes.exit = {true, 0};
    const auto lines = std::make_shared<LineHandoff>(100, most_waiting_bytes);
    std::atomic<bool> ended{false};
    // The reader needs a thread of its own, because it blocks in a push until the hand-off is
    // closed.
    std::thread reader([&] {
        read_loader_output(new_fake_handle(), new_fake_handle(), shell.main_window, *lines);
        ended = true;
    });
    // Nothing is taken: after 100 lines the reader can only wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended);
    lines->close();
    reader.join();
    // The close makes the waiting push fail, and the reader returns at once: no wait for the
    // process and no exit post. The single post is the wake-up for the first lines.
    EXPECT_TRUE(fake_processes.waits.empty());
    EXPECT_EQ(fake.posted, std::vector<std::string>{"lines"});
    OutputLine line;
    // Closing also discards the 100 lines that were waiting.
    EXPECT_FALSE(lines->take(line));
    fake_processes = FakeProcesses{};
}

// The UI thread handles a flood in slices: when its time is up, the rest waits for the window's next
// idle moment; once nothing waits, the next line wakes the window again.
TEST(OutputReader, TheWindowHandlesWaitingLinesInSlices) {
    reset_fake();
    shell.host_mode = HostMode::loader;
    loader_child.output_lines = std::make_shared<LineHandoff>();
    // The hand-off calls this only when the window needs waking: the four pushes below make one
    // post, because nothing is taken in between.
    const auto post = [] { platform::post_child_lines(shell.main_window); };
    for (const char* text : {"view\tOne", "item\ttext\tp\t1\t\tHi", "end", "view\tTwo"}) {
        OutputLine line{new char[std::strlen(text) + 1]};
        std::strcpy(line.get(), text);
        loader_child.output_lines->push(std::move(line), post);
    }
    // Even with no time left one line is handled, so a flood always makes progress. That line is
    // "view", which brings no item yet; false says that lines still wait.
    EXPECT_FALSE(handle_waiting_lines(*loader_child.output_lines, std::chrono::milliseconds(0)));
    EXPECT_EQ(pending_view.count, 0) << "one line a slice when no time is left";
    EXPECT_TRUE(handle_waiting_lines(*loader_child.output_lines, std::chrono::hours(1)));
    // The second "view" line sets the title at once, though its "end" has not come. The current
    // view still holds the one item of the first, finished view.
    EXPECT_EQ(text_of(view_title), u"Two");
    EXPECT_EQ(current_view.count, 1);
    // Finding the hand-off empty is what lets the next push post again, as the line below shows.
    on_child_lines();  // nothing waits: nothing to come back for
    EXPECT_EQ(fake.posted, std::vector<std::string>{"lines"});
    // The braces zero the single character, which makes an empty line.
    OutputLine line{new char[1]{}};
    loader_child.output_lines->push(std::move(line), post);
    EXPECT_EQ(fake.posted, (std::vector<std::string>{"lines", "lines"}));
    loader_child = {};
}

TEST(LoaderExit, ReleasesTheHandlesInOrderThenDecides) {
    struct Case {
        const char* name;
        bool closing;
        std::uint32_t status;
        bool window_alive;
        HostMode mode;
        bool relaunched;
        const char* error;
    };
    // Closing outranks the status: 75 starts a new loader only while the host stays open. Any
    // other status in the table leads to the setup page with the same error.
    const Case cases[] = {
        {"closing ends the host whatever the status", true, 75, false, HostMode::loader, false, ""},
        {"75 restarts", false, 75, true, HostMode::loader, true, ""},
        {"0 shows the setup page", false, 0, true, HostMode::setup, false, "Error 136"},
        {"259 shows the setup page", false, 259, true, HostMode::setup, false, "Error 136"},
    };
    for (const auto& c : cases) {
        prepare_host();
            shell.host_mode = HostMode::loader;
        shell.closing = c.closing;
        set_setup_error("");
        const auto input = std::make_shared<EventOutbox>();
        loader_child = {platform::OwnedHandle(new_fake_handle()), input, platform::OwnedHandle(new_fake_handle()),
                        std::make_shared<LineHandoff>()};
        // The output end closes before the process handle, although it was created after it.
        const Handles order{loader_child.output_reader.get(), loader_child.process.get()};
        follow_loader_exit(handle_loader_exit(c.status));
        // Just the first two are compared, since a relaunch goes on to close the new child's pipe
        // ends.
        EXPECT_EQ(Handles(fake.closed.begin(), fake.closed.begin() + 2), order) << c.name;
        std::string batch;
        // The test's own share keeps the outbox alive after the record drops it. An empty outbox
        // gives false only once its input is to end; before that, this call would wait.
        EXPECT_FALSE(input->take(batch)) << c.name << ": the loader's input is to end";
        EXPECT_EQ(window_of(shell.main_window).alive, c.window_alive) << c.name;
        EXPECT_EQ(shell.host_mode, c.mode) << c.name;
        EXPECT_EQ(fake_processes.started.has_value(), c.relaunched) << c.name;
        EXPECT_STREQ(read_setup_texts().error, c.error) << c.name;
        if (c.relaunched) {
            // The new reader thread must have parked before the next case resets the fakes it
            // looks at.
            ASSERT_TRUE(reader_thread_parked()) << c.name;
            EXPECT_EQ(loader_child.process, fake_processes.process) << c.name;
        } else {
            EXPECT_EQ(loader_child.process, nullptr) << c.name;
            EXPECT_EQ(loader_child.input, nullptr) << c.name;
            EXPECT_EQ(loader_child.output_lines, nullptr) << c.name;
        }
    }
}

TEST(LoaderExit, AfterTheCloseSequenceOnlyTheOpenHandlesAreClosed) {
    prepare_host();
    shell.closing = true;
    const platform::Handle process = new_fake_handle();
    const platform::Handle output = new_fake_handle();
    // The close sequence ended the input.
    loader_child = {platform::OwnedHandle(process), nullptr, platform::OwnedHandle(output), nullptr};
    // The record has neither an outbox nor a hand-off here, so handling the exit must cope with
    // both being null.
    follow_loader_exit(handle_loader_exit(0));
    // The whole list is compared this time: the output end, then the process, and nothing else.
    EXPECT_EQ(fake.closed, (Handles{output, process}));
}

}  // namespace
