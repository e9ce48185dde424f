// The unpacking tools' processes on POSIX, as data.
#pragma once

#include "platform/process.h"
#include "platform/tools.h"

namespace platform {

// bsdtar or unzip by name (found on the PATH) with the archive and destination in POSIX form; no
// streams (the null device), no folder, no job.
ProcessStart unpack_start(const UnpackRequest& request);

}  // namespace platform
