// json_quote into buffers of every capacity: the result is always one complete JSON string literal,
// read here by a small validator of JSON's string grammar, whose value is the text (up to its first
// NUL) or, where the buffer is too small, a beginning of it that never ends inside a well-formed
// character; never a byte outside the buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "loaderproc/start_stream.h"
#include "unicode_model.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a JSON string literal that is the whole of `literal`, as bytes (a \u escape of a
// code point above U+007F gives its UTF-8 form); nothing when it is not one.
std::optional<std::string> json_string_value(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    std::string value;
    for (std::size_t at = 1; at + 1 < literal.size(); ++at) {
        const auto c = static_cast<unsigned char>(literal[at]);
        if (c < 0x20 || c == '"') return std::nullopt;  // must be escaped
        if (c != '\\') {
            value += static_cast<char>(c);
            continue;
        }
        if (++at + 1 >= literal.size()) return std::nullopt;  // an escape needs its letter
        switch (literal[at]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case '/': value += '/'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u': {
            if (at + 5 >= literal.size()) return std::nullopt;
            char32_t point = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = hex_value(literal[at + static_cast<std::size_t>(k)]);
                if (digit < 0) return std::nullopt;
                point = point * 16 + static_cast<char32_t>(digit);
            }
            value += model::utf8_of(std::u32string(1, point));
            at += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t capacity = input.ConsumeIntegralInRange<std::size_t>(9, 200);
    const std::string given = input.ConsumeRemainingBytesAsString();
    const std::string text = given.substr(0, given.find('\0'));

    auto buffer = std::make_unique<char[]>(capacity);
    const std::size_t length = json_quote(buffer.get(), capacity, given);
    FUZZ_REQUIRE(length < capacity && buffer[length] == '\0');
    const std::optional<std::string> value = json_string_value(std::string_view(buffer.get(), length));
    FUZZ_REQUIRE(value.has_value());
    FUZZ_REQUIRE(text.starts_with(*value));
    // The text goes character by character: a well-formed sequence is one character, kept whole or
    // not at all; a byte of an ill-formed part is one on its own.
    std::vector<std::size_t> ends;  // where each character ends in the text
    for (const model::Part& part : model::parts_of_utf8(text)) {
        for (std::size_t end = part.well_formed ? part.length : 1; end <= part.length; ++end) ends.push_back(part.at + end);
    }
    FUZZ_REQUIRE(value->empty() ? text.empty() : std::find(ends.begin(), ends.end(), value->size()) != ends.end());
    // The first character is always kept; character k after it surely is when the k before it, each
    // at its longest output (a six-byte escape), leave nine bytes: 1 + 6k + 8 < capacity.
    const std::size_t surely_kept = 1 + (capacity >= 10 ? (capacity - 10) / 6 : 0);
    if (!ends.empty()) FUZZ_REQUIRE(value->size() >= ends[std::min(ends.size(), surely_kept) - 1]);
    // Well-formed UTF-8 stays well-formed, however it is cut: the literal is then JSON text as well.
    bool well_formed = false;
    model::code_points_of_utf8(text, &well_formed);
    if (well_formed) {
        bool literal_well_formed = false;
        model::code_points_of_utf8(std::string_view(buffer.get(), length), &literal_well_formed);
        FUZZ_REQUIRE(literal_well_formed);
    }
    return 0;
}
