// proxy_driver: the proxy the Linux host's download takes with this process's environment, for the
// interop suite's comparison with the loader. Prints "none", or the host and the port and, when the
// setting has a user part, "user HEX" and "password HEX" (the bytes in hexadecimal), one a line.
#include <cstdio>
#include <string>

#include "setup/proxy.h"

extern char** environ;

namespace {

std::string hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        out += pair;
    }
    return out;
}

}  // namespace

int main() {
    const auto proxy = proxy_from_environment(environment_from(environ));
    if (!proxy) {
        std::puts("none");
    } else {
        std::printf("%s\n%u\n", proxy->host.c_str(), proxy->port);
        if (proxy->has_user) std::printf("user %s\npassword %s\n", hex(proxy->user).c_str(), hex(proxy->password).c_str());
    }
    return 0;
}
