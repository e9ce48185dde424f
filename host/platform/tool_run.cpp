#include "platform/tool_run.h"

#include <cstdint>

#include "platform/process.h"

namespace platform {

int finish_tool(OwnedHandle process, unsigned limit_ms) {
    if (!process) return -1;
    wait_for_process(process.get(), limit_ms);
    std::uint32_t code = 1;
    if (!process_exit_status(process.get(), code)) code = 1;
    return static_cast<int>(code);
}

}  // namespace platform
