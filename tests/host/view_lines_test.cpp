/*
 * Checks how single protocol lines are parsed into the pending view and when that view becomes the
 * current one. A "view" line sets the title and empties the pending view, "item" lines append to
 * it, and "end" applies it if the host is in loader mode. The tests feed lines and then read the
 * shared globals, so the order of lines within a test matters. The decimal reader and the text
 * conversion that the parsing and display rely on are tested directly.
 */
#include "view/view_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/text.h"
#include "fake_platform.h"
#include "state/shell_state.h"
#include "view/decimal.h"
#include "view/view.h"
#include "view_test_support.h"

namespace {

class ViewLines : public testing::Test {
protected:
    // The reset leaves the host outside loader mode, so parsing can be studied without windows
    // being built; tests that need an applied view switch the mode themselves.
    void SetUp() override { reset_fake(); }
};

TEST_F(ViewLines, ViewLineSetsTheTitleAndEmptiesThePendingView) {
    struct Case {
        std::string line;
        std::u16string title;
    };
    // A missing field and an empty one differ: "view" alone gives the default title, "view" with a
    // tab an empty one. Titles stop at 127 characters, and an invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"view", u"Zelmora Pro"},
        {"view\t", u""},
        {"view\tDevices", u"Devices"},
        {"view\tA\\nB\tignored", u"A\\nB"},  // no unescaping in titles
        {"view\t\xC3\xA9\xFF", u"\u00E9\uFFFD"},
        {"view\t" + std::string(200, 'x'), std::u16string(127, u'x')},
    };
    for (const auto& c : cases) {
        // A count left over from earlier is simulated, so that the zero below proves the line
        // reset it.
        pending_view.count = 3;
        feed_line(c.line);
        EXPECT_EQ(pending_view.count, 0) << c.line;
        EXPECT_EQ(text_of(view_title), c.title) << c.line;
    }
}

// After the word "item" the fields are kind, id, enabled, value, text and options. A line is
// stored once the text field is present, even if empty; options may be missing.
TEST_F(ViewLines, ItemLinesFillThePendingView) {
    struct Case {
        const char* name;
        std::string line;
        bool stored;
        std::string kind, id, value, text, options;
        int enabled;
    };
    const Case cases[] = {
        {"seven fields", "item\tchoice\tc\t1\t2\tPick\ta|b", true, "choice", "c", "2", "Pick", "a|b", 1},
        {"six fields: empty options", "item\ttext\tp\t0\t\tHello", true, "text", "p", "", "Hello", "", 0},
        {"five fields are ignored", "item\ttext\tp\t1\t", false, "", "", "", "", "", 0},
        {"eighth field is ignored", "item\tbutton\tb\t1\tv\tGo\topts\teighth", true, "button", "b", "v", "Go", "opts", 1},
        {"tab after the eighth field ends the line", "item\tbutton\tb\t1\tv\tGo\topts\teighth\tninth\tmore", true,
         "button", "b", "v", "Go", "opts", 1},
        {"kind cut to 11 bytes", "item\tparagraphsxyz\tp\t1\t\tx", true, "paragraphsx", "p", "", "x", "", 1},
        {"id cut to 47 bytes", "item\tbutton\t" + std::string(60, 'i') + "\t1\t\tx", true, "button", std::string(47, 'i'),
         "", "x", "", 1},
        {"value cut to 63 bytes", "item\tcheck\tc\t1\t" + std::string(70, '1') + "\tx", true, "check", "c",
         std::string(63, '1'), "x", "", 1},
        {"text and options cut to 1023 bytes", "item\tchoice\tc\t1\t0\t" + std::string(1500, 't') + "\t" + std::string(2000, 'o'),
         true, "choice", "c", "0", std::string(1023, 't'), std::string(1023, 'o'), 1},
        {"cut inside a multi-byte character", "item\tbutton\t" + std::string(46, 'i') + "\xC3\xA9\t1\t\tx", true, "button",
         std::string(46, 'i') + "\xC3", "", "x", "", 1},
        {"empty fields", "item\t\t\t\t\t", true, "", "", "", "", "", 0},
    };
    for (const auto& c : cases) {
        // Emptied by hand, as no "view" line is fed here, so that each stored item lands in slot
        // 0.
        pending_view.count = 0;
        feed_line(c.line);
        ASSERT_EQ(pending_view.count, c.stored ? 1 : 0) << c.name;
        if (!c.stored) continue;
        const ViewItem& item = pending_view.items[0];
        EXPECT_EQ(text_of(item.kind), c.kind) << c.name;
        EXPECT_EQ(text_of(item.id), c.id) << c.name;
        EXPECT_EQ(item.enabled, c.enabled) << c.name;
        EXPECT_EQ(text_of(item.value), c.value) << c.name;
        EXPECT_EQ(text_of(item.text), c.text) << c.name;
        EXPECT_EQ(text_of(item.options), c.options) << c.name;
        // A line stores text alone. Windows come into being when the view is applied, so both
        // handles must be null even if the slot was used before.
        EXPECT_EQ(item.label, nullptr) << c.name;
        EXPECT_EQ(item.control, nullptr) << c.name;
    }
}

TEST_F(ViewLines, EnabledAndValuesReadAsDecimals) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Leading white space and one sign are accepted, then digits up to the first other character.
    // No digits give 0, and values out of range stop at the nearest 32-bit limit instead of
    // wrapping round.
    const Case cases[] = {
        {"1", 1},       {"0", 0},           {"", 0},           {"abc", 0},         {"  42", 42},
        {"-7", -7},     {"+3", 3},          {"12abc", 12},     {"- 1", 0},         {"--1", 0},
        {"\x0b" "5", 5}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << c.text;
}

