// The runtime download's pipeline on Windows (WinHTTP reads, CNG SHA-256, file writes) for one part
// from HOST:443, timed in-process:
//   download_bench HOST EXPECTED-DIGEST FILE   prints "<result code> <milliseconds>"
#include <chrono>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "setup/download.h"
#include "setup/setup_platform.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    auto wide_of = [](const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); };
    const std::u16string host = wide_of(argv[1]), file = wide_of(argv[3]);
    const std::string digest = wide_to_utf8(wide_of(argv[2]));
    const SetupPlatform platform = system_setup_platform([] {});
    const auto start = std::chrono::steady_clock::now();
    const int result = download_part_from(platform, host, "python", digest, file);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%d %.1f\n", result, took.count());
    return 0;
}
