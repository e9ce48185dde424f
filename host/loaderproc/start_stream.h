// The start-up stream the host writes into a new loader's standard input, and the loader's argument
// list: pure text operations, free of any OS call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

// The interpreter the loader runs in, inside the runtime folder.
constexpr std::size_t interpreter_path_capacity = path_capacity;
constexpr std::size_t config_text_capacity = 16384;      // bytes, terminator included

// "<runtime folder>\pythonw.exe", cut to the buffer. Returns the units kept.
std::size_t format_interpreter_path(char16_t (&buffer)[interpreter_path_capacity], std::u16string_view runtime_folder);

// What the interpreter is given after its own path: isolated mode and the boot line as its program.
std::vector<std::u16string> loader_arguments(std::u16string_view boot_line);

// Writes `text` (up to its first NUL) as a JSON string literal, NUL-terminated, and returns its length
// without the terminator. The text goes character by character: a well-formed UTF-8 sequence is one
// character, any other byte one on its own. Before each character after the first, at least 9 bytes
// must remain (the longest escape, the closing quote and the terminator); otherwise the rest of the
// text is dropped, so the result is always a complete literal and a well-formed character is written
// whole or not at all. The capacity must be at least 9.
std::size_t json_quote(char* buffer, std::size_t capacity, std::string_view text);

// Capacities of the quoted configuration values, terminator included.
constexpr std::size_t quoted_root_capacity = 1024;
constexpr std::size_t quoted_server_capacity = 512;
constexpr std::size_t quoted_cert_capacity = 8192;
constexpr std::size_t quoted_release_key_capacity = 512;

// The configuration JSON, one line without a line end, keys in the order the loader's header expects.
// Returns its length in bytes.
std::size_t format_config_text(char (&buffer)[config_text_capacity], std::string_view data_folder_utf8,
                               std::string_view server, std::string_view cert, std::string_view release_key);

// One write of at most `size` bytes: the count the pipe took, or nothing when the write failed.
struct ChunkSink {
    virtual std::optional<std::size_t> write_some(const unsigned char* bytes, std::size_t size) = 0;

protected:
    ~ChunkSink() = default;
};

// Largest single write to the loader's input.
constexpr std::size_t chunk_write_limit = 65536;

// Writes all `size` bytes in writes of at most the chunk write limit, each continued where the last
// stopped; `wrote` hears each write's count. False at the first write that fails or takes nothing:
// the loader has gone (its exit is reported by the output reader).
bool write_all(ChunkSink& sink, const unsigned char* bytes, std::size_t size,
               const std::function<void(std::size_t)>& wrote = {});

// One chunk: the decimal length and a line feed, then exactly `length` bytes. The length line goes in
// one write whose outcome does not matter; the payload goes through `write_all`. False when the
// payload's write failed.
bool write_chunk_to(ChunkSink& sink, const unsigned char* bytes, std::size_t length);

// The start-up stream: the loader script block, straight from the host image, then the configuration.
struct StartStream {
    std::span<const unsigned char> block;
    std::string config;
};
// Writes both chunks; false when a write failed (the rest is not tried).
bool write_start_stream(ChunkSink& sink, const StartStream& stream);
