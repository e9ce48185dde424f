// Kernel objects of the operating system (processes, pipe ends, jobs, mutexes) as opaque handles.
#pragma once

namespace platform {

struct KernelObject;
using Handle = KernelObject*;  // null: none

// Releases the handle; closing the last handle of a job ends every process in it.
void close_handle(Handle handle);

}  // namespace platform
