// Event lines from the host to the loader: what the user did in the current view.
#pragma once

#include <string_view>

struct ViewItem;

// Writes the line and a line feed to the loader's input; dropped when no input writer is open.
void write_line(std::string_view text);

// The text lines of every input of the current view, then the click line.
void send_click(const ViewItem& item);
void send_check(const ViewItem& item, int checked);
void send_choice(const ViewItem& item, int index);
