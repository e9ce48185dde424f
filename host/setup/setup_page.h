// The content of the setup page and the dispatch of its buttons: plain functions of the three check
// results, the install-busy flag and the two setup texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "setup/setup_state.h"

struct SetupChecks {
    bool python;
    bool libs;
    bool mumu;
};

struct SetupRow {
    std::string_view kind;
    std::string_view id;
    int enabled;
    std::string text;
};

// Between 13 and 19 rows, top to bottom.
struct SetupPage {
    SetupRow rows[19];
    std::size_t count = 0;
};

SetupPage setup_page(const SetupChecks& checks, bool busy, const SetupTexts& texts);

enum class SetupCommand { none, install_python, install_libs, get_mumu, recheck, continue_loader };

// The command of a clicked item, by the item's id.
SetupCommand setup_command(std::string_view item_id);
