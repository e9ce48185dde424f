// The data home and folder creation (the shell_os seam's folder part).
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "platform/posix/native_path.h"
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

void create_folder_tree(const std::u16string& folder) { make_folders(native_path(folder)); }

}  // namespace platform
