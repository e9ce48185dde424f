/*
 * Answers the host's pipe and process calls from one global record: a test sets what succeeds and
 * what the reads deliver, the platform functions note what they were asked, and the test compares.
 * By default a thread that reads a pipe is parked for good and reports through two atomics.
 */
#include "fake_process.h"

#include <chrono>
#include <atomic>
#include <thread>

#include "fake_platform.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/windows_command_line.h"

FakeProcesses fake_processes;

namespace {

std::atomic<int> parked{0};
std::atomic<std::size_t> written_when_parked{0};

// Never returns: the thread sleeps until the test program ends (no lock or condition that the
// program's exit would have to tear down under it).
[[noreturn]] void park() {
    // The size is stored before the count rises, so a test that has seen the rise reads a size
    // that is already in place.
    written_when_parked = written_to_pipes().size();
    ++parked;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void reset_fake_processes() {
    reset_fake();
    fake_processes = FakeProcesses{};
}

bool reader_thread_parked() {
    static int seen = 0;  // threads parked by earlier tests
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (parked.load() <= seen) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A success uses up the threads seen: with 2 seen and 3 parked it returns at once and
    // remembers 3; another call without a new launch runs into the deadline.
    seen = parked.load();
    return true;
}

std::size_t written_when_reader_parked() { return written_when_parked; }

namespace platform {

bool create_pipe(std::size_t buffer_size, PipeEnds& ends) {
    fake_processes.pipe_sizes.push_back(buffer_size);
    // A refused pipe still has its size noted. With `pipes_to_create` at 1, the first call finds 0
    // pipes and passes, the second finds 1 and fails.
    if (static_cast<int>(fake_processes.pipes.size()) >= fake_processes.pipes_to_create) return false;
    const FakePipe pipe{new_fake_handle(), new_fake_handle()};
    ends.read.reset(pipe.read);
    ends.write.reset(pipe.write);
    fake_processes.pipes.push_back(pipe);
    return true;
}

void keep_from_children(Handle handle) { fake_processes.kept_from_children.push_back(handle); }

Handle standard_error() { return fake_processes.error; }

OwnedHandle start_process(const ProcessStart& start) {
    fake_processes.started = start;
    fake_processes.application = start.program;
    char16_t line[platform::command_line_capacity];  // as the Win32 layer renders it
    platform::format_command_line(line, start.program, start.arguments);
    fake_processes.command_line = text_of(line);
    fake_processes.folder = start.folder;
    fake_processes.stream_written_at_start = written_to_pipes().size();
    if (!fake_processes.process_starts) return {};
    fake_processes.process = new_fake_handle();
    return OwnedHandle(fake_processes.process);
}

bool read_pipe(Handle, void* bytes, std::size_t size, std::size_t& read) {
    if (fake_processes.park_reader_threads) park();
    fake_processes.read_sizes.push_back(size);
    read = 0;
    // With the script used up, true with 0 bytes is a zero-byte read and false a failed one.
    if (fake_processes.reads.empty()) return fake_processes.end_with_zero_read;
    std::string& next = fake_processes.reads.front();
    // A long entry is served in pieces: 65536 bytes at 8192 a read take eight reads.
    read = std::min(size, next.size());
    std::copy_n(next.data(), read, static_cast<char*>(bytes));
    next.erase(0, read);
    if (next.empty()) fake_processes.reads.pop_front();
    return true;
}

void wait_for_process(Handle, std::uint32_t milliseconds) { fake_processes.waits.push_back(milliseconds); }

ProcessExit process_exit_status(Handle) { return fake_processes.exit; }

// Paths reach the loader in the host's own layout.
std::u16string native_path_text(std::u16string_view path) { return std::u16string(path); }

}  // namespace platform
