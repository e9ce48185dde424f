#include "loaderproc/output_reader.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "loaderproc/output_lines.h"
#include "platform/messages.h"
#include "platform/process.h"

void read_loader_output(platform::Handle output_reader, platform::Handle process, platform::Window window,
                        LineHandoff& lines) {
    const auto splitter = std::make_unique<LineSplitter>();
    char block[output_read_size];
    std::size_t count = 0;
    bool open = true;
    while (open && platform::read_pipe(output_reader, block, sizeof block, count) && count > 0) {
        feed(*splitter, block, count, [&](const char* line) {
            if (!open) return;
            // The copy ends at the line's first NUL.
            const std::size_t size = std::strlen(line) + 1;
            OutputLine copy{new char[size]};
            std::memcpy(copy.get(), line, size);
            open = lines.push(std::move(copy), [window] { platform::post_child_lines(window); });
        });
    }
    if (!open) return;  // the host is ending: nobody waits for the exit any more
    // A line without its line feed is dropped with the splitter.
    platform::wait_for_process(process, loader_exit_wait_milliseconds);
    const platform::ProcessExit end = platform::process_exit_status(process);
    const std::uint32_t status = end.known ? end.status.value_or(loader_still_running_status) : 1;
    lines.run_if_open([window, status] { platform::post_child_exited(window, status); });
}

void start_output_reader(platform::Handle output_reader, platform::Handle process, platform::Window window,
                         std::shared_ptr<LineHandoff> lines) {
    try {
        std::thread([output_reader, process, window, lines] {
            read_loader_output(output_reader, process, window, *lines);
        }).detach();
    } catch (const std::system_error&) {
        lines->run_if_open([window] { platform::post_child_exited(window, 1); });
    }
}
