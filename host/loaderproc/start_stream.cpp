#include "loaderproc/start_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/text.h"

std::size_t format_interpreter_path(char16_t (&buffer)[interpreter_path_capacity], std::u16string_view runtime_folder) {
    std::u16string path{runtime_folder};
    path += u"\\pythonw.exe";
    return copy_cut(buffer, path);
}

std::vector<std::u16string> loader_arguments(std::u16string_view boot_line) {
    return {u"-I", u"-c", std::u16string(boot_line)};
}

std::size_t json_quote(char* buffer, std::size_t capacity, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    text = text.substr(0, text.find('\0'));
    std::size_t written = 0;
    buffer[written++] = '"';
    for (std::size_t i = 0; i < text.size();) {
        if (i > 0 && written + 8 >= capacity) break;  // no room left for the longest escape
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // A well-formed character goes whole (at most 4 bytes, less than the room kept for an
            // escape); a byte of an ill-formed part goes alone. Both pass unchanged.
            const std::size_t length = std::max<std::size_t>(utf8_sequence_length(text, i), 1);
            for (std::size_t k = 0; k < length; ++k) buffer[written++] = text[i + k];
            i += length;
            continue;
        }
        if (byte == '"' || byte == '\\') {
            buffer[written++] = '\\';
            buffer[written++] = static_cast<char>(byte);
        } else if (byte == '\n') {
            buffer[written++] = '\\';
            buffer[written++] = 'n';
        } else if (byte == '\r') {
            buffer[written++] = '\\';
            buffer[written++] = 'r';
        } else if (byte < 0x20) {
            for (char c : {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]}) buffer[written++] = c;
        } else {
            buffer[written++] = static_cast<char>(byte);  // the rest of ASCII, 0x7F too, passes unchanged
        }
        ++i;
    }
    buffer[written++] = '"';
    buffer[written] = '\0';
    return written;
}

std::size_t format_config_text(char (&buffer)[config_text_capacity], std::string_view data_folder_utf8,
                               std::string_view server, std::string_view cert, std::string_view release_key) {
    char root_json[quoted_root_capacity];
    char server_json[quoted_server_capacity];
    char cert_json[quoted_cert_capacity];
    char key_json[quoted_release_key_capacity];
    json_quote(root_json, sizeof root_json, data_folder_utf8);
    json_quote(server_json, sizeof server_json, server);
    json_quote(cert_json, sizeof cert_json, cert);
    json_quote(key_json, sizeof key_json, release_key);
    // The four quoted values at their capacities and the template's fixed text stay far below the
    // buffer's size, so the text is never cut.
    const int length = std::snprintf(buffer, sizeof buffer,
                                     R"({"root": %s, "server": %s, "cert": %s, "release_key": %s, "platform": "win"})",
                                     root_json, server_json, cert_json, key_json);
    return static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1));
}

bool write_all(ChunkSink& sink, const unsigned char* bytes, std::size_t size,
               const std::function<void(std::size_t)>& wrote) {
    for (std::size_t done = 0; done < size;) {
        const auto taken = sink.write_some(bytes + done, std::min(size - done, chunk_write_limit));
        if (!taken || *taken == 0) return false;  // a write that moves nothing would never finish
        const std::size_t count = std::min(*taken, size - done);
        done += count;
        if (wrote) wrote(count);
    }
    return true;
}

bool write_chunk_to(ChunkSink& sink, const unsigned char* bytes, std::size_t length) {
    char length_line[24];
    const int line_length = std::snprintf(length_line, sizeof length_line, "%zu\n", length);
    sink.write_some(reinterpret_cast<const unsigned char*>(length_line), static_cast<std::size_t>(line_length));
    return write_all(sink, bytes, length);
}

bool write_start_stream(ChunkSink& sink, const StartStream& stream) {
    return write_chunk_to(sink, stream.block.data(), stream.block.size()) &&
           write_chunk_to(sink, reinterpret_cast<const unsigned char*>(stream.config.data()), stream.config.size());
}
