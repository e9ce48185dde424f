// The prerequisite checks of the setup page: the two runtime parts (a file and an install marker
// each) and MuMu Player (the uninstall lists in the registry). They never report an error.
#pragma once

#include <string_view>

#include "common/edition.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/registry.h"

// The runtime part table's row for a part name; any name other than "python" is the libraries.
const edition::RuntimePart& runtime_part(std::string_view name);

// "<runtime folder>\.zelmora-<part>-<first 16 digits of the part's expected digest>": a new digest
// makes a new name, and the old marker no longer counts.
void marker_path(char16_t (&path)[path_capacity], std::u16string_view runtime_folder, const edition::RuntimePart& part);

// "pythonw.exe" and the python marker exist as files in the runtime folder.
bool python_installed(platform::Files& files, std::u16string_view runtime_folder);
// Python is installed and the libs marker exists as a file.
bool libs_installed(platform::Files& files, std::u16string_view runtime_folder);

// Any uninstall entry's display name contains "mumu" in any letter case.
bool mumu_installed(platform::Registry& registry);
bool names_mumu(std::u16string_view display_name);
