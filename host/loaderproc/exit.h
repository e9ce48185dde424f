// The loader's end, as its output reader thread reports it.
#pragma once

#include <cstdint>

#include "loaderproc/exit_decision.h"

// Releases the loader's handles and says what the host does next: end (closing), restart (75) or
// the setup page. The shell carries the step out.
[[nodiscard]] LoaderExitStep handle_loader_exit(std::uint32_t status);
