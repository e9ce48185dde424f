// The Linux host's download pipeline on its own: download_part with the POSIX platform (libcurl,
// OpenSSL SHA-256, the download file), as the install worker runs it. Prints the result code and the
// seconds it took.
//
//   download_pipeline PART EXPECTED_SHA256 DOWNLOAD_FILE
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/sha256.h"
#include "platform/tools.h"
#include "setup/download.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const SetupPlatform platform{platform::platform_files(), platform::platform_https(), platform::platform_tools(),
                                 platform::platform_sha256, [] {},
                                 [](unsigned milliseconds) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                                 }};
    const auto start = std::chrono::steady_clock::now();
    const int result = download_part(platform, argv[1], argv[2], utf8_to_wide(argv[3]));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%d %.6f\n", result, took.count());
    return result;
}
