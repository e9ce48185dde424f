// Takes the runtime's pythonw.exe's place in the end-to-end tests under Wine, so that the real loader
// runs in Debian's python3 as the host's child.
//
// Wine starts a Unix program by forking it: there is no process handle to put into the host's job or
// to read an exit status from, and the Unix program's standard streams are /dev/null. So this
// windowed program stays in the host's job in the interpreter's place and starts loader_bridge.py,
// which lies next to it, with the port of a loopback listener. That script connects three times:
//   control  this program sends its arguments (a decimal count and a line feed, then each argument in
//            UTF-8 followed by a NUL); later the script sends the loader's exit status as a decimal
//            line, which becomes this program's exit status;
//   input    the host's input pipe, copied here until it ends (then a half close);
//   output   copied to the host's output pipe until the loader's side closes.
// When this program ends, however it ends, the control connection closes and the script ends the
// loader's whole process group.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "utf8.h"

namespace {

constexpr DWORD connect_wait_ms = 30000;

bool send_all(SOCKET s, const char* data, std::size_t size) {
    while (size > 0) {
        const int sent = send(s, data, static_cast<int>(size < 65536 ? size : 65536), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

SOCKET accept_one(SOCKET listener) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{static_cast<long>(connect_wait_ms / 1000), 0};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return INVALID_SOCKET;
    return accept(listener, nullptr, nullptr);
}

// The host's input pipe to the loader's input connection; a half close tells the loader the input ended.
DWORD WINAPI copy_input(void* socket) {
    const SOCKET input = reinterpret_cast<SOCKET>(socket);
    const HANDLE from = GetStdHandle(STD_INPUT_HANDLE);
    char block[65536];
    DWORD got = 0;
    while (ReadFile(from, block, sizeof block, &got, nullptr) && got > 0) {
        if (!send_all(input, block, got)) break;
    }
    shutdown(input, SD_SEND);
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 3) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 1;
    }

    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    std::wstring script(own);
    script = script.substr(0, script.rfind(L'\\') + 1) + L"loader_bridge.py";
    std::wstring command = L"\"" + script + L"\" " + std::to_wstring(ntohs(address.sin_port));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(script.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        return 1;
    }
    // A Unix program comes back without handles; close whatever there is.
    if (started.hProcess) CloseHandle(started.hProcess);
    if (started.hThread) CloseHandle(started.hThread);

    const SOCKET control = accept_one(listener);
    const SOCKET input = control == INVALID_SOCKET ? INVALID_SOCKET : accept_one(listener);
    const SOCKET output = input == INVALID_SOCKET ? INVALID_SOCKET : accept_one(listener);
    closesocket(listener);
    if (output == INVALID_SOCKET) return 1;

    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string header = std::to_string(count > 0 ? count - 1 : 0) + "\n";
    for (int i = 1; i < count; ++i) header += utf8(args[i]) + '\0';
    LocalFree(args);
    if (!send_all(control, header.data(), header.size())) return 1;

    CloseHandle(CreateThread(nullptr, 0, copy_input, reinterpret_cast<void*>(input), 0, nullptr));
    const HANDLE to = GetStdHandle(STD_OUTPUT_HANDLE);
    char block[65536];
    for (int got; (got = recv(output, block, sizeof block, 0)) > 0;) {
        DWORD written = 0;
        if (!WriteFile(to, block, static_cast<DWORD>(got), &written, nullptr)) break;
    }
    closesocket(output);

    std::string status;
    char c = 0;
    while (recv(control, &c, 1, 0) == 1 && c != '\n') status += c;
    return status.empty() ? 1 : std::atoi(status.c_str());
}
