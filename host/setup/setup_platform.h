// What the install worker and the download ask of the platform, gathered so that tests can
// substitute each piece.
#pragma once

#include <functional>
#include <memory>

#include "platform/files.h"
#include "platform/https.h"
#include "platform/sha256.h"
#include "platform/tools.h"

struct SetupPlatform {
    platform::Files& files;
    platform::Https& https;
    platform::Tools& tools;
    std::function<std::unique_ptr<platform::Sha256>()> new_sha256;
    std::function<void()> post_changed;  // the setup-changed post to the main window, without waiting
    std::function<void(unsigned milliseconds)> pause;
    // The environment block the download reads its proxy from; null where the platform's HTTPS
    // finds the system's proxy itself (platform::proxy_environment).
    std::function<const char* const*()> proxy_environment;
};

// The platform's own parts, pausing by sleeping; `post_changed` tells whoever watches the install.
SetupPlatform system_setup_platform(std::function<void()> post_changed);
