// What the host does when its loader has ended: a pure function of the closing flag and the status.
#pragma once

#include <cstdint>

// The exit status by which a loader asks to be started again.
constexpr std::uint32_t restart_status = 75;

enum class LoaderExitStep {
    end_host,          // the window is closing: destroy it, whatever the status
    restart,           // start a fresh loader with a fresh start-up stream
    show_setup_error,  // "Error 136" on the setup page
};

constexpr LoaderExitStep loader_exit_step(bool closing, std::uint32_t status) {
    if (closing) return LoaderExitStep::end_host;
    return status == restart_status ? LoaderExitStep::restart : LoaderExitStep::show_setup_error;
}
