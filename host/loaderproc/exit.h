// The loader's end, as its output reader thread reports it.
#pragma once

#include <cstdint>

// Releases the loader's handles, then ends the host (closing), restarts (75) or shows the setup page.
void handle_loader_exit(std::uint32_t status);
