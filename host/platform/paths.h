// The host forms its paths in the Windows layout; a path it hands to another program as text (the
// loader's data folder in its configuration) must be in the platform's own form.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string native_path_text(std::u16string_view path);

}  // namespace platform
