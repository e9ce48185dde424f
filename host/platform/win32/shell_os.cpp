// The shell's start-up and end: mutex, data folder, job, fonts, message loop.
#include <windows.h>
#include <shlobj.h>

#include "platform/shell_os.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

// A named mutex, initially owned; the window of the instance that holds it already is found by its
// class.
InstanceClaim claim_single_instance(const std::u16string& name, const std::u16string& window_class) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(name));
    // CreateMutexW also succeeds when the mutex exists, and only the last error tells the cases
    // apart. It must be read before another call can overwrite it.
    const bool another_holds = GetLastError() == ERROR_ALREADY_EXISTS;
    if (another_holds) {
        if (HWND other = FindWindowW(wide(window_class), nullptr)) {
            ShowWindow(other, SW_RESTORE);
            SetForegroundWindow(other);
        }
    }
    // The claim lasts as long as this handle stays open, since later instances test whether the
    // named mutex exists.
    return {OwnedHandle(neutral(mutex)), another_holds};
}

bool local_app_data(std::u16string& folder) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return false;
    folder.assign(reinterpret_cast<const char16_t*>(path));
    return true;
}

OwnedHandle create_kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job ends every process in it, also when the host dies and
    // Windows closes the handle.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return OwnedHandle(neutral(job));
}

Font create_message_font(int height, int weight) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    // A negative height asks for the character height without internal leading: 16 becomes -16, a
    // 16-pixel font. A weight of 0 keeps that of the system's message font.
    font.lfHeight = -height;
    if (weight) font.lfWeight = weight;
    return reinterpret_cast<Font>(CreateFontIndirectW(&font));
}

Brush create_solid_brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return reinterpret_cast<Brush>(CreateSolidBrush(RGB(red, green, blue)));
}

void run_message_loop(Window window) {
    MSG message;
    // GetMessageW returns 0 for the quit message and -1 on an error; testing for more than 0 ends
    // the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // This handles keys such as Tab between controls and dispatches what it takes, so
        // dispatching such a message again would process it twice.
        if (!IsDialogMessageW(native(window), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void post_quit(int code) { PostQuitMessage(code); }

void set_timer(Window window, unsigned id, unsigned milliseconds) { SetTimer(native(window), id, milliseconds, nullptr); }

}  // namespace platform
