// Worker threads reach the UI thread only by posting to the main window; posts keep their order.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace platform {

// One line of the loader's output; the receiver owns it. A failed post frees it.
void post_child_line(Window window, std::unique_ptr<char[]> line);
void post_child_exited(Window window, std::uint32_t status);
void post_setup_changed(Window window);

}  // namespace platform
