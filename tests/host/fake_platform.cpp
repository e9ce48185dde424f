/*
 * Plays the window system, pipes and message posts in memory, so that tests can drive the shell
 * and read back what it did. Window calls change records in fake and may log the change, while
 * queries answer from those records or from values a test sets. Pipe writes and closes from other
 * threads go to fake_pipes under its own lock, and posts go to fake.posted under posts_lock. A
 * test starts with reset_fake, which clears both records and the shell's globals and then builds
 * fresh fonts and a main window.
 */
#include "fake_platform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "loaderproc/launch.h"
#include "platform/messages.h"
#include "platform/pipe.h"
#include "platform/shell_os.h"
#include "state/shell_state.h"
#include "view/view.h"

// Never destroyed: handles left in the loader record close into it as the program ends.
FakePlatform& fake = *new FakePlatform;
FakePipes& fake_pipes = *new FakePipes;

namespace {

// Takes 8 pixels per UTF-16 unit and font_height + 2 per line, and wraps by rounding up. 100 units
// are 800 pixels; at width 300 that is (800 + 299) / 300 = 3 lines, so font height 15 gives 51. An
// empty line still counts as one, also after a final line break, but empty text is 0 high. The
// width must be above zero.
int default_measure(const std::u16string& text, int font_height, int width) {
    int lines = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        const int pixels = static_cast<int>(end - start) * 8;
        lines += std::max(1, (pixels + width - 1) / width);
        start = end + 2;
    }
    return text.empty() ? 0 : lines * (font_height + 2);
}

std::string name_of(platform::Window window) {
    const FakeWindow& w = window_of(window);
    return w.main ? "main" : std::to_string(w.id);
}

// Runs the effect on a live window and logs it; a null window takes no effect.
template <class Effect>
void effect(const char* what, platform::Window window, Effect change) {
    // A destroyed window is passed over like a null one, so the log holds only effects that took
    // place.
    if (!window) return;
    FakeWindow& w = window_of(window);
    if (!w.alive) return;
    change(w);
    if (fake.log_effects) fake.log.push_back(std::string(what) + " " + name_of(window));
}

// The handle is the record's own address, so the container of windows must not move its elements
// as it grows.
platform::Window handle_of(FakeWindow& w) { return reinterpret_cast<platform::Window>(&w); }

struct Place {
    int x, y, width, height;
};
void place(const char* what, platform::Window window, Place to) {
    effect(what, window, [&](FakeWindow& w) {
        w.x = to.x;
        w.y = to.y;
        w.width = to.width;
        w.height = to.height;
    });
}

// The posts, which may come from the host's threads, and the reset are made under this lock.
std::mutex posts_lock;
std::condition_variable posts_made;

// Notifies with the lock held, after the message is in the list, so wait_for_posts cannot miss it
// between its check and its sleep.
void post(std::string message) {
    std::lock_guard guard(posts_lock);
    fake.posted.push_back(std::move(message));
    posts_made.notify_all();
}

}  // namespace

void reset_fake() {
    loader_child = {};  // the last test's loader handles close into the fake they came from
    {
        std::lock_guard guard(posts_lock);
        fake = FakePlatform{};
    }
    {
        // Cleared field by field because the record contains the very lock held here. Writes stuck
        // since an earlier test never return to lower writes_waiting, so it is set back to 0.
        std::lock_guard guard(fake_pipes.lock);
        fake_pipes.bytes.clear();
        fake_pipes.closed.clear();
        fake_pipes.take_nothing = false;
        fake_pipes.writes_waiting = 0;
        fake_pipes.ui_thread_waited = false;
    }
    // Must follow the new FakePlatform above, which would wipe it.
    fake.measure = default_measure;
    std::memset(&shell, 0, sizeof shell);
    std::memset(&pending_view, 0, sizeof pending_view);
    // The old view's control handles point at window records that went with the old fake; zeroing
    // drops them before anything can follow them.
    std::memset(&current_view, 0, sizeof current_view);
    std::memset(view_title, 0, sizeof view_title);
    scroll = {};
    shell.instance = platform::own_instance();
    // Fonts and the main window live inside fake, so they are made after it is replaced and after
    // shell is zeroed.
    shell.body_font = platform::create_message_font(15, 0);
    shell.heading_font = platform::create_message_font(17, 600);
    shell.main_window = platform::create_main_window(shell.instance, u"Zelmora", u"Zelmora Pro", nullptr, 560, 400);
}

// Waits for the total held in fake.posted, not for count further posts, so posts made before the
// call count too. Gives false after ten seconds.
bool wait_for_posts(std::size_t count) {
    std::unique_lock guard(posts_lock);
    return posts_made.wait_for(guard, std::chrono::seconds(10), [count] { return fake.posted.size() >= count; });
}

