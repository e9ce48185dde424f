// Processes and pipes for the unit tests: pipe ends are fake handles, a started process is recorded,
// and the output reader's reads come from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/process.h"

// The ends of a pipe the fake created; the caller owns them.
struct FakePipe {
    platform::Handle read;
    platform::Handle write;
};

struct FakeProcesses {
    int pipes_to_create = 2;  // later pipes cannot be created
    bool process_starts = true;
    std::vector<FakePipe> pipes;
    std::vector<std::size_t> pipe_sizes;
    std::vector<platform::Handle> kept_from_children;
    std::optional<platform::ProcessStart> started;
    std::u16string application, command_line, folder;  // command line: the Win32 rendering
    std::size_t stream_written_at_start = 0;  // bytes already on the input pipe when the process started
    platform::Handle process = nullptr;
    platform::Handle error = nullptr;

    // The output reader's reads: each entry is one read's bytes; after them a read fails, or gives
    // 0 bytes when `end_with_zero_read`.
    std::deque<std::string> reads;
    bool end_with_zero_read = false;
    std::vector<std::size_t> read_sizes;  // what each read asked for
    std::vector<std::uint32_t> waits;
    platform::ProcessExit exit;  // what the system tells of the process's end; at first it cannot tell

    // Reader threads started by a launch do not read: they wait until the test program ends, so
    // that they never touch the fake from another thread. Off only where a test runs the reader
    // body itself.
    bool park_reader_threads = true;
};

extern FakeProcesses fake_processes;

// Fresh fakes for the platform and for processes.
void reset_fake_processes();
// Waits (bounded) until a launched reader thread has parked; false when none did.
bool reader_thread_parked();
// The bytes written to pipes when the last reader thread to park began to read.
std::size_t written_when_reader_parked();
