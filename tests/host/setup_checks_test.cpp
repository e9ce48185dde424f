// The prerequisite checks over a fake file system and a fake registry.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "common/text.h"
#include "setup/checks.h"
#include "setup_fakes.h"

namespace {

using platform::PathKind;
using platform::RegistryRoot;

constexpr std::u16string_view runtime = u"C:\\users\\x\\AppData\\Local\\Zelmora\\runtime";

// Builds the path with marker_path itself, so the tables below stay valid when a part's digest
// changes. The form of the name is checked on its own in the next test.
std::u16string marker(std::string_view part) {
    char16_t path[path_capacity];
    marker_path(path, runtime, runtime_part(part));
    return std::u16string(text_of(path));
}

TEST(SetupChecks, MarkerNamesThePartAndTheFirstSixteenDigitsOfItsDigest) {
    for (const auto& part : edition::runtime_parts) {
        const std::string expected = narrow(runtime) + "\\.zelmora-" + std::string(part.name) + "-" +
                                     std::string(part.sha256.substr(0, 16));
        EXPECT_EQ(narrow(marker(part.name)), expected);
    }
    // A new digest makes a new name.
    edition::RuntimePart other = edition::runtime_parts[0];
    // Only the digest differs in this copy. The name remains that of the first entry, so the
    // expected path relies on that entry being the python part. Of the 64 digits, the last 48 do
    // not appear.
    other.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    char16_t path[path_capacity];
    marker_path(path, runtime, other);
    EXPECT_EQ(narrow(text_of(path)), narrow(runtime) + "\\.zelmora-python-0123456789abcdef");
}

TEST(SetupChecks, MarkerPathIsCutAtItsCapacity) {
    // The folder alone overfills the path, so nothing of the marker's name remains.
    const std::u16string deep(300, u'a');
    char16_t path[path_capacity];
    marker_path(path, deep, runtime_part("python"));
    EXPECT_EQ(text_of(path), deep.substr(0, path_capacity - 1));
}

TEST(SetupChecks, PartsCountAsInstalledOnlyWithFilesWhereTheyBelong) {
    const std::u16string python = std::u16string(runtime) + u"\\pythonw.exe";
    char16_t other[path_capacity];
    edition::RuntimePart stale = edition::runtime_parts[0];
    // Sixteen digits are enough here, as the marker's name uses no more. The path stands for a
    // marker left by another build of the same part.
    stale.sha256 = "ffffffffffffffff";
    marker_path(other, runtime, stale);
    struct Case {
        const char* name;
        std::map<std::u16string, PathKind> paths;
        bool python, libs;
    };
    // Python counts when both the interpreter and the marker with the current digest exist as
    // files; a directory at either path does not do. The libs need their own marker and the
    // interpreter too, so their marker alone is no proof. A bad libs marker leaves the result for
    // python untouched.
    const Case cases[] = {
        {"no runtime folder", {}, false, false},
        {"interpreter without marker", {{python, PathKind::file}}, false, false},
        {"interpreter and marker", {{python, PathKind::file}, {marker("python"), PathKind::file}}, true, false},
        {"both parts",
         {{python, PathKind::file}, {marker("python"), PathKind::file}, {marker("libs"), PathKind::file}},
         true, true},
        {"libs marker without interpreter", {{marker("python"), PathKind::file}, {marker("libs"), PathKind::file}},
         false, false},
        {"marker is a directory", {{python, PathKind::file}, {marker("python"), PathKind::directory}}, false, false},
        {"interpreter is a directory", {{python, PathKind::directory}, {marker("python"), PathKind::file}}, false,
         false},
        {"libs marker is a directory",
         {{python, PathKind::file}, {marker("python"), PathKind::file}, {marker("libs"), PathKind::directory}},
         true, false},
        {"marker of another digest", {{python, PathKind::file}, {std::u16string(text_of(other)), PathKind::file}},
         false, false},
    };
    for (const Case& c : cases) {
        // A new fake for each row, so no path carries over from the row before.
        FakeFiles files;
        files.paths = c.paths;
        EXPECT_EQ(python_installed(files, runtime), c.python) << c.name;
        EXPECT_EQ(libs_installed(files, runtime), c.libs) << c.name;
    }
}

// The three uninstall lists, keyed by root and subkey. This one is where 64-bit Windows keeps the
// entries of 32-bit programs that were installed for the whole machine.
const std::pair<RegistryRoot, std::u16string> wow{RegistryRoot::local_machine,
                                                  u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
const std::pair<RegistryRoot, std::u16string> machine{RegistryRoot::local_machine,
                                                      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
// Same subkey as the machine list; only the root tells them apart, so the key needs both.
const std::pair<RegistryRoot, std::u16string> user{RegistryRoot::current_user,
                                                   u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};

TEST(SetupChecks, DisplayNamesContainingMumuInAnyCaseCount) {
    EXPECT_TRUE(names_mumu(u"MuMu Player 12"));
    EXPECT_TRUE(names_mumu(u"MUMU"));
    // The match may start anywhere in the name, not just at a word: here it begins at the second
    // letter. A space inside it, as in the next row but one, breaks it.
    EXPECT_TRUE(names_mumu(u"Emumulator"));
    EXPECT_FALSE(names_mumu(u"Mu Mu Player"));
    EXPECT_FALSE(names_mumu(u""));
    EXPECT_FALSE(names_mumu(u"\u039CuMu"));  // a Greek capital Mu is no ASCII letter
}

TEST(SetupChecks, UninstallListsAreSearchedInOrderUntilTheFirstHit) {
    FakeRegistry registry;
    EXPECT_FALSE(mumu_installed(registry));  // no list opens

    registry.lists[wow] = {true, {{u"a", u"Other"}, {u"b", std::nullopt}}};  // b: no REG_SZ DisplayName
    registry.lists[machine] = {false, {{u"m", u"MuMu Player 12"}}};          // cannot be opened
    registry.lists[user] = {true, {{u"c", u"Some tool"}, {u"d", u"MuMu Player 12"}, {u"e", u"MuMu again"}}};
    EXPECT_TRUE(mumu_installed(registry));
    // The entry without a name is read and passed over, and the list that does not open adds no
    // read and does not end the search. The hit at d stops it, so e is never read.
    EXPECT_EQ(registry.reads, (std::vector<std::string>{"a", "b", "c", "d"}));

    // The fake adds to its reads, so the first search has to be cleared before the second is
    // checked.
    registry.reads.clear();
    registry.lists[wow].entries.emplace_back(u"f", u"mumuplayer");
    EXPECT_TRUE(mumu_installed(registry));
    // The new entry f is in the first list, so the search ends there and the user's list, which
    // still has a match, is not touched.
    EXPECT_EQ(registry.reads, (std::vector<std::string>{"a", "b", "f"}));

    registry.lists[wow].entries.pop_back();
    // The machine list still holds a matching name, but it cannot be opened, so it must not count.
    registry.lists[user].entries = {{u"c", u"Some tool"}};
    EXPECT_FALSE(mumu_installed(registry));
}

}  // namespace
