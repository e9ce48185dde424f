// Stand-in for the setup page until it lands: nothing counts as installed and the page is empty.
#include "common/edition.h"
#include "common/text.h"
#include "setup/setup.h"
#include "shell/shell.h"
#include "view/renderer.h"
#include "view/view.h"

bool python_installed() { return false; }
bool libs_installed() { return false; }

void build_setup_page() {
    pending_view.count = 0;
    copy_cut(view_title, edition::window_title);
    apply_pending_view();
}

void handle_setup_command(int, int) {}

void handle_setup_changed() {
    if (shell.host_mode == HostMode::setup) build_setup_page();
}

void set_setup_error(std::string_view) {}
