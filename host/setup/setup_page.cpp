/*
 * Turns the check results, the busy flag and the texts into a list of rows, and maps a clicked
 * row's id back to its command. Neither function touches the window or shared state, so equal
 * inputs give equal results. The button ids written in setup_page must match those compared in
 * setup_command, or a click does nothing.
 */
#include "setup/setup_page.h"

#include "common/edition.h"
#include "common/text.h"

SetupPage setup_page(const SetupChecks& checks, bool busy, const SetupTexts& texts) {
    SetupPage page;
    // Appends without a bounds check, so the array must hold the longest page: 13 rows when
    // everything is found and no text is set, plus one each for missing Python and missing
    // libraries, two for the emulator, one for the status and one for the error, 19 in all. The
    // text is copied, because the caller's SetupTexts may be gone before the page is used; kind
    // and id stay views of literals.
    auto add = [&page](std::string_view kind, std::string_view id, bool enabled, std::string_view text) {
        page.rows[page.count++] = {kind, id, enabled ? 1 : 0, std::string(text)};
    };
    const bool python = checks.python;
    // Libraries count only together with Python, so `libs` alone is enough for the Continue button
    // below.
    const bool libs = python && checks.libs;
    add("head", "h", true, edition::setup_heading);
    add("muted", "m", true, edition::setup_intro);
    add("gap", "g0", true, "");
    add("head", "py", true, "Python 3.13");
    if (python) {
        add("ok", "pys", true, "Installed");
    } else {
        add("muted", "pys", true, "Not installed");
        add("button", "install_python", !busy, "Install Python");
    }
    add("gap", "g1", true, "");
    add("head", "libs", true, "Python libraries (numpy, orjson, zstandard, cryptography)");
    if (libs) {
        add("ok", "libss", true, "Installed");
    } else if (python) {
        add("muted", "libss", true, "Not installed");
        add("button", "install_libs", !busy, "Install the libraries");
    } else {
        add("muted", "libss", true, "Not installed (install Python first)");
        add("button", "install_libs", false, "Install the libraries");
    }
    add("gap", "g2", true, "");
    add("head", "mumu", true, "MuMu Player 12");
    if (checks.mumu) {
        add("ok", "mumus", true, "Found");
    } else {
        add("warn", "mumus", true, edition::emulator_missing);
        add("button", "get_mumu", true, std::string("Open ") + std::string(edition::emulator_domain));
        add("button", "recheck", true, "Check again");
    }
    add("gap", "g3", true, "");
    const std::string_view status = text_of(texts.status);
    const std::string_view error = text_of(texts.error);
    if (!status.empty()) add("muted", "status", true, status);
    if (!error.empty()) add("error", "error", true, error);
    // A missing emulator does not hold the user back here.
    add("button", "continue", libs && !busy, "Continue");
    return page;
}

SetupCommand setup_command(std::string_view item_id) {
    if (item_id == "install_python") return SetupCommand::install_python;
    if (item_id == "install_libs") return SetupCommand::install_libs;
    if (item_id == "get_mumu") return SetupCommand::get_mumu;
    if (item_id == "recheck") return SetupCommand::recheck;
    if (item_id == "continue") return SetupCommand::continue_loader;
    return SetupCommand::none;
}
