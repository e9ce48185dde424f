// What the shell asks of the operating system at start and at the end: the single-instance mutex,
// the local application-data folder, the host job, fonts and brush, the message loop and the timer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handle.h"
#include "platform/window.h"

namespace platform {

// The claim on the one instance per user: held until the process ends; `another_holds` when another
// process had claimed the name already (then `held` does not make this one the instance), and that
// instance has been asked to restore its main window (of the class), visible or hidden, and to
// bring it to the front.
struct InstanceClaim {
    OwnedHandle held;
    bool another_holds;
};
InstanceClaim claim_single_instance(const std::u16string& name, const std::u16string& window_class);

// The current user's local application-data folder, or false.
bool local_app_data(std::u16string& folder);

// A job whose only limit ends every process in it when its last handle closes.
OwnedHandle create_kill_on_close_job();

// The system's message font with the given character height in pixels and, unless 0, weight.
Font create_message_font(int height, int weight);
Brush create_solid_brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Runs the thread's messages, with dialog-box keyboard navigation among the window's controls, until
// the quit message.
void run_message_loop(Window window);
void post_quit(int code);
void set_timer(Window window, unsigned id, unsigned milliseconds);

}  // namespace platform
