// SHA-256 through CNG.
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"

namespace platform {

namespace {

// One hash in progress: any number of `add` calls, then `finish` once, after which the hash takes
// no more data. The destructor destroys the hash before closing the provider it was created from.
class CngSha256 : public Sha256 {
public:
    CngSha256(BCRYPT_ALG_HANDLE provider, BCRYPT_HASH_HANDLE hash) : provider_(provider), hash_(hash) {}
    ~CngSha256() override {
        BCryptDestroyHash(hash_);
        BCryptCloseAlgorithmProvider(provider_, 0);
    }
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;

    bool add(const unsigned char* bytes, std::size_t count) override {
        // CNG's parameter is not const although it only reads the input, hence the cast.
        return BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0));
    }
    bool finish(unsigned char (&digest)[32]) override {
        return BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, 32, 0));
    }

private:
    BCRYPT_ALG_HANDLE provider_;
    BCRYPT_HASH_HANDLE hash_;
};

}  // namespace

std::unique_ptr<Sha256> platform_sha256() {
    BCRYPT_ALG_HANDLE provider;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return nullptr;
    BCRYPT_HASH_HANDLE hash;
    // With a null buffer of size 0, CNG allocates the hash object's memory itself and frees it in
    // BCryptDestroyHash.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
        // No object owns the provider yet, so it is closed by hand.
        BCryptCloseAlgorithmProvider(provider, 0);
        return nullptr;
    }
    return std::make_unique<CngSha256>(provider, hash);
}

}  // namespace platform
