/*
 * Makes a single write to a pipe and reports how much was taken, leaving any rest for the caller
 * to offer again.
 */
#include <algorithm>

#include "platform/pipe.h"
#include "platform/win32/handles.h"

namespace platform {

bool write_pipe(Handle pipe, const void* bytes, std::size_t size, std::size_t& written) {
    DWORD took = 0;
    // A DWORD holds the count, so a 5 GiB block is offered only up to 4 GiB minus one byte.
    const DWORD offered = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    const bool ok = WriteFile(native(pipe), bytes, offered, &took, nullptr) != 0;
    written = took;
    return ok;
}

}  // namespace platform
