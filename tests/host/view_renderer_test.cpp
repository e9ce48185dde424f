/*
 * Checks how an applied view becomes windows, and how a following view changes them. If count,
 * kinds and ids match the current view, existing controls are updated in place; otherwise all are
 * destroyed and created anew. The tests feed two or more views in a row and compare the fake
 * windows and the log of platform calls, which shows that nothing needless was done. User actions
 * are simulated by writing to a fake control between two views, to see which of them survive an
 * update.
 */
#include "view/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_platform.h"
#include "loaderproc/launch.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/view.h"
#include "view_test_support.h"

namespace {

using platform::ControlKind;

class Renderer : public testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        shell.host_mode = HostMode::loader;
    }

    // The log is cleared just before "end", so it holds the calls made by applying this view and
    // none from earlier ones.
    static void show(const std::string& title, const std::vector<std::string>& items) {
        feed_line("view\t" + title);
        feed_lines(items);
        fake.log.clear();
        feed_line("end");
    }
    // The window is looked up through current_view on each call, so after a rebuild this gives the
    // new control. Tests also write through the reference to play the user's part.
    static FakeWindow& control(int index) { return window_of(current_view.items[index].control); }
    static FakeWindow& label(int index) { return window_of(current_view.items[index].label); }
    static bool logged(const std::string& entry) {
        return std::find(fake.log.begin(), fake.log.end(), entry) != fake.log.end();
    }
    // Matching a prefix lets a test show that no window at all was created or destroyed, whatever
    // its id.
    static bool logged_any(const std::string& prefix) {
        return std::any_of(fake.log.begin(), fake.log.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    }
};

// Indexes matter: the tests address items by their place here. The gap and the unknown kind get no
// window but still take up an index, so the input after the unknown kind has id 1009.
const std::vector<std::string> every_kind = {
    "item\thead\th\t1\t\tHeading",
    "item\ttext\tp\t1\t\tLine one\\nLine two & more",
    "item\tmuted\tm\t1\t\tMuted",
    "item\tgap\tg\t1\t\t",
    "item\tbutton\tb\t0\t\tPress",
    "item\tcheck\tc\t1\t1\tTick",
    "item\tchoice\tl\t0\t1\tPick one\t|red||green|blue|",
    "item\tinput\ti1\t1\t\tFirst field",
    "item\tunknown\tu\t1\t\tNothing",
    "item\tinput\ti2\t0\t\tSecond field",
};

TEST_F(Renderer, ARebuildCreatesTheControlsOfTheCreationTable) {
    show("All kinds", every_kind);
    ASSERT_EQ(current_view.count, 10);
    EXPECT_EQ(window_of(shell.main_window).text, u"All kinds");

    EXPECT_EQ(label(0).kind, ControlKind::paragraph);
    EXPECT_EQ(label(0).id, 1000);
    EXPECT_EQ(label(0).text, u"Heading");
    EXPECT_EQ(label(0).font, shell.heading_font);
    EXPECT_EQ(label(1).text, u"Line one\r\nLine two & more");
    EXPECT_EQ(label(1).font, shell.body_font);
    EXPECT_EQ(label(2).id, 1002);
    // Paragraph kinds have a label and no control, the other kinds the reverse. The choice at
    // index 6 is missing from both lists because it has both.
    for (int i : {0, 1, 2, 3, 8}) EXPECT_EQ(current_view.items[i].control, nullptr) << i;
    for (int i : {3, 4, 5, 7, 8, 9}) EXPECT_EQ(current_view.items[i].label, nullptr) << i;

    EXPECT_EQ(control(4).kind, ControlKind::push_button);
    EXPECT_EQ(control(4).id, 1004);
    EXPECT_EQ(control(4).text, u"Press");
    EXPECT_FALSE(control(4).enabled);
    EXPECT_EQ(control(4).font, shell.body_font);

    EXPECT_EQ(control(5).kind, ControlKind::check_box);
    EXPECT_TRUE(control(5).checked);
    EXPECT_TRUE(control(5).enabled);

    EXPECT_EQ(label(6).kind, ControlKind::label);
    EXPECT_EQ(label(6).id, 0);
    EXPECT_EQ(label(6).text, u"Pick one");
    EXPECT_TRUE(label(6).enabled) << "the label is never disabled";
    EXPECT_EQ(control(6).kind, ControlKind::drop_down);
    EXPECT_EQ(control(6).id, 1006);
    EXPECT_EQ(control(6).text, u"");
    // Empty options between the bars are skipped, and the selection counts what remains: index 1
    // is green.
    EXPECT_EQ(control(6).entries, (std::vector<std::u16string>{u"red", u"green", u"blue"}));
    EXPECT_EQ(control(6).selection, 1);
    EXPECT_FALSE(control(6).enabled);

    EXPECT_EQ(control(7).kind, ControlKind::input);
    EXPECT_EQ(control(7).text, u"");
    EXPECT_EQ(control(7).placeholder, u"First field");
    EXPECT_EQ(control(7).limit, 200);
    // Two inputs exist, and the later one gets the focus although it is disabled.
    EXPECT_EQ(fake.focus, &control(9)) << "the last input has the focus";
    EXPECT_FALSE(control(9).enabled);
}

