#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/kernel_object.h"

namespace platform {

Handle descriptor_handle(int fd) {
    if (fd < 0) return nullptr;
    Handle handle = new KernelObject(KernelObject::Kind::descriptor);
    handle->fd = fd;
    return handle;
}

// Closing the job ends every process group in it, as the last handle of a kill-on-close job does.
void close_handle(Handle handle) {
    if (!handle) return;
    switch (handle->kind) {
        case KernelObject::Kind::descriptor: close(handle->fd); break;
        case KernelObject::Kind::job:
            forget_ended_groups(*handle);
            for (pid_t group : handle->groups) killpg(group, SIGKILL);
            break;
        case KernelObject::Kind::process:
            if (!handle->reaped) waitpid(handle->pid, nullptr, WNOHANG);
            break;
    }
    delete handle;
}

}  // namespace platform
