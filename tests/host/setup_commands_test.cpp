// The setup page on the host's state: building it into the views, its commands, and the rebuild on
// the worker's change notice, over the fake platform.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "common/edition.h"
#include "common/text.h"
#include "fake_platform.h"
#include "setup/checks.h"
#include "setup/setup.h"
#include "setup/setup_state.h"
#include "setup_fakes.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/view.h"

namespace {

// Each test starts from a reset host in setup mode with fixed folders. The fakes and the status
// and error texts belong to the whole process, so they are cleared both before and after a test;
// otherwise a scripted server or an installed marker would carry over into the next one.
class SetupCommands : public testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        clear_setup_fakes();
        copy_cut(shell.data_folder, u"C:\\data");
        copy_cut(shell.runtime_folder, u"C:\\data\\runtime");
        shell.host_mode = HostMode::setup;
    }
    // Other suites start the host over the same fakes: they find nothing installed.
    void TearDown() override { clear_setup_fakes(); }

    static void clear_setup_fakes() {
        fake_files() = FakeFiles{};
        fake_registry() = FakeRegistry{};
        fake_https() = FakeHttps{};
        shell_opened().clear();
        set_setup_status("");
        set_setup_error("");
    }

    // Gives -1 for a control that is not on the page, which the tests use to assert absence.
    // enabled() indexes with the result unchecked, so ask it only about a control that is shown.
    static int index_of(const char* id) {
        for (int i = 0; i < current_view.count; ++i) {
            if (std::string_view(current_view.items[i].id) == id) return i;
        }
        return -1;
    }
    static void press(const char* id, platform::ControlEvent event = platform::ControlEvent::clicked) {
        handle_setup_command(index_of(id), event);
    }
    // A missing control reads as "", so a comparison with "" does not tell an empty control from
    // an absent one.
    static std::string text(const char* id) { return index_of(id) < 0 ? "" : current_view.items[index_of(id)].text; }
    static int enabled(const char* id) { return current_view.items[index_of(id)].enabled; }
};

TEST_F(SetupCommands, ThePageShowsTheChecksOfTheRuntimeFolder) {
    build_setup_page();
    EXPECT_EQ(text_of(view_title), edition::window_title);
    EXPECT_EQ(current_view.count, 17);
    EXPECT_EQ(text("pys"), "Not installed");
    EXPECT_EQ(enabled("install_python"), 1);

    char16_t marker[path_capacity];
    marker_path(marker, text_of(shell.runtime_folder), runtime_part("python"));
    // Two map entries are enough for an installed Python: the interpreter and the marker of this
    // edition's part. No contents are needed.
    fake_files().paths[u"C:\\data\\runtime\\pythonw.exe"] = platform::PathKind::file;
    fake_files().paths[std::u16string(text_of(marker))] = platform::PathKind::file;
    EXPECT_TRUE(python_installed());
    EXPECT_FALSE(libs_installed());
    press("recheck");
    EXPECT_EQ(text("pys"), "Installed");
    EXPECT_EQ(index_of("install_python"), -1);
    EXPECT_EQ(enabled("install_libs"), 1);
}

TEST_F(SetupCommands, CheckAgainFindsTheEmulatorAndItsButtonOpensTheVendorsSite) {
    build_setup_page();
    press("get_mumu");
    EXPECT_EQ(shell_opened(), std::vector<std::u16string>{std::u16string(edition::emulator_url)});
    fake_registry().lists[{platform::RegistryRoot::current_user,
                           u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}] =
        {true, {{u"MuMuPlayer-12.0", u"MuMu Player 12"}}};
    press("recheck");
    EXPECT_EQ(text("mumus"), "Found");
    // The button goes away once the emulator is found, although neither runtime part is installed
    // in this test.
    EXPECT_EQ(index_of("recheck"), -1);
}

TEST_F(SetupCommands, OnlyClicksOfPageControlsAreCommands) {
    build_setup_page();
    press("get_mumu", platform::ControlEvent::selection_changed);  // another notification than a click
    on_command(999, platform::ControlEvent::clicked);
    // 999 lies just below the page's first command and 1000 + count just past its last: with 17
    // controls that is 1017.
    on_command(1000 + current_view.count, platform::ControlEvent::clicked);
    EXPECT_TRUE(shell_opened().empty());
}

TEST_F(SetupCommands, TwoQuickInstallClicksStartOneWorker) {
    for (const auto& host : {edition::primary_host, edition::backup_host}) {
        fake_https().reply(host).status = 429;  // final at once, without retries
    }
    std::promise<void> second_press;
    std::shared_future<void> pressed = second_press.get_future().share();
    // get() runs this hook before anything else, so the worker stands still in its first request
    // while the second click arrives. The future is shared because the hook runs again for the
    // backup host.
    fake_https().on_request = [pressed] { pressed.wait(); };  // the worker stays busy until then
    build_setup_page();
    set_setup_error("Error 136");
    press("install_python");
    press("install_python");
    // Must come before the wait for the post: until the promise is set, the worker cannot leave
    // its first request.
    second_press.set_value();
    EXPECT_EQ(enabled("install_python"), 0);  // rebuilt at once with the buttons off
    EXPECT_EQ(text("error"), "");
    // The worker's last acts: the busy flag cleared, then its post; nothing of it outlives the test.
    ASSERT_TRUE(wait_for_posts(1));
    EXPECT_FALSE(install_busy);
    EXPECT_EQ(fake.posted, std::vector<std::string>{"setup changed"});
    EXPECT_EQ(fake_https().requests.size(), 2u);  // one download: the primary, then the backup
    EXPECT_STREQ(read_setup_texts().error, "Error 124");
    // A 429 ends the attempt before a file is created, yet the worker still deletes the download
    // path, so the delete is the only entry.
    EXPECT_EQ(fake_files().log, std::vector<std::string>{"delete C:\\data\\download-python.zip"});
}

TEST_F(SetupCommands, ChangesRebuildThePageOnlyInSetupMode) {
    shell.host_mode = HostMode::loader;
    handle_setup_changed();
    EXPECT_EQ(current_view.count, 0);
    shell.host_mode = HostMode::setup;
    set_setup_status("Installing Python...");
    handle_setup_changed();
    EXPECT_EQ(text("status"), "Installing Python...");
}

}  // namespace
