// unpack_driver: the Linux host's unpacking of a runtime part exactly as the install worker does it
// (the first tool, then the second when the first fails), for the interop suite. Exits with 0 when
// the part is unpacked, 1 otherwise.
//
//   unpack_driver ZIP DESTINATION
#include <chrono>
#include <thread>

#include "common/text.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/sha256.h"
#include "platform/tools.h"
#include "setup/install.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const SetupPlatform platform{platform::platform_files(), platform::platform_https(), platform::platform_tools(),
                                 platform::platform_sha256, [] {},
                                 [](unsigned milliseconds) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                                 }};
    return unpack_part(platform, utf8_to_wide(argv[1]), utf8_to_wide(argv[2])) ? 0 : 1;
}
