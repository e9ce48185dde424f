// What a platform::Handle stands for on POSIX: a file descriptor, a child process or the host job.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/handle.h"

namespace platform {

// A child the host started, shared by its process handle and, for a child in the job, the job. The
// child's number is also its process group's: its zombie keeps the number from other programs until
// the child is reaped, by the job once it has killed or forgotten the group, else as its handle closes.
struct Child {
    Child(pid_t number, bool in_job) : pid(number), job_reaps(in_job) {}
    const pid_t pid;
    const bool job_reaps;
    std::mutex lock;     // waits and status reads come from more than one thread
    bool ended = false;  // the status is read; the zombie is kept until reaped
    bool reaped = false;
    std::uint32_t status = 0;
};
// True once the child has ended, with its status read; `wait`: waits until then.
bool child_ended(Child& child, bool wait);
// Reaps the child once it has ended (`wait`: waits until then), which frees its number.
void reap(Child& child, bool wait);

struct KernelObject {
    enum class Kind { descriptor, process, job };
    explicit KernelObject(Kind what) : kind(what) {}
    Kind kind;
    int fd = -1;                                  // descriptor: pipe ends, the single-instance socket
    std::shared_ptr<Child> child;                 // process
    std::vector<std::shared_ptr<Child>> leaders;  // job: the leaders of the groups put into it
};

Handle descriptor_handle(int fd);
// Forgets the job's groups where nothing but the leader's zombie is left, and reaps those leaders:
// zombies do not pile up over the loader's restarts.
void forget_ended_groups(KernelObject& job);
// Kills every group of the job, then reaps their leaders.
void kill_groups(KernelObject& job);
inline int descriptor(Handle handle) { return handle ? handle->fd : -1; }

}  // namespace platform
