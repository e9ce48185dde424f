#include "loaderproc/exit.h"

#include "loaderproc/launch.h"
#include "platform/handle.h"
#include "state/shell_state.h"

LoaderExitStep handle_loader_exit(std::uint32_t status) {
    if (loader_child.input) {
        loader_child.input->finish();
        loader_child.input.reset();
    }
    // The output reader has posted its last message, so nothing reads these handles any more.
    loader_child.output_lines.reset();
    for (platform::Handle* handle : {&loader_child.output_reader, &loader_child.process}) {
        if (*handle) platform::close_handle(*handle);
        *handle = nullptr;
    }
    return loader_exit_step(shell.closing, status);
}
