// Places the current view's controls in one column, fits the window to it and scrolls it.
#pragma once

#include "view/scroll_math.h"

// Places every control for the scroll position; returns the content height.
int layout_view(int position);
void fit_window();
void scroll_to(int position);

// Scroll bar requests and mouse wheel turns.
void handle_vscroll(ScrollRequest request);
void handle_mouse_wheel(int delta);
