#include "platform/posix/native_path.h"

#include <algorithm>

#include "common/text.h"

namespace platform {

std::string native_path(std::u16string_view path) {
    std::string utf8 = wide_to_utf8(path);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

}  // namespace platform
