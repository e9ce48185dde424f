#include <unistd.h>

#include <cerrno>

#include "platform/pipe.h"
#include "platform/posix/kernel_object.h"

namespace platform {

// A write to a pipe whose reader is gone fails with EPIPE (the host ignores SIGPIPE).
bool write_pipe(Handle pipe, const void* bytes, std::size_t size, std::size_t& written) {
    written = 0;
    ssize_t took;
    do {
        took = write(descriptor(pipe), bytes, size);
    } while (took < 0 && errno == EINTR);
    if (took < 0) return false;
    written = static_cast<std::size_t>(took);
    return true;
}

}  // namespace platform
