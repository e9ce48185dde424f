// The host forms its paths in the Windows layout ("\" between parts); POSIX paths use "/". The
// separators are turned by native_path_text (platform/paths.h).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The path in POSIX form, in UTF-8.
std::string native_path(std::u16string_view path);

}  // namespace platform
