#include "loaderproc/input_writer.h"

#include <algorithm>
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
        const auto* bytes = reinterpret_cast<const unsigned char*>(batch.data());
        for (std::size_t at = 0; at < batch.size();) {
            const auto took = pipe.write_some(bytes + at, std::min(batch.size() - at, chunk_write_limit));
            // A write that takes nothing would only spin: the loader is as good as gone.
            if (!took || *took == 0) {
                outbox.broken();
                return;
            }
            at += *took;
            outbox.written(*took);
        }
    }
}

std::shared_ptr<EventOutbox> start_input_writer(platform::Handle input) {
    auto outbox = std::make_shared<EventOutbox>();
    try {
        std::thread([outbox, input] {
            PipeSink pipe{input};
            write_loader_input(*outbox, pipe);
            platform::close_handle(input);  // the loader sees the end of its input
        }).detach();
    } catch (const std::system_error&) {
        platform::close_handle(input);
        return nullptr;
    }
    return outbox;
}
