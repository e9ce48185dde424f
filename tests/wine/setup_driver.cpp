// Drives the main window of a running zelmora.exe from outside, as a user would:
//   setup_driver dump            the caption, then one line per control:
//                                id <TAB> class <TAB> enabled <TAB> visible <TAB> text (UTF-8)
//   setup_driver click ID [N]    posts the button's click N times (default once) in a row
//   setup_driver type ID TEXT    sets the edit field's text, as typing it would
//   setup_driver ping N GAP      sends the window a message that does nothing, N times GAP ms apart;
//                                prints how long each took to be handled, in milliseconds
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utf8.h"

namespace {

std::string text_of(HWND window) {
    wchar_t text[2048] = L"";
    DWORD_PTR ignored;
    SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &ignored);
    return utf8(text);
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
    wchar_t class_name[64] = L"";
    GetClassNameW(control, class_name, 64);
    std::printf("%d\t%s\t%d\t%d\t%s\n", GetDlgCtrlID(control), utf8(class_name).c_str(), IsWindowEnabled(control) ? 1 : 0,
                IsWindowVisible(control) ? 1 : 0, text_of(control).c_str());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    HWND main_window = FindWindowW(L"Zelmora", nullptr);
    if (!main_window) return 3;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "dump") {
        std::printf("%s\n", text_of(main_window).c_str());
        EnumChildWindows(main_window, print_control, 0);
        return 0;
    }
    if (command == "click" && argc >= 3) {
        const int id = std::atoi(argv[2]);
        const int times = argc > 3 ? std::atoi(argv[3]) : 1;
        HWND button = GetDlgItem(main_window, id);
        for (int i = 0; i < times; ++i) {
            PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        }
        return 0;
    }
    if (command == "type" && argc >= 4) {
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);  // the text as given, not in ANSI
        DWORD_PTR ignored;
        const bool sent = count >= 4 && SendMessageTimeoutW(GetDlgItem(main_window, std::atoi(argv[2])), WM_SETTEXT, 0,
                                                            reinterpret_cast<LPARAM>(wide[3]), SMTO_ABORTIFHUNG, 5000,
                                                            &ignored);
        LocalFree(wide);
        return sent ? 0 : 1;
    }
    if (command == "ping" && argc >= 4) {
        for (int i = std::atoi(argv[2]); i > 0; --i) {
            const ULONGLONG start = GetTickCount64();
            DWORD_PTR ignored;
            SendMessageTimeoutW(main_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored);
            std::printf("%llu\n", GetTickCount64() - start);
            std::fflush(stdout);
            Sleep(static_cast<DWORD>(std::atoi(argv[3])));
        }
        return 0;
    }
    return 2;
}
