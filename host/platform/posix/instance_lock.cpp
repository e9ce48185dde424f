/*
 * Claims a name by binding a Unix socket to it, and reaches the holder by connecting to that name.
 * Both sides build the address with the same function, so they meet only while their keys agree. A
 * connection carries no data: its arrival is the whole message.
 */
#include "platform/posix/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/text.h"

namespace platform {

namespace {

// The name is per user and per data home, so hosts with separate data folders (tests) do not meet.
socklen_t address_for(const std::u16string& name, sockaddr_un& address) {
    const char* home = std::getenv("XDG_DATA_HOME");
    const std::string data_home = home ? home : "";
    const std::string key = wide_to_utf8(name) + '.' + std::to_string(getuid()) + '.' +
                            std::to_string(std::hash<std::string>{}(data_home));
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t length = copy_cut(address.sun_path + 1, sizeof address.sun_path - 1, std::string_view(key));
    // Abstract names have no terminator and their length counts, so a 20-byte key gives the offset
    // plus 21.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

int take_instance_lock(const std::u16string& name, bool& existed) {
    existed = false;
    sockaddr_un address;
    const socklen_t size = address_for(name, address);
    const int lock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lock < 0) return -1;
    if (bind(lock, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        // Read before close, which may change errno.
        existed = errno == EADDRINUSE;
        close(lock);
        return -1;
    }
    // From here the system queues connections itself, so signal_instance succeeds without waiting
    // for an accept.
    listen(lock, 4);
    return lock;
}

bool signal_instance(const std::u16string& name) {
    sockaddr_un address;
    const socklen_t size = address_for(name, address);
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (other < 0) return false;
    const bool reached = connect(other, reinterpret_cast<sockaddr*>(&address), size) == 0;
    close(other);
    return reached;
}

void accept_instance_request(int lock) {
    // The listening socket does not block: with nothing pending this fails at once.
    const int request = accept4(lock, nullptr, nullptr, SOCK_CLOEXEC);
    if (request >= 0) close(request);
}

}  // namespace platform
