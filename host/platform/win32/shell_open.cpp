/*
 * Opens a URL with the program registered for it, without reporting the outcome.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/shell_open.h"
#include "platform/win32/wide.h"

namespace platform {

void shell_open(std::u16string_view url) { ShellExecuteW(nullptr, L"open", wide(url), nullptr, nullptr, SW_SHOWNORMAL); }

}  // namespace platform
