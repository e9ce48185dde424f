// One HTTPS GET as the runtime download needs it: the route it is given, fixed time-outs, port 443,
// the status, one header as text, reads of up to 64 KiB, and the server's leaf certificate.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace https_timeouts {
inline constexpr int resolve_ms = 15000;
inline constexpr int connect_ms = 15000;
inline constexpr int send_ms = 30000;
inline constexpr int receive_ms = 120000;
}  // namespace https_timeouts

inline constexpr std::size_t pem_der_capacity = 8192;

// A request whose response has arrived; every handle is closed when it is destroyed.
class HttpsResponse {
public:
    virtual ~HttpsResponse() = default;
    // The status code; 0 when it cannot be had.
    virtual int status() = 0;
    // The Content-Length header as text into `text` (capacity units, terminated); false when it is
    // absent or unreadable, and `text` is then left as it was.
    virtual bool content_length(char16_t* text, std::size_t capacity) = 0;
    // Up to `capacity` bytes of the body: the count read, 0 at the end, -1 when the read fails.
    virtual long read(unsigned char* buffer, std::size_t capacity) = 0;
    // The server's leaf certificate in DER form; false when it cannot be obtained.
    virtual bool server_certificate(std::vector<unsigned char>& der) = 0;
};

// A proxy the program names: spoken to in plain HTTP whatever the setting's scheme, the connection
// to the server tunnelled through it with CONNECT, the credentials sent at once (Basic).
struct HttpsProxy {
    std::string host;       // lower case; an IPv6 address without its brackets
    unsigned port = 8080;   // 8080 when the setting names none
    bool has_user = false;  // the setting has a user part ("user:secret@")
    std::string user;       // percent-decoded
    std::string password;   // percent-decoded; empty when none is given
};

// What a request came to: the response, or null when any step up to the received response failed;
// `proxy_gone` then says that the proxy could not be resolved or connected to before it said
// anything.
struct HttpsReply {
    std::unique_ptr<HttpsResponse> response;
    bool proxy_gone = false;
};

class Https {
public:
    virtual ~Https() = default;
    // Opens, sends and receives "GET path" on host:443 with the secure flag, the agent name and the
    // time-outs above. `relaxed`: an untrusted issuer, a name mismatch and expired dates do not fail
    // the handshake. `proxy`: through that proxy; null: straight to the server where the program
    // chooses the route (POSIX), the system's proxy where the platform finds it itself (WinHTTP,
    // which is never given one: proxy_environment() is null there).
    virtual HttpsReply get(std::u16string_view host, std::u16string_view path, bool relaxed,
                           const HttpsProxy* proxy) = 0;
    // Decodes PEM text (with its header and footer lines) to DER into `der` (pem_der_capacity
    // bytes); the DER length, or 0 when it cannot be decoded.
    virtual std::size_t pem_to_der(std::string_view pem, unsigned char* der) = 0;
};

Https& platform_https();

// Where the program chooses the proxy (POSIX): the process's environment block ("NAME=value"
// entries up to a null entry) that it reads its proxy from. Null where the platform's HTTPS finds
// the system's proxy by itself (WinHTTP's automatic proxy).
const char* const* proxy_environment();

}  // namespace platform
