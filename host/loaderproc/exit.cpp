#include "loaderproc/exit.h"

#include "loaderproc/launch.h"
#include "state/shell_state.h"

LoaderExitStep handle_loader_exit(std::uint32_t status) {
    if (loader_child.input) {
        loader_child.input->finish();
        loader_child.input.reset();
    }
    // The output reader has posted its last message, so nothing reads these handles any more.
    loader_child.output_lines.reset();
    loader_child.output_reader.reset();
    loader_child.process.reset();
    return loader_exit_step(shell.closing, status);
}
