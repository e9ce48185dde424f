// The install worker: downloads one runtime part with retries, unpacks it with tar or, when tar
// fails, with the zip fallback, and writes the part's install marker last.
#pragma once

#include <string_view>

#include "common/text.h"
#include "setup/setup_platform.h"

inline constexpr unsigned tool_limit_ms = 900000;  // 15 minutes a tool

// "<data folder>\download-<part>.zip"
void download_file_path(char16_t (&path)[path_capacity], std::u16string_view data_folder, std::string_view part);
// The runtime folder for "python", its "Lib\site-packages" for the libraries.
void destination_path(char16_t (&path)[path_capacity], std::u16string_view runtime_folder, std::string_view part);

// Unpacks the zip into the destination: tar first, the zip fallback when tar fails; true when one of them
// exits with 0.
bool unpack_part(const SetupPlatform& platform, std::u16string_view file, std::u16string_view destination);

// The body of the worker thread; the install-busy flag is set by the caller and cleared here last.
int install_worker(const SetupPlatform& platform, std::u16string_view data_folder,
                   std::u16string_view runtime_folder, std::string_view part);
