#include "platform/tool_run.h"

#include <cstdint>

#include "platform/process.h"

namespace platform {

namespace {

// A tool still running at the limit reads as Windows' STILL_ACTIVE: not 0, so it counts as failed.
constexpr std::uint32_t still_running_code = 259;

}  // namespace

int finish_tool(OwnedHandle process, unsigned limit_ms) {
    if (!process) return -1;
    wait_for_process(process.get(), limit_ms);
    const ProcessExit end = process_exit_status(process.get());
    if (!end.known) return 1;
    return static_cast<int>(end.status.value_or(still_running_code));
}

}  // namespace platform
