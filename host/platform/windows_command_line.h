// How the Win32 layer renders the processes the host starts as Windows command lines: pure text
// operations, tested natively. The program's path is always quoted.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/tools.h"

namespace platform {

constexpr std::size_t command_line_capacity = 2048;  // UTF-16 units, terminator included
constexpr std::size_t tool_line_capacity = 4096;     // UTF-16 units, terminator included

// "\"<program>\"" and each argument after a space, in double quotes when it holds a space or a tab;
// cut to the buffer. No argument holds a double quote, so nothing needs escaping. Returns the units
// kept.
std::size_t format_command_line(char16_t (&buffer)[command_line_capacity], std::u16string_view program,
                                std::span<const std::u16string> arguments);

// A single-quoted PowerShell string: each quote doubled, cut after position 520.
void ps_quote(char16_t (&destination)[528], std::u16string_view source);

void tar_command_line(char16_t (&line)[tool_line_capacity], std::u16string_view tar, std::u16string_view file,
                      std::u16string_view destination);
void powershell_command_line(char16_t (&line)[tool_line_capacity], std::u16string_view powershell,
                             std::u16string_view file, std::u16string_view destination);

// The unpacking tool inside the system folder and its command line: tar.exe, or PowerShell's
// Expand-Archive as the zip fallback.
struct ToolCommand {
    std::u16string application;
    std::u16string line;
};
ToolCommand unpack_command(const UnpackRequest& request, std::u16string_view system_folder);

}  // namespace platform
