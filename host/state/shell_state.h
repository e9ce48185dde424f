// The host's state that every subsystem reads: the main window, the folders, the fonts, the host mode
// and the close sequence's flag. The shell fills it at the start and owns its changes of mode.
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
