// unpack_driver: the Linux host's unpacking of a runtime part exactly as the install worker does it
// (the first tool, then the second when the first fails), for the interop suite. Exits with 0 when
// the part is unpacked, 1 otherwise.
//
//   unpack_driver ZIP DESTINATION
#include "common/text.h"
#include "setup/install.h"
#include "setup/setup_platform.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const SetupPlatform platform = system_setup_platform([] {});
    return unpack_part(platform, utf8_to_wide(argv[1]), utf8_to_wide(argv[2])) ? 0 : 1;
}
