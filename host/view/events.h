// Event lines from the host to the loader: what the user did in the current view. Each event goes
// whole into the loader's outbox (loaderproc/event_outbox.h); its writer thread writes it.
#pragma once

#include <string_view>

struct ViewItem;

// Queues a whole event (its lines) for the loader's input; dropped whole when the input is closed
// or the event does not fit beside what already waits for a loader that reads slowly or not at all.
void queue_event(std::string_view event);

// One event: the text lines of every input of the current view, then the click line.
void send_click(const ViewItem& item);
void send_check(const ViewItem& item, int checked);
void send_choice(const ViewItem& item, int index);
