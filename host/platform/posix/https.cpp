// The runtime download's HTTPS GET over libcurl with OpenSSL. curl pushes the body as it arrives;
// the multi interface lets the download pull it instead, one read at a time, so the transfer moves
// only as fast as the download takes it.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/edition.h"
#include "common/text.h"
#include "platform/https.h"

extern char** environ;

namespace platform {

namespace {

class CurlResponse : public HttpsResponse {
public:
    CurlResponse() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
    ~CurlResponse() override {
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
    }
    CurlResponse(const CurlResponse&) = delete;
    CurlResponse& operator=(const CurlResponse&) = delete;

    // Sends the request, through `proxy` when one is given, and waits for the response's header;
    // false when that fails.
    bool start(const std::string& url, bool relaxed, const HttpsProxy* proxy) {
        if (!multi_ || !easy_) return false;
        const std::string agent = wide_to_utf8(edition::class_name);
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        set_proxy(proxy);
        // One timer covers name resolution, connection and handshake; the receive time-out is a
        // stall of that long.
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long{https_timeouts::resolve_ms + https_timeouts::connect_ms});
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, long{https_timeouts::receive_ms / 1000});
        if (relaxed) {  // the caller pins the server's certificate instead
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
        while (!headers_done_ && !finished_) pump();
        return headers_done_;
    }

    // The transfer failed because the proxy could not be resolved or connected to, before it said
    // anything.
    bool proxy_unreachable() const {
        if (result_ == CURLE_COULDNT_RESOLVE_PROXY || result_ == CURLE_COULDNT_CONNECT) return true;
        curl_off_t connected = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
        return result_ == CURLE_OPERATION_TIMEDOUT && connected == 0;
    }

    int status() override {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<int>(code);
    }

    bool content_length(char16_t* text, std::size_t capacity) override {
        if (!has_length_) return false;
        copy_cut(text, capacity, std::u16string_view(utf8_to_wide(length_)));
        return true;
    }

    // Waits until `capacity` bytes are there or the body has ended.
    long read(unsigned char* buffer, std::size_t capacity) override {
        while (body_.size() - taken_ < capacity && !finished_) pump();
        const std::size_t count = std::min(capacity, body_.size() - taken_);
        if (count == 0) return result_ == CURLE_OK ? 0 : -1;
        std::memcpy(buffer, body_.data() + taken_, count);
        taken_ += count;
        return static_cast<long>(count);
    }

    bool server_certificate(std::vector<unsigned char>& der) override {
        if (certificate_.empty()) return false;
        der = certificate_;
        return true;
    }

private:
    // The proxy is set outright, never taken from the environment by libcurl, which would choose by
    // rules of its own. Like the loader, the host speaks plain HTTP to the proxy and tunnels with
    // CONNECT whatever the setting's scheme, with its credentials sent at once (Basic).
    void set_proxy(const HttpsProxy* proxy) {
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
        if (!proxy) {
            curl_easy_setopt(easy_, CURLOPT_PROXY, "");  // none, whatever the environment says
            return;
        }
        const bool ipv6 = proxy->host.find(':') != std::string::npos;
        proxy_ = "http://" + (ipv6 ? "[" + proxy->host + "]" : proxy->host) + ":" + std::to_string(proxy->port);
        curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (proxy->has_user) {
            curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
            curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
            curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, long{CURLAUTH_BASIC});
        }
    }

    void pump() {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished_ = true;
                result_ = message->data.result;
            }
        }
        if (!finished_ && running) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        if (!running && !finished_) finished_ = true;
    }

    // The TLS session is only reachable while the transfer runs: keep the leaf certificate then.
    void keep_certificate() {
        curl_tlssessioninfo* session = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
            session->backend != CURLSSLBACKEND_OPENSSL || !session->internals) {
            return;
        }
        X509* leaf = SSL_get1_peer_certificate(static_cast<SSL*>(session->internals));
        if (!leaf) return;
        const int size = i2d_X509(leaf, nullptr);
        if (size > 0) {
            certificate_.resize(static_cast<std::size_t>(size));
            unsigned char* out = certificate_.data();
            i2d_X509(leaf, &out);
        }
        X509_free(leaf);
    }

    static std::size_t on_header(char* data, std::size_t, std::size_t count, void* self_pointer) {
        auto* self = static_cast<CurlResponse*>(self_pointer);
        const std::string_view line(data, count);
        if (line.starts_with("HTTP/")) {  // a new response (after a proxy's or an interim one)
            self->has_length_ = false;
            if (self->certificate_.empty()) self->keep_certificate();
        } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
            std::string_view value = line.substr(15);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            self->length_ = value;
            self->has_length_ = true;
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) self->headers_done_ = true;
        }
        return count;
    }

    static std::size_t on_body(char* data, std::size_t, std::size_t count, void* self_pointer) {
        auto* self = static_cast<CurlResponse*>(self_pointer);
        self->headers_done_ = true;
        self->body_.erase(0, self->taken_);  // what was read already goes; the rest moves up
        self->taken_ = 0;
        self->body_.append(data, count);
        return count;
    }

    CURLM* multi_;
    CURL* easy_;
    std::string proxy_;
    bool headers_done_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    bool has_length_ = false;
    std::string length_;
    std::string body_;
    std::size_t taken_ = 0;
    std::vector<unsigned char> certificate_;
};

class CurlHttps : public Https {
public:
    CurlHttps() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    HttpsReply get(std::u16string_view host, std::u16string_view path, bool relaxed, const HttpsProxy* proxy) override {
        std::string name = wide_to_utf8(host);
        if (name.find(':') != std::string::npos) name = '[' + name + ']';  // an IPv6 literal
        const std::string url = "https://" + name + wide_to_utf8(path);
        auto response = std::make_unique<CurlResponse>();
        if (response->start(url, relaxed, proxy)) return {std::move(response)};
        return {nullptr, proxy && response->proxy_unreachable()};
    }

    std::size_t pem_to_der(std::string_view pem, unsigned char* der) override {
        BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!input) return 0;
        X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr);
        BIO_free(input);
        if (!certificate) return 0;
        std::size_t length = 0;
        const int size = i2d_X509(certificate, nullptr);
        if (size > 0 && static_cast<std::size_t>(size) <= pem_der_capacity) {
            unsigned char* out = der;
            length = static_cast<std::size_t>(i2d_X509(certificate, &out));
        }
        X509_free(certificate);
        return length;
    }
};

}  // namespace

Https& platform_https() {
    static CurlHttps https;
    return https;
}

const char* const* proxy_environment() { return environ; }

}  // namespace platform
