// The loader's process and pipes on POSIX. Pipe ends are never inherited by accident: they are made
// close-on-exec, and a child gets only the ends given to it as its standard streams. A child leads a
// process group of its own, recorded in the host job before it can start anything else.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/command_line.h"
#include "platform/posix/kernel_object.h"
#include "platform/posix/native_path.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// Reaps the child if it has ended; the caller holds the process's lock.
void poll_exit(Handle process) {
    if (process->reaped) return;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(process->pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != process->pid) return;
    process->reaped = true;
    process->status = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                        : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
}

}  // namespace

bool create_pipe(std::size_t buffer_size, PipeEnds& ends) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(buffer_size));  // a hint; the system may keep less
    ends = {descriptor_handle(fds[0]), descriptor_handle(fds[1])};
    return true;
}

void keep_from_children(Handle handle) { fcntl(descriptor(handle), F_SETFD, FD_CLOEXEC); }

// One record for the process's life: the host never closes its own standard error.
Handle standard_error() {
    static const Handle host_error = descriptor_handle(STDERR_FILENO);
    return host_error;
}

Handle start_process(const ProcessStart& start) {
    const std::string program = native_path(start.application);
    std::vector<std::string> arguments = split_command_line(start.command_line);
    if (arguments.empty()) arguments.push_back(program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, descriptor(start.input), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, descriptor(start.output), STDOUT_FILENO);
    if (descriptor(start.error) >= 0) {
        posix_spawn_file_actions_adddup2(&files, descriptor(start.error), STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const std::string folder = native_path(start.folder);
    posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed) return nullptr;

    if (start.job && start.job->kind == KernelObject::Kind::job) start.job->groups.push_back(pid);
    Handle process = new KernelObject(KernelObject::Kind::process);
    process->pid = pid;
    return process;
}

bool read_pipe(Handle pipe, void* bytes, std::size_t size, std::size_t& read) {
    read = 0;
    ssize_t got;
    do {
        got = ::read(descriptor(pipe), bytes, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    read = static_cast<std::size_t>(got);
    return true;
}

void wait_for_process(Handle process, std::uint32_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard guard{process->lock};
            poll_exit(process);
            if (process->reaped) return;
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool process_exit_status(Handle process, std::uint32_t& status) {
    std::lock_guard guard{process->lock};
    poll_exit(process);
    status = process->reaped ? process->status : 259;  // still running
    return true;
}

}  // namespace platform
