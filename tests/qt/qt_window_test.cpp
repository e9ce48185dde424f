// The Qt window layer under the real shell and renderer: lines posted by a worker thread become the
// view in order, controls carry the layout's decisions, and input reaches the loader's pipe as event
// lines.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/text.h"
#include "loaderproc/input_writer.h"
#include "loaderproc/launch.h"
#include "platform/messages.h"
#include "platform/posix/kernel_object.h"
#include "platform/qt/handles.h"
#include "platform/qt/main_window.h"
#include "platform/shell_os.h"
#include "shell/shell.h"
#include "state/shell_state.h"
#include "view/scroll_math.h"
#include "view/view.h"

namespace {

// The buffer is one byte longer than the text, and c_str() supplies the terminating null that the
// copy takes with it. The caller owns the result and moves it into the hand-off.
std::unique_ptr<char[]> heap_line(const std::string& text) {
    auto line = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(line.get(), text.c_str(), text.size() + 1);
    return line;
}

// Hands the lines over as the output reader thread does.
void post_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // The callback only posts to the main window, so the view changes later, when the UI
        // thread runs its event loop. A test therefore has to settle() before it looks at the
        // view.
        loader_child.output_lines->push(heap_line(line), [] { platform::post_child_lines(shell.main_window); });
    }
}

// Lets the event loop run until the condition holds or five seconds pass.
template <class Condition>
bool settle(Condition done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last round of events
    // still counts, and a timeout returns false.
    return done();
}

QWidget* widget(platform::Window window) { return qt_host::qt(window); }

