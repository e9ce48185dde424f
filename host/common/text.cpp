/*
 * Converts text between UTF-8 and UTF-16 without rejecting bad input. Everything that reads UTF-8
 * goes through decode, which reports at least one byte even for ill-formed input, so a caller's
 * loop always moves on. The opposite direction joins or replaces surrogates first, so append_utf8
 * only gets valid code points.
 */
#include "common/text.h"

#include <cstdint>

namespace {

constexpr char16_t replacement = u'\uFFFD';
// Distinct from U+FFFD, which can itself arrive well formed as EF BF BD and must not count as an
// error.
constexpr char32_t ill_formed = 0xFFFFFFFF;  // no code point

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or the length of the maximal
// ill-formed part (at least 1) with cp set to `ill_formed`.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) low = 0x90;   // no overlong forms
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0 and C1 (they could only start overlong forms), and F5 and
        // above.
        cp = ill_formed;
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The size check comes first, so a cut-off sequence is never read past its end. The
        // failing byte is not counted in k and is decoded afresh: E2 82 41 gives one U+FFFD for
        // two bytes, then "A".
        const bool ok = i + k < s.size() && byte(i + k) >= (k == 1 ? low : 0x80) && byte(i + k) <= (k == 1 ? high : 0xBF);
        if (!ok) {
            cp = ill_formed;
            return k;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    return length;
}

void append_utf8(std::string& out, char32_t cp) {
    const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string utf8_to_wide(std::string_view utf8) {
    std::u16string out;
    // Always enough: no sequence yields more units than it has bytes (four bytes give two).
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += decode(utf8, i, cp);
        if (cp == ill_formed) cp = replacement;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    char32_t cp;
    const std::size_t length = decode(text, at, cp);
    return cp == ill_formed ? 0 : length;
}

std::string wide_to_utf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = replacement;
        }
        append_utf8(out, cp);
    }
    return out;
}
