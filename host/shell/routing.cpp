#include "shell/routing.h"

#include "loaderproc/exit.h"
#include "loaderproc/launch.h"
#include "loaderproc/loader_input.h"
#include "platform/messages.h"
#include "platform/handle.h"
#include "platform/shell_os.h"
#include "setup/setup.h"
#include "shell/mode.h"
#include "shell/shell.h"
#include "state/shell_state.h"
#include "view/events.h"
#include "view/layout.h"
#include "view/renderer.h"
#include "view/view.h"
#include "view/view_lines.h"

void on_destroy() { platform::post_quit(0); }

// A running loader gets the end of its input and up to 15 seconds to end; the window hides meanwhile.
void on_close() {
    if (loader_child.process && !shell.closing) {
        shell.closing = true;
        end_loader_input();
        platform::set_timer(shell.main_window, close_timer_id, close_timer_milliseconds);
        platform::hide_window(shell.main_window);
        return;
    }
    platform::destroy_window(shell.main_window);
}

void on_timer() { platform::destroy_window(shell.main_window); }

// The identifier is checked here, once: the handlers get the index of an item of the current view.
void on_command(int id, platform::ControlEvent event) {
    const int index = control_index(id);
    if (index < 0) return;
    if (shell.host_mode == HostMode::setup) {
        if (handle_setup_command(index, event) == SetupCommand::continue_loader) start_loader();
    } else {
        handle_view_command(index, event);
    }
}

void on_vscroll(ScrollRequest request) { handle_vscroll(request); }
void on_mouse_wheel(int delta) { handle_mouse_wheel(delta); }
platform::Colour on_static_colour(platform::Window control) { return static_text_colour(control); }
// A flood of lines is handled in slices of about this long; between them the window handles the
// user's input and its painting, so it never stops answering.
constexpr auto line_slice = std::chrono::milliseconds(50);

void on_child_lines() {
    const std::shared_ptr<LineHandoff> lines = loader_child.output_lines;
    if (lines && !handle_waiting_lines(*lines, line_slice)) platform::post_child_lines_when_idle(shell.main_window);
}

// Lines still waiting come before the exit, in the order they were written.
void on_child_exited(std::uint32_t status) {
    if (loader_child.output_lines) handle_waiting_lines(*loader_child.output_lines, std::chrono::hours(1));
    follow_loader_exit(handle_loader_exit(status));
}
void on_setup_changed() { handle_setup_changed(); }
