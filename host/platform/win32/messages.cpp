#include "platform/messages.h"
#include "platform/win32/handles.h"

namespace platform {

void post_child_lines(Window window) { PostMessageW(native(window), MSG_CHILD_LINE, 0, 0); }

// Timer messages come only once no input, painting or posted message waits.
void post_child_lines_when_idle(Window window) {
    SetTimer(native(window), output_timer_id, USER_TIMER_MINIMUM, nullptr);
}

void post_child_exited(Window window, std::uint32_t status) { PostMessageW(native(window), MSG_CHILD_EXITED, status, 0); }

void post_setup_changed(Window window) { PostMessageW(native(window), MSG_SETUP_CHANGED, 0, 0); }

}  // namespace platform
