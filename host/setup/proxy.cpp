/*
 * Finds the proxy setting in a set of environment variables and turns it into a host, a port and
 * credentials. environment_from makes pairs of the raw block, proxy_from_environment asks
 * proxy_entry for one scheme after another, and the first value found goes to parse_proxy. No
 * state is kept between calls. An empty result means that there is no proxy to use, be it for lack
 * of a setting or because the setting is unusable.
 */
#include "setup/proxy.h"

#include <algorithm>
#include <cctype>

namespace {

// Must stay lower-case, because lowered text is compared with it.
constexpr std::string_view suffix = "_proxy";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Without any_case only the suffix has to be lower-case: HTTP_proxy still passes, HTTP_PROXY does
// not.
bool ends_with_lower_suffix(std::string_view name, bool any_case) {
    if (name.size() < suffix.size()) return false;
    const std::string_view end = name.substr(name.size() - suffix.size());
    return any_case ? lower(end) == suffix : end == suffix;
}

// Decodes in a single pass: p%40ss becomes p@ss, since 4 * 16 + 0 is 64, and %2540 becomes %40 and
// no further. A percent sign without two hex digits after it stays as it is.
std::string decode_percent(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The part before `separator` and the rest after it; all of `text` and none when it is absent.
std::pair<std::string_view, std::optional<std::string_view>> split_first(std::string_view text, char separator) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return {text, std::nullopt};
    return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

std::optional<std::string> proxy_entry(const Environment& environment, std::string_view scheme) {
    // To be called only for a name known to end in the suffix, as both loops do; for a shorter
    // name the subtraction would wrap around. The scheme must be given in lower case.
    const auto names = [&](std::string_view name) {
        return lower(name.substr(0, name.size() - suffix.size())) == scheme;
    };
    std::optional<std::string> found;
    for (const auto& [name, value] : environment) {
        // This pass takes names in any letter case and skips empty values; among several matches
        // the last one in the environment stays.
        if (!value.empty() && ends_with_lower_suffix(name, true) && names(name)) found = value;
    }
    const bool cgi = std::any_of(environment.begin(), environment.end(),
                                 [](const auto& entry) { return entry.first == "REQUEST_METHOD"; });
    // This has to stand between the two passes: it drops what the first one found, while a
    // lower-case http_proxy can still be picked up by the second.
    if (cgi && scheme == "http") found.reset();
    for (const auto& [name, value] : environment) {
        if (!ends_with_lower_suffix(name, false) || !names(name)) continue;
        if (value.empty()) {
            // An empty lower-case entry switches the scheme off: with HTTPS_PROXY set and
            // https_proxy empty, nothing is found and proxy_from_environment goes on to "http".
            found.reset();
        } else {
            found = value;
        }
    }
    return found;
}

std::optional<Proxy> parse_proxy(std::string_view value) {
    // Without the added scheme, proxy:8080 would be split at its colon and "proxy" taken for the
    // scheme.
    std::string url(value.find("://") == std::string_view::npos ? "http://" : "");
    url += value;
    // Leading controls and spaces go, and tabs and line ends anywhere, as URL parsers drop them.
    url.erase(url.begin(), std::find_if(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; }));
    std::erase_if(url, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });

    const std::size_t colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string scheme = lower(std::string_view(url).substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = std::string_view(url).substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
    // A bracket of one kind without the other makes the setting unusable.
    if ((netloc.find('[') == std::string_view::npos) != (netloc.find(']') == std::string_view::npos)) return std::nullopt;

    Proxy proxy;
    std::string_view hostinfo = netloc;
    // The last "@" ends the credentials and the first ":" splits them, so user:p@ss@proxy:8080
    // gives the password p@ss. Decoding comes after the splitting, so an encoded "@" or ":" does
    // not act as a separator.
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
        const auto [user, password] = split_first(netloc.substr(0, at), ':');
        proxy.has_user = true;
        proxy.user = decode_percent(user);
        proxy.password = decode_percent(password.value_or(""));
        hostinfo = netloc.substr(at + 1);
    }
    std::string_view host, port;
    if (const std::size_t open = hostinfo.find('['); open != std::string_view::npos) {
        // For [::1]:8080 the inside is ::1 and the remainder is :8080, whose part after the colon
        // is the port. The brackets do not become part of the host.
        const auto [inside, after] = split_first(hostinfo.substr(open + 1), ']');
        host = inside;
        port = split_first(after.value_or(""), ':').second.value_or("");
    } else {
        // An IPv6 address needs its brackets: a bare ::1 is split at its first colon, which leaves
        // an empty host and so no proxy.
        const auto [name, number] = split_first(hostinfo, ':');
        host = name;
        port = number.value_or("");
    }
    if (host.empty()) return std::nullopt;
    // An IPv6 zone after "%" keeps its letter case.
    const std::size_t zone = std::min(host.find('%'), host.size());
    proxy.host = lower(host.substr(0, zone)) + std::string(host.substr(zone));
    if (!port.empty()) {
        unsigned number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - '0');
            // Testing after each digit keeps the number from overflowing, however long the text
            // is.
            if (number > 65535) return std::nullopt;
        }
        if (number != 0) proxy.port = number;  // port 0 is no port
    }
    return proxy;
}

Environment environment_from(const char* const* entries) {
    Environment variables;
    for (; *entries; ++entries) {
        const std::string_view text(*entries);
        const std::size_t equals = text.find('=');
        // Only the first "=" separates, so a=b=c gives the name a and the value b=c.
        if (equals != std::string_view::npos) variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

std::optional<Proxy> proxy_from_environment(const Environment& environment) {
    for (std::string_view scheme : {"https", "http", "all"}) {
        if (const auto value = proxy_entry(environment, scheme)) return parse_proxy(*value);
    }
    return std::nullopt;
}
