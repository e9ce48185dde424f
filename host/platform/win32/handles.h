// The platform-neutral opaque handles are the Win32 handles themselves.
#pragma once

#include <windows.h>

#include "platform/handle.h"
#include "platform/window.h"

inline HWND native(platform::Window window) { return reinterpret_cast<HWND>(window); }
inline platform::Window neutral(HWND window) { return reinterpret_cast<platform::Window>(window); }
inline HANDLE native(platform::Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline platform::Handle neutral(HANDLE handle) { return reinterpret_cast<platform::Handle>(handle); }
inline HFONT native(platform::Font font) { return reinterpret_cast<HFONT>(font); }
inline HBRUSH native(platform::Brush brush) { return reinterpret_cast<HBRUSH>(brush); }
inline HINSTANCE native(platform::Instance instance) { return reinterpret_cast<HINSTANCE>(instance); }

// Messages the main window takes from worker threads (WM_APP + n).
enum : UINT {
    MSG_CHILD_LINE = WM_APP + 1,
    MSG_CHILD_EXITED = WM_APP + 2,
    MSG_SETUP_CHANGED = WM_APP + 3,
};
// The timer that brings the loader's waiting lines back once input and painting are done; the
// shell's own timers use other ids.
constexpr UINT_PTR output_timer_id = 2;

// The main window's procedure: it hands every message to the shell's routing.
LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
