// Asked by bench/soak.py under Wine, in the host's prefix: what the system counts for the running
// zelmora.exe (found through its main window). Prints one line:
//   handles N gdi N user N working_set_kb N
// with -1 where a count cannot be had.
#include <windows.h>
#include <psapi.h>

#include <cstdio>

int main() {
    HWND window = FindWindowW(L"Zelmora", nullptr);
    DWORD pid = 0;
    if (!window || !GetWindowThreadProcessId(window, &pid)) return 3;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return 4;
    DWORD handles = 0;
    const long long handle_count = GetProcessHandleCount(process, &handles) ? static_cast<long long>(handles) : -1LL;
    PROCESS_MEMORY_COUNTERS memory{};
    const long long working_set = GetProcessMemoryInfo(process, &memory, sizeof memory)
                                      ? static_cast<long long>(memory.WorkingSetSize / 1024) : -1;
    std::printf("handles %lld gdi %lu user %lu working_set_kb %lld\n", handle_count,
                GetGuiResources(process, GR_GDIOBJECTS), GetGuiResources(process, GR_USEROBJECTS), working_set);
    CloseHandle(process);
    return 0;
}
