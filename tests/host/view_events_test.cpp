/*
 * Checks which lines the loader receives when the user works the controls of a view. A test feeds
 * a view as the loader would send it, sets the state of the fake controls, and passes a
 * notification to on_command(), which finds the item by its position and queues lines in the
 * outbox of loader_child. The tests then read the outbox, since nothing is written to a pipe on
 * this thread. Loader mode and an outbox must both be in place, or clicks leave no line.
 */
#include "view/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "loaderproc/launch.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/renderer.h"
#include "view/view.h"
#include "view_test_support.h"

namespace {

class EventLines : public testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        shell.host_mode = HostMode::loader;
        loader_child.process.reset(new_fake_handle());
        loader_child.input = std::make_shared<EventOutbox>();
        loader_child.output_reader.reset(new_fake_handle());
    }

    // Feeds a complete view in the loader's own line format, so parsing and control creation run
    // as well. The fields of an item are kind, id, enabled, value and text, with a choice's
    // options last, separated by bars.
    void show(const std::vector<std::string>& items) {
        feed_line("view\tT");
        feed_lines(items);
        feed_line("end");
    }
    // The index of the item with the id in the current view.
    static int index_of(std::string_view id) {
        for (int i = 0; i < current_view.count; ++i) {
            if (std::string_view(current_view.items[i].id) == id) return i;
        }
        return -1;
    }
    // This and command() need an id that is in the current view, as index_of() gives -1 for
    // others.
    static FakeWindow& control(std::string_view id) { return window_of(current_view.items[index_of(id)].control); }
    static void command(std::string_view id, platform::ControlEvent event) { on_command(1000 + index_of(id), event); }
};

TEST_F(EventLines, WithoutAnInputWriterLinesAreDropped) {
    loader_child.input = nullptr;
    show({"item\tinput\tname\t1\t\t", "item\tbutton\tgo\t1\t\tGo"});
    command("go", platform::ControlEvent::clicked);
    EXPECT_EQ(queued_events(), "");
    EXPECT_EQ(queued_events(), "");
}

// A loader that stops reading: what waits stays bounded, the UI thread never writes or waits, and a
// click that does not fit is dropped together with the text lines of its inputs.
TEST_F(EventLines, AClickThatDoesNotFitIsDroppedWithItsTextLines) {
    show({"item\tinput\tname\t1\t\t", "item\tbutton\tgo\t1\t\tGo", "item\tcheck\tc\t1\t0\tC"});
    control("name").typed = u"Ada";
    const std::string click = "text\tname\tAda\nclick\tgo\n";
    const std::string check = "check\tc\t1\n";
    // A click with its text line takes 14 + 9 = 23 bytes and a check 10, so the limit is 46 + 10 -
    // 1 = 55.
    loader_child.input = std::make_shared<EventOutbox>(2 * click.size() + check.size() - 1);
    command("go", platform::ControlEvent::clicked);
    command("go", platform::ControlEvent::clicked);
    control("c").checked = true;
    command("c", platform::ControlEvent::clicked);  // one byte short of room
    // Nine bytes are left, exactly the length of "click\tgo\n". The click line alone would fit,
    // but without its text line the loader would act on a stale input, so both are dropped.
    command("go", platform::ControlEvent::clicked);
    EXPECT_EQ(written_to_pipes(), "") << "the UI thread never writes";
    std::string batch;
    ASSERT_TRUE(loader_child.input->take(batch));
    EXPECT_EQ(batch, click + click);
    // Taken bytes hold their room until they are reported as written. This frees 23 of 46, which
    // leaves 55 - 23 = 32: the next click fits and leaves 9, one short of the check. If taking
    // alone freed the room, the check would be in the batch too.
    loader_child.input->written(click.size());  // the loader took the first click
    command("go", platform::ControlEvent::clicked);
    command("c", platform::ControlEvent::clicked);  // the room of one click is not enough for a click and a check
    ASSERT_TRUE(loader_child.input->take(batch));
    EXPECT_EQ(batch, click);
}

TEST_F(EventLines, AButtonSendsEveryInputInViewOrderThenTheClick) {
    show({"item\tinput\tfirst\t1\t\tFirst", "item\tbutton\tgo\t1\t\tGo", "item\tinput\tsecond\t0\t\tSecond",
          "item\tinput\tempty\t1\t\t"});
    // Tabs and line ends would break the line format, so each becomes one space; the pair \r\n
    // gives two.
    control("first").typed = u"caf\u00E9\tone\r\ntwo";
    control("second").typed = u"disabled still counts";
    command("go", platform::ControlEvent::clicked);
    EXPECT_EQ(queued_events(),
              "text\tfirst\tcaf\xC3\xA9 one  two\n"
              "text\tsecond\tdisabled still counts\n"
              "text\tempty\t\n"
              "click\tgo\n");
}

