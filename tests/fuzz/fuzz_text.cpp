// The UTF-8/UTF-16 conversions, the view text's line-break escape and copy_cut, each checked
// against an independent reading of the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/text.h"
#include "fuzz_check.h"
#include "unicode_model.h"
#include "view/view.h"

namespace {

// copy_cut into a heap buffer of exactly `capacity` units (so a write past it is caught), whose
// units after the terminator must stay as they were.
template <class Char>
void check_copy_cut(std::basic_string_view<Char> text, std::size_t capacity) {
    constexpr Char untouched = static_cast<Char>(0x5A);
    auto buffer = std::make_unique<Char[]>(capacity);
    std::fill_n(buffer.get(), capacity, untouched);
    const std::size_t kept = copy_cut<Char>(buffer.get(), capacity, text);
    if (capacity == 0) {
        FUZZ_REQUIRE(kept == 0);
        return;
    }
    FUZZ_REQUIRE(kept == std::min(text.size(), capacity - 1));
    FUZZ_REQUIRE(std::basic_string_view<Char>(buffer.get(), kept) == text.substr(0, kept));
    FUZZ_REQUIRE(buffer[kept] == Char{});
    FUZZ_REQUIRE(std::all_of(buffer.get() + kept + 1, buffer.get() + capacity, [](Char c) { return c == untouched; }));
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.substr(at, 2) == "\\n") {
            out += "\r\n";
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t capacity = input.ConsumeIntegralInRange<std::size_t>(0, 80);
    const bool as_utf16 = input.ConsumeBool();
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    if (!as_utf16) {
        bool well_formed = false;
        const std::u32string points = model::code_points_of_utf8(bytes, &well_formed);
        const std::u16string wide = utf8_to_wide(bytes);
        FUZZ_REQUIRE(wide == model::utf16_of(points));
        // Well-formed text comes back byte for byte; any text comes back as the points it was read as.
        const std::string back = wide_to_utf8(wide);
        FUZZ_REQUIRE(back == model::utf8_of(points));
        FUZZ_REQUIRE(!well_formed || back == bytes);
        FUZZ_REQUIRE(view_text_to_wide(bytes) == model::utf16_of(model::code_points_of_utf8(unescaped(bytes))));
        check_copy_cut<char>(bytes, capacity);
        return 0;
    }
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k) {
        units[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                         static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    }
    const std::u32string points = model::code_points_of_utf16(units);
    const std::string narrow = wide_to_utf8(units);
    FUZZ_REQUIRE(narrow == model::utf8_of(points));
    FUZZ_REQUIRE(utf8_to_wide(narrow) == model::utf16_of(points));
    check_copy_cut<char16_t>(units, capacity);
    return 0;
}
