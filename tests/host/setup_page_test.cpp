// The setup page's rows as a function of the checks, the install-busy flag and the two texts.
#include <gtest/gtest.h>

#include <string>

#include "common/edition.h"
#include "common/text.h"
#include "setup/setup_page.h"

namespace {

// Builds the texts for one case. Both default to empty, so a case can set the status alone, the
// error alone or neither, and the rows below show that an empty text adds no row.
SetupTexts texts(std::string_view status = "", std::string_view error = "") {
    SetupTexts t{};
    copy_cut(t.status, status);
    copy_cut(t.error, error);
    return t;
}

// One line per row: kind, id, enabled and text, the fixed heading rows left out.
std::string describe(const SetupPage& page) {
    // Turns a page into one string that a case can compare whole, so a wrong row, a wrong order or
    // a wrong enabled flag all show up in the same difference.
    std::string out;
    for (std::size_t i = 0; i < page.count; ++i) {
        const SetupRow& row = page.rows[i];
        // The id test for "m" is needed because its kind is "muted", which the state rows "pys"
        // and "status" share; a test on that kind would drop them too. Gaps and headings carry no
        // state. Of the 13 fixed rows this leaves four: "pys", "libss", "mumus" and "continue".
        if (row.id == "h" || row.id == "m" || row.kind == "gap" || row.kind == "head") continue;
        // A disabled row reads "button install_libs [off] Install the libraries"; an enabled one
        // has a single space where the mark would be.
        out += std::string(row.kind) + " " + std::string(row.id) + (row.enabled ? " " : " [off] ") + row.text + "\n";
    }
    return out;
}

// The emulator's texts come from the edition constants, so the expected rows follow an edition
// whose wording or domain differs.
const std::string missing = std::string(edition::emulator_missing);
const std::string open_site = "Open " + std::string(edition::emulator_domain);

// With everything installed and nothing running the page holds its smallest set of rows. The other
// test builds on this count of 13.
TEST(SetupPage, FixedRowsStandInOrder) {
    const SetupPage page = setup_page({true, true, true}, false, texts());
    // An assertion that stops the test, because the loop below indexes the 13 ids by the page's
    // own count and a longer page would read past them.
    ASSERT_EQ(page.count, 13u);
    const char* ids[] = {"h", "m", "g0", "py", "pys", "g1", "libs", "libss", "g2", "mumu", "mumus", "g3", "continue"};
    for (std::size_t i = 0; i < page.count; ++i) EXPECT_EQ(page.rows[i].id, ids[i]);
    EXPECT_EQ(page.rows[0].kind, "head");
    EXPECT_EQ(page.rows[0].text, edition::setup_heading);
    EXPECT_EQ(page.rows[1].kind, "muted");
    EXPECT_EQ(page.rows[1].text, edition::setup_intro);
    EXPECT_EQ(page.rows[3].text, "Python 3.13");
    EXPECT_EQ(page.rows[6].text, "Python libraries (numpy, orjson, zstandard, cryptography)");
    EXPECT_EQ(page.rows[9].text, "MuMu Player 12");
    // The flag is 1 on headings, gaps and plain texts as well, not just on buttons.
    for (std::size_t i = 0; i < page.count; ++i) EXPECT_EQ(page.rows[i].enabled, 1);
    EXPECT_EQ(page.rows[2].text, "");
}

// Continue is enabled when Python and the libraries are both installed and no install runs; a
// missing emulator gives a warning and two extra buttons but does not hold it back. A running
// install turns off the install buttons and Continue, while the emulator's two buttons stay
// usable.
TEST(SetupPage, RowsFollowTheChecksTheBusyFlagAndTheTexts) {
    struct Case {
        const char* name;
        // In order: Python installed, libraries installed, emulator found. The libraries count as
        // installed only together with Python, so {false, true, true} must give the same rows as
        // {false, false, true}.
        SetupChecks checks;
        bool busy;
        SetupTexts texts;
        std::string rows;
        // Counts the whole page, with the rows that describe() leaves out. It is 13 plus the
        // optional rows: each missing part adds its install button, a missing emulator adds two
        // buttons, and a status and an error add one row each. All of them together give 13 + 2 +
        // 2 + 2 = 19.
        std::size_t count;
    };
    const Case cases[] = {
        {"nothing installed", {false, false, true}, false, texts(),
         "muted pys Not installed\nbutton install_python Install Python\n"
         "muted libss Not installed (install Python first)\nbutton install_libs [off] Install the libraries\n"
         "ok mumus Found\nbutton continue [off] Continue\n",
         15},
        {"python installed", {true, false, true}, false, texts(),
         "ok pys Installed\nmuted libss Not installed\nbutton install_libs Install the libraries\n"
         "ok mumus Found\nbutton continue [off] Continue\n",
         14},
        {"libs marker without python", {false, true, true}, false, texts(),
         "muted pys Not installed\nbutton install_python Install Python\n"
         "muted libss Not installed (install Python first)\nbutton install_libs [off] Install the libraries\n"
         "ok mumus Found\nbutton continue [off] Continue\n",
         15},
        {"emulator missing, both parts installed", {true, true, false}, false, texts(),
         "ok pys Installed\nok libss Installed\nwarn mumus " + missing + "\nbutton get_mumu " + open_site +
             "\nbutton recheck Check again\nbutton continue Continue\n",
         15},
        {"install running", {false, false, false}, true, texts("Downloading Python... 1.6 of 28.4 MB"),
         "muted pys Not installed\nbutton install_python [off] Install Python\n"
         "muted libss Not installed (install Python first)\nbutton install_libs [off] Install the libraries\n"
         "warn mumus " + missing + "\nbutton get_mumu " + open_site + "\nbutton recheck Check again\n"
         "muted status Downloading Python... 1.6 of 28.4 MB\nbutton continue [off] Continue\n",
         18},
        {"libraries installing", {true, false, true}, true, texts("Installing the libraries..."),
         "ok pys Installed\nmuted libss Not installed\nbutton install_libs [off] Install the libraries\n"
         "ok mumus Found\nmuted status Installing the libraries...\nbutton continue [off] Continue\n",
         15},
        {"status and error together", {true, false, true}, true, texts("Installing the libraries...", "Error 132"),
         "ok pys Installed\nmuted libss Not installed\nbutton install_libs [off] Install the libraries\n"
         "ok mumus Found\nmuted status Installing the libraries...\nerror error Error 132\n"
         "button continue [off] Continue\n",
         16},
        {"every optional row", {false, false, false}, true, texts("Downloading Python...", "Error 132"),
         "muted pys Not installed\nbutton install_python [off] Install Python\n"
         "muted libss Not installed (install Python first)\nbutton install_libs [off] Install the libraries\n"
         "warn mumus " + missing + "\nbutton get_mumu " + open_site + "\nbutton recheck Check again\n"
         "muted status Downloading Python...\nerror error Error 132\nbutton continue [off] Continue\n",
         19},
        {"busy with both parts installed", {true, true, true}, true, texts(),
         "ok pys Installed\nok libss Installed\nok mumus Found\nbutton continue [off] Continue\n", 13},
        {"loader failed", {true, true, true}, false, texts("", "Error 136"),
         "ok pys Installed\nok libss Installed\nok mumus Found\nerror error Error 136\nbutton continue Continue\n",
         14},
    };
    for (const Case& c : cases) {
        const SetupPage page = setup_page(c.checks, c.busy, c.texts);
        EXPECT_EQ(describe(page), c.rows) << c.name;
        EXPECT_EQ(page.count, c.count) << c.name;
        // Optional rows go in before Continue, so it stays last however many there are.
        EXPECT_EQ(page.rows[page.count - 1].id, "continue") << c.name;
    }
}

TEST(SetupPage, CommandsAreChosenByItemId) {
    EXPECT_EQ(setup_command("install_python"), SetupCommand::install_python);
    EXPECT_EQ(setup_command("install_libs"), SetupCommand::install_libs);
    EXPECT_EQ(setup_command("get_mumu"), SetupCommand::get_mumu);
    EXPECT_EQ(setup_command("recheck"), SetupCommand::recheck);
    // The one command whose enumerator differs from its id, since "continue" is a C++ keyword.
    EXPECT_EQ(setup_command("continue"), SetupCommand::continue_loader);
    // The match is exact: ids of rows that are not buttons, another letter case and a trailing
    // space all give none, as does an empty id.
    for (const char* other : {"", "pys", "status", "Continue", "install_python "}) {
        EXPECT_EQ(setup_command(other), SetupCommand::none) << other;
    }
}

}  // namespace
