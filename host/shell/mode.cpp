/*
 * Switches the host between setup and loader mode. start_loader falls back to return_to_setup when
 * the launch fails, and follow_loader_exit leads into either of them or destroys the window.
 */
#include "shell/mode.h"

#include "loaderproc/launch.h"
#include "platform/window.h"
#include "setup/setup.h"
#include "setup/setup_state.h"
#include "state/shell_state.h"
#include "view/renderer.h"
#include "view/view.h"

void start_loader() {
    shell.host_mode = HostMode::loader;
    pending_view.count = 0;
    destroy_view_controls();  // the window stays empty until the loader's first view
    if (!launch_loader()) return_to_setup(result_loader_failed);
}

void return_to_setup(ResultCode code) {
    // The error is stored before the page is built, since build_setup_page reads it while forming
    // the rows.
    set_setup_error_code(code);
    shell.host_mode = HostMode::setup;
    build_setup_page();
}

void follow_loader_exit(LoaderExitStep step) {
    switch (step) {
    case LoaderExitStep::end_host:
        platform::destroy_window(shell.main_window);
        break;
    case LoaderExitStep::restart:
        start_loader();
        break;
    case LoaderExitStep::show_setup_error:
        return_to_setup(result_loader_failed);
        break;
    }
}
