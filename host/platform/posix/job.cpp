// The host job: a record of the process groups its children lead. Each child starts its own group,
// and closing the job kills every group (see close_handle).
#include "platform/posix/kernel_object.h"
#include "platform/shell_os.h"

namespace platform {

OwnedHandle create_kill_on_close_job() { return OwnedHandle(new KernelObject(KernelObject::Kind::job)); }

}  // namespace platform
