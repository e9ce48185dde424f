// The setup page and the prerequisite checks.
#pragma once

#include <string_view>

bool python_installed();
bool libs_installed();  // includes python_installed()

// Runs the checks, fills the pending view with the page and applies it (UI thread).
void build_setup_page();

// A command from a control of the setup page (setup mode, UI thread).
void handle_setup_command(int id, int code);
// The install worker changed the status, the error or the busy flag.
void handle_setup_changed();

// Replaces the setup error text ("" or "Error " and a code), under the setup lock.
void set_setup_error(std::string_view text);
