/*
 * Returns the path as an owned copy with its text unchanged.
 */
#include "platform/paths.h"

namespace platform {

std::u16string native_path_text(std::u16string_view path) { return std::u16string(path); }

}  // namespace platform
