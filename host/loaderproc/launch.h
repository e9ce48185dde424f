// Launching the loader: the child process, its pipes and its start-up stream.
#pragma once

#include <cstddef>
#include <memory>

#include "loaderproc/event_outbox.h"
#include "loaderproc/line_handoff.h"
#include "platform/handle.h"

// The running loader, owned by the UI thread. A loader is recorded exactly when `process` is set.
struct LoaderChild {
    platform::OwnedHandle process;
    std::shared_ptr<EventOutbox> input;  // events for the loader's input writer; null once it is to end
    platform::OwnedHandle output_reader;  // read only by the output reader thread
    std::shared_ptr<LineHandoff> output_lines;  // lines the reader hands to the UI thread
};
extern LoaderChild loader_child;

// Buffer sizes asked for the loader's two pipes.
constexpr std::size_t input_pipe_buffer = 1048576;
constexpr std::size_t output_pipe_buffer = 65536;

// Creates the loader process and hands its start-up stream to the input writer thread; false when
// the process could not be created.
bool launch_loader();
