// SHA-256 through OpenSSL.
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace platform {

namespace {

// Owns the context from construction to destruction. Copying is deleted because two owners would
// free the same context twice.
class OpenSslSha256 : public Sha256 {
public:
    explicit OpenSslSha256(EVP_MD_CTX* context) : context_(context) {}
    ~OpenSslSha256() override { EVP_MD_CTX_free(context_); }
    OpenSslSha256(const OpenSslSha256&) = delete;
    OpenSslSha256& operator=(const OpenSslSha256&) = delete;

    bool add(const unsigned char* bytes, std::size_t count) override {
        return EVP_DigestUpdate(context_, bytes, count) == 1;
    }
    // Succeeds only when OpenSSL reports success and has written 32 bytes, the whole array. The
    // context takes no further data after this without a new init.
    bool finish(unsigned char (&digest)[32]) override {
        unsigned int size = 0;
        return EVP_DigestFinal_ex(context_, digest, &size) == 1 && size == 32;
    }

private:
    EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Sha256> platform_sha256() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) return nullptr;
    // No wrapper owns the context yet, so a failed init has to free it here.
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return std::make_unique<OpenSslSha256>(context);
}

}  // namespace platform
