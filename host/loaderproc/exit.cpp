#include "loaderproc/exit.h"

#include "loaderproc/launch.h"
#include "loaderproc/loader_input.h"
#include "state/shell_state.h"

LoaderExitStep handle_loader_exit(std::uint32_t status) {
    end_loader_input();
    // The output reader has posted its last message, so nothing reads these handles any more.
    loader_child.output_lines.reset();
    loader_child.output_reader.reset();
    loader_child.process.reset();
    return loader_exit_step(shell.closing, status);
}
