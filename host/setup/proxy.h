// The proxy of the runtime download where the platform leaves the choice to the program (POSIX):
// read from the environment exactly as the loader reads its system proxy (the standard Python
// lookup), so that both halves of the client go the same way. Windows' WinHTTP finds the system's
// proxy by itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/https.h"

// The proxy as the seam's HTTPS call takes it.
using Proxy = platform::HttpsProxy;

// Environment variables as (name, value), in the environment's own order.
using Environment = std::vector<std::pair<std::string, std::string>>;
// A process's environment block ("NAME=value" entries up to a null entry) as variables; an entry
// without "=" is left out.
Environment environment_from(const char* const* entries);

// The value of one `<scheme>_proxy` entry: every name ending in "_proxy" in any letter case counts,
// a name ending in lower-case "_proxy" wins over the others and removes the entry when it is empty,
// and a bare upper-case HTTP_PROXY is dropped while REQUEST_METHOD is set (a CGI request may set it).
std::optional<std::string> proxy_entry(const Environment& environment, std::string_view scheme);

// A proxy setting: "http://" is assumed without "://"; only the "http" and "https" schemes with a
// host count; a port that is not a number up to 65535 makes the setting unusable.
std::optional<Proxy> parse_proxy(std::string_view value);

// The "https" entry, else the "http" entry, else the "all" entry, parsed; none when that entry is
// unusable. A proxy is used for every host: no_proxy is not consulted.
std::optional<Proxy> proxy_from_environment(const Environment& environment);
