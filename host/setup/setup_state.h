// The values the UI thread shares with the install worker: the setup status text, the setup error
// text (both guarded by the setup lock, always copied whole) and the install-busy flag.
#pragma once

#include <atomic>
#include <string_view>

#include "common/result_codes.h"

struct SetupTexts {
    char status[256];  // the page's status line; empty while no install runs
    char error[64];    // empty or "Error " and a result code
};

void set_setup_status(std::string_view text);
void set_setup_error(std::string_view text);
// Sets the error text to "Error " followed by the code.
void set_setup_error_code(ResultCode code);
SetupTexts read_setup_texts();

// Set by the UI thread before it starts an install worker, cleared by the worker as its last change.
extern std::atomic<bool> install_busy;
