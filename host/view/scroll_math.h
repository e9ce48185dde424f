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

// The position a scroll bar request asks for (not yet limited).
int requested_position(int request, int position, int page_height, int content_height, int track_position);
int wheel_position(int position, int delta);
