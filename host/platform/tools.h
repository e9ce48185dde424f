// Unpacking an archive with an outside tool and waiting for its exit code.
#pragma once

#include <string>

namespace platform {

enum class Unpacker {
    tar,           // the system's tar
    zip_fallback,  // the system's zip unpacker, when tar fails
};

// Unpack `archive` into the existing folder `destination`, replacing files that are there.
struct UnpackRequest {
    Unpacker tool;
    std::u16string archive;
    std::u16string destination;
    bool operator==(const UnpackRequest&) const = default;
};

class Tools {
public:
    virtual ~Tools() = default;
    // Runs the tool without a window, without inherited handles and outside the host job, waits at
    // most `limit_ms` and returns its exit code (1 when it cannot be read, 259 as Windows reports a
    // tool that still runs), or -1 when it cannot be started.
    virtual int unpack(const UnpackRequest& request, unsigned limit_ms) = 0;
};

Tools& platform_tools();

}  // namespace platform
