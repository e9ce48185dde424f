// What each message of the main window does. The platform's window procedure translates its
// messages into these calls; everything it does not list goes to the system's default handling.
#pragma once

#include <cstdint>

#include "platform/window.h"
#include "view/scroll_math.h"

void on_destroy();
void on_close();
void on_timer();
// A command from a control; the caller still gives it to the default handling afterwards.
void on_command(int id, platform::ControlEvent event);
void on_vscroll(ScrollRequest request);
void on_mouse_wheel(int delta);
platform::Colour on_static_colour(platform::Window control);
// Lines wait in the loader's output hand-off.
void on_child_lines();
void on_child_exited(std::uint32_t status);
void on_setup_changed();
