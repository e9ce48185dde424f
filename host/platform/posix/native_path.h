// The host forms its paths in the Windows layout ("\" between parts); POSIX paths use "/".
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string native_path(std::u16string_view path);

}  // namespace platform