// One main window serves all tests of the suite, while the pipe, the input writer and the line
// hand-off are new for each test. A view from an earlier test can still be showing when the next
// one starts.
class QtWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shell.body_font = platform::create_message_font(15, 0);
        shell.heading_font = platform::create_message_font(17, 600);
        shell.background_brush = platform::create_solid_brush(255, 255, 255);
        shell.main_window = platform::create_main_window(nullptr, u"Zelmora", u"Zelmora Pro", shell.background_brush,
                                                         main_window_width, main_window_height);
        platform::show_window(shell.main_window);
    }

    void SetUp() override {
        shell.host_mode = HostMode::loader;
        int ends[2];
        // The test plays the loader: it keeps the read end, and the input writer gets the write
        // end. Events the host sends can then be read back as plain text.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        loader_output = ends[0];
        loader_child.input = start_input_writer(platform::descriptor_handle(ends[1]));
        loader_child.output_lines = std::make_shared<LineHandoff>();
    }
    void TearDown() override {
        loader_child.input->finish();  // the writer closes its end
        loader_child = {};
        close(loader_output);
    }

    // What the input writer thread has written by now: read until the pipe stays quiet a while.
    std::string written() {
        // Runs pending Qt events first, since their handlers may still queue lines for the writer
        // thread.
        QCoreApplication::processEvents();
        std::string text;
        char buffer[4096];
        pollfd ready{loader_output, POLLIN, 0};
        // The first bytes get 300 ms because another thread writes them; after that, 50 ms of
        // silence ends the read. Expecting an empty result therefore costs the full 300 ms.
        while (poll(&ready, 1, text.empty() ? 300 : 50) > 0) {
            const ssize_t n = read(loader_output, buffer, sizeof buffer);
            // At end of file poll() keeps reporting the descriptor as ready, so without this break
            // the loop would not end.
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    int loader_output = -1;
};

TEST_F(QtWindow, LinesPostedByAWorkerThreadBuildTheViewInOrder) {
    std::vector<std::string> lines{"view\tOrdered"};
    for (int i = 0; i < max_view_items; ++i) {
        lines.push_back("item\ttext\tp" + std::to_string(i) + "\t1\t\tline " + std::to_string(i));
    }
    lines.push_back("end");
    std::thread worker(post_lines, lines);
    // Joining before any event is processed means the whole view is queued before the UI thread
    // takes its first line.
    worker.join();
    // An assertion rather than an expectation, because the loop below reads all max_view_items
    // entries.
    ASSERT_TRUE(settle([] { return current_view.count == max_view_items; }));
    for (int i = 0; i < max_view_items; ++i) {
        auto* label = qobject_cast<QLabel*>(widget(current_view.items[i].label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), "line " + std::to_string(i));
    }
    EXPECT_EQ(widget(shell.main_window)->windowTitle().toStdString(), "Ordered");
    // A view taller than the screen gets the scroll bar beside the 560-pixel column.
    auto* main = qt_host::main_window();
    EXPECT_FALSE(main->scroll_bar()->isHidden());
    EXPECT_EQ(main->width(), 560 + platform::scroll_bar_width());
    // One wheel notch down scrolls by half its delta and moves the controls with it.
    const QPointF centre(100, 100);
    QWheelEvent wheel(centre, main->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(main, &wheel);
    EXPECT_EQ(main->scroll_bar()->value(), 60);
    // The first item sits 22 pixels from the top when unscrolled, so after scrolling by 60 its
    // label is at -38, above the visible area.
    EXPECT_EQ(widget(current_view.items[0].label)->y(), 22 - 60);
}

TEST_F(QtWindow, ParagraphHeightsAreThoseTheLabelsLayOut) {
    // The samples cover line breaks with an empty line, ampersands, words too wide for the column,
    // and ordinary wrapping.
    const std::u16string texts[] = {u"One line", u"First\r\nsecond\r\n\r\nfourth", u"A && B & C",
                                    std::u16string(60, u'w') + u" " + std::u16string(300, u'x'),
                                    u"Zelmora Pro needs these on this computer. Python and its libraries go into "
                                    u"Zelmora Pro's own folder: nothing else on your computer changes."};
    for (platform::Font font : {shell.body_font, shell.heading_font}) {
        for (const std::u16string& text : texts) {
            platform::Window label = platform::create_control(nullptr, shell.main_window,
                                                              platform::ControlKind::paragraph, text, 5);
            platform::set_font(label, font);
            const int measured = platform::measure_text(shell.main_window, font, text, 516);
            // 516 is the 560-pixel column less a 22-pixel margin on each side. If measuring and
            // laying out disagreed, text would be cut off or leave a gap.
            EXPECT_EQ(measured, widget(label)->heightForWidth(516));
            EXPECT_EQ(qobject_cast<QLabel*>(widget(label))->text(), qt_host::qt_text(text));
            // The window outlives this test, so each trial label is removed again.
            platform::destroy_window(label);
        }
    }
    // QFontInfo describes the font actually in use, not just the size that was requested.
    EXPECT_EQ(QFontInfo(*qt_host::qt(shell.body_font)).pixelSize(), 15);
    EXPECT_EQ(QFontInfo(*qt_host::qt(shell.heading_font)).pixelSize(), 17);
}

TEST_F(QtWindow, InputReachesTheLoaderAsEventLines) {
    post_lines({"view\tForm", "item\tinput\tname\t1\t\tYour name", "item\tcheck\tagree\t1\t0\tI agree",
                "item\tchoice\tcolour\t1\t1\tColour\tred|green|blue", "item\tbutton\tgo\t1\t\tGo",
                "item\tbutton\toff\t0\t\tOff", "end"});
    // The count is tested first, so items[4] is read only once five items exist; the id of the
    // last item tells this view from one left by an earlier test.
    ASSERT_TRUE(settle([] { return current_view.count == 5 && text_of(current_view.items[4].id) == "off"; }));
    auto* input = qobject_cast<QLineEdit*>(widget(current_view.items[0].control));
    auto* check = qobject_cast<QCheckBox*>(widget(current_view.items[1].control));
    auto* list = qobject_cast<QComboBox*>(widget(current_view.items[2].control));
    auto* go = qobject_cast<QPushButton*>(widget(current_view.items[3].control));
    ASSERT_TRUE(input && check && list && go);
    EXPECT_EQ(input->placeholderText(), "Your name");
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(list->count(), 3);
    EXPECT_FALSE(widget(current_view.items[4].control)->isEnabled());

    QTest::keyClicks(input, QString(250, 'a'));
    // The field stops at 200 characters, so the last 50 of the 250 typed are dropped.
    EXPECT_EQ(input->text().size(), 200);
    input->clear();
    QTest::keyClicks(input, "Ada");
    QTest::keyClick(input, Qt::Key_Tab);  // Tab goes on in the order of the items
    EXPECT_EQ(QApplication::focusWidget(), check);
    // Empties the pipe and ignores the result, so that the next comparison sees only what the
    // check box sends.
    written();

    // A click on the right end of the column-wide check box still toggles it.
    QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(check->width() - 5, check->height() / 2));
    EXPECT_EQ(written(), "check\tagree\t1\n");
    list->setCurrentIndex(2);
    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the test emits
    // it itself.
    emit list->activated(2);
    EXPECT_EQ(written(), "choice\tcolour\t2\n");
    QTest::mouseClick(go, Qt::LeftButton);
    // The field's text arrives ahead of the click, so the loader already has the value when it
    // handles the button.
    EXPECT_EQ(written(), "text\tname\tAda\nclick\tgo\n");

    // Escape and Enter do nothing; the window stays.
    QTest::keyClick(go, Qt::Key_Escape);
    QTest::keyClick(go, Qt::Key_Return);
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(widget(shell.main_window)->isVisible());
}

TEST_F(QtWindow, ADropDownListKeepsItsOwnHeightInItsRow) {
    post_lines({"view\tList", "item\tchoice\tdevice\t1\t0\tDevice\ta|b|c", "item\tbutton\tgo\t1\t\tGo", "end"});
    ASSERT_TRUE(settle([] { return current_view.count == 2 && text_of(current_view.items[1].id) == "go"; }));
    QWidget* list = widget(current_view.items[0].control);
    ASSERT_TRUE(qobject_cast<QComboBox*>(list));
    // The list starts 5 pixels after its label (22 + 170 + 5 = 197) and ends at 197 + 341 = 538,
    // which leaves the 22-pixel right margin of the 560-pixel column.
    EXPECT_EQ(list->geometry(), QRect(197, 22, 341, list->sizeHint().height())) << "the list height is not Qt's";
    EXPECT_EQ(widget(current_view.items[0].label)->geometry(), QRect(22, 26, 170, 22));
    EXPECT_EQ(widget(current_view.items[1].control)->y(), 22 + 36);
}

TEST_F(QtWindow, ScrollBarFollowsTheWindowSystemRules) {
    auto* bar = qt_host::main_window()->scroll_bar();
    platform::set_scroll_bar(shell.main_window, 1000, 400, 120);
    EXPECT_FALSE(bar->isHidden());
    // The largest position is the content less one page: 1000 - 400 = 600.
    EXPECT_EQ(bar->maximum(), 600);
    EXPECT_EQ(bar->pageStep(), 400);
    EXPECT_EQ(bar->value(), 120);
    EXPECT_EQ(bar->singleStep(), scroll_line);
    // Content exactly as tall as the page leaves nothing to scroll, so the bar disappears.
    platform::set_scroll_bar(shell.main_window, 400, 400, 0);
    EXPECT_TRUE(bar->isHidden());
}

}  // namespace

int main(int argc, char** argv) {
    // The application object has to exist before the suite creates its fonts and widgets. It also
    // takes Qt's own options out of argv before GoogleTest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