// The list keeps its old selection when asked for an entry it does not have: the renderer decides.
TEST_F(Renderer, AValueOutsideTheOptionsClearsTheSelectionInPlace) {
    show("T", {"item\tchoice\tl\t1\t1\tL\ta|b|c"});
    ASSERT_EQ(control(0).selection, 1);
    // Kind and id are unchanged, so the same list stays and has to be cleared explicitly.
    show("T", {"item\tchoice\tl\t1\t7\tL\ta|b|c"});
    EXPECT_EQ(control(0).selection, -1);
    show("T", {"item\tchoice\tl\t1\t1\tL\ta||b"});  // empty options add no entry
    EXPECT_EQ(control(0).selection, 1);
    show("T", {"item\tchoice\tl\t1\t2\tL\ta||b"});
    EXPECT_EQ(control(0).selection, -1);
}

TEST_F(Renderer, ChoiceValuesSelectByIndex) {
    struct Case {
        const char* value;
        int selection;
    };
    // Values are read as decimals: "x" counts as 0 and selects the first entry, while -1 and 3 are
    // numbers without an entry and select nothing.
    for (const Case c : {Case{"0", 0}, Case{"2", 2}, Case{"x", 0}, Case{"-1", -1}, Case{"3", -1}, Case{" 1", 1}}) {
        show("T", {std::string("item\tchoice\tl\t1\t") + c.value + "\tL\ta|b|c"});
        EXPECT_EQ(control(0).selection, c.selection) << c.value;
        // The empty view destroys the list, so the next case starts from a newly created one and
        // not from the previous selection.
        show("T", {});
    }
}

TEST_F(Renderer, FillChoiceSkipsEmptyOptions) {
    struct Case {
        std::string options;
        std::vector<std::u16string> entries;
    };
    // In the last case 1020 bytes and the bar leave room for two more of the 1023, so "abcdef"
    // arrives as "ab".
    const Case cases[] = {
        {"", {}},
        {"|", {}},
        {"a", {u"a"}},
        {"|a||b|", {u"a", u"b"}},
        {"caf\xC3\xA9|\\n", {u"caf\u00E9", u"\\n"}},  // no line-break escape in options
        {std::string(1020, 'x') + "|abcdef", {std::u16string(1020, u'x'), u"ab"}},  // 1023 bytes are read
    };
    // fill_choice needs a living list to fill. Each call replaces the entries of the one before,
    // beginning with the "z" given here.
    show("T", {"item\tchoice\tl\t1\t0\tL\tz"});
    for (const auto& c : cases) {
        fill_choice(current_view.items[0].control, c.options);
        EXPECT_EQ(control(0).entries, c.entries) << c.options;
    }
}

