/*
 * Checks how a view's items become positions on screen, how the window is sized around them and
 * how scrolling moves them. The Layout tests take the whole path: protocol lines fill the pending
 * view, an "end" line applies it, and the results are read back from the fake windows and the
 * shared scroll state. The Placement tests skip windows and call place_view with a measuring
 * function of their own, so their rows can be added up by hand. Size and scroll arithmetic are
 * also tested as plain functions, without a view.
 */
#include "view/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/placement.h"
#include "view/scroll_math.h"
#include "view/view.h"
#include "view_test_support.h"

// Placements read in a failure message.
static void PrintTo(const ItemPlacement& place, std::ostream* out) {
    // An absent rectangle prints nothing, so a failure message shows just the parts an item really
    // got.
    const auto rect = [&](const char* name, const std::optional<Rect>& r) {
        if (r) *out << name << " " << r->x << "," << r->y << " " << r->width << "x" << r->height << " ";
    };
    rect("label", place.label);
    rect("control", place.control);
    if (place.list) {
        *out << "list " << place.list->x << "," << place.list->y << " " << place.list->width << " reaching "
             << place.list->list_height;
    }
    // Without this word an item with no place, such as a gap, would leave an empty message.
    if (!place.label && !place.control && !place.list) *out << "nothing";
}

