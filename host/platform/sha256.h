// SHA-256 through the platform's hashing service.
#pragma once

#include <cstddef>
#include <memory>

namespace platform {

class Sha256 {
public:
    virtual ~Sha256() = default;
    virtual bool add(const unsigned char* bytes, std::size_t count) = 0;
    virtual bool finish(unsigned char (&digest)[32]) = 0;
};

// A new hash; null when the provider or the hash object cannot be set up.
std::unique_ptr<Sha256> platform_sha256();

}  // namespace platform
