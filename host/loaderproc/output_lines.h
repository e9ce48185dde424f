// The output reader's line assembly over the bytes the loader writes: every line feed ends a line,
// carriage returns are dropped wherever they stand, a line keeps at most its first 16,383 bytes, and
// bytes after the last line feed wait for the next read. Free of any OS call.
#pragma once

#include <cstddef>

constexpr std::size_t longest_output_line = 16383;
constexpr std::size_t output_read_size = 8192;

struct LineSplitter {
    char line[longest_output_line + 1];
    std::size_t length = 0;
};

// Feeds one read; calls emit(const char* line) for every complete line, NUL-terminated, without its
// line end (empty lines included). The pointer is valid only during the call.
template <class Emit>
void feed(LineSplitter& splitter, const char* bytes, std::size_t count, Emit&& emit) {
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        if (byte == '\n') {
            splitter.line[splitter.length] = '\0';
            emit(static_cast<const char*>(splitter.line));
            splitter.length = 0;
        } else if (byte != '\r' && splitter.length < longest_output_line) {
            splitter.line[splitter.length++] = byte;
        }
    }
}
