#include "loaderproc/launch.h"

#include <string>

#include "common/edition.h"
#include "common/loader_block.h"
#include "common/text.h"
#include "loaderproc/input_writer.h"
#include "loaderproc/output_reader.h"
#include "loaderproc/start_stream.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "state/shell_state.h"

LoaderChild loader_child;

bool launch_loader() {
    char16_t interpreter[interpreter_path_capacity];
    format_interpreter_path(interpreter, text_of(shell.runtime_folder));

    platform::PipeEnds input{};
    if (!platform::create_pipe(input_pipe_buffer, input)) return false;
    platform::PipeEnds output{};
    if (!platform::create_pipe(output_pipe_buffer, output)) return false;
    // The child inherits only its own ends.
    platform::keep_from_children(input.write.get());
    platform::keep_from_children(output.read.get());

    platform::OwnedHandle process = platform::start_process(
        {std::u16string(text_of(interpreter)), loader_arguments(utf8_to_wide(boot_line)), input.read.get(),
         output.write.get(), platform::standard_error(), std::u16string(text_of(shell.data_folder)), shell.host_job});
    if (!process) return false;
    // The child holds its own copies of its ends; ours would keep its output open after it ended.
    input.read.reset();
    output.write.reset();
    loader_child.process = std::move(process);
    loader_child.output_reader = std::move(output.read);

    // The loader names the data folder in the platform's own form.
    const std::string root = wide_to_utf8(platform::native_path_text(text_of(shell.data_folder)));
    char config[config_text_capacity];
    const std::size_t config_length = format_config_text(config, root, edition::service_url, edition::pinned_cert,
                                                         edition::release_key);
    StartStream stream{loader_block, std::string(config, config_length)};

    // The output reader starts once the start-up stream is written, or its write failed (the loader
    // ended at once; the reader reports the exit).
    loader_child.output_lines = std::make_shared<LineHandoff>();
    auto start_reader = [reader_end = loader_child.output_reader.get(), child = loader_child.process.get(),
                         window = shell.main_window, lines = loader_child.output_lines] {
        start_output_reader(reader_end, child, window, lines);
    };
    // The writer thread writes the stream before any event, so a loader that does not read it holds
    // that thread, never the UI thread.
    loader_child.input = start_input_writer(input.write.release(),
                                            [stream = std::move(stream), start_reader](ChunkSink& pipe) {
                                                const bool written = write_start_stream(pipe, stream);
                                                start_reader();
                                                return written;
                                            });
    if (!loader_child.input) start_reader();
    return true;
}
