// The renderer and the shell on the real Win32 main window and controls, under Wine in a virtual
// display: views arrive as posted lines, controls are read back, the user's actions are simulated.
//   view_window_tests.exe              runs the tests
//   view_window_tests.exe --show NAME  shows a sample view ("sample" or "tall") until a line arrives
//                                      on standard input; prints "ready" once it is on screen
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/edition.h"
#include "common/text.h"
#include "loader_window.h"
#include "loaderproc/input_writer.h"
#include "loaderproc/launch.h"
#include "platform/messages.h"
#include "platform/shell_os.h"
#include "state/shell_state.h"
#include "view/renderer.h"
#include "view/view.h"
#include "view/view_lines.h"

namespace {

HWND main_window() { return reinterpret_cast<HWND>(shell.main_window); }

// Hands the lines over as the output reader thread does (a view's lines stay below the hand-off's
// bound), then lets the window handle them. On a busy machine the window's slice of time may run out
// before the last line; the rest then waits for the output timer, which an empty queue does not
// show, so the lines left over are handled here at once, as the loader's exit handles them.
void show(const std::vector<std::string>& lines) {
    // The hand-off is made by the first call and kept for later ones, so views in one test run all
    // pass through the same queue.
    if (!loader_child.output_lines) loader_child.output_lines = std::make_shared<LineHandoff>();
    for (const auto& line : lines) {
        // Each line gets its own heap buffer, because the queue takes ownership of it; the extra
        // byte carries the terminating zero.
        OutputLine copy{new char[line.size() + 1]};
        std::memcpy(copy.get(), line.c_str(), line.size() + 1);
        loader_child.output_lines->push(std::move(copy), [] { platform::post_child_lines(shell.main_window); });
    }
    pump();
    handle_waiting_lines(*loader_child.output_lines, std::chrono::hours(1));
    // Messages queued while the leftover lines were handled are dispatched here, before the caller
    // reads the controls back.
    pump();
}

// Frames the items the way the tests feed every view: a title line, the item lines in order, then
// "end". With no items, "Empty" becomes just "view\tEmpty" and "end".
std::vector<std::string> view_of(const std::string& title, const std::vector<std::string>& items) {
    std::vector<std::string> lines{"view\t" + title};
    lines.insert(lines.end(), items.begin(), items.end());
    lines.push_back("end");
    return lines;
}

// Tab-separated fields: kind, id, enabled flag, value, text and, for a choice, its options split
// by "|". The tests address items by position, so inserting or reordering lines here shifts their
// indexes: "Continue" is item 7 and has control id 1007. The "\\n" is a backslash and an n on the
// wire, which the label shows as a line break.
const std::vector<std::string> sample_items = {
    "item\thead\th\t1\t\tEvery kind of item",
    "item\ttext\tt\t1\t\tA paragraph long enough to wrap onto a second line at the fixed width of the column, "
    "then a line break:\\nand the rest after it, with an & shown as it is.",
    "item\tmuted\tm\t1\t\tMuted text in grey",
    "item\terror\te\t1\t\tError 136",
    "item\tok\to\t1\t\tInstalled",
    "item\twarn\tw\t1\t\tNot found. Install it, then press Check again.",
    "item\tgap\tg\t1\t\t",
    "item\tbutton\tb\t1\t\tContinue",
    "item\tbutton\tb2\t0\t\tDisabled button",
    "item\tcheck\tc\t1\t1\tStart with the emulator",
    "item\tchoice\tl\t1\t1\tDevice\tMuMu 0|MuMu 1|MuMu 2",
    "item\tinput\ti\t1\t\tType a name",
};

// The ids p0, p1 and so on differ, so each paragraph is an item of its own; the count decides how
// tall the view gets.
std::vector<std::string> paragraphs(int count) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
        items.push_back("item\ttext\tp" + std::to_string(i) + "\t1\t\tParagraph " + std::to_string(i));
    }
    return items;
}

