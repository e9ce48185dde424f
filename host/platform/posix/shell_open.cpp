// "open" through the desktop's opener, without waiting for it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "common/text.h"
#include "platform/shell_open.h"

extern char** environ;

namespace platform {

void shell_open(std::u16string_view url) {
    const std::string text = wide_to_utf8(url);
    char opener[] = "xdg-open";
    // The argument list ends with null, and text stays alive until the spawn call has returned.
    char* argv[] = {opener, const_cast<char*>(text.c_str()), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // All three standard streams go to the null device, so the opener neither reads the host's
    // input nor writes into its output.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, &files, nullptr, argv, environ) == 0) {
        // The thread captures pid by value because this function returns without waiting for the
        // opener.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reaped whenever it ends
    }
    posix_spawn_file_actions_destroy(&files);
}

}  // namespace platform
