// The host job: a record of the process groups its children lead. Each child starts its own group,
// and closing the job kills every group (see close_handle). A group's number stays the job's until
// the job has killed or forgotten the group: the leader's zombie holds it, since the system gives a
// number to nobody else while any process has it as its own or its group's, zombies included.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/kernel_object.h"
#include "platform/shell_os.h"

namespace platform {

namespace {

// The process group of the process, from /proc; -1 when it is gone.
pid_t group_of(const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    char stat[512];
    const ssize_t got = read(file, stat, sizeof stat - 1);
    close(file);
    if (got <= 0) return -1;
    stat[got] = '\0';
    // "pid (name) state parent group ...": the name may hold anything, ")" included.
    const char* after_name = std::strrchr(stat, ')');
    int group = -1;
    if (!after_name || std::sscanf(after_name + 1, " %*c %*d %d", &group) != 1) return -1;
    return group;
}

// True when no process but the ended leader is left in its group. False when /proc cannot be read:
// the group is kept.
bool only_the_leader_left(pid_t leader) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool alone = true;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == leader) continue;
        if (group_of(entry->d_name) == leader) {
            alone = false;
            break;
        }
    }
    closedir(proc);
    return alone;
}

}  // namespace

OwnedHandle create_kill_on_close_job() { return OwnedHandle(new KernelObject(KernelObject::Kind::job)); }

void forget_ended_groups(KernelObject& job) {
    std::erase_if(job.leaders, [](const std::shared_ptr<Child>& leader) {
        if (!child_ended(*leader, false) || !only_the_leader_left(leader->pid)) return false;
        reap(*leader, false);
        return true;
    });
}

// The leader is killed on its own too, should it have moved to another group: the reap waits for it.
void kill_groups(KernelObject& job) {
    for (const std::shared_ptr<Child>& leader : job.leaders) {
        killpg(leader->pid, SIGKILL);
        kill(leader->pid, SIGKILL);
    }
    for (const std::shared_ptr<Child>& leader : job.leaders) reap(*leader, true);
    job.leaders.clear();
}

}  // namespace platform
