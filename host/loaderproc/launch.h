// Launching the loader: the child process, its pipes and its start-up stream.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/handle.h"

// The running loader, owned by the UI thread. A loader is recorded exactly when `process` is set.
struct LoaderChild {
    platform::Handle process;
    platform::Handle input_writer;   // the loader's standard input; null once closed
    platform::Handle output_reader;  // read only by the output reader thread
};
extern LoaderChild loader_child;

// Buffer sizes asked for the loader's two pipes.
constexpr std::size_t input_pipe_buffer = 1048576;
constexpr std::size_t output_pipe_buffer = 65536;

// Creates the loader process and writes its start-up stream; false when it could not be created.
bool launch_loader();
// Writes the line and a line feed to the loader's input; dropped when no input writer is open.
void write_line(std::string_view text);
// One chunk of the start-up stream on the loader's standard input.
void write_chunk(const unsigned char* bytes, std::size_t length);
