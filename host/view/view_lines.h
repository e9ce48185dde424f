// The loader's view lines ("view", "item", "end") and the items they describe.
#pragma once

#include <chrono>
#include <memory>

class LineHandoff;

// Handles one line of the loader's output (UTF-8, no line end); takes ownership of the heap copy.
void handle_loader_line(std::unique_ptr<char[]> line);

// Handles the lines waiting in the hand-off, oldest first, until none waits (true) or `budget` has
// passed since the call (false: lines still wait; the caller comes back for them later). At least
// one waiting line is handled.
bool handle_waiting_lines(LineHandoff& lines, std::chrono::steady_clock::duration budget);
