// The host's process life: start, the main window, the message routing and the close sequence.
#pragma once

#include "common/text.h"
#include "platform/handle.h"
#include "platform/window.h"

enum class HostMode { setup, loader };

// Owned by the UI thread. Worker threads read only the main window and the folders.
struct ShellState {
    platform::Instance instance;
    platform::Window main_window;
    char16_t data_folder[path_capacity];
    char16_t runtime_folder[path_capacity];
    platform::Handle host_job;
    platform::Font body_font;
    platform::Font heading_font;
    platform::Brush background_brush;
    HostMode host_mode;
    bool closing;
    platform::Handle single_instance;  // held until the process ends
};
extern ShellState shell;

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
