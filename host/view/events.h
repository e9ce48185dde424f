// Event lines from the host to the loader: what the user did in the current view. They go out with
// write_line (loaderproc/launch.h).
#pragma once

#include <string_view>

struct ViewItem;

// The text lines of every input of the current view, then the click line.
void send_click(const ViewItem& item);
void send_check(const ViewItem& item, int checked);
void send_choice(const ViewItem& item, int index);