TEST_F(Renderer, ASameStructureUpdatesOnlyWhatChanged) {
    show("Same", every_kind);
    // Typed text is kept apart from the placeholder: a new placeholder must not wipe it out.
    control(7).typed = u"typed";
    // The rebuild gave the focus to the input at index 9. Moving it away shows that an update
    // leaves the focus where the user put it.
    platform::set_focus(current_view.items[7].control);
    const int windows = static_cast<int>(fake.windows.size());

    std::vector<std::string> next = every_kind;
    next[4] = "item\tbutton\tb\t1\t\tPress now";     // caption and enabled
    next[5] = "item\tcheck\tc\t1\t1\tTick this";     // caption
    next[6] = "item\tchoice\tl\t0\t1\tPick two\t|red||green|blue|";  // label
    next[7] = "item\tinput\ti1\t1\t\tNew placeholder";
    show("Same again", next);
    EXPECT_EQ(fake.windows.size(), static_cast<std::size_t>(windows)) << "nothing created";
    // Calls come in item order after the caption. The entry with id 0 is the choice's label; its
    // height is fixed, so a new text there needs no new layout.
    EXPECT_EQ(fake.log, (std::vector<std::string>{"set_text main", "set_text 1004", "enable 1004", "set_text 1005",
                                                  "set_text 0", "set_placeholder 1007"}))
        << "no move, no resize";
    EXPECT_EQ(control(4).text, u"Press now");
    EXPECT_TRUE(control(4).enabled);
    EXPECT_EQ(label(6).text, u"Pick two");
    EXPECT_EQ(control(7).placeholder, u"New placeholder");
    EXPECT_EQ(control(7).typed, u"typed");
    EXPECT_EQ(fake.focus, &control(7));
    EXPECT_EQ(std::string_view(current_view.items[4].text), "Press now");
}

TEST_F(Renderer, AChangedParagraphIsUpdatedAndTheWindowRefitted) {
    show("P", every_kind);
    std::vector<std::string> next = every_kind;
    next[1] = "item\ttext\tp\t1\t\tShorter";
    show("P", next);
    EXPECT_TRUE(logged("set_text 1001"));
    EXPECT_EQ(label(1).text, u"Shorter");
    // The paragraph shrinks from two lines to one, so the rows below move up and the window is
    // fitted again.
    EXPECT_TRUE(logged("move 1001") && logged("move 1009") && logged("resize main"));
    EXPECT_FALSE(logged_any("create") || logged_any("destroy"));
}

TEST_F(Renderer, AnEqualViewChangesNothing) {
    show("Same", every_kind);
    show("Same", every_kind);
    // The caption is set without comparing it to the old one; the items cause no call.
    EXPECT_EQ(fake.log, std::vector<std::string>{"set_text main"});
}

TEST_F(Renderer, AnyChangedKindOrIdOrCountRebuilds) {
    // Each view is applied over the same heading and input, and differs from them in one respect
    // that counts as structure.
    const std::vector<std::vector<std::string>> changes = {
        {"item\thead\th\t1\t\tHeading"},                                    // fewer items
        {"item\thead\th2\t1\t\tHeading", "item\tinput\ti\t1\t\t"},          // another id
        {"item\ttext\th\t1\t\tHeading", "item\tinput\ti\t1\t\t"},           // another kind
        {"item\thead\th\t1\t\tHeading", "item\tinput\ti\t1\t\t", "item\tinput\tj\t1\t\t"},  // more items
    };
    for (const auto& view : changes) {
        show("R", {"item\thead\th\t1\t\tHeading", "item\tinput\ti\t1\t\t"});
        control(1).typed = u"lost";
        show("R", view);
        // Both old windows go, even where one of them has an unchanged counterpart in the new
        // view.
        EXPECT_TRUE(logged("destroy 1000") && logged("destroy 1001"));
        EXPECT_TRUE(logged("create 1000"));
        const ViewItem& last = current_view.items[current_view.count - 1];
        if (std::string_view(last.kind) == "input") {
            EXPECT_EQ(fake.focus, &window_of(last.control));
        }
        // Clears the screen, so the next round begins with nothing to compare against.
        show("R", {});
    }
}

TEST_F(Renderer, EmptyViews) {
    show("First", {});
    EXPECT_EQ(fake.log, std::vector<std::string>{"set_text main"}) << "empty over empty only sets the caption";
    // No layout ran, so the height is still the one the fake window started with.
    EXPECT_EQ(window_of(shell.main_window).height, 400);

    show("Full", every_kind);
    show("Empty", {});
    EXPECT_EQ(scroll.content_height, 44);
    EXPECT_EQ(window_of(shell.main_window).height, 260);
    // The first entry is the main window, which must survive. Destroyed windows stay in the fake's
    // list and are marked as not alive.
    EXPECT_TRUE(std::all_of(fake.windows.begin() + 1, fake.windows.end(), [](const FakeWindow& w) { return !w.alive; }));
}

