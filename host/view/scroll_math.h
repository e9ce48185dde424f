// The window-size and scroll arithmetic of the renderer, free of any window.
#pragma once

#include "platform/window.h"

constexpr int client_width = 560;
constexpr int smallest_outer_height = 260;
constexpr int maximized_margin = 20;
constexpr int scroll_line = 40;

// Outer size of the main window for the content: at least the smallest height; a window taller than a
// maximized one less the margin is cut to that and widened by a scroll bar.
platform::Size fitted_size(platform::Size outer, int maximized_height, int scroll_bar_width);

// The position limited to the scrollable range of the content.
int limited_position(int position, int content_height, int page_height);

// What the scroll bar asks for; each platform maps its own requests to these once.
enum ScrollRequest {
    scroll_line_up,
    scroll_line_down,
    scroll_page_up,
    scroll_page_down,
    scroll_thumb_position,  // the thumb was let go
    scroll_thumb_track,     // the thumb is being dragged
    scroll_top,
    scroll_bottom,
    scroll_other,           // anything else: the position stays
};

// The position a scroll bar request asks for (not yet limited).
int requested_position(ScrollRequest request, int position, int page_height, int content_height, int track_position);
int wheel_position(int position, int delta);
