// Worker threads reach the UI thread only by posting to the main window; posts keep their order.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace platform {

// Lines of the loader's output wait in its hand-off (posted once per batch, not per line).
void post_child_lines(Window window);
// Asks for on_child_lines once the window has handled the user's input and the painting waiting now.
void post_child_lines_when_idle(Window window);
void post_child_exited(Window window, std::uint32_t status);
void post_setup_changed(Window window);

}  // namespace platform