TEST_F(EventLines, TextLinesAreCutTo399Bytes) {
    show({"item\tinput\tname\t1\t\t", "item\tbutton\tgo\t1\t\tGo"});
    control("name").typed = std::u16string(200, u'\u20AC');  // 600 bytes of UTF-8
    command("go", platform::ControlEvent::clicked);
    const std::string sent = queued_events();
    const std::size_t newline = sent.find('\n');
    // The prefix takes 10 bytes and 129 whole characters 387, which makes 397; two bytes of the
    // next character fill the line to 399. The newline comes on top of that limit.
    ASSERT_EQ(newline, 399u);
    EXPECT_EQ(sent.substr(0, 10), "text\tname\t");
    EXPECT_EQ(sent.substr(10, 3), "\xE2\x82\xAC");
    EXPECT_EQ(sent.substr(397, 2), "\xE2\x82") << "cut inside the character";
    EXPECT_EQ(sent.substr(400), "click\tgo\n");
}

TEST_F(EventLines, InputsReadAtMost255Units) {
    show({"item\tinput\tname\t1\t\t", "item\tbutton\tgo\t1\t\tGo"});
    control("name").typed = std::u16string(300, u'a');
    command("go", platform::ControlEvent::clicked);
    // The line is 10 + 255 = 265 bytes, well under the line limit, so it is the read from the
    // control that cuts here.
    EXPECT_EQ(queued_events(), "text\tname\t" + std::string(255, 'a') + "\nclick\tgo\n");
}

TEST_F(EventLines, ChecksAndChoicesReportTheUsersState) {
    show({"item\tcheck\tagree\t1\t0\tAgree", "item\tchoice\tcolour\t1\t0\tColour\tred|green|blue"});
    // The test sets the state before the notification, because the handler reads it from the
    // control instead of flipping the stored value.
    control("agree").checked = true;
    command("agree", platform::ControlEvent::clicked);
    EXPECT_EQ(std::string_view(current_view.items[index_of("agree")].value), "1");
    control("agree").checked = false;
    command("agree", platform::ControlEvent::clicked);
    EXPECT_EQ(std::string_view(current_view.items[index_of("agree")].value), "0");
    // Selections count from zero, so 2 is "blue"; the line carries the index and not the option's
    // text.
    control("colour").selection = 2;
    command("colour", platform::ControlEvent::selection_changed);
    EXPECT_EQ(std::string_view(current_view.items[index_of("colour")].value), "2");
    EXPECT_EQ(queued_events(), "check\tagree\t1\ncheck\tagree\t0\nchoice\tcolour\t2\n");
}

TEST_F(EventLines, OnlyTheRightNotificationsOfViewControlsSendAnything) {
    std::vector<std::string> items = {"item\tbutton\tgo\t1\t\tGo", "item\tcheck\tc\t1\t0\tC",
                                      "item\tchoice\tl\t1\t0\tL\ta|b", "item\ttext\tp\t1\t\tParagraph",
                                      "item\tinput\ti\t1\t\t", "item\tgap\tg\t1\t\t"};
    // A longer view first: its last item, a button, stays one past the end of the shorter view.
    items.push_back("item\tbutton\tgone\t1\t\tGone");
    show(items);
    items.pop_back();
    show(items);
    // Six items remain, so 1000 + count is 1006, the slot where the old button still lies. Only
    // the check against the count keeps it silent.
    const int count = current_view.count;
    constexpr auto clicked = platform::ControlEvent::clicked;
    constexpr auto changed = platform::ControlEvent::selection_changed;
    constexpr auto other = platform::ControlEvent::other;
    // Ids 1000 to 1005 are the button, check, choice, text, input and gap, in that order.
    for (const auto& [id, event] : std::vector<std::pair<int, platform::ControlEvent>>{
             {1, clicked}, {2, clicked}, {999, clicked}, {1000 + count, clicked}, {1000 + count + 5, clicked},
             {-5, clicked},                                                                    // outside the view
             {1000, changed}, {1000, other}, {1001, changed}, {1002, clicked}, {1002, other},  // other notifications
             {1003, clicked}, {1004, clicked}, {1004, other}, {1005, clicked}}) {             // kinds without events
        on_command(id, event);
    }
    EXPECT_EQ(queued_events(), "");
    // A notification that is ignored must leave the stored value alone as well.
    EXPECT_EQ(std::string_view(current_view.items[1].value), "0");
}

TEST_F(EventLines, CheckAndChoiceLinesNeverCutAnId) {
    const std::string id(47, 'x');
    // The second id has 48 characters and is stored as its first 47, which is why both lines below
    // carry the same id.
    show({"item\tcheck\t" + id + "\t1\t0\tC", "item\tchoice\t" + id + "y\t1\t0\tL\ta|b"});
    control(id).checked = true;
    on_command(1000, platform::ControlEvent::clicked);
    // Addressed by position, since a search by id would find the first of the two equal ids.
    window_of(current_view.items[1].control).selection = 1;
    on_command(1001, platform::ControlEvent::selection_changed);
    EXPECT_EQ(queued_events(), "check\t" + id + "\t1\nchoice\t" + id + "\t1\n");
}

}  // namespace
