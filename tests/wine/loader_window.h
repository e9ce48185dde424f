// The real main window for the Windows test and benchmark programs: opened as host_main opens it,
// in loader mode, and its messages handled as the message loop would.
#pragma once

#include <windows.h>

#include "platform/shell_os.h"
#include "platform/window.h"
#include "shell/shell.h"
#include "state/shell_state.h"

inline void open_loader_window() {
    platform::init_common_controls();
    open_main_window();
    shell.host_mode = HostMode::loader;
    platform::show_window(shell.main_window);
    platform::update_window(shell.main_window);
}

// Handles every queued message, painting included.
inline void pump() {
    const HWND window = reinterpret_cast<HWND>(shell.main_window);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}
