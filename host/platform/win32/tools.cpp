// Unpacking with the system's tar.exe or PowerShell's Expand-Archive: no window, no inherited
// handles, not in the host job.
#include <windows.h>

#include <string>

#include "common/text.h"
#include "platform/tool_run.h"
#include "platform/tools.h"
#include "platform/win32/process.h"
#include "platform/windows_command_line.h"

namespace platform {

namespace {

std::u16string system_folder() {
    wchar_t folder[path_capacity];
    const UINT length = GetSystemDirectoryW(folder, path_capacity);
    if (length == 0 || length >= path_capacity) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(folder), length);
}

class Win32Tools : public Tools {
public:
    int unpack(const UnpackRequest& request, unsigned limit_ms) override {
        ToolCommand command = unpack_command(request, system_folder());
        return finish_tool(create_process(command.application.c_str(), command.line.data(), {}), limit_ms);
    }
};

}  // namespace

Tools& platform_tools() {
    static Win32Tools tools;
    return tools;
}

}  // namespace platform
