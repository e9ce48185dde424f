// The download's proxy, read from the environment as the loader reads its system proxy. Every
// expected value below is what Python's urllib.request.getproxies and urllib.parse.urlsplit give
// for the same environment.
#include <gtest/gtest.h>

#include <string>

#include "setup/proxy.h"

namespace {

// "host:port", with " user/password" when the setting has a user part; "none" without a proxy.
std::string shown(const std::optional<Proxy>& proxy) {
    if (!proxy) return "none";
    std::string text = proxy->host + ":" + std::to_string(proxy->port);
    if (proxy->has_user) text += " " + proxy->user + "/" + proxy->password;
    return text;
}

TEST(Proxy, ChosenFromTheEnvironmentAsTheLoaderChoosesIt) {
    struct Case {
        Environment environment;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "none"},
        {{{"PATH", "/usr/bin"}, {"no_proxy", "*"}}, "none"},
        {{{"https_proxy", "http://p:3128"}}, "p:3128"},
        {{{"HTTPS_PROXY", "p2:8000"}}, "p2:8000"},
        {{{"Https_Proxy", "mixed:1"}}, "mixed:1"},
        // The https entry first, then http, then all.
        {{{"http_proxy", "h:1"}, {"https_proxy", "s:2"}, {"all_proxy", "a:3"}}, "s:2"},
        {{{"all_proxy", "a:3"}, {"http_proxy", "h:1"}}, "h:1"},
        {{{"ALL_PROXY", "a:3"}}, "a:3"},
        // The upper-case HTTP_PROXY counts, except in a CGI request; the lower-case one always.
        {{{"HTTP_PROXY", "H:2"}}, "h:2"},
        {{{"HTTP_PROXY", "H:2"}, {"REQUEST_METHOD", "GET"}}, "none"},
        {{{"REQUEST_METHOD", "GET"}, {"http_proxy", "h:2"}}, "h:2"},
        // The CGI guard drops the http entry only: the others still count.
        {{{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "s:2"}}, "s:2"},
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "h:1"}, {"ALL_PROXY", "a:3"}}, "a:3"},
        // The lower-case name wins whatever the order, and an empty one removes the entry.
        {{{"https_proxy", "low:2"}, {"HTTPS_PROXY", "up:1"}}, "low:2"},
        {{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:2"}}, "low:2"},
        {{{"HTTPS_PROXY", "x:1"}, {"https_proxy", ""}, {"http_proxy", "h:1"}}, "h:1"},
        {{{"HTTPS_PROXY", ""}, {"all_proxy", "a:3"}}, "a:3"},
        // The chosen entry decides alone: an unusable one is no proxy, not the next entry.
        {{{"https_proxy", "socks5://s:1080"}, {"http_proxy", "h:1"}}, "none"},
        {{{"ALL_PROXY", "socks5h://s:1080"}}, "none"},
        // no_proxy is not consulted, as the loader does not consult it.
        {{{"no_proxy", "*"}, {"https_proxy", "p:1"}}, "p:1"},
    };
    for (const Case& c : cases) {
        std::string names;
        for (const auto& [name, value] : c.environment) names += name + "=" + value + " ";
        EXPECT_EQ(shown(proxy_from_environment(c.environment)), c.expected) << names;
    }
}

TEST(Proxy, TheEnvironmentBlockSplitsAtTheFirstEqualsSign) {
    const char* const block[] = {"https_proxy=http://u:p=w@h:1", "EMPTY=", "no equals sign", "=x", "A=1", nullptr};
    EXPECT_EQ(environment_from(block),
              (Environment{{"https_proxy", "http://u:p=w@h:1"}, {"EMPTY", ""}, {"", "x"}, {"A", "1"}}));
}

TEST(Proxy, SettingsParseAsUrlsDo) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"p", "p:8080"},
        {"http://p:0", "p:8080"},
        {"http://P.Example:3128/", "p.example:3128"},
        {"HTTPS://p:443", "p:443"},
        {"  http://p:000080", "p:80"},
        {"http://p:3\t128", "p:3128"},
        {"https://[::1]:3128", "::1:3128"},
        {"http://[fe80::1%Eth0]:1", "fe80::1%Eth0:1"},
        {"http://user:p%40ss@p:3128", "p:3128 user/p@ss"},
        {"user:secret@p", "p:8080 user/secret"},
        {"http://u@p:1", "p:1 u/"},
        {"http://u:a:b@x@p:1", "p:1 u/a:b@x"},
        {"http://p%zz:%41@p:1", "p:1 p%zz/A"},
        {"http://p:65535", "p:65535"},
        {"http://p:65536", "none"},
        {"http://p:99999", "none"},
        {"http://p:x", "none"},
        {"http://p:-1", "none"},
        {"http://:3128", "none"},
        {"http://u@", "none"},
        {"ftp://p:21", "none"},
        {"socks5://p:1080", "none"},
        {"http://[::1:3128", "none"},
        {"http:p:3128", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(parse_proxy(c.value)), c.expected) << c.value;
}

}  // namespace
