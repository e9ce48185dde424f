#include "shell/routing.h"

#include "loaderproc/exit.h"
#include "loaderproc/launch.h"
#include "platform/handle.h"
#include "platform/shell_os.h"
#include "setup/setup.h"
#include "shell/shell.h"
#include "view/layout.h"
#include "view/renderer.h"
#include "view/view.h"
#include "view/view_lines.h"

void on_destroy() { platform::post_quit(0); }

// A running loader gets the end of its input and up to 15 seconds to end; the window hides meanwhile.
void on_close() {
    if (loader_child.process && !shell.closing) {
        shell.closing = true;
        if (loader_child.input_writer) {
            platform::close_handle(loader_child.input_writer);
            loader_child.input_writer = nullptr;
        }
        platform::set_timer(shell.main_window, close_timer_id, close_timer_milliseconds);
        platform::hide_window(shell.main_window);
        return;
    }
    platform::destroy_window(shell.main_window);
}

void on_timer() { platform::destroy_window(shell.main_window); }

void on_command(int id, platform::ControlEvent event) {
    if (control_index(id) < 0) return;
    if (shell.host_mode == HostMode::setup) {
        handle_setup_command(id, event);
    } else {
        handle_view_command(id, event);
    }
}

void on_vscroll(ScrollRequest request) { handle_vscroll(request); }
void on_mouse_wheel(int delta) { handle_mouse_wheel(delta); }
platform::Colour on_static_colour(platform::Window control) { return static_text_colour(control); }
void on_child_line(std::unique_ptr<char[]> line) { handle_loader_line(std::move(line)); }
void on_child_exited(std::uint32_t status) { handle_loader_exit(status); }
void on_setup_changed() { handle_setup_changed(); }
