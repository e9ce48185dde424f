// One HTTPS GET as the runtime download needs it: system proxy, fixed time-outs, port 443, the
// status, one header as text, reads of up to 64 KiB, and the server's leaf certificate.
#pragma once

#include <cstddef>
#include <memory>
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

class Https {
public:
    virtual ~Https() = default;
    // Opens, sends and receives "GET path" on host:443 with the secure flag, the agent name and the
    // time-outs above. `relaxed`: an untrusted issuer, a name mismatch and expired dates do not fail
    // the handshake. Null when any step up to the received response fails.
    virtual std::unique_ptr<HttpsResponse> get(std::u16string_view host, std::u16string_view path, bool relaxed) = 0;
    // Decodes PEM text (with its header and footer lines) to DER into `der` (pem_der_capacity
    // bytes); the DER length, or 0 when it cannot be decoded.
    virtual std::size_t pem_to_der(std::string_view pem, unsigned char* der) = 0;
};

Https& platform_https();

}  // namespace platform
