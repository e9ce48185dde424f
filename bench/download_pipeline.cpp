// The Linux host's download pipeline on its own: download_part with the POSIX platform (libcurl,
// OpenSSL SHA-256, the download file), as the install worker runs it. Prints the result code and the
// seconds it took.
//
//   download_pipeline PART EXPECTED_SHA256 DOWNLOAD_FILE
#include <chrono>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "setup/download.h"
#include "setup/setup_platform.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const SetupPlatform platform = system_setup_platform([] {});
    const auto start = std::chrono::steady_clock::now();
    const int result = download_part(platform, argv[1], argv[2], utf8_to_wide(argv[3]));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%d %.6f\n", result, took.count());
    return result;
}
