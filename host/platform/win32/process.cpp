/*
 * Starts child processes and handles their pipes, waiting and exit codes. `start_process` renders
 * the command line and passes it to `create_process`, which applies the streams, folder and job.
 * Both ends from `create_pipe` are inheritable, so an end the child must not get has to go through
 * `keep_from_children` before the start.
 */
#include "platform/win32/process.h"

#include <algorithm>

#include "platform/win32/handles.h"
#include "platform/windows_command_line.h"

namespace platform {

bool create_pipe(std::size_t buffer_size, PipeEnds& ends) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, static_cast<DWORD>(buffer_size))) return false;
    ends.read.reset(neutral(read));
    ends.write.reset(neutral(write));
    return true;
}

void keep_from_children(Handle handle) { SetHandleInformation(native(handle), HANDLE_FLAG_INHERIT, 0); }

Handle standard_error() { return neutral(GetStdHandle(STD_ERROR_HANDLE)); }

OwnedHandle create_process(const char16_t* application, char16_t* line, const ProcessStart& start) {
    // One given stream is enough to turn inheritance on, and the child then receives every
    // inheritable handle of the host, not just these three. With no stream it inherits none.
    const bool streams = start.input || start.output || start.error;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (streams) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = native(start.input);
        startup.hStdOutput = native(start.output);
        startup.hStdError = native(start.error);
    }
    PROCESS_INFORMATION created{};
    // The child is created suspended so that it joins its job before running any code; started at
    // once, it could launch processes of its own outside the job.
    if (!CreateProcessW(reinterpret_cast<const wchar_t*>(application), reinterpret_cast<wchar_t*>(line), nullptr,
                        nullptr, streams ? TRUE : FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        start.folder.empty() ? nullptr : reinterpret_cast<const wchar_t*>(start.folder.c_str()),
                        &startup, &created)) {
        return {};
    }
    if (start.job) AssignProcessToJobObject(native(start.job), created.hProcess);
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    return OwnedHandle(neutral(created.hProcess));
}

OwnedHandle start_process(const ProcessStart& start) {
    char16_t line[command_line_capacity];
    format_command_line(line, start.program, start.arguments);
    return create_process(start.program.c_str(), line, start);
}

bool read_pipe(Handle pipe, void* bytes, std::size_t size, std::size_t& read) {
    DWORD got = 0;
    const bool ok = ReadFile(native(pipe), bytes, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &got,
                             nullptr) != 0;
    // Set on failure as well. Once all write ends are closed and the pipe is drained, ReadFile
    // fails, so the end of the output arrives as false with 0 bytes.
    read = got;
    return ok;
}

// The wait's result is dropped: a timeout and an ended process look the same here, and
// `process_exit_status` tells them apart.
void wait_for_process(Handle process, std::uint32_t milliseconds) { WaitForSingleObject(native(process), milliseconds); }

ProcessExit process_exit_status(Handle process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(native(process), &code)) return {};
    // Windows also gives this code to a process that ended with it; that one reads as running too.
    if (code == STILL_ACTIVE) return {true, std::nullopt};
    return {true, code};
}

}  // namespace platform