// Looks the handle up afresh in the current view. A rebuild replaces the controls, so a test that
// wants to compare old and new must save the handle before the next show(). The index must be
// below current_view.count.
HWND control(int index) { return reinterpret_cast<HWND>(current_view.items[index].control); }
// Text kinds are checked through their label alone; a choice has both a label and a control at the
// same index.
HWND label(int index) { return reinterpret_cast<HWND>(current_view.items[index].label); }

// WM_GETTEXT counts the terminating zero in the size it is given, so at most 1099 characters come
// back and longer text is cut.
std::wstring text_of_window(HWND window) {
    wchar_t buffer[1100] = {};
    SendMessageW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The window's rectangle in the main window's client coordinates.
RECT placed(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    // From a null window means from screen coordinates. The count of 2 maps the rectangle as its
    // two corner points. Positions therefore follow scrolling, and a label scrolled out at the top
    // has a negative top.
    MapWindowPoints(nullptr, main_window(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The outer size with caption and borders, unlike GetClientRect, which the tests use for the
// content area.
SIZE window_size() {
    RECT rect;
    GetWindowRect(main_window(), &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// All tests share one main window, one input pipe and the program's global view state. The suite
// set-up creates them once, SetUp returns them to an empty state before each test, and events()
// reads what the user's simulated actions sent.
class RealWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        open_loader_window();
        HANDLE reader, writer;
        // The large suggested buffer, 1048576 bytes, lets the writer thread put events in the pipe
        // while no test is reading it.
        CreatePipe(&reader, &writer, nullptr, 1 << 20);
        events_reader = reader;
        // The writer end takes the place of the loader's standard input, so event lines land in
        // events_reader instead of a child process.
        loader_child.input = start_input_writer(reinterpret_cast<platform::Handle>(writer));
    }
    // The order matters: the empty view replaces the last test's view, then leftover controls,
    // pending items and scroll position are cleared, and the pipe is drained last so that no event
    // of an earlier test is counted in the next one.
    void SetUp() override {
        show(view_of("Empty", {}));
        destroy_view_controls();
        pending_view.count = 0;
        scroll = {};
        events();
    }
    // Everything the input writer thread has written to the loader's input since the last call: read
    // until the pipe stays quiet a while.
    static std::string events() {
        std::string bytes;
        // The wait is 150 ms for a first byte and 50 ms after each piece. If nothing is sent, the
        // call returns "" after about 150 ms; if one piece arrives after 30 ms, it returns about
        // 50 ms later. An expected empty result thus rests on this silence.
        for (ULONGLONG quiet_since = GetTickCount64(); GetTickCount64() - quiet_since < (bytes.empty() ? 150u : 50u);) {
            DWORD available = 0;
            // Peeking first keeps ReadFile from blocking on an empty pipe. A failed peek counts as
            // no data, so the loop still ends by its time limit.
            if (!PeekNamedPipe(events_reader, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
                Sleep(5);
                continue;
            }
            std::string piece(available, '\0');
            DWORD got = 0;
            ReadFile(events_reader, piece.data(), available, &got, nullptr);
            // Appends just the bytes really read; a failed read leaves got at 0 and adds nothing.
            bytes.append(piece, 0, got);
            quiet_since = GetTickCount64();
        }
        return bytes;
    }
    static HANDLE events_reader;
};
HANDLE RealWindow::events_reader;

TEST_F(RealWindow, EveryKindGetsItsRealControl) {
    show(view_of("Sample view", sample_items));
    // An assertion that stops the test, since the checks below index items up to 11.
    ASSERT_EQ(current_view.count, 12);
    EXPECT_EQ(text_of_window(main_window()), L"Sample view");

    // The six text kinds share one layout: left edge 22, width 516. Item 6, the gap, is left out.
    for (int i : {0, 1, 2, 3, 4, 5}) {
        EXPECT_EQ(_wcsicmp(class_of(label(i)).c_str(), L"Static"), 0) << i;
        // Without SS_NOPREFIX a static control would swallow the "&" of the paragraph and
        // underline the next character.
        EXPECT_TRUE(GetWindowLongW(label(i), GWL_STYLE) & SS_NOPREFIX) << i;
        EXPECT_EQ(GetDlgCtrlID(label(i)), 1000 + i);
        EXPECT_EQ(placed(label(i)).left, 22);
        EXPECT_EQ(placed(label(i)).right - placed(label(i)).left, 516);
    }
    EXPECT_EQ(text_of_window(label(1)).substr(0, 12), L"A paragraph ");
    EXPECT_NE(text_of_window(label(1)).find(L":\r\nand the rest"), std::wstring::npos);
    EXPECT_EQ(placed(label(0)).top, 22);
    // More than twice the height of the one-line muted label can only mean a third line.
    EXPECT_GT(placed(label(1)).bottom - placed(label(1)).top, 2 * (placed(label(2)).bottom - placed(label(2)).top))
        << "the paragraph wraps and breaks onto at least three lines";
    EXPECT_EQ(placed(label(2)).top, placed(label(1)).bottom + 6);

    EXPECT_EQ(_wcsicmp(class_of(control(7)).c_str(), L"Button"), 0);
    EXPECT_EQ(text_of_window(control(7)), L"Continue");
    EXPECT_EQ(GetDlgCtrlID(control(7)), 1007);
    const RECT button = placed(control(7));
    EXPECT_EQ(button.left, 22);
    EXPECT_EQ(button.right - button.left, 220);
    EXPECT_EQ(button.bottom - button.top, 32);
    // The step from one button to the next is the height of 32 plus a gap of 8.
    EXPECT_EQ(placed(control(8)).top, button.top + 40);
    EXPECT_TRUE(IsWindowEnabled(control(7)));
    EXPECT_FALSE(IsWindowEnabled(control(8)));

    EXPECT_EQ(SendMessageW(control(9), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(placed(control(9)).right - placed(control(9)).left, 516);

    EXPECT_EQ(text_of_window(label(10)), L"Device");
    // Unlike the text kinds, a choice's caption keeps the "&" prefix handling and has control id
    // 0, so it can't be mistaken for an item's own control.
    EXPECT_FALSE(GetWindowLongW(label(10), GWL_STYLE) & SS_NOPREFIX);
    EXPECT_EQ(GetDlgCtrlID(label(10)), 0);
    EXPECT_EQ(placed(label(10)).top, placed(control(10)).top + 4);
    EXPECT_EQ(_wcsicmp(class_of(control(10)).c_str(), L"ComboBox"), 0);
    // 197 + 341 = 538, the same right edge as the full-width items at 22 + 516.
    EXPECT_EQ(placed(control(10)).left, 197);
    EXPECT_EQ(placed(control(10)).right - placed(control(10)).left, 341);
    EXPECT_EQ(SendMessageW(control(10), CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(control(10), CB_GETCURSEL, 0, 0), 1);
    wchar_t entry[32] = {};
    SendMessageW(control(10), CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(entry));
    EXPECT_STREQ(entry, L"MuMu 2");

    EXPECT_EQ(_wcsicmp(class_of(control(11)).c_str(), L"Edit"), 0);
    wchar_t cue[64] = {};
    SendMessageW(control(11), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
    EXPECT_STREQ(cue, L"Type a name");
    EXPECT_EQ(SendMessageW(control(11), EM_GETLIMITTEXT, 0, 0), 200);
    // The sample's one input has the focus without any click.
    EXPECT_EQ(GetFocus(), control(11));
    EXPECT_EQ(placed(control(11)).right - placed(control(11)).left, 516);

    RECT client;
    GetClientRect(main_window(), &client);
    // 22 + 516 + 22 = 560: the column with equal margins on both sides.
    EXPECT_EQ(client.right, 560);
    EXPECT_EQ(client.bottom, scroll.content_height) << "the window fits the content";
}

// Sends the colour messages by hand with a window DC. The window answers by setting the text and
// background colours on that DC and returning the brush, so both the DC and the result are
// checked. Index 10 is the choice's caption, which has the heading's colour.
TEST_F(RealWindow, StaticColoursComeFromTheItemKinds) {
    show(view_of("Colours", sample_items));
    HDC dc = GetDC(main_window());
    const std::pair<int, COLORREF> expected[] = {
        {0, RGB(0x11, 0x18, 0x27)}, {2, RGB(0x6B, 0x72, 0x80)}, {3, RGB(0xD6, 0x45, 0x45)},
        {4, RGB(0x1F, 0x9D, 0x55)}, {5, RGB(0xD9, 0x82, 0x2B)}, {10, RGB(0x11, 0x18, 0x27)}};
    for (const auto& [index, colour] : expected) {
        const LRESULT brush = SendMessageW(main_window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(label(index)));
        EXPECT_EQ(GetTextColor(dc), colour) << index;
        EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255)) << index;
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(shell.background_brush));
    }
    EXPECT_EQ(SendMessageW(main_window(), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(control(7))),
              reinterpret_cast<LRESULT>(shell.background_brush));
    ReleaseDC(main_window(), dc);
}

// Both views have the same kinds and ids in the same order, so the renderer must update the
// existing controls. Recreating them would lose the typed text, the caret and the focus.
TEST_F(RealWindow, AnInPlaceUpdateKeepsTypedTextCaretAndFocus) {
    const std::vector<std::string> before = {"item\ttext\tp\t1\t\tShort", "item\tinput\tname\t1\t\tName",
                                             "item\tbutton\tgo\t1\t\tGo"};
    show(view_of("Before", before));
    HWND input = control(1), button = control(2);
    SetFocus(input);
    for (wchar_t c : std::wstring(L"hello")) SendMessageW(input, WM_CHAR, c, 0);
    // The caret goes to the middle of "hello", since a position at either end could also come from
    // a reset.
    SendMessageW(input, EM_SETSEL, 2, 2);
    const RECT input_before = placed(input);

    show(view_of("After", {"item\ttext\tp\t1\t\tLonger\\nnow on\\nthree lines", "item\tinput\tname\t1\t\tName",
                           "item\tbutton\tgo\t1\t\tGo"}));
    EXPECT_EQ(control(1), input) << "same control";
    EXPECT_EQ(text_of_window(input), L"hello");
    DWORD start = 0, end = 0;
    SendMessageW(input, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 2u);
    EXPECT_EQ(GetFocus(), input);
    EXPECT_GT(placed(input).top, input_before.top) << "the longer paragraph moved the input down";
    EXPECT_EQ(text_of_window(main_window()), L"After");

    // Captions and placeholders change without moving or resizing anything.
    const RECT input_now = placed(input), button_now = placed(button);
    const SIZE size_now = window_size();
    show(view_of("After", {"item\ttext\tp\t1\t\tLonger\\nnow on\\nthree lines", "item\tinput\tname\t1\t\tYour name",
                           "item\tbutton\tgo\t1\t\tGo on"}));
    EXPECT_EQ(text_of_window(button), L"Go on");
    EXPECT_EQ(placed(input).top, input_now.top);
    EXPECT_EQ(placed(button).top, button_now.top);
    EXPECT_EQ(window_size().cy, size_now.cy);
    EXPECT_EQ(text_of_window(input), L"hello");
}

// The added input changes the structure, so even "name", whose line is unchanged, gets a new,
// empty control. With two inputs, the focus goes to the second.
TEST_F(RealWindow, AStructureChangeRebuildsAndFocusesTheLastInput) {
    show(view_of("One", {"item\tinput\tname\t1\t\tName", "item\tbutton\tgo\t1\t\tGo"}));
    HWND old_input = control(0);
    SendMessageW(old_input, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed"));
    show(view_of("Two", {"item\tinput\tname\t1\t\tName", "item\tinput\tmore\t1\t\tMore", "item\tbutton\tgo\t1\t\tGo"}));
    EXPECT_FALSE(IsWindow(old_input));
    EXPECT_EQ(text_of_window(control(0)), L"");
    EXPECT_EQ(GetFocus(), control(1));
}

TEST_F(RealWindow, AViewTallerThanTheScreenGetsTheScrollBar) {
    show(view_of("Tall", paragraphs(160)));
    const int limit = GetSystemMetrics(SM_CYMAXIMIZED) - 20;
    // AdjustWindowRect turns the 560-wide client area into an outer size but leaves out a vertical
    // scroll bar, which is why its width is added in the check below.
    RECT outer{0, 0, 560, scroll.content_height};
    AdjustWindowRect(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
    EXPECT_LE(window_size().cy, limit) << "Wine under Xvfb may cap it lower";
    EXPECT_GT(window_size().cy, limit / 2);
    EXPECT_EQ(window_size().cx, outer.right - outer.left + GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_TRUE(GetWindowLongW(main_window(), GWL_STYLE) & WS_VSCROLL) << "the scroll bar shows";

    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(main_window(), SB_VERT, &info);
    RECT client;
    GetClientRect(main_window(), &client);
    // nMax is the last row, counted from 0. With a content height of 3000 and a client height of
    // 700, nMax is 2999 and the furthest position is 3000 - 700 = 2300.
    EXPECT_EQ(info.nMax, scroll.content_height - 1);
    EXPECT_EQ(static_cast<int>(info.nPage), client.bottom);
    EXPECT_EQ(scroll.page_height, client.bottom);

    SendMessageW(main_window(), WM_VSCROLL, SB_PAGEDOWN, 0);
    // A page down moves by the client height less 40 pixels, so a strip of the old page stays in
    // sight.
    EXPECT_EQ(scroll.position, client.bottom - 40);
    EXPECT_EQ(placed(label(0)).top, 22 - scroll.position);
    // The high word holds the wheel delta; -120 is one notch towards the user and scrolls down 60
    // pixels.
    SendMessageW(main_window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(scroll.position, client.bottom - 40 + 60);
    SendMessageW(main_window(), WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(scroll.position, scroll.content_height - client.bottom);
    GetScrollInfo(main_window(), SB_VERT, &info);
    EXPECT_EQ(info.nPos, scroll.position);
    // At the end already, so another line down must leave the position where it is.
    SendMessageW(main_window(), WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(scroll.position, scroll.content_height - client.bottom);
    SendMessageW(main_window(), WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(scroll.position, 0);

    show(view_of("Short", paragraphs(2)));
    EXPECT_FALSE(GetWindowLongW(main_window(), GWL_STYLE) & WS_VSCROLL);
    RECT small{0, 0, 560, 0};
    AdjustWindowRect(&small, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
    // Two paragraphs need less room than this, so 260 is the least outer height; the width is back
    // to that without a scroll bar.
    EXPECT_EQ(window_size().cy, 260);
    EXPECT_EQ(window_size().cx, small.right - small.left);
}

// Typing sends nothing by itself: after the text is entered, the check's line is the first event.
// The inputs' text goes out when the button is clicked, ahead of the click line.
TEST_F(RealWindow, ClicksTogglesSelectionsAndTypingBecomeEventLines) {
    show(view_of("Events", {"item\tinput\tfirst\t1\t\tFirst", "item\tinput\tsecond\t0\t\tSecond",
                            "item\tcheck\tagree\t1\t0\tAgree", "item\tchoice\tdevice\t1\t0\tDevice\ta|b|c",
                            "item\tbutton\tgo\t1\t\tGo"}));
    SetFocus(control(0));
    for (wchar_t c : std::wstring(L"h\u00E9")) SendMessageW(control(0), WM_CHAR, c, 0);
    // Replacing the selection brings in a tab and a line break as a paste would. In the event the
    // tab becomes a space, so it can't split the field, and a kept "\r\n" becomes two spaces.
    SendMessageW(control(0), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\tx\r\ny"));
    SendMessageW(control(2), BM_CLICK, 0, 0);
    pump();
    EXPECT_EQ(events(), "check\tagree\t1\n");
    SendMessageW(control(3), CB_SETCURSEL, 2, 0);
    // CB_SETCURSEL doesn't notify the parent, so the notification a user's pick would cause is
    // sent by hand, with id 1003 for item 3.
    SendMessageW(main_window(), WM_COMMAND, MAKEWPARAM(1003, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control(3)));
    EXPECT_EQ(events(), "choice\tdevice\t2\n");
    SendMessageW(control(4), BM_CLICK, 0, 0);
    pump();
    // Every input is reported, even the disabled and empty "second", and é arrives as the UTF-8
    // bytes C3 A9.
    const std::string typed = events();
    EXPECT_TRUE(typed == "text\tfirst\th\xC3\xA9 x  y\ntext\tsecond\t\nclick\tgo\n" ||
                typed == "text\tfirst\th\xC3\xA9 xy\ntext\tsecond\t\nclick\tgo\n")
        << typed;  // a one-line edit may drop the pasted line break itself

    // Renderer updates send nothing: the same view with another check value and selection.
    show(view_of("Events", {"item\tinput\tfirst\t1\t\tFirst", "item\tinput\tsecond\t0\t\tSecond",
                            "item\tcheck\tagree\t1\t0\tAgree", "item\tchoice\tdevice\t1\t1\tDevice\ta|b|c",
                            "item\tbutton\tgo\t1\t\tGo"}));
    EXPECT_EQ(SendMessageW(control(2), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(control(3), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(events(), "");
}

TEST_F(RealWindow, EscapeAndEnterChangeNothing) {
    show(view_of("Keys", {"item\tinput\tname\t1\t\tName", "item\tcheck\tc\t1\t0\tTick", "item\tbutton\tgo\t1\t\tGo"}));
    const SIZE size = window_size();
    for (WPARAM key : {WPARAM{VK_ESCAPE}, WPARAM{VK_RETURN}}) {
        SetFocus(control(0));
        // Posted rather than sent, so that the keys pass through the message loop, where keyboard
        // handling such as a dialog's default button would take place.
        PostMessageW(control(0), WM_KEYDOWN, key, 0);
        PostMessageW(control(0), WM_KEYUP, key, 0xC0000001);
        pump();
        EXPECT_TRUE(IsWindow(main_window()));
        EXPECT_TRUE(IsWindowVisible(main_window()));
        EXPECT_EQ(current_view.count, 3);
        EXPECT_EQ(window_size().cy, size.cy);
        EXPECT_EQ(events(), "") << key;
    }
}

TEST_F(RealWindow, ADroppedDownListKeepsTheUsersSelection) {
    show(view_of("List", {"item\tchoice\tdevice\t1\t0\tDevice\ta|b|c"}));
    SendMessageW(control(0), CB_SHOWDROPDOWN, TRUE, 0);
    pump();
    if (!SendMessageW(control(0), CB_GETDROPPEDSTATE, 0, 0)) GTEST_SKIP() << "the list does not drop down here";
    // Stands for a choice the user is making in the open list; no notification goes out, so no
    // event reports it.
    SendMessageW(control(0), CB_SETCURSEL, 2, 0);
    // Same options, but the view says 1: while the list is down, the user's 2 wins.
    show(view_of("List", {"item\tchoice\tdevice\t1\t1\tDevice\ta|b|c"}));
    EXPECT_EQ(SendMessageW(control(0), CB_GETCURSEL, 0, 0), 2);
    // A fourth option means the list must be refilled, and then the view's selection applies.
    show(view_of("List", {"item\tchoice\tdevice\t1\t1\tDevice\ta|b|c|d"}));
    EXPECT_EQ(SendMessageW(control(0), CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(control(0), CB_GETCURSEL, 0, 0), 1);
    SendMessageW(control(0), CB_SHOWDROPDOWN, FALSE, 0);
    pump();
    // With the list closed, the view's value is applied again.
    show(view_of("List", {"item\tchoice\tdevice\t1\t0\tDevice\ta|b|c|d"}));
    EXPECT_EQ(SendMessageW(control(0), CB_GETCURSEL, 0, 0), 0);
}

TEST_F(RealWindow, AParagraphChangeBelowAnOpenListLeavesItOpen) {
    // The choice line is the same in both views; just the paragraph after it differs.
    show(view_of("List", {"item\tchoice\tdevice\t1\t0\tDevice\ta|b|c", "item\ttext\tp\t1\t\tBelow"}));
    SendMessageW(control(0), CB_SHOWDROPDOWN, TRUE, 0);
    pump();
    if (!SendMessageW(control(0), CB_GETDROPPEDSTATE, 0, 0)) GTEST_SKIP() << "the list does not drop down here";
    show(view_of("List", {"item\tchoice\tdevice\t1\t0\tDevice\ta|b|c", "item\ttext\tp\t1\t\tBelow,\nnow two lines"}));
    EXPECT_TRUE(SendMessageW(control(0), CB_GETDROPPEDSTATE, 0, 0));
    SendMessageW(control(0), CB_SHOWDROPDOWN, FALSE, 0);
    pump();
}

// zelmora.exe started while this window (of the host's class) is hidden and the mutex is held.
TEST_F(RealWindow, ASecondInstanceShowsTheFirstWindowAndEndsWith0) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(edition::mutex_name.data()));
    // GetLastError must be read straight after CreateMutexW, which succeeds even when the mutex
    // exists and tells the difference only through this code.
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another host is running";
    ShowWindow(main_window(), SW_HIDE);
    ASSERT_FALSE(IsWindowVisible(main_window()));
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring host(path);
    // The host is expected in the same folder as the test program.
    host = host.substr(0, host.find_last_of(L'\\') + 1) + L"zelmora.exe";
    std::wstring command = L"\"" + host + L"\" --any arguments";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the string's own writable buffer.
    ASSERT_TRUE(CreateProcessW(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process));
    DWORD waited = WAIT_TIMEOUT;
    // Waits up to 400 times 50 ms, about 20 seconds. Pumping in between lets this window answer
    // the second instance, which could otherwise hang on a message sent to it.
    for (int i = 0; i < 400 && waited == WAIT_TIMEOUT; ++i) {
        waited = WaitForSingleObject(process.hProcess, 50);
        pump();
    }
    // 259 is STILL_ACTIVE, so a process that never ended can't pass for status 0.
    DWORD status = 259;
    GetExitCodeProcess(process.hProcess, &status);
    if (waited == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 9);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Handles what the second instance posted just before it ended, so the visibility check sees
    // the result.
    pump();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(IsWindowVisible(main_window()));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Shows a sample view until standard input has a line (or ends), for screenshots.
int show_until_told(const std::string& name) {
    open_loader_window();
    show(name == "tall" ? view_of("Tall view, scrolled", paragraphs(120)) : view_of("Sample view", sample_items));
    if (name == "tall") SendMessageW(main_window(), WM_VSCROLL, SB_PAGEDOWN, 0);
    // RDW_UPDATENOW paints before the call returns, so "ready" is not printed ahead of the
    // picture.
    RedrawWindow(main_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();
    std::printf("ready %ld %ld\n", window_size().cx, window_size().cy);
    // Output to a pipe is buffered, and a waiting script would not see the line until exit.
    std::fflush(stdout);
    // Reading blocks, so it has a thread of its own while this one runs the message loop.
    // PostMessageW may be called from another thread; the window then closes on the thread that
    // owns it.
    std::thread([] {
        std::string line;
        std::getline(std::cin, line);
        PostMessageW(main_window(), WM_CLOSE, 0, 0);
    }).detach();
    platform::run_message_loop(shell.main_window);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes exactly two arguments; anything else goes on to GoogleTest, which reads its own flags
    // such as a test filter.
    if (argc == 3 && std::string(argv[1]) == "--show") return show_until_told(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
