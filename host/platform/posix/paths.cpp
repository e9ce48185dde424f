/*
 * Copies a path and turns its backslashes into slashes, changing nothing else.
 */
#include "platform/paths.h"

#include <algorithm>

namespace platform {

std::u16string native_path_text(std::u16string_view path) {
    std::u16string text(path);
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return text;
}

}  // namespace platform
