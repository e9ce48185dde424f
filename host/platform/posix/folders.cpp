// The data home (the shell_os seam's folder part).
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "platform/shell_os.h"

namespace platform {

// The XDG data home: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
bool local_app_data(std::u16string& folder) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') {
        folder = utf8_to_wide(data_home);
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return false;
    folder = utf8_to_wide(std::string(home) + "/.local/share");
    return true;
}

}  // namespace platform
