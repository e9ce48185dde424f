// Event lines from the host to the loader: what the user did in the current view. Each event goes
// whole into the loader's input (loaderproc/loader_input.h).
#pragma once

#include "platform/window.h"

struct ViewItem;

// One event: the text lines of every input of the current view, then the click line.
void send_click(const ViewItem& item);
void send_check(const ViewItem& item, int checked);
void send_choice(const ViewItem& item, int index);

// A command from the control of the current view's item at `index`, in loader mode: a click, a
// toggled check box or another selection becomes an event; the item keeps the user's state.
void handle_view_command(int index, platform::ControlEvent event);
