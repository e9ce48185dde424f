#include "platform/posix/native_path.h"

#include <algorithm>

#include "common/text.h"
#include "platform/paths.h"

namespace platform {

// The one place where the POSIX layer turns the host's separators into its own.
std::u16string native_path_text(std::u16string_view path) {
    std::u16string text(path);
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return text;
}

std::string native_path(std::u16string_view path) { return wide_to_utf8(native_path_text(path)); }

}  // namespace platform
