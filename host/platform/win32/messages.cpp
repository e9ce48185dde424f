#include "platform/messages.h"
#include "platform/win32/handles.h"

namespace platform {

void post_child_line(Window window, std::unique_ptr<char[]> line) {
    if (PostMessageW(native(window), MSG_CHILD_LINE, 0, reinterpret_cast<LPARAM>(line.get()))) line.release();
}

void post_child_exited(Window window, std::uint32_t status) { PostMessageW(native(window), MSG_CHILD_EXITED, status, 0); }

void post_setup_changed(Window window) { PostMessageW(native(window), MSG_SETUP_CHANGED, 0, 0); }

}  // namespace platform
