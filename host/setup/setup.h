// The setup page and the prerequisite checks, as the shell and the install worker reach them. The
// page runs on the UI thread; the shared texts and the busy flag are in setup_state.h.
#pragma once

#include "platform/window.h"
#include "setup/setup_page.h"

bool python_installed();
bool libs_installed();  // includes python_installed()
bool mumu_installed();

// Runs the checks, fills the pending view with the page and applies it (UI thread).
void build_setup_page();

// A command from the control of the current view's item at `index` (setup mode, UI thread); returns
// the command clicked (none for anything else). Going on to the loader is the shell's:
// continue_loader is only returned.
SetupCommand handle_setup_command(int index, platform::ControlEvent event);
// The install worker changed the status, the error or the busy flag.
void handle_setup_changed();
