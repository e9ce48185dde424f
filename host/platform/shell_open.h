// Asking the desktop shell to "open" a URL in a normal window; the outcome is not reported.
#pragma once

#include <string_view>

namespace platform {

void shell_open(std::u16string_view url);

}  // namespace platform
