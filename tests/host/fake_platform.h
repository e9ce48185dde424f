// A platform without a window system for the unit tests and the benchmark: controls are records,
// effects are logged, and the shell's OS calls answer from plain fields.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/handle.h"
#include "platform/window.h"

struct FakeWindow {
    platform::ControlKind kind{};
    bool main = false;
    int id = 0;
    std::u16string text;
    std::u16string placeholder;
    std::u16string typed;  // what the user typed into an input
    platform::Font font = nullptr;
    bool alive = true;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool dropped = false;
    std::vector<std::u16string> entries;
    int selection = -1;
    int limit = 0;
    int x = 0, y = 0, width = 10, height = 10;
};

struct FakeScrollBar {
    int content = 0, page = 0, position = 0;
};

struct FakePlatform {
    std::deque<FakeWindow> windows;
    std::deque<int> font_heights;
    bool log_effects = true;
    bool fail_creation = false;  // controls cannot be created
    bool fail_main_window = false;
    std::vector<std::string> log;  // control effects: "set_text 1003", "move main", ...
    FakeWindow* focus = nullptr;
    int frame_width = 6, frame_height = 29;  // outer size minus client size
    int maximized = 1000;
    int scroll_bar_width = 17;
    FakeScrollBar scroll_bar;
    int track_position = 0;
    int invalidations = 0;
    // Height of a text: a line per CR LF, 8 pixels per character wrapped at the width, lines of
    // the font's height plus 2.
    std::function<int(const std::u16string&, int font_height, int width)> measure;

    bool mutex_existed = false;
    std::u16string brought_forward;
    bool app_data_found = true;
    std::u16string app_data = u"C:\\Users\\player\\AppData\\Local";
    std::vector<platform::Handle> closed;
    std::uintptr_t next_handle = 0x100;
    std::vector<int> quits;
    std::vector<unsigned> timers;  // id, milliseconds
    std::function<void()> message_loop;
    std::vector<std::string> posted;
};

extern FakePlatform& fake;

// The pipes the host writes to, from any thread: the input writer thread writes the loader's
// start-up stream and its events. Everything here is guarded by `lock`.
struct FakePipes {
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;                       // everything written to pipes
    // Handles closed by threads other than the test's, each with the count of bytes written by then.
    std::vector<std::pair<platform::Handle, std::size_t>> closed;
    bool take_nothing = false;               // a loader that never reads: every write waits for ever
    int writes_waiting = 0;                  // writes that wait so, on the host's threads
    bool ui_thread_waited = false;           // a write of the test's own thread would have waited
};
extern FakePipes& fake_pipes;
// Everything written to pipes so far.
std::string written_to_pipes();

// A fresh fake and fresh host state (shell, views, scrolling, loader record).
void reset_fake();
// Waits, at most ten seconds, until `count` messages have been posted. Posts may come from the
// host's threads: they lock the fake, so what a thread did before its post is seen after the wait.
bool wait_for_posts(std::size_t count);
FakeWindow& window_of(platform::Window window);
platform::Handle new_fake_handle();
