// Feeding view lines to the host in the unit tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "view/view_lines.h"

inline void feed_line(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    handle_loader_line(std::move(copy));
}

inline void feed_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) feed_line(line);
}
