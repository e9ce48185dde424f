// The runtime download's way to a server. Where the platform leaves the proxy to the program
// (POSIX), the download takes the proxy from the environment as the loader takes its system proxy
// (setup/proxy.h), so that both halves of the client go the same way; WinHTTP finds the system's
// proxy itself.
#pragma once

#include <memory>
#include <string_view>

#include "setup/setup_platform.h"

// One GET on the route. A proxy setting left behind after the proxy is gone must not keep the host
// from a service it reaches directly, as the loader goes direct then too: a request whose proxy
// cannot be resolved or connected to is sent once more, straight to the server. A proxy that
// answers, whatever its status, decides. Null when the request fails.
std::unique_ptr<platform::HttpsResponse> get_routed(const SetupPlatform& platform, std::u16string_view host,
                                                    std::u16string_view path, bool relaxed);
