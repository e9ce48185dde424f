// Windows command lines on POSIX: the host composes them as Windows programs expect, and the POSIX
// layer splits them into arguments by the same rules the Windows C runtime applies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits at spaces and tabs outside double quotes; 2n backslashes before a quote give n backslashes
// and the quote opens or closes, 2n+1 give n backslashes and a literal quote; other backslashes stay.
std::vector<std::string> split_command_line(std::u16string_view line);

}  // namespace platform
