// Stand-in for the loader's exit handling until it lands.
#include "loaderproc/exit.h"
#include "loaderproc/launch.h"
#include "platform/handle.h"
#include "platform/window.h"
#include "setup/setup.h"
#include "shell/shell.h"

void handle_loader_exit(std::uint32_t status) {
    for (platform::Handle* handle : {&loader_child.input_writer, &loader_child.output_reader, &loader_child.process}) {
        if (*handle) platform::close_handle(*handle);
        *handle = nullptr;
    }
    if (shell.closing) {
        platform::destroy_window(shell.main_window);
    } else if (status == 75) {
        start_loader();
    } else {
        set_setup_error("Error 136");
        shell.host_mode = HostMode::setup;
        build_setup_page();
    }
}