namespace {

class Layout : public testing::Test {
protected:
    // The mode is set after the reset, because outside loader mode an "end" line is ignored and no
    // view would ever be laid out.
    void SetUp() override {
        reset_fake();
        shell.host_mode = HostMode::loader;
    }
    // The "view" line empties the pending view, so items of an earlier call do not add up. The
    // "end" line applies the new items and runs the layout.
    static void show(const std::vector<std::string>& items) {
        feed_line("view\tT");
        feed_lines(items);
        feed_line("end");
    }
    // The defaulted comparison lets one EXPECT_EQ check position and size together.
    struct Place {
        int x, y, width, height;
        bool operator==(const Place&) const = default;
    };
    static Place place(platform::Window window) {
        const FakeWindow& w = window_of(window);
        return {w.x, w.y, w.width, w.height};
    }
    // Ids depend on the index alone. Two calls with the same count therefore give views of equal
    // structure, which are updated in place, while another count forces a rebuild.
    static std::vector<std::string> paragraphs(int count) {
        std::vector<std::string> items;
        for (int i = 0; i < count; ++i) items.push_back("item\ttext\tp" + std::to_string(i) + "\t1\t\tParagraph");
        return items;
    }
};

TEST_F(Layout, ItemsStackInOneColumn) {
    // Fake fonts: body lines 17 pixels, heading lines 19; 8 pixels a character, wrapped at 516.
    const std::string three_lines(130, 'w');  // 1040 pixels: three lines
    // The last text holds a backslash and an n, which become a line break: two lines, 34 pixels.
    show({"item\thead\th\t1\t\tHeading", "item\ttext\tp\t1\t\t" + three_lines, "item\ttext\tempty\t1\t\t",
          "item\tgap\tg\t1\t\t", "item\tbutton\tb\t1\t\tGo", "item\tcheck\tc\t1\t0\tTick",
          "item\tchoice\tl\t1\t0\tPick\ta", "item\tinput\ti\t1\t\t", "item\tother\to\t1\t\tx", "item\tmuted\tm\t1\t\ta\\nb"});
    const auto& items = current_view.items;
    // Rows start at the top margin of 22 and each moves the next one down by its height plus
    // spacing: 22 + 19 + 6 = 47, then 47 + 51 + 6 = 104. The empty paragraph adds neither height
    // nor spacing, so the gap also starts at 104 and the button follows at 114.
    EXPECT_EQ(place(items[0].label), (Place{22, 22, 516, 19}));
    EXPECT_EQ(place(items[1].label), (Place{22, 47, 516, 51}));
    EXPECT_EQ(place(items[2].label), (Place{22, 104, 516, 0})) << "an empty paragraph takes no space";
    EXPECT_EQ(place(items[4].control), (Place{22, 114, 220, 32})) << "10 pixels of gap";
    EXPECT_EQ(place(items[5].control), (Place{22, 154, 516, 24}));
    // The choice's row starts at 154 + 24 + 6 = 184. Its label sits 4 pixels lower, beside the
    // list rather than above it.
    EXPECT_EQ(place(items[6].label), (Place{22, 188, 170, 22}));
    // The list starts 5 pixels after the label (22 + 170 + 5) and ends at 538, the same right edge
    // as the full-width items. The 300 is the height given for the opened list; the row itself
    // takes 36 pixels, so the input comes at 220.
    EXPECT_EQ(place(items[6].control), (Place{197, 184, 341, 300}));
    EXPECT_EQ(place(items[7].control), (Place{22, 220, 516, 30}));
    EXPECT_EQ(place(items[9].label), (Place{22, 260, 516, 34})) << "unknown kinds take no space";
    EXPECT_EQ(scroll.content_height, 260 + 34 + 6 + 22);
    // The position passed in shifts the windows but must not change the returned height, or the
    // scroll range would depend on where the user has scrolled to.
    EXPECT_EQ(layout_view(100), scroll.content_height);
    EXPECT_EQ(place(items[0].label), (Place{22, -78, 516, 19})) << "placed at content y minus the position";
    EXPECT_EQ(place(items[6].label), (Place{22, 88, 170, 22}));
}

// An item of the placement tables by its kind word, as a view line gives it.
struct WordItem {
    std::string_view kind;
    std::string_view text;
};

// Words go through item_kind, so a word it does not know reaches place_view in the same form as
// one from a received line.
static std::vector<LayoutItem> layout_items(const std::vector<WordItem>& words) {
    std::vector<LayoutItem> items;
    for (const WordItem& word : words) items.push_back({item_kind(word.kind), word.text});
    return items;
}

// The reverse of item_kind for the words in kind_words; a kind missing from that table reads as
// "unknown".
static std::string_view word_of(ItemKind kind) {
    for (const KindWord& known : kind_words) {
        if (known.kind == kind) return known.word;
    }
    return "unknown";
}

// The placement alone, for a table of views. A text's measured height is the number it holds.
TEST(Placement, ItemsGetTheirPlacesAndTheViewItsHeight) {
    // The places hold one entry for each item, also for those that get no room, so an item and its
    // place share an index.
    struct Case {
        const char* name;
        std::vector<WordItem> items;
        int position;
        std::vector<ItemPlacement> places;
        int content_height;
    };
    // The members not named stay empty, so comparing whole placements also catches an item that
    // was given a control or a list it should not have.
    const auto text = [](int x, int y, int width, int height) {
        return ItemPlacement{.label = Rect{x, y, width, height}};
    };
    const auto control = [](int x, int y, int width, int height) {
        return ItemPlacement{.control = Rect{x, y, width, height}};
    };
    const ItemPlacement nothing{};
    // Only the heads and paragraphs need a number as text, since their height is measured. The
    // other kinds have fixed heights, whatever their text says.
    const std::vector<WordItem> every_kind = {{"head", "19"},   {"text", "51"},    {"text", ""},
                                                {"gap", ""},      {"button", "Go"},  {"check", "Tick"},
                                                {"choice", "Ab"}, {"input", "Name"}, {"other", "x"},
                                                {"muted", "34"}};
    // Offsets are counted from the first row, so a scrolled view is the same table with another
    // top: at position 100 the top is 22 - 100 = -78 and the paragraph after the heading lies at
    // -53.
    const auto every_kind_at = [&](int top) {
        return std::vector<ItemPlacement>{
            text(22, top, 516, 19),
            text(22, top + 25, 516, 51),
            text(22, top + 82, 516, 0),
            nothing,
            control(22, top + 92, 220, 32),
            control(22, top + 132, 516, 24),
            {.label = Rect{22, top + 166, 170, 22}, .list = DropDownPlace{197, top + 162, 341, 300}},
            control(22, top + 198, 516, 30),
            nothing,
            text(22, top + 238, 516, 34),
        };
    };
    // Expected heights are written as sums: top of the last row, its height, the spacing after it
    // and the bottom margin. Two gaps put the error text at 22 + 10 + 10 = 42, and position 7 then
    // moves it to 35 while the height still counts from 42.
    const Case cases[] = {
        {"an empty view: the margins", {}, 0, {}, 44},
        {"an empty view scrolled", {}, 100, {}, 44},
        {"every kind", every_kind, 0, every_kind_at(22), 22 + 238 + 34 + 6 + 22},
        {"every kind scrolled: places move up, the height stays", every_kind, 100, every_kind_at(22 - 100),
         22 + 238 + 34 + 6 + 22},
        {"empty texts take no room", {{"text", ""}, {"warn", ""}, {"button", ""}}, 0,
         {text(22, 22, 516, 0), text(22, 22, 516, 0), control(22, 22, 220, 32)}, 22 + 40 + 22},
        {"gaps add up", {{"gap", ""}, {"gap", ""}, {"error", "17"}}, 7, {nothing, nothing, text(22, 42 - 7, 516, 17)},
         42 + 17 + 6 + 22},
        {"unknown kinds only", {{"other", "5"}, {"", ""}}, 0, {nothing, nothing}, 44},
        {"rows step on from one another",
         {{"choice", ""}, {"choice", ""}, {"input", ""}, {"check", ""}, {"ok", "1"}},
         0,
         {{.label = Rect{22, 26, 170, 22}, .list = DropDownPlace{197, 22, 341, 300}},
          {.label = Rect{22, 62, 170, 22}, .list = DropDownPlace{197, 58, 341, 300}}, control(22, 94, 516, 30),
          control(22, 134, 516, 24), text(22, 164, 516, 1)},
         164 + 1 + 6 + 22},
    };
    for (const Case& c : cases) {
        // from_chars leaves its target alone when it finds no digits, so the zero set beforehand
        // is the height of a text without a number.
        const ViewPlacement placed = place_view(layout_items(c.items), c.position, [](const LayoutItem& item) {
            int height = 0;
            std::from_chars(item.text.data(), item.text.data() + item.text.size(), height);
            return height;
        });
        EXPECT_EQ(placed.items, c.places) << c.name;
        EXPECT_EQ(placed.content_height, c.content_height) << c.name;
    }
}

// Measuring is wanted just for non-empty texts of the paragraph kinds. The button and the choice
// have text too, but their fixed rows make a call pointless. The comparison also pins the order
// and that each text is measured once.
TEST(Placement, OnlyTextsWithTextAreMeasured) {
    std::vector<std::string> measured;
    const std::vector<LayoutItem> items = layout_items({{"head", "Title"}, {"text", ""}, {"button", "Go"},
                                                        {"choice", "Pick"}, {"muted", "Grey"}, {"gap", "g"},
                                                        {"other", "x"}});
    place_view(items, 0, [&](const LayoutItem& item) {
        measured.push_back(std::string(word_of(item.kind)) + " " + std::string(item.text));
        return 10;
    });
    EXPECT_EQ(measured, (std::vector<std::string>{"head Title", "muted Grey"}));
}

TEST_F(Layout, AChoiceGetsItsListHeightAsADropDown) {
    show({"item\tchoice\tl\t1\t0\tPick\ta|b"});
    const auto logged = [](const std::string& entry) { return std::ranges::find(fake.log, entry) != fake.log.end(); };
    // Control ids are 1000 plus the item's index, and a choice's label has id 0. The list must go
    // through the drop-down call, which takes the opened height, while the label takes the plain
    // move.
    EXPECT_TRUE(logged("move_drop_down 1000") && logged("move 0"));
    EXPECT_EQ(place(current_view.items[0].control), (Place{197, 22, 341, 300}));
}

// The limit is 20 pixels less than the maximized height: 980 for 1000 and 180 for 200. The minimum
// of 260 is applied before the limit, so on the tiny screen 73 becomes 260, which exceeds 180 and
// brings both the cut and the 17 pixels for the scroll bar.
TEST_F(Layout, FittedSizes) {
    struct Case {
        platform::Size outer;
        int maximized;
        platform::Size fitted;
    };
    const Case cases[] = {
        {{566, 73}, 1000, {566, 260}},    // smallest height
        {{566, 260}, 1000, {566, 260}},
        {{566, 500}, 1000, {566, 500}},
        {{566, 980}, 1000, {566, 980}},   // exactly the limit
        {{566, 981}, 1000, {583, 980}},   // taller: limit high, one scroll bar wider
        {{566, 5000}, 1000, {583, 980}},
        {{566, 73}, 200, {583, 180}},     // even the smallest height exceeds a tiny screen
    };
    for (const auto& c : cases) {
        const platform::Size fitted = fitted_size(c.outer, c.maximized, 17);
        EXPECT_EQ(fitted.width, c.fitted.width) << c.outer.height << " " << c.maximized;
        EXPECT_EQ(fitted.height, c.fitted.height) << c.outer.height << " " << c.maximized;
    }
}

TEST_F(Layout, ScrollArithmetic) {
    struct Limit {
        int position, content, page, limited;
    };
    // The highest position is content minus page, and zero when the content fits: 1000 - 300 = 700
    // cuts 800 down, while 100 - 300 leaves no room to scroll at all.
    for (const Limit c : {Limit{0, 100, 300, 0}, Limit{50, 100, 300, 0}, Limit{-10, 1000, 300, 0},
                          Limit{500, 1000, 300, 500}, Limit{800, 1000, 300, 700}, Limit{700, 1000, 300, 700},
                          Limit{5, 300, 300, 0}}) {
        EXPECT_EQ(limited_position(c.position, c.content, c.page), c.limited) << c.position << " " << c.content;
    }
    // A line is 40 pixels and a page step leaves 40 pixels of the old page in sight: 500 + 300 -
    // 40 = 760. The result is not yet limited: the bottom request gives 2000 although the last
    // page starts at 1700, so callers have to pass it through a limit.
    struct Request {
        ScrollRequest request;
        int expected;
    };
    // Position 500, page 300, content 2000, track 1234.
    for (const Request c : {Request{scroll_line_up, 460}, Request{scroll_line_down, 540}, Request{scroll_page_up, 240},
                            Request{scroll_page_down, 760}, Request{scroll_thumb_position, 1234},
                            Request{scroll_thumb_track, 1234}, Request{scroll_top, 0}, Request{scroll_bottom, 2000},
                            Request{scroll_other, 500}}) {
        EXPECT_EQ(requested_position(c.request, 500, 300, 2000, 1234), c.expected) << c.request;
    }
    struct Wheel {
        int delta, expected;
    };
    // A full notch of 120 scrolls 60 pixels, against the sign of the delta. Fractions are dropped
    // towards zero: a delta of 3 is 1.5 pixels and moves 1, a delta of 1 moves nothing.
    for (const Wheel c : {Wheel{-120, 560}, Wheel{120, 440}, Wheel{-240, 620}, Wheel{1, 500}, Wheel{-3, 501}, Wheel{3, 499}}) {
        EXPECT_EQ(wheel_position(500, c.delta), c.expected) << c.delta;
    }
}

TEST_F(Layout, AViewTallerThanTheScreenScrolls) {
    show(paragraphs(80));  // 80 x (17 + 6) + 44 = 1884 pixels of content
    EXPECT_EQ(scroll.content_height, 1884);
    const FakeWindow& main = window_of(shell.main_window);
    EXPECT_EQ(main.height, 980);
    EXPECT_EQ(main.width, 566 + 17);
    // The fake window's frame takes 29 pixels of the outer height, leaving a page of 951 and a
    // last position of 1884 - 951 = 933.
    EXPECT_EQ(scroll.page_height, 980 - 29);
    EXPECT_EQ(fake.scroll_bar.content, 1884);
    EXPECT_EQ(fake.scroll_bar.page, 951);
    EXPECT_EQ(fake.scroll_bar.position, 0);

    on_vscroll(scroll_page_down);
    EXPECT_EQ(scroll.position, 951 - 40);
    EXPECT_EQ(window_of(current_view.items[0].label).y, 22 - 911);
    // 911 + 60 would be 971, beyond 933.
    on_mouse_wheel(-120);
    EXPECT_EQ(scroll.position, 1884 - 951) << "limited to the last page";
    on_vscroll(scroll_page_up);
    EXPECT_EQ(scroll.position, 933 - 911);
    // From 22, one notch up would reach -38; the position stops at zero.
    on_mouse_wheel(120);
    EXPECT_EQ(scroll.position, 0);
    on_vscroll(scroll_bottom);
    EXPECT_EQ(scroll.position, 1884 - 951);
    on_vscroll(scroll_line_down);
    EXPECT_EQ(scroll.position, 1884 - 951) << "never beyond the last page";
    EXPECT_EQ(fake.scroll_bar.position, 1884 - 951);
    fake.track_position = 300;
    on_vscroll(scroll_thumb_track);
    EXPECT_EQ(scroll.position, 300);
    on_vscroll(scroll_top);
    EXPECT_EQ(scroll.position, 0);
    on_mouse_wheel(120);
    EXPECT_EQ(scroll.position, 0);

    // Starting from the very bottom, at 933, makes the shorter view's limit of 243 take effect.
    on_vscroll(scroll_bottom);
    show(paragraphs(50));  // 1194 pixels: a rebuild keeps the position as far as the content allows
    EXPECT_EQ(scroll.position, 1194 - 951);
    // Three paragraphs need 113 pixels, so nothing is left to scroll: the position returns to zero
    // and the window loses the extra width of the scroll bar.
    show(paragraphs(3));
    EXPECT_EQ(scroll.position, 0);
    EXPECT_EQ(window_of(shell.main_window).height, 260);
    EXPECT_EQ(window_of(shell.main_window).width, 566);
}

TEST_F(Layout, APositionInsideTheNewContentSurvivesANewView) {
    show(paragraphs(80));
    on_vscroll(scroll_page_down);
    std::vector<std::string> changed = paragraphs(80);
    // The new text still fits on one line, so the content height and with it the allowed range
    // stay as they were.
    changed[0] = "item\ttext\tp0\t1\t\tChanged paragraph";
    show(changed);
    EXPECT_EQ(scroll.position, 911);
    EXPECT_EQ(window_of(current_view.items[1].label).y, 22 + 23 - 911);
}

}  // namespace
