// Child processes and pipes on POSIX. Every descriptor the host opens is close-on-exec, so a child
// inherits exactly the three it is given as its standard streams. A child leads a process group of
// its own, recorded in the host job, and is killed when the thread that started it (the UI thread,
// which lives as long as the host) ends, also when the host is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/posix/kernel_object.h"
#include "platform/posix/native_path.h"
#include "platform/process.h"

namespace platform {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_child(pid_t parent, const int (&streams)[3], const char* folder, const char* program,
                               char* const* argv, int report) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int target = 0; target < 3; ++target) {
        int source = streams[target];
        if (source < 0) source = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (source == target) {
            fcntl(target, F_SETFD, 0);
        } else {
            dup2(source, target);
        }
    }
    if (folder[0] != '\0' && chdir(folder) != 0) {
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
    execv(program, argv);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// A program named without a folder is looked for on the PATH, before the fork: the child may only
// make async-signal-safe calls.
std::string program_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string candidate = std::string(folders.substr(0, colon)) + '/' + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
    }
    return program;
}

}  // namespace

// waitid's WNOWAIT reads the status and leaves the zombie.
bool child_ended(Child& child, bool wait) {
    std::lock_guard guard(child.lock);
    if (child.ended) return true;
    siginfo_t info{};
    int done;
    do {
        done = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
    } while (done < 0 && errno == EINTR);
    if (done != 0 || info.si_pid != child.pid) return false;  // with WNOHANG, no pid while it runs
    child.status = info.si_code == CLD_EXITED ? static_cast<std::uint32_t>(info.si_status)
                                              : static_cast<std::uint32_t>(128 + info.si_status);
    child.ended = true;
    return true;
}

void reap(Child& child, bool wait) {
    if (!child_ended(child, wait)) return;
    std::lock_guard guard(child.lock);
    if (child.reaped) return;
    while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
}

bool create_pipe(std::size_t buffer_size, PipeEnds& ends) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (buffer_size > 0) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(buffer_size));
    ends.read.reset(descriptor_handle(fds[0]));
    ends.write.reset(descriptor_handle(fds[1]));
    return true;
}

// Descriptors are close-on-exec from the start: nothing to do.
void keep_from_children(Handle) {}

Handle standard_error() {
    static KernelObject error(KernelObject::Kind::descriptor);  // never closed: it is the host's own
    if (fcntl(2, F_GETFD) < 0) return nullptr;
    error.fd = 2;
    return &error;
}

OwnedHandle start_process(const ProcessStart& start) {
    const std::string program = program_path(native_path(start.program));
    std::vector<std::string> arguments{program};
    for (const std::u16string& argument : start.arguments) arguments.push_back(wide_to_utf8(argument));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string folder = native_path(start.folder);
    const int streams[3] = {descriptor(start.input), descriptor(start.output), descriptor(start.error)};

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) become_child(parent, streams, folder.c_str(), program.c_str(), argv.data(), report[1]);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return {};
    }
    setpgid(pid, pid);  // whichever of parent and child runs first
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    const auto child = std::make_shared<Child>(pid, start.job != nullptr);
    if (got > 0) {  // exec failed: the program cannot be started
        reap(*child, true);
        return {};
    }
    if (start.job) {
        forget_ended_groups(*start.job);
        start.job->leaders.push_back(child);
    }
    Handle process = new KernelObject(KernelObject::Kind::process);
    process->child = child;
    return OwnedHandle(process);
}

bool read_pipe(Handle pipe, void* bytes, std::size_t size, std::size_t& read_count) {
    read_count = 0;
    ssize_t got;
    do {
        got = read(descriptor(pipe), bytes, size);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;  // failed, or the writer is gone
    read_count = static_cast<std::size_t>(got);
    return true;
}

void wait_for_process(Handle process, std::uint32_t milliseconds) {
    // Once the child has ended the job may reap it, and its number may be another program's.
    if (!process || child_ended(*process->child, false)) return;
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, process->child->pid, 0));
    if (watch >= 0) {
        pollfd ready{watch, POLLIN, 0};
        while (poll(&ready, 1, static_cast<int>(milliseconds)) < 0 && errno == EINTR) {
        }
        close(watch);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (child_ended(*process->child, false)) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProcessExit process_exit_status(Handle process) {
    if (!process) return {};
    // The status is written once, before `ended`, under the child's lock.
    if (!child_ended(*process->child, false)) return {true, std::nullopt};
    return {true, process->child->status};
}

}  // namespace platform
