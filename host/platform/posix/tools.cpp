// The install worker's unpacking tools on POSIX. The host asks for Windows' tar.exe and then
// PowerShell's Expand-Archive; here they are bsdtar (the same program as Windows' tar.exe, with the
// same arguments) and unzip, given the archive and destination of the PowerShell command.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/posix/command_line.h"
#include "platform/posix/native_path.h"
#include "platform/tools.h"

extern char** environ;

namespace {

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A single-quoted PowerShell string after `marker` ('' stands for one quote).
std::string ps_argument(const std::string& command, const std::string& marker) {
    std::size_t at = command.find(marker + " '");
    if (at == std::string::npos) return {};
    std::string value;
    for (at += marker.size() + 2; at < command.size(); ++at) {
        if (command[at] == '\'') {
            if (at + 1 < command.size() && command[at + 1] == '\'') {
                ++at;
            } else {
                break;
            }
        }
        value += command[at];
    }
    return value;
}

std::string posix_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The program and arguments that stand for the Windows tool's command line.
std::vector<std::string> translate(const std::string& application, const std::vector<std::string>& windows) {
    const std::string tool = base_name(application);
    if (tool == "tar.exe") {
        std::vector<std::string> line{"bsdtar"};
        for (std::size_t i = 1; i < windows.size(); ++i) line.push_back(posix_path(windows[i]));
        return line;
    }
    if (tool == "powershell.exe" && !windows.empty()) {
        const std::string& command = windows.back();
        return {"unzip", "-o", "-q", posix_path(ps_argument(command, "-LiteralPath")), "-d",
                posix_path(ps_argument(command, "-DestinationPath"))};
    }
    std::vector<std::string> line{application};
    line.insert(line.end(), windows.begin() + std::min<std::ptrdiff_t>(1, std::ssize(windows)), windows.end());
    return line;
}

// bsdtar and unzip read the archive's names in the locale they run in: under the C locale they
// refuse or mangle names outside ASCII. They run under a UTF-8 locale whatever the host's is.
std::vector<std::string> tool_environment() {
    std::vector<std::string> variables{"LC_ALL=C.UTF-8"};
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("LC_ALL=")) variables.emplace_back(*entry);
    }
    return variables;
}

class PosixTools : public Tools {
public:
    int run_tool(std::u16string_view application, char16_t* command_line, unsigned limit_ms) override {
        const std::vector<std::string> line =
            translate(platform::native_path(application), platform::split_command_line(command_line));
        std::vector<char*> argv;
        for (const std::string& argument : line) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> variables = tool_environment();
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        // No window, nothing inherited: standard streams from and to the null device (unzip may ask
        // questions otherwise), default signal handling.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (failed) return -1;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0) return 1;
            if (std::chrono::steady_clock::now() >= deadline) return 259;  // still running
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }
};

}  // namespace

Tools& platform_tools() {
    static PosixTools tools;
    return tools;
}
