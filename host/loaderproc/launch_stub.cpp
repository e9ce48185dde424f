// Stand-in for the loader launch until it lands: no loader can be started.
#include "loaderproc/launch.h"
#include "setup/setup.h"
#include "shell/shell.h"
#include "view/renderer.h"
#include "view/view.h"

LoaderChild loader_child;

bool launch_loader() { return false; }

void start_loader() {
    shell.host_mode = HostMode::loader;
    pending_view.count = 0;
    destroy_view_controls();
    if (launch_loader()) return;
    set_setup_error("Error 136");
    shell.host_mode = HostMode::setup;
    build_setup_page();
}
