// What a platform::Handle stands for on POSIX: a file descriptor, a child process or the host job.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/handle.h"

namespace platform {

struct KernelObject {
    enum class Kind { descriptor, process, job };
    explicit KernelObject(Kind what) : kind(what) {}
    Kind kind;
    int fd = -1;        // descriptor: pipe ends, the single-instance socket
    pid_t pid = 0;      // process
    bool reaped = false;
    std::uint32_t status = 0;
    std::mutex lock;    // process: waits and status reads come from more than one thread
    std::vector<pid_t> groups;  // job: the process groups of the children put into it
};

Handle descriptor_handle(int fd);
// Drops the job's groups that have no process left: the number of an ended group can come back as
// another program's group, which closing the job must not kill.
void forget_ended_groups(KernelObject& job);
inline int descriptor(Handle handle) { return handle ? handle->fd : -1; }

}  // namespace platform
