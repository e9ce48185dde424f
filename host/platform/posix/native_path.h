// The host forms its paths in the Windows layout ("\" between parts); POSIX paths use "/".
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string native_path(std::u16string_view path);
// Creates the folder with every missing parent; an existing folder is fine, failures are silent.
void make_folders(const std::string& path);

}  // namespace platform
