// The one way both platform layers run an outside tool to its end, over the process seam.
#pragma once

#include "platform/handle.h"

namespace platform {

// Waits at most `limit_ms` for the started tool and releases it: its exit code (1 when it cannot be
// read, 259 as Windows reports one that still runs), or -1 when it was not started (null).
int finish_tool(OwnedHandle process, unsigned limit_ms);

}  // namespace platform
