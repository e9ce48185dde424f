#include "loaderproc/output_reader.h"

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "loaderproc/output_lines.h"
#include "platform/messages.h"
#include "platform/process.h"

void read_loader_output(platform::Handle output_reader, platform::Handle process, platform::Window window) {
    const auto splitter = std::make_unique<LineSplitter>();
    char block[output_read_size];
    std::size_t count = 0;
    while (platform::read_pipe(output_reader, block, sizeof block, count) && count > 0) {
        feed(*splitter, block, count, [window](const char* line) {
            // The copy ends at the line's first NUL.
            const std::size_t size = std::strlen(line) + 1;
            std::unique_ptr<char[]> copy{new char[size]};
            std::memcpy(copy.get(), line, size);
            platform::post_child_line(window, std::move(copy));
        });
    }
    // A line without its line feed is dropped with the splitter.
    platform::wait_for_process(process, loader_exit_wait_milliseconds);
    std::uint32_t status = 1;
    platform::process_exit_status(process, status);
    platform::post_child_exited(window, status);
}

void start_output_reader(platform::Handle output_reader, platform::Handle process, platform::Window window) {
    try {
        std::thread(read_loader_output, output_reader, process, window).detach();
    } catch (const std::system_error&) {
        platform::post_child_exited(window, 1);
    }
}
