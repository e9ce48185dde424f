// The output reader thread: the loader's standard output as lines for the UI thread, then its exit.
#pragma once

#include <cstdint>
#include <memory>

#include "loaderproc/line_handoff.h"
#include "platform/handle.h"
#include "platform/window.h"

// How long the reader waits for the loader after its output has ended.
constexpr unsigned loader_exit_wait_milliseconds = 20000;
// The status posted for a loader still running after that wait, the one Windows reports for it
// (STILL_ACTIVE); the exit handling takes it as any end other than a restart.
constexpr std::uint32_t loader_still_running_status = 259;

// Body of the thread: hands every complete line over, waking the window when lines start to wait,
// then waits for the process and posts its exit status (1 when the system cannot tell it,
// `loader_still_running_status` when the loader still runs). Once the hand-off is closed it stops
// and posts nothing more.
void read_loader_output(platform::Handle output_reader, platform::Handle process, platform::Window window,
                        LineHandoff& lines);

// Starts the thread, which nobody joins and which shares the hand-off. If no thread can be started,
// the loader is reported as ended at once, so the exit handling releases it instead of waiting forever.
void start_output_reader(platform::Handle output_reader, platform::Handle process, platform::Window window,
                         std::shared_ptr<LineHandoff> lines);
