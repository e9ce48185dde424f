#include "loaderproc/loader_input.h"

#include "loaderproc/launch.h"

void queue_loader_event(std::string_view event) {
    if (loader_child.input) loader_child.input->add(event);
}

void end_loader_input() {
    if (!loader_child.input) return;
    loader_child.input->finish();
    loader_child.input.reset();
}
