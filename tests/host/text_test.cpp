/*
 * Checks the conversions between UTF-8 and UTF-16 and the bounded copy into fixed buffers. One
 * table serves both directions: each row is decoded, and the rows with valid text are encoded
 * back. The conversions replace what is malformed, whereas the copy cuts by unit and may split a
 * character.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
};

// A sequence that starts validly and breaks off gives one replacement: E2 82 before "z". Where the
// second byte can't follow the lead, each byte gives its own: 80 is out of range after E0, so E0
// 80 AF gives three.
const Utf8Case utf8_cases[] = {
    {"empty", "", u""},
    {"ascii", "Zelmora Pro", u"Zelmora Pro"},
    {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
    {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"U+10000, the first four-byte character", "\xF0\x90\x80\x80", u"\U00010000"},
    {"U+10FFFF, a pair whose low half is U+DFFF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
    {"lead byte at the end", "ab\xC3", u"ab\uFFFD"},
    {"truncated three-byte sequence is one replacement", "\xE2\x82z", u"\uFFFDz"},
    {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
    {"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(Text, Utf8ToWide) {
    for (const auto& c : utf8_cases) {
        EXPECT_EQ(utf8_to_wide(c.utf8), c.wide) << c.name;
    }
}

TEST(Text, WideToUtf8RoundTripsValidText) {
    for (const auto& c : utf8_cases) {
        // Replacement loses the original bytes: "a\x80z" would come back with EF BF BD in the
        // middle, so such rows can't round-trip.
        if (c.wide.find(u'\uFFFD') == std::u16string::npos) {
            EXPECT_EQ(wide_to_utf8(c.wide), c.utf8) << c.name;
        }
    }
}

TEST(Text, UnpairedSurrogatesBecomeReplacement) {
    EXPECT_EQ(wide_to_utf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(wide_to_utf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
    EXPECT_EQ(wide_to_utf8(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");  // high surrogate at the end
}

TEST(Text, CopyCutKeepsCapacityMinusOneUnits) {
    struct Case {
        std::string_view text;
        std::string_view kept;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"abcd", "abc"},                   // exact fit plus one is cut
        {"abcdefgh", "abc"},
        {"a\xC3\xA9z", "a\xC3\xA9"},       // fits whole up to the limit
        {"ab\xC3\xA9", "ab\xC3"},          // cut inside a multi-byte character
    };
    for (const auto& c : cases) {
        char buffer[4];
        // No zero is left in the buffer, so the terminator that ends the text read back must come
        // from copy_cut().
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        // The result is the number of units kept, without the terminator: "abcdefgh" into four
        // bytes gives 3.
        EXPECT_EQ(copy_cut(buffer, c.text), c.kept.size()) << c.text;
        EXPECT_EQ(text_of(buffer), c.kept) << c.text;
    }
}

TEST(Text, CopyCutSmallCapacities) {
    // A capacity of one has room for the terminator alone.
    char one[1] = {'x'};
    EXPECT_EQ(copy_cut(one, "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
    char untouched = 'x';
    // With a capacity of zero nothing may be written, not even the terminator.
    EXPECT_EQ(copy_cut<char>(&untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST(Text, CopyCutWideCutsSurrogatePairsByUnit) {
    char16_t buffer[3];
    // Three units hold "a", the high half D83D and the terminator; the low half DE00 is cut off.
    EXPECT_EQ(copy_cut(buffer, u"a\U0001F600"), 2u);
    EXPECT_EQ(text_of(buffer), std::u16string_view(u"a\xD83D", 2));
}

}  // namespace
