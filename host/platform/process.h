// Child processes and the pipes that carry their standard input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"

namespace platform {

// Both ends of an anonymous pipe, created inheritable.
struct PipeEnds {
    OwnedHandle read;
    OwnedHandle write;
};
// False when the pipe cannot be created; `buffer_size` is a hint in bytes.
bool create_pipe(std::size_t buffer_size, PipeEnds& ends);
// Children started later do not inherit the handle.
void keep_from_children(Handle handle);
// The host's own standard error, possibly none.
Handle standard_error();

// A program started from its path and its argument list.
struct ProcessStart {
    std::u16string program;                 // full path
    std::vector<std::u16string> arguments;  // after the program's own name
    Handle input;                           // the child's standard streams, inherited; all three
    Handle output;                          // null: the child inherits nothing
    Handle error;
    std::u16string folder;                  // working folder; empty: the host's
    Handle job;                             // the child runs inside it from its first instruction,
                                            // if it can; null: none
};
// Starts the program without a console window, suspended until it is in the job (a failed
// assignment is ignored), then lets it run. Returns the process, or null when it cannot be created.
OwnedHandle start_process(const ProcessStart& start);

// One read of up to `size` bytes; false when it failed (a closed pipe included). `read` receives
// the count, 0 once the other end is closed.
bool read_pipe(Handle pipe, void* bytes, std::size_t size, std::size_t& read);

// Waits until the process ends, at most `milliseconds`.
void wait_for_process(Handle process, std::uint32_t milliseconds);
// What the system tells of a process's end.
struct ProcessExit {
    bool known = false;                   // false: the system cannot tell
    std::optional<std::uint32_t> status;  // the exit status; none while the process still runs
};
ProcessExit process_exit_status(Handle process);

}  // namespace platform
