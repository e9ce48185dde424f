// The runtime download's HTTPS GET over WinHTTP, and the pinned certificate decoded by CryptoAPI.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include "common/edition.h"
#include "platform/https.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Closes its WinHTTP handle on every path.
class Internet {
public:
    explicit Internet(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Internet() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    // The source is left null, so its destructor closes nothing; otherwise the same handle would
    // be closed twice when `open` passes its handles on.
    Internet(Internet&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Internet& operator=(Internet&&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

class WinHttpResponse : public HttpsResponse {
public:
    // Members close in reverse order: the request, the connection, then the root handle.
    WinHttpResponse(Internet session, Internet connection, Internet request)
        : session_(std::move(session)), connection_(std::move(connection)), request_(std::move(request)) {}

    int status() override {
        DWORD code = 0, size = sizeof code;
        // The number flag makes WinHTTP write a DWORD into `code` instead of header text. When the
        // query fails the result is 0, which is no HTTP status.
        if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
            return 0;
        }
        return static_cast<int>(code);
    }

    bool content_length(char16_t* text, std::size_t capacity) override {
        // WinHTTP counts this buffer in bytes, not characters: a capacity of 32 is passed as 64.
        // The call fails, giving false, when the response has no such header or the text does not
        // fit.
        DWORD size = static_cast<DWORD>(capacity * sizeof(char16_t));
        return WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                                   &size, WINHTTP_NO_HEADER_INDEX);
    }

    // Returns the bytes read, 0 at the end of the body and -1 on failure, so a caller must tell 0
    // and -1 apart to notice a broken download.
    long read(unsigned char* buffer, std::size_t capacity) override {
        DWORD got = 0;
        if (!WinHttpReadData(request_.get(), buffer, static_cast<DWORD>(capacity), &got)) return -1;
        return static_cast<long>(got);
    }

    bool server_certificate(std::vector<unsigned char>& der) override {
        PCCERT_CONTEXT certificate = nullptr;
        DWORD size = sizeof certificate;
        if (!WinHttpQueryOption(request_.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
            !certificate) {
            return false;
        }
        // The encoded bytes belong to the certificate context, so they are copied out before it is
        // freed. The query hands over a reference of its own, which has to be released here.
        der.assign(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
        CertFreeCertificateContext(certificate);
        return true;
    }

private:
    Internet session_;
    Internet connection_;
    Internet request_;
};

class WinHttps : public Https {
public:
    // WinHTTP finds the system's proxy itself: `proxy` is always null here.
    HttpsReply get(std::u16string_view host, std::u16string_view path, bool relaxed, const HttpsProxy*) override {
        return {open(host, path, relaxed)};
    }

    std::size_t pem_to_der(std::string_view pem, unsigned char* der) override {
        // `size` goes in as the room in `der` and comes back as the bytes written, so `der` must
        // hold at least `pem_der_capacity` bytes. The format flag requires the BEGIN and END lines
        // around the base64 text; a failed decode gives 0.
        DWORD size = static_cast<DWORD>(pem_der_capacity);
        if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der, &size,
                                  nullptr, nullptr)) {
            return 0;
        }
        return size;
    }

private:
    // Builds session, connection and request in that order, each from the one before. An early
    // return lets the `Internet` destructors close whatever was opened so far, and the caller gets
    // a null response.
    static std::unique_ptr<HttpsResponse> open(std::u16string_view host, std::u16string_view path, bool relaxed) {
        Internet session(WinHttpOpen(wide(edition::class_name), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return nullptr;
        Internet connection(WinHttpConnect(session.get(), wide(host), INTERNET_DEFAULT_HTTPS_PORT, 0));
        if (!connection) return nullptr;
        Internet request(WinHttpOpenRequest(connection.get(), L"GET", wide(path), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request) return nullptr;
        // Relaxed mode lets the handshake finish despite an unknown issuer, another host name or
        // an expired date. The flags must be set before the request is sent, because the handshake
        // takes place during sending.
        if (relaxed) {
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                          SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;  // 0x3100
            WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        }
        WinHttpSetTimeouts(request.get(), https_timeouts::resolve_ms, https_timeouts::connect_ms,
                           https_timeouts::send_ms, https_timeouts::receive_ms);
        // Once both calls succeed the headers are there, so the status can be asked for at once.
        // An HTTP error such as 404 still yields a response; null means that the exchange itself
        // failed.
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr)) {
            return nullptr;
        }
        // The response takes over all three handles, as the request it reads from needs its
        // session and connection to stay open.
        return std::make_unique<WinHttpResponse>(std::move(session), std::move(connection), std::move(request));
    }
};

}  // namespace

Https& platform_https() {
    static WinHttps https;
    return https;
}

const char* const* proxy_environment() { return nullptr; }

}  // namespace platform
