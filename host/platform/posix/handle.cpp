#include <unistd.h>

#include "platform/posix/kernel_object.h"

namespace platform {

Handle descriptor_handle(int fd) {
    if (fd < 0) return nullptr;
    Handle handle = new KernelObject(KernelObject::Kind::descriptor);
    handle->fd = fd;
    return handle;
}

// Closing the job ends every process group in it, as the last handle of a kill-on-close job does. A
// child in the job is left to the job: its zombie keeps its group's number until the job is done
// with the group. Any other child is reaped as its handle closes, if it has ended.
void close_handle(Handle handle) {
    if (!handle) return;
    switch (handle->kind) {
        case KernelObject::Kind::descriptor: close(handle->fd); break;
        case KernelObject::Kind::job: kill_groups(*handle); break;
        case KernelObject::Kind::process:
            if (!handle->child->job_reaps) reap(*handle->child, false);
            break;
    }
    delete handle;
}

}  // namespace platform
