// An independent reading of Unicode text for the fuzz targets, written from the well-formed byte
// sequence table of the Unicode standard: each sequence or maximal ill-formed part of UTF-8 gives one
// code point (U+FFFD for an ill-formed part), and UTF-16 is cut into code points the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace model {

struct ByteRange {
    unsigned char low, high;
};

// The rows of the table: the first byte's range, then the ranges of the bytes that follow it.
struct SequenceRow {
    ByteRange first;
    std::vector<ByteRange> rest;
};

inline const std::vector<SequenceRow>& sequence_table() {
    static const std::vector<SequenceRow> rows = {
        {{0x00, 0x7F}, {}},
        {{0xC2, 0xDF}, {{0x80, 0xBF}}},
        {{0xE0, 0xE0}, {{0xA0, 0xBF}, {0x80, 0xBF}}},
        {{0xE1, 0xEC}, {{0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xED, 0xED}, {{0x80, 0x9F}, {0x80, 0xBF}}},
        {{0xEE, 0xEF}, {{0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xF0, 0xF0}, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xF1, 0xF3}, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xF4, 0xF4}, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
    };
    return rows;
}

inline bool in(ByteRange range, unsigned char byte) { return byte >= range.low && byte <= range.high; }

constexpr char32_t replacement = 0xFFFD;

// One part of UTF-8 text: a well-formed sequence, or a maximal ill-formed part.
struct Part {
    std::size_t at, length;
    bool well_formed;
};

inline std::vector<Part> parts_of_utf8(std::string_view text) {
    std::vector<Part> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto first = static_cast<unsigned char>(text[at]);
        const SequenceRow* row = nullptr;
        for (const SequenceRow& candidate : sequence_table()) {
            if (in(candidate.first, first)) row = &candidate;
        }
        std::size_t taken = 1;
        bool complete = row != nullptr;
        if (row) {
            for (const ByteRange& range : row->rest) {
                if (at + taken < text.size() && in(range, static_cast<unsigned char>(text[at + taken]))) {
                    ++taken;
                } else {
                    complete = false;
                    break;
                }
            }
        }
        parts.push_back({at, taken, complete});
        at += taken;
    }
    return parts;
}

inline std::u32string code_points_of_utf8(std::string_view text, bool* well_formed = nullptr) {
    std::u32string points;
    if (well_formed) *well_formed = true;
    for (const Part& part : parts_of_utf8(text)) {
        if (!part.well_formed) {
            points += replacement;
            if (well_formed) *well_formed = false;
            continue;
        }
        // The payload bits: 7 of a lone byte, else the first byte's low bits and 6 of each other.
        static const unsigned char first_mask[] = {0x7F, 0x1F, 0x0F, 0x07};
        char32_t point = static_cast<unsigned char>(text[part.at]) & first_mask[part.length - 1];
        for (std::size_t k = 1; k < part.length; ++k) {
            point = point * 64 + (static_cast<unsigned char>(text[part.at + k]) & 0x3F);
        }
        points += point;
    }
    return points;
}

inline std::u32string code_points_of_utf16(std::u16string_view text) {
    std::u32string points;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char32_t unit = text[at];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            points += 0x10000 + (unit - 0xD800) * 0x400 + (text[at + 1] - 0xDC00);
            ++at;
        } else {
            points += high || low ? replacement : unit;
        }
    }
    return points;
}

inline std::u16string utf16_of(std::u32string_view points) {
    std::u16string units;
    for (char32_t point : points) {
        if (point < 0x10000) {
            units += static_cast<char16_t>(point);
        } else {
            units += static_cast<char16_t>(0xD800 + (point - 0x10000) / 0x400);
            units += static_cast<char16_t>(0xDC00 + (point - 0x10000) % 0x400);
        }
    }
    return units;
}

inline std::string utf8_of(std::u32string_view points) {
    std::string bytes;
    for (char32_t point : points) {
        // The number of bytes, then the bits from the top: 7, 11, 16 or 21 of them.
        const int length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        static const unsigned char lead[] = {0x00, 0xC0, 0xE0, 0xF0};
        for (int k = 0; k < length; ++k) {
            const unsigned bits = static_cast<unsigned>(point >> (6 * (length - 1 - k)));
            bytes += static_cast<char>(k == 0 ? lead[length - 1] | bits : 0x80 | (bits & 0x3F));
        }
    }
    return bytes;
}

}  // namespace model