TEST_F(Renderer, TheUsersCheckStateStaysUntilAViewCarriesAnotherValue) {
    show("C", {"item\tcheck\tc\t1\t0\tTick"});
    // A click by the user is played in two steps: the control changes its own state, then the host
    // is told of it.
    control(0).checked = true;
    on_command(1000, platform::ControlEvent::clicked);
    show("C", {"item\tcheck\tc\t1\t1\tTick"});
    EXPECT_TRUE(control(0).checked);
    // The view asks for the state the user already set, so the box is left untouched.
    EXPECT_FALSE(logged("set_check 1000"));
    show("C", {"item\tcheck\tc\t1\t0\tTick"});
    EXPECT_FALSE(control(0).checked);
    // The same view twice sets back what the user changed in between.
    control(0).checked = true;
    on_command(1000, platform::ControlEvent::clicked);
    // A bare "end" applies the pending view again, since applying does not empty it.
    feed_line("end");
    feed_line("end");
    EXPECT_FALSE(control(0).checked);
}

TEST_F(Renderer, ADroppedDownListKeepsTheUsersSelection) {
    show("L", {"item\tchoice\tl\t1\t0\tL\ta|b|c"});
    control(0).dropped = true;
    control(0).selection = 2;
    // The value changes from 0 to 1, but with the list open the user's choice of 2 must not be
    // pulled away.
    show("L", {"item\tchoice\tl\t1\t1\tL\ta|b|c"});
    EXPECT_EQ(control(0).selection, 2);
    show("L", {"item\tchoice\tl\t1\t1\tL\ta|b|c"});
    EXPECT_EQ(control(0).selection, 2) << "the same value still leaves it alone";
    // New options discard the old entries, and the user's selection with them, so the selection is
    // taken from the view's value again.
    show("L", {"item\tchoice\tl\t1\t1\tL\ta|b|c|d"});
    EXPECT_EQ(control(0).entries.size(), 4u) << "new options refill also while dropped down";
    EXPECT_EQ(control(0).selection, 1);
    control(0).dropped = false;
    show("L", {"item\tchoice\tl\t1\t0\tL\ta|b|c|d"});
    EXPECT_EQ(control(0).selection, 0);
}

TEST_F(Renderer, ControlsThatCannotBeCreatedKeepTheirPlace) {
    fake.fail_creation = true;
    show("F", {"item\tbutton\tb\t1\t\tGo", "item\tinput\ti\t1\t\tName", "item\tbutton\tc\t1\t\tNext"});
    EXPECT_EQ(current_view.count, 3);
    EXPECT_EQ(current_view.items[0].control, nullptr);
    // Rows are counted by kind and not by window: a button takes 32 + 8 and an input 30 + 10,
    // between margins of 22.
    EXPECT_EQ(scroll.content_height, 22 + 40 + 40 + 40 + 22);
    // A command for an item without a control must be taken without harm.
    on_command(1000, platform::ControlEvent::clicked);
    // Kinds and ids are the same, so this runs the in-place update with null handles; the stored
    // text has to change all the same.
    feed_lines({"view\tF", "item\tbutton\tb\t0\t\tStop", "item\tinput\ti\t1\t\tName", "item\tbutton\tc\t1\t\tNext", "end"});
    EXPECT_EQ(std::string_view(current_view.items[0].text), "Stop");
}

TEST_F(Renderer, StaticColoursFollowTheKindOfTheLabelledItem) {
    show("Colours", {"item\thead\th\t1\t\tH", "item\ttext\tt\t1\t\tT", "item\tmuted\tm\t1\t\tM", "item\terror\te\t1\t\tE",
                     "item\tok\to\t1\t\tO", "item\twarn\tw\t1\t\tW", "item\tchoice\tc\t1\t0\tC\ta",
                     "item\tcheck\tx\t1\t0\tX"});
    constexpr platform::Colour body{0x11, 0x18, 0x27};
    const platform::Colour expected[] = {body, body, {0x6B, 0x72, 0x80}, {0xD6, 0x45, 0x45}, {0x1F, 0x9D, 0x55},
                                         {0xD9, 0x82, 0x2B}, body};
    // The label's handle leads to its item, and the item's kind to the colour. Head, text and the
    // choice's label share the body colour.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(on_static_colour(current_view.items[i].label), expected[i]) << i;
    // Handles that belong to no label, and null, fall back to the body colour.
    EXPECT_EQ(on_static_colour(current_view.items[7].control), body) << "no item's label";
    EXPECT_EQ(on_static_colour(nullptr), body);
}

}  // namespace
