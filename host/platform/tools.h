// Running an outside tool by its full path and waiting for its exit code.
#pragma once

#include <string_view>

class Tools {
public:
    virtual ~Tools() = default;
    // Starts the tool without a window and without handle inheritance, waits at most
    // `limit_ms` and returns its exit code (1 when it cannot be read, 259 while it still runs),
    // or -1 when it cannot be started. `command_line` is writable and NUL-terminated.
    virtual int run_tool(std::u16string_view application, char16_t* command_line, unsigned limit_ms) = 0;
};

Tools& platform_tools();
