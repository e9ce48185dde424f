// Places the current view's controls in one column, fits the window to it and scrolls it.
#pragma once

#include <cstdint>

// Places every control for the scroll position; returns the content height.
int layout_view(int position);
void fit_window();
void scroll_to(int position);

// Scroll bar requests (the system's SB_* numbers) and mouse wheel turns.
enum ScrollRequest : int {
    scroll_line_up = 0,
    scroll_line_down = 1,
    scroll_page_up = 2,
    scroll_page_down = 3,
    scroll_thumb_position = 4,
    scroll_thumb_track = 5,
    scroll_top = 6,
    scroll_bottom = 7,
};
void handle_vscroll(int request);
void handle_mouse_wheel(int delta);
