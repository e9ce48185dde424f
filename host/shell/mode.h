// The host mode's one owner: every change between setup mode and loader mode happens here.
#pragma once

#include "common/result_codes.h"
#include "loaderproc/exit_decision.h"

// Enters loader mode and launches; on failure back to the setup page with "Error 136".
void start_loader();

// Back to setup mode with "Error <code>" on the setup page, built again at once.
void return_to_setup(ResultCode code);

// What the loader's end asks for: the window destroyed, a fresh loader, or back to the setup page
// with "Error 136".
void follow_loader_exit(LoaderExitStep step);
