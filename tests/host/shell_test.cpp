/*
 * Runs the host's start, close and command handling against a fake platform and checks the traces
 * left there: windows, timers, closed handles and file actions. Some tests call host_main() for
 * the whole start and use the fake's message loop as their view into the running program; others
 * call a single handler directly, as the loop would. The handlers share the globals shell,
 * loader_child and current_view with the fake, so each test begins from a reset. Closing takes one
 * of two paths, depending on whether a loader is recorded.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"
#include "fake_platform.h"
#include "loaderproc/launch.h"
#include "setup_fakes.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/view.h"
#include "view_test_support.h"

namespace {

class Shell : public testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        fake_files() = FakeFiles{};
    }
    // Makes the close handler see a running loader without starting one: fake handles for the
    // process and its output, and a real outbox for the events.
    static void record_loader() {
        loader_child.process.reset(new_fake_handle());
        loader_child.input = std::make_shared<EventOutbox>();
        loader_child.output_reader.reset(new_fake_handle());
    }
};

TEST_F(Shell, ASecondInstanceBringsTheFirstForwardAndEnds) {
    // The reset leaves a main window for the tests that call handlers directly. It is removed here
    // so that an empty list afterwards proves host_main() made none.
    fake.windows.clear();
    fake.mutex_existed = true;  // another host of this log-on holds the name
    EXPECT_EQ(host_main(), 0);
    EXPECT_EQ(fake.brought_forward, u"Zelmora");
    EXPECT_TRUE(fake.windows.empty());
    // A start logs the creation of its folders, so an empty log shows that the second instance
    // left before touching the disk.
    EXPECT_TRUE(fake_files().log.empty());
}

TEST_F(Shell, WithoutTheLocalApplicationDataFolderTheHostEndsWithStatus1) {
    fake.windows.clear();
    fake.app_data_found = false;
    EXPECT_EQ(host_main(), 1);
    EXPECT_TRUE(fake.windows.empty());

    fake.app_data_found = true;
    // The folder is 3 + 250 = 253 units long; "\Zelmora" makes it 261 and "\runtime" 269.
    fake.app_data = u"C:\\" + std::u16string(250, u'x');  // the runtime folder would not fit
    EXPECT_EQ(host_main(), 1);
    EXPECT_TRUE(fake.windows.empty());
}

TEST_F(Shell, WithoutAMainWindowTheHostEndsInsteadOfWaitingUnseen) {
    fake.message_loop = [] { FAIL() << "no loop without a window"; };
    fake.fail_main_window = true;
    EXPECT_EQ(host_main(), 1);
    // The host job exists before the window does, so this early exit has to close it too.
    EXPECT_EQ(fake.closed, std::vector<platform::Handle>{shell.host_job});
}

TEST_F(Shell, StartInSetupModeShowsTheWindowAndEndsWithStatus0) {
    fake.windows.clear();
    bool looped = false;
    // Runs inside host_main() at the point where the real loop would wait, the one moment when the
    // window is up and the job still open. The flag proves that these checks ran at all.
    fake.message_loop = [&] {
        looped = true;
        EXPECT_TRUE(window_of(shell.main_window).visible);
        EXPECT_EQ(shell.host_mode, HostMode::setup);
        EXPECT_EQ(window_of(shell.main_window).text, u"Zelmora Pro");
        // The setup page is the first view; the window is fitted to it.
        ASSERT_GT(current_view.count, 0);
        EXPECT_STREQ(current_view.items[0].id, "h");
        on_close();  // no loader: the window goes at once
        EXPECT_FALSE(window_of(shell.main_window).alive);
        EXPECT_TRUE(fake.closed.empty()) << "the host job lives until the loop ends";
    };
    EXPECT_EQ(host_main(), 0);
    EXPECT_TRUE(looped);
    EXPECT_EQ(text_of(shell.data_folder), u"C:\\Users\\player\\AppData\\Local\\Zelmora");
    EXPECT_EQ(text_of(shell.runtime_folder), u"C:\\Users\\player\\AppData\\Local\\Zelmora\\runtime");
    EXPECT_EQ(fake_files().log, std::vector<std::string>{"folders C:\\Users\\player\\AppData\\Local\\Zelmora"});
    EXPECT_EQ(fake.font_heights.back(), 17);
    // The job was still open inside the loop, so this single close came after it.
    EXPECT_EQ(fake.closed, std::vector<platform::Handle>{shell.host_job});
    EXPECT_NE(shell.host_job, nullptr);
}

TEST_F(Shell, ClosingWithoutALoaderDestroysTheWindowAtOnce) {
    on_close();
    EXPECT_FALSE(window_of(shell.main_window).alive);
    EXPECT_TRUE(fake.timers.empty());
    EXPECT_FALSE(shell.closing);
}

TEST_F(Shell, ClosingWithALoaderClosesItsInputHidesAndWaits) {
    record_loader();
    // A second reference, because on_close() lets go of the loader's one; through it the test
    // plays the writer thread that still holds the outbox.
    const auto input = loader_child.input;
    input->add("check\tc\t1\n");
    window_of(shell.main_window).visible = true;
    on_close();
    EXPECT_TRUE(shell.closing);
    // The writer writes what waits, then ends the loader's input; later events are dropped.
    EXPECT_EQ(loader_child.input, nullptr);
    EXPECT_FALSE(input->add("click\tgo\n"));
    std::string batch;
    ASSERT_TRUE(input->take(batch));
    EXPECT_EQ(batch, "check\tc\t1\n");
    EXPECT_FALSE(input->take(batch));
    EXPECT_TRUE(fake.closed.empty()) << "only the writer thread closes the input";
    EXPECT_NE(loader_child.process, nullptr);
    EXPECT_NE(loader_child.output_reader, nullptr);
    // One start puts both numbers in the list, so a size of still 2 after the second close means
    // that no further timer was started.
    EXPECT_EQ(fake.timers, (std::vector<unsigned>{1, 15000}));
    EXPECT_FALSE(window_of(shell.main_window).visible);
    EXPECT_TRUE(window_of(shell.main_window).alive);

    on_close();  // a second close ends the wait
    EXPECT_FALSE(window_of(shell.main_window).alive);
    EXPECT_EQ(fake.timers.size(), 2u);
}

TEST_F(Shell, TheCloseTimerDestroysTheWindow) {
    record_loader();
    loader_child.input = nullptr;  // already ending: nothing to end twice
    on_close();
    EXPECT_TRUE(fake.closed.empty());
    on_timer();
    EXPECT_FALSE(window_of(shell.main_window).alive);
}

TEST_F(Shell, DestroyingTheWindowEndsTheLoopWithCode0) {
    on_destroy();
    EXPECT_EQ(fake.quits, std::vector<int>{0});
}

TEST_F(Shell, EventLinesAfterTheCloseAreDropped) {
    // Loader mode is set so that the closed input, and not the mode, is what stops the click.
    record_loader();
    shell.host_mode = HostMode::loader;
    on_close();
    current_view.count = 1;
    std::strcpy(current_view.items[0].kind, "button");
    current_view.items[0].type = ItemKind::button;
    // Control ids start at 1000, so this is the first item of the view built by hand above.
    on_command(1000, platform::ControlEvent::clicked);
    EXPECT_EQ(loader_child.input, nullptr);
    EXPECT_EQ(written_to_pipes(), "");
}

TEST_F(Shell, SetupModeCommandsNeverBecomeEventLines) {
    record_loader();
    current_view.count = 1;
    std::strcpy(current_view.items[0].kind, "button");
    current_view.items[0].type = ItemKind::button;
    on_command(1000, platform::ControlEvent::clicked);
    EXPECT_EQ(queued_events(), "");
    // Only the mode changes between the two identical clicks, which shows that the mode alone held
    // the first one back. The item has no id, hence the empty field in the line.
    shell.host_mode = HostMode::loader;
    on_command(1000, platform::ControlEvent::clicked);
    EXPECT_EQ(queued_events(), "click\t\n");
}

}  // namespace
