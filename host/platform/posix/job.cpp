// The host job: a record of the process groups its children lead. Each child starts its own group,
// and closing the job kills every group (see close_handle).
#include <signal.h>

#include <cerrno>
#include <vector>

#include "platform/posix/kernel_object.h"
#include "platform/shell_os.h"

namespace platform {

OwnedHandle create_kill_on_close_job() { return OwnedHandle(new KernelObject(KernelObject::Kind::job)); }

// The system gives a group's number to nobody else while any process is in it, the leader's zombie
// included.
void forget_ended_groups(KernelObject& job) {
    std::erase_if(job.groups, [](pid_t group) { return killpg(group, 0) != 0 && errno == ESRCH; });
}

}  // namespace platform
