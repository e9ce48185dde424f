// Running an unpacking tool: no window, no inherited handles, not in the host job.
#include <windows.h>

#include "platform/tools.h"
#include "platform/win32/wide.h"

namespace {

class Win32Tools : public Tools {
public:
    int run_tool(std::u16string_view application, char16_t* command_line, unsigned limit_ms) override {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(wide(application), reinterpret_cast<wchar_t*>(command_line), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
            return -1;
        }
        WaitForSingleObject(process.hProcess, limit_ms);
        DWORD code = 1;
        if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return static_cast<int>(code);
    }
};

}  // namespace

Tools& platform_tools() {
    static Win32Tools tools;
    return tools;
}
