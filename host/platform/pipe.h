// Writing to a pipe end the host holds.
#pragma once

#include <cstddef>

#include "platform/handle.h"

namespace platform {

// One write of up to `size` bytes; false when it failed. `written` receives the count the system
// took, which may be less than offered.
bool write_pipe(Handle pipe, const void* bytes, std::size_t size, std::size_t& written);

}  // namespace platform
