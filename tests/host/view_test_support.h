// Feeding view lines to the host in the unit tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loaderproc/launch.h"
#include "view/view_lines.h"

// Everything queued for the loader's input so far, as its writer thread would write it; the input
// stays open for later events.
inline std::string queued_events() {
    std::string all;
    if (!loader_child.input) return all;
    loader_child.input->finish();
    for (std::string batch; loader_child.input->take(batch);) {
        all += batch;
        loader_child.input->written(batch.size());
    }
    loader_child.input = std::make_shared<EventOutbox>();
    return all;
}

inline void feed_line(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    handle_loader_line(std::move(copy));
}

inline void feed_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) feed_line(line);
}
