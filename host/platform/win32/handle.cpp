/*
 * Closes a platform handle by handing the Win32 handle behind it to CloseHandle.
 */
#include "platform/win32/handles.h"

namespace platform {

void close_handle(Handle handle) { CloseHandle(native(handle)); }

}  // namespace platform
