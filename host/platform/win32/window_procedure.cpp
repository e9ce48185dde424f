// Translates the main window's messages into the shell's routing; all else is the system's default.
#include "platform/win32/handles.h"
#include "shell/routing.h"
#include "shell/shell.h"

// WM_TIMER tells the two apart by their ids alone.
static_assert(output_timer_id != close_timer_id);

namespace {

// The low word of wParam holds the request. SB_ENDSCROLL, which Windows sends when the user lets
// go of the bar, has no case of its own and becomes scroll_other.
ScrollRequest scroll_request(WORD request) {
    switch (request) {
        case SB_LINEUP: return scroll_line_up;
        case SB_LINEDOWN: return scroll_line_down;
        case SB_PAGEUP: return scroll_page_up;
        case SB_PAGEDOWN: return scroll_page_down;
        case SB_THUMBPOSITION: return scroll_thumb_position;
        case SB_THUMBTRACK: return scroll_thumb_track;
        case SB_TOP: return scroll_top;
        case SB_BOTTOM: return scroll_bottom;
        default: return scroll_other;
    }
}

// The background of the controls is the window class's own: the brush the main window was made with.
LRESULT background_brush(HWND window) { return static_cast<LRESULT>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND)); }

// Notification codes are numbered separately for each control class, so the result has a meaning
// only together with the control identifier that on_command receives beside it.
platform::ControlEvent control_event(WORD notification) {
    switch (notification) {
        case BN_CLICKED: return platform::ControlEvent::clicked;
        case CBN_SELCHANGE: return platform::ControlEvent::selection_changed;
        default: return platform::ControlEvent::other;
    }
}

}  // namespace

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            on_destroy();
            return 0;
        case WM_CLOSE:
            // DefWindowProcW would destroy the window on WM_CLOSE, so returning 0 here leaves that
            // decision to on_close.
            on_close();
            return 0;
        case WM_TIMER:
            if (wparam == output_timer_id) {
                // A Windows timer repeats until it is killed, so this makes it fire once. Killing
                // it before the call means that a timer set again under this id during
                // on_child_lines would survive.
                KillTimer(window, output_timer_id);
                on_child_lines();
            } else {
                on_timer();
            }
            return 0;
        case WM_COMMAND:
            on_command(LOWORD(wparam), control_event(HIWORD(wparam)));
            break;
        case WM_VSCROLL:
            // The 16-bit thumb position in the high word is not passed on, so a handler that needs
            // the position has to read it from the scroll bar.
            on_vscroll(scroll_request(LOWORD(wparam)));
            return 0;
        case WM_MOUSEWHEEL:
            on_mouse_wheel(GET_WHEEL_DELTA_WPARAM(wparam));
            return 0;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wparam);
            const platform::Colour colour = on_static_colour(neutral(reinterpret_cast<HWND>(lparam)));
            SetTextColor(dc, RGB(colour.red, colour.green, colour.blue));
            // This colour fills only the cells behind the characters; the brush returned below
            // paints the rest of the control. Falling through to DefWindowProcW instead would put
            // the system's default colours back.
            SetBkColor(dc, RGB(255, 255, 255));
            return background_brush(window);
        }
        case WM_CTLCOLORBTN:
            return background_brush(window);
        case MSG_CHILD_LINE:
            on_child_lines();
            return 0;
        case MSG_CHILD_EXITED:
            on_child_exited(static_cast<std::uint32_t>(wparam));
            return 0;
        case MSG_SETUP_CHANGED:
            on_setup_changed();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
