/*
 * A null environment block leaves the request without a proxy; otherwise the proxy found there is
 * tried first, with one direct GET as fallback.
 */
#include "setup/route.h"

#include <optional>

#include "setup/proxy.h"

std::unique_ptr<platform::HttpsResponse> get_routed(const SetupPlatform& platform, std::u16string_view host,
                                                    std::u16string_view path, bool relaxed) {
    const char* const* environment = platform.proxy_environment();
    const std::optional<Proxy> proxy =
        environment ? proxy_from_environment(environment_from(environment)) : std::nullopt;
    platform::HttpsReply reply = platform.https.get(host, path, relaxed, proxy ? &*proxy : nullptr);
    // Only proxy_gone leads to the retry; any other failure returns its null response.
    if (reply.response || !reply.proxy_gone) return std::move(reply.response);
    return platform.https.get(host, path, relaxed, nullptr).response;
}
