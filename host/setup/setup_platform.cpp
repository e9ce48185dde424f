/*
 * Binds the system's implementations into one SetupPlatform; the initialisers are positional, so
 * they must stay in the order of the struct's members.
 */
#include "setup/setup_platform.h"

#include <chrono>
#include <thread>
#include <utility>

SetupPlatform system_setup_platform(std::function<void()> post_changed) {
    return {platform::platform_files(), platform::platform_https(), platform::platform_tools(),
            platform::platform_sha256, std::move(post_changed),
            [](unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); },
            platform::proxy_environment};
}
