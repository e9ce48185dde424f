// The loader's input as the UI thread reaches it: events go in whole, and the input ends. Only the
// input writer thread touches the pipe (loaderproc/event_outbox.h).
#pragma once

#include <string_view>

// Queues a whole event (its lines) for the loader's input; dropped whole when no input is open or
// the event does not fit beside what already waits for a loader that reads slowly or not at all.
void queue_loader_event(std::string_view event);

// The loader's input ends once what waits is written; later events are dropped.
void end_loader_input();
