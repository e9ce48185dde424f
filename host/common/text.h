// Text helpers shared by all of the host: the UTF-8/UTF-16 conversions and the one fixed-capacity
// copy. Host records keep text in fixed buffers; a longer input is cut, never rejected.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

// Paths the host forms, in UTF-16 units with the terminator: the system's classic path limit.
inline constexpr std::size_t path_capacity = 260;

// UTF-8 to UTF-16. Every ill-formed sequence (stray or missing continuation bytes, overlong forms,
// surrogates, values above U+10FFFF) becomes one U+FFFD per maximal ill-formed part.
std::u16string utf8_to_wide(std::string_view utf8);

// The length of the well-formed UTF-8 sequence that starts at text[at] (1 to 4 bytes); 0 when the
// bytes there begin an ill-formed part. `at` must be inside the text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(std::u16string_view wide);

// Copies text into a buffer of `capacity` units, terminator included: at most capacity - 1 units are
// kept, cut at the unit limit even inside a multi-byte character. Always terminates (unless the
// capacity is 0). Returns the number of units kept.
template <class Char>
std::size_t copy_cut(Char* buffer, std::size_t capacity, std::type_identity_t<std::basic_string_view<Char>> text) {
    if (capacity == 0) return 0;
    const std::size_t kept = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), kept, buffer);
    buffer[kept] = Char{};
    return kept;
}

template <class Char, std::size_t N>
std::size_t copy_cut(Char (&buffer)[N], std::type_identity_t<std::basic_string_view<Char>> text) {
    return copy_cut<Char>(buffer, N, text);
}

// The text held in a fixed buffer: up to its terminator, or the whole buffer if it has none.
template <class Char, std::size_t N>
std::basic_string_view<Char> text_of(const Char (&buffer)[N]) {
    const Char* end = std::find(buffer, buffer + N, Char{});
    return {buffer, static_cast<std::size_t>(end - buffer)};
}
