#include "platform/posix/native_path.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/text.h"

namespace platform {

std::string native_path(std::u16string_view path) {
    std::string utf8 = wide_to_utf8(path);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

void make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

}  // namespace platform
