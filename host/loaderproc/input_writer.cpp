#include "loaderproc/input_writer.h"

#include <string>
#include <system_error>
#include <thread>

#include "platform/pipe.h"

std::optional<std::size_t> PipeSink::write_some(const unsigned char* bytes, std::size_t size) {
    std::size_t written = 0;
    if (!platform::write_pipe(pipe, bytes, size, written)) return std::nullopt;
    return written;
}

void write_loader_input(EventOutbox& outbox, ChunkSink& pipe) {
    std::string batch;
    while (outbox.take(batch)) {
        const bool written = write_all(pipe, reinterpret_cast<const unsigned char*>(batch.data()), batch.size(),
                                       [&outbox](std::size_t count) { outbox.written(count); });
        if (!written) {
            outbox.broken();
            return;
        }
    }
}

std::shared_ptr<EventOutbox> start_input_writer(platform::Handle input, std::function<bool(ChunkSink&)> first) {
    auto outbox = std::make_shared<EventOutbox>();
    try {
        std::thread([outbox, input, first = std::move(first)] {
            PipeSink pipe{input};
            if (!first || first(pipe)) {
                write_loader_input(*outbox, pipe);
            } else {
                outbox->broken();
            }
            platform::close_handle(input);  // the loader sees the end of its input
        }).detach();
    } catch (const std::system_error&) {
        platform::close_handle(input);
        return nullptr;
    }
    return outbox;
}
