// The loader's input writer thread: the one owner of the loader's standard input. It writes the
// start-up stream, then the queued events in order, as fast as the loader reads them, and closes the
// input itself when asked to end it, after what was queued before. The UI thread never waits on it.
#pragma once

#include <functional>
#include <memory>

#include "loaderproc/event_outbox.h"
#include "loaderproc/start_stream.h"
#include "platform/handle.h"

// A pipe end as the start-up stream's and the writer's sink.
struct PipeSink final : ChunkSink {
    platform::Handle pipe;
    explicit PipeSink(platform::Handle writer) : pipe(writer) {}
    std::optional<std::size_t> write_some(const unsigned char* bytes, std::size_t size) override;
};

// Body of the thread: writes each batch the outbox gives through `write_all`, reporting what each
// write took, until the input is to end; at the first failed write the outbox is marked broken.
void write_loader_input(EventOutbox& outbox, ChunkSink& pipe);

// Starts the writer thread, which from now on owns `input` and closes it when done. Before any event
// it runs `first` with the pipe, when given (the launch writes the start-up stream there); false from
// it means the loader has gone, and no event is written. Returns the outbox the UI thread queues
// events into, or null (the input closed at once, `first` not run) without a thread.
std::shared_ptr<EventOutbox> start_input_writer(platform::Handle input, std::function<bool(ChunkSink&)> first = {});
