// The host's process life: start, the main window, the message routing and the close sequence.
#pragma once


constexpr int main_window_width = 560;
constexpr int main_window_height = 400;
constexpr unsigned close_timer_id = 1;
constexpr unsigned close_timer_milliseconds = 15000;

// The fonts, the brush and the main window (null when it cannot be created), hidden, with the
// window title as the view title; host_main's start, and test programs that open the real window.
void open_main_window();

// Runs the host, its window shown as its start asks; returns the exit status: 0, or 1 when the local
// application-data folder cannot be found (or its folders do not fit) or the main window cannot be
// created.
int host_main();
