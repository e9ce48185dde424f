/*
 * Runs the setup page on the UI thread. build_setup_page reads the checks, the busy flag and the
 * shared texts afresh each time and turns the resulting rows into the pending view. A click comes
 * back through handle_setup_command, which may start a detached install worker; the worker's
 * platform carries a callback that posts to the main window, and handle_setup_changed then builds
 * the page again.
 */
#include "setup/setup.h"

#include <string_view>
#include <system_error>
#include <thread>

#include "common/edition.h"
#include "common/text.h"
#include "platform/messages.h"
#include "platform/shell_open.h"
#include "setup/checks.h"
#include "setup/install.h"
#include "setup/setup_page.h"
#include "setup/setup_state.h"
#include "state/shell_state.h"
#include "view/renderer.h"
#include "view/view.h"

namespace {

const SetupPlatform& system_setup() {
    // Static because the detached worker still holds a reference to it after start_install has
    // returned.
    static const SetupPlatform platform =
        system_setup_platform([] { platform::post_setup_changed(shell.main_window); });
    return platform;
}

// The busy flag is set before the worker exists, so a second click in quick succession is refused.
void start_install(std::string_view part) {
    if (install_busy) return;
    install_busy = true;
    // Cleared before the page is built, so a new attempt does not show the previous attempt's
    // error.
    set_setup_error("");
    build_setup_page();
    const SetupPlatform& platform = system_setup();
    try {
        // The thread captures `part` as a view, so callers must pass text that outlives it, as the
        // literals "python" and "libs" do.
        std::thread([&platform, part] {
            install_worker(platform, text_of(shell.data_folder), text_of(shell.runtime_folder), part);
        }).detach();
    } catch (const std::system_error&) {  // no thread: nothing is running, so the page must not say so
        install_busy = false;
        build_setup_page();
    }
}

}  // namespace

bool python_installed() { return python_installed(platform::platform_files(), text_of(shell.runtime_folder)); }

bool libs_installed() { return libs_installed(platform::platform_files(), text_of(shell.runtime_folder)); }

bool mumu_installed() { return mumu_installed(platform::platform_registry()); }

void build_setup_page() {
    SetupChecks checks{};
    checks.python = python_installed();
    checks.libs = libs_installed();
    checks.mumu = mumu_installed();
    pending_view.count = 0;
    copy_cut(view_title, edition::window_title);
    const SetupPage page = setup_page(checks, install_busy, read_setup_texts());
    for (std::size_t i = 0; i < page.count; ++i) {
        const SetupRow& row = page.rows[i];
        append_item(row.kind, row.id, row.enabled, row.text);
    }
    apply_pending_view();
}

SetupCommand handle_setup_command(int index, platform::ControlEvent event) {
    if (event != platform::ControlEvent::clicked) return SetupCommand::none;
    // The index is used unchecked: on_command has already turned away negative ones.
    const SetupCommand command = setup_command(current_view.items[index].id);
    switch (command) {
    case SetupCommand::install_python:
        start_install("python");
        break;
    case SetupCommand::install_libs:
        start_install("libs");
        break;
    case SetupCommand::get_mumu:
        platform::shell_open(edition::emulator_url);
        break;
    case SetupCommand::recheck:
        build_setup_page();
        break;
    case SetupCommand::continue_loader:
    case SetupCommand::none:
        break;
    }
    return command;
}

void handle_setup_changed() {
    // In loader mode the window shows the loader's view, which a late post from the worker must
    // not replace.
    if (shell.host_mode == HostMode::setup) build_setup_page();
}
