#include "loaderproc/exit.h"

#include "loaderproc/exit_decision.h"
#include "loaderproc/launch.h"
#include "platform/window.h"
#include "shell/mode.h"
#include "shell/shell.h"

void handle_loader_exit(std::uint32_t status) {
    if (loader_child.input) {
        loader_child.input->finish();
        loader_child.input.reset();
    }
    // The output reader has posted its last message, so nothing reads these handles any more.
    loader_child.output_lines.reset();
    loader_child.output_reader.reset();
    loader_child.process.reset();
    switch (loader_exit_step(shell.closing, status)) {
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