// The reverse of handle_of, with no check: the handle must not be null and must come from the
// current fake. A destroyed window still has its record, so a test can look at its alive flag.
FakeWindow& window_of(platform::Window window) { return *reinterpret_cast<FakeWindow*>(window); }

platform::Handle new_fake_handle() { return reinterpret_cast<platform::Handle>(fake.next_handle++); }

// Returns a copy made under the lock, since writer threads may append at the same time.
std::string written_to_pipes() {
    std::lock_guard guard(fake_pipes.lock);
    return fake_pipes.bytes;
}

namespace {

// Set during static initialization, so the tests must run on the thread that starts the program;
// other threads count as writers.
const std::thread::id test_thread = std::this_thread::get_id();
bool on_test_thread() { return std::this_thread::get_id() == test_thread; }

}  // namespace

namespace platform {

// The writer threads of earlier tests may still close their pipe ends: they do so apart from the
// test's own record.
void close_handle(Handle handle) {
    if (on_test_thread()) {
        fake.closed.push_back(handle);
        return;
    }
    std::lock_guard guard(fake_pipes.lock);
    // Keeps the number of bytes written so far with the handle, which shows whether a close came
    // before or after a write: a close after "abc" is stored with 3.
    fake_pipes.closed.emplace_back(handle, fake_pipes.bytes.size());
    fake_pipes.changed.notify_all();
}

// Takes the whole block or nothing; written stays 0 unless the bytes were stored.
bool write_pipe(Handle, const void* bytes, std::size_t size, std::size_t& written) {
    written = 0;
    {
        std::lock_guard guard(fake_pipes.lock);
        if (!fake_pipes.take_nothing) {
            fake_pipes.bytes.append(static_cast<const char*>(bytes), size);
            written = size;
            fake_pipes.changed.notify_all();
            return true;
        }
        // The test's own thread plays the UI thread: it must never wait on the loader.
        if (on_test_thread()) {
            fake_pipes.ui_thread_waited = true;
            return false;
        }
        // Counted and announced before the thread stops for good, so a test can wait until a
        // writer is stuck. The lock is released at the end of this block; sleeping with it held
        // would block the other pipe calls and the next reset.
        ++fake_pipes.writes_waiting;
        fake_pipes.changed.notify_all();
    }
    // No lock or condition for the program's exit to tear down under the thread.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

Instance own_instance() { return reinterpret_cast<Instance>(&fake); }
void init_common_controls() {}

Window create_main_window(Instance, const std::u16string&, const std::u16string& title, Brush, int width, int height) {
    // Fails before a record is added, so fake.windows shows no trace of the attempt.
    if (fake.fail_main_window) return nullptr;
    FakeWindow& w = fake.windows.emplace_back();
    w.main = true;
    w.text = title;
    w.visible = false;
    // This is the outer size; client_height takes the frame off again.
    w.width = width;
    w.height = height;
    return handle_of(w);
}

Window create_control(Instance, Window, ControlKind kind, const std::u16string& text, int id) {
    if (fake.fail_creation) return nullptr;
    FakeWindow& w = fake.windows.emplace_back();
    w.kind = kind;
    w.id = id;
    w.text = text;
    if (fake.log_effects) fake.log.push_back("create " + std::to_string(id));
    return handle_of(w);
}

void destroy_window(Window window) {
    // Only marks the record dead and keeps it in the list, so old handles can still be examined
    // and a second destroy logs nothing.
    effect("destroy", window, [](FakeWindow& w) { w.alive = false; });
    if (window && fake.focus == &window_of(window)) fake.focus = nullptr;
}

void show_window(Window window) {
    effect("show", window, [](FakeWindow& w) { w.visible = true; });
}
void update_window(Window window) { effect("update", window, [](FakeWindow&) {}); }
void hide_window(Window window) { effect("hide", window, [](FakeWindow& w) { w.visible = false; }); }
void set_text(Window window, const std::u16string& text) { effect("set_text", window, [&](FakeWindow& w) { w.text = text; }); }
void set_font(Window window, Font font) { effect("set_font", window, [&](FakeWindow& w) { w.font = font; }); }
void enable(Window window, bool enabled) { effect("enable", window, [&](FakeWindow& w) { w.enabled = enabled; }); }
void set_focus(Window window) { effect("set_focus", window, [](FakeWindow& w) { fake.focus = &w; }); }
void set_check(Window check_box, bool checked) { effect("set_check", check_box, [&](FakeWindow& w) { w.checked = checked; }); }
bool is_checked(Window check_box) { return check_box && window_of(check_box).checked; }

void clear_entries(Window drop_down) {
    effect("clear_entries", drop_down, [](FakeWindow& w) {
        // The selection goes with the entries, so a caller that refills the list has to select
        // again.
        w.entries.clear();
        w.selection = -1;
    });
}
void add_entry(Window drop_down, const std::u16string& text) {
    effect("add_entry", drop_down, [&](FakeWindow& w) { w.entries.push_back(text); });
}
void select_entry(Window drop_down, int index) {
    effect("select_entry", drop_down, [&](FakeWindow& w) {
        // As the Windows list does: -1 clears, an index outside the list is refused.
        if (index >= -1 && index < static_cast<int>(w.entries.size())) w.selection = index;
    });
}
int selected_entry(Window drop_down) { return drop_down ? window_of(drop_down).selection : -1; }
bool is_dropped_down(Window drop_down) { return drop_down && window_of(drop_down).dropped; }

void set_placeholder(Window input, const std::u16string& text) {
    effect("set_placeholder", input, [&](FakeWindow& w) { w.placeholder = text; });
}
void limit_text(Window input, int characters) { effect("limit_text", input, [&](FakeWindow& w) { w.limit = characters; }); }
std::u16string read_text(Window input, int most_units) {
    if (!input) return {};
    // Reads what the test typed, not the text given by set_text, and cuts it to most_units.
    return window_of(input).typed.substr(0, static_cast<std::size_t>(most_units));
}

int measure_text(Window, Font font, const std::u16string& text, int width) {
    // The font handle points at its height, stored by create_message_font, so it must not be null.
    // The call goes through fake.measure so that a test can put in its own rule.
    return fake.measure(text, *reinterpret_cast<int*>(font), width);
}

void move_window(Window window, int x, int y, int width, int height) { place("move", window, {x, y, width, height}); }
// The window takes the list height as its height: what the layout gave it, as the tests read it.
void move_drop_down(Window drop_down, int x, int y, int width, int list_height) {
    place("move_drop_down", drop_down, {x, y, width, list_height});
}

// Matches client_height: with a frame height of 40, a client height of 400 gives 440 outside, and
// a window resized to 440 reports 400 again.
Size outer_size(int client_width, int client_height) {
    return {client_width + fake.frame_width, client_height + fake.frame_height};
}
int maximized_height() { return fake.maximized; }
int scroll_bar_width() { return fake.scroll_bar_width; }
void resize_window(Window window, int width, int height) {
    effect("resize", window, [&](FakeWindow& w) {
        w.width = width;
        w.height = height;
    });
}
int client_height(Window window) { return window ? window_of(window).height - fake.frame_height : 0; }
// Keeps only the latest call, with the position as given and not limited to the content.
void set_scroll_bar(Window, int content, int page, int position) { fake.scroll_bar = {content, page, position}; }
int scroll_track_position(Window) { return fake.track_position; }
void invalidate(Window) { ++fake.invalidations; }

InstanceClaim claim_single_instance(const std::u16string&, const std::u16string& window_class) {
    // The window class is recorded only when another instance holds the claim; the caller gets a
    // handle in both cases.
    if (fake.mutex_existed) fake.brought_forward = window_class;
    return {OwnedHandle(new_fake_handle()), fake.mutex_existed};
}
bool local_app_data(std::u16string& folder) {
    // The folder is filled in even when the result is false, so the result alone tells whether it
    // counts.
    folder = fake.app_data;
    return fake.app_data_found;
}
OwnedHandle create_kill_on_close_job() { return OwnedHandle(new_fake_handle()); }
// Stores the height and hands out its address as the font; the weight is dropped, so it has no
// part in measuring.
Font create_message_font(int height, int) { return reinterpret_cast<Font>(&fake.font_heights.emplace_back(height)); }
Brush create_solid_brush(std::uint8_t, std::uint8_t, std::uint8_t) { return reinterpret_cast<Brush>(&fake); }
void run_message_loop(Window) {
    // Returns at once unless the test has set a loop body.
    if (fake.message_loop) fake.message_loop();
}
void post_quit(int code) { fake.quits.push_back(code); }
void set_timer(Window, unsigned id, unsigned milliseconds) {
    // A timer adds two entries, its id and then its milliseconds: id 1 at 500 ms appends 1, 500.
    fake.timers.push_back(id);
    fake.timers.push_back(milliseconds);
}

// These four keep a text in place of a window message; they go through post because host threads
// may call them.
void post_child_lines(Window) { post("lines"); }
void post_child_lines_when_idle(Window) { post("lines when idle"); }
void post_child_exited(Window, std::uint32_t status) { post("exited " + std::to_string(status)); }
void post_setup_changed(Window) { post("setup changed"); }

}  // namespace platform
