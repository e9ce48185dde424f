// The Win32 layer's one way to create a process, from a rendered command line.
#pragma once

#include "platform/process.h"

namespace platform {

// Creates `application` with the writable, NUL-terminated `line`, the streams, folder and job of
// `start` (its program and arguments are not used); null when it cannot be created.
OwnedHandle create_process(const char16_t* application, char16_t* line, const ProcessStart& start);

}  // namespace platform
