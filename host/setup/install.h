// The install worker: downloads one runtime part with retries, unpacks it with tar or, when tar
// fails, with PowerShell's Expand-Archive, and writes the part's install marker last.
#pragma once

#include <string_view>

#include "setup/setup_platform.h"

inline constexpr unsigned tool_limit_ms = 900000;  // 15 minutes a tool

// A single-quoted PowerShell string: each quote doubled, cut after position 520.
void ps_quote(char16_t (&destination)[528], std::u16string_view source);

// "<data folder>\download-<part>.zip"
void download_file_path(char16_t (&path)[260], std::u16string_view data_folder, std::string_view part);
// The runtime folder for "python", its "Lib\site-packages" for the libraries.
void destination_path(char16_t (&path)[260], std::u16string_view runtime_folder, std::string_view part);
void tar_command_line(char16_t (&line)[4096], std::u16string_view tar, std::u16string_view file,
                      std::u16string_view destination);
void powershell_command_line(char16_t (&line)[4096], std::u16string_view powershell, std::u16string_view file,
                             std::u16string_view destination);

// Unpacks the zip into the destination: tar first, PowerShell when tar fails; true when one of them
// exits with 0.
bool unpack_part(const SetupPlatform& platform, std::u16string_view file, std::u16string_view destination);

// The body of the worker thread; the install-busy flag is set by the caller and cleared here last.
int install_worker(const SetupPlatform& platform, std::u16string_view data_folder,
                   std::u16string_view runtime_folder, std::string_view part);