// Items beyond the limit are dropped without touching those already held: the last one kept is
// p159, and append_item obeys the same limit as received lines.
TEST_F(ViewLines, AViewKeepsItsFirst160Items) {
    feed_line("view\tMany");
    for (int i = 0; i < 170; ++i) feed_line("item\ttext\tp" + std::to_string(i) + "\t1\t\tline");
    EXPECT_EQ(pending_view.count, 160);
    EXPECT_EQ(text_of(pending_view.items[159].id), "p159");
    append_item("text", "late", 1, "x");
    EXPECT_EQ(pending_view.count, 160);
}

TEST_F(ViewLines, OtherLinesAreIgnored) {
    feed_line("view\tT");
    feed_line("item\ttext\ta\t1\t\tkept");
    // The first field has to match a known word exactly, including its case, with no blank before
    // it. An item with too few fields is dropped as well, and the longest line tested here is
    // 16383 bytes.
    for (const std::string& line : std::vector<std::string>{"", "\t", "views\tX", "VIEW", "item", "item\ttext", " end", "ending", "click\tb",
                                   std::string(16383, '\xFF')}) {
        feed_line(line);
    }
    EXPECT_EQ(pending_view.count, 1);
    EXPECT_EQ(text_of(view_title), u"T");
}

TEST_F(ViewLines, EndAppliesThePendingViewOnlyInLoaderMode) {
    feed_lines({"view\tFirst", "item\ttext\tp\t1\t\tHello", "end"});
    EXPECT_EQ(current_view.count, 0) << "setup mode ignores end";
    EXPECT_EQ(pending_view.count, 1) << "the pending view keeps the received items";
    EXPECT_EQ(window_of(shell.main_window).text, u"Zelmora Pro");

    shell.host_mode = HostMode::loader;
    // Fields after the word "end" do not matter.
    feed_line("end\tanything");
    EXPECT_EQ(current_view.count, 1);
    EXPECT_EQ(window_of(shell.main_window).text, u"First");
    EXPECT_EQ(pending_view.count, 1) << "applying leaves the pending view";
    // No "view" line comes first, so the button joins the paragraph still held in the pending
    // view.
    feed_lines({"item\tbutton\tb\t1\t\tGo", "end"});
    EXPECT_EQ(current_view.count, 2) << "items after an end add to the previous view";
}

// The host's own items take this way instead of a line; value and options, which it has no
// parameters for, must come out empty.
TEST_F(ViewLines, AppendItemStoresKindIdEnabledAndText) {
    append_item("button", "install_python", 0, "Install Python");
    ASSERT_EQ(pending_view.count, 1);
    const ViewItem& item = pending_view.items[0];
    EXPECT_EQ(text_of(item.kind), "button");
    EXPECT_EQ(text_of(item.id), "install_python");
    EXPECT_EQ(item.enabled, 0);
    EXPECT_EQ(text_of(item.value), "");
    EXPECT_EQ(text_of(item.options), "");
    EXPECT_EQ(text_of(item.text), "Install Python");
}

TEST_F(ViewLines, ViewTextUnescapesLineBreaks) {
    struct Case {
        std::string text;
        std::u16string wide;
    };
    // Only a backslash followed by a small n is an escape. In the text of two backslashes and an
    // n, the first backslash stays and the second forms the line break. An unfinished UTF-8
    // sequence at the end becomes one U+FFFD.
    const Case cases[] = {
        {"", u""},
        {"one\\ntwo", u"one\r\ntwo"},
        {"\\n\\n", u"\r\n\r\n"},
        {"end\\", u"end\\"},
        {"\\\\n", u"\\\r\n"},  // no escape for a literal backslash before n
        {"\\t\\N", u"\\t\\N"},
        {"caf\xC3\xA9\\n\xE2\x82", u"caf\u00E9\r\n\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(view_text_to_wide(c.text), c.wide) << c.text;
}

TEST_F(ViewLines, HostileLinesNeverOverrunAnything) {
    // In loader mode each "end" also runs the renderer and the layout on whatever has been
    // collected.
    shell.host_mode = HostMode::loader;
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::string pieces[] = {"view", "item", "end", "\t", "\\n", "text", "choice", "input", "check", "|", "\xFF",
                                  "\xC3", "\xF0\x9F", "-", "99999999999", std::string(1100, 'x')};
    for (int n = 0; n < 1500; ++n) {
        std::string line;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            if (random() % 4 == 0) {
                // Bytes run from 1 to 255; a zero byte is left out.
                line += static_cast<char>(1 + random() % 255);
            } else {
                line += pieces[random() % std::size(pieces)];
            }
        }
        if (n % 100 == 0) line = "item\tchoice\t" + std::string(16370, '|');
        // Placed last, so it wins when both conditions hold, as for n = 0 and 700. Regular "end"
        // lines make sure the collected items are applied and not just stored.
        if (n % 7 == 0) line = "end";
        // Up to 39 pieces of as many as 1100 bytes can exceed the longest line used in these
        // tests, so the line is cut to that length.
        feed_line(line.substr(0, 16383));
        ASSERT_LE(pending_view.count, max_view_items);
        ASSERT_LE(current_view.count, max_view_items);
    }
}

}  // namespace
