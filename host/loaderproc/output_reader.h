// The output reader thread: the loader's standard output as lines for the UI thread, then its exit.
#pragma once

#include "platform/handle.h"
#include "platform/window.h"

// How long the reader waits for the loader after its output has ended.
constexpr unsigned loader_exit_wait_milliseconds = 20000;

// Body of the thread: posts every complete line, then waits for the process and posts its exit
// status (1 when the system cannot tell it, 259 when the loader still runs).
void read_loader_output(platform::Handle output_reader, platform::Handle process, platform::Window window);

// Starts the thread, which nobody joins. If no thread can be started, the loader is reported as
// ended at once, so the exit handling releases it instead of waiting forever.
void start_output_reader(platform::Handle output_reader, platform::Handle process, platform::Window window);
