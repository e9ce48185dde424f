// Sequences of loader lines and user actions through the renderer on the fake window system: the
// controls on screen always match the current view, none leaks or dangles, every event line the
// loader gets is well formed, and the scroll position stays in range.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fake_platform.h"
#include "fuzz_check.h"
#include "loaderproc/launch.h"
#include "loaderproc/output_lines.h"
#include "shell/routing.h"
#include "state/shell_state.h"
#include "view/view.h"
#include "view/view_lines.h"
#include "view_test_support.h"

namespace {

const char* const kinds[] = {"head", "text", "muted", "error", "ok", "warn", "gap", "button",
                             "check", "choice", "input", "other", "buttonbutton"};
const char* const ids[] = {"a", "b", "go", "", "a\xC3\xA9"};

std::string pick(FuzzedDataProvider& input, std::size_t most) { return input.ConsumeRandomLengthString(most); }

std::string view_line(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return "view\t" + pick(input, 40);
    case 1: {
        std::string line = "item\t";
        line += input.PickValueInArray(kinds);
        line += '\t';
        line += input.ConsumeBool() ? std::string(input.PickValueInArray(ids)) : pick(input, 60);
        line += input.ConsumeBool() ? "\t1\t" : "\t0\t";
        line += input.ConsumeBool() ? std::to_string(input.ConsumeIntegralInRange(-1, 4)) : pick(input, 8);
        line += '\t' + pick(input, 200);
        if (input.ConsumeBool()) line += '\t' + pick(input, 120);
        return line;
    }
    case 2:
        return "end";
    default:
        return pick(input, 300);
    }
}

// The text reaches the view as the output reader delivers it: through its line splitter (no CR, at
// most the longest line) as C text, each line in a heap copy.
void deliver(const std::string& text) {
    static LineSplitter splitter;
    const std::string bytes = text + "\n";
    feed(splitter, bytes.data(), bytes.size(), [](const char* line) {
        const std::size_t length = std::strlen(line);
        auto copy = std::make_unique<char[]>(length + 1);
        std::memcpy(copy.get(), line, length + 1);
        handle_loader_line(std::move(copy));
    });
}

// The controls of one kind in the current view.
std::vector<FakeWindow*> controls_of(std::string_view kind) {
    std::vector<FakeWindow*> found;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        if (text_of(item.kind) == kind && item.control) found.push_back(&window_of(item.control));
    }
    return found;
}

void act(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0:
        on_command(1000 + input.ConsumeIntegralInRange(-2, current_view.count + 1),
                   input.PickValueInArray({platform::ControlEvent::clicked, platform::ControlEvent::selection_changed,
                                           platform::ControlEvent::other}));
        return;
    case 1:
        for (FakeWindow* w : controls_of("input")) {
            // What a text field can hold: no NUL.
            w->typed = utf8_to_wide(pick(input, 300));
            std::erase(w->typed, u'\0');
        }
        return;
    case 2:
        for (FakeWindow* w : controls_of("check")) w->checked = input.ConsumeBool();
        return;
    case 3:
        for (FakeWindow* w : controls_of("choice")) {
            w->selection = input.ConsumeIntegralInRange(-1, static_cast<int>(w->entries.size()) - 1);
            w->dropped = input.ConsumeBool();
        }
        return;
    case 4:
        on_mouse_wheel(input.ConsumeIntegralInRange(-1200, 1200));
        return;
    default:
        deliver(view_line(input));
    }
}

void check_screen() {
    FUZZ_REQUIRE(current_view.count >= 0 && current_view.count <= max_view_items);
    FUZZ_REQUIRE(pending_view.count >= 0 && pending_view.count <= max_view_items);
    std::size_t handles = 0;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        for (platform::Window w : {item.label, item.control}) {
            if (!w) continue;
            ++handles;
            FUZZ_REQUIRE(window_of(w).alive && !window_of(w).main);
        }
        if (item.control) FUZZ_REQUIRE(window_of(item.control).id == 1000 + i);
    }
    const auto alive = std::count_if(fake.windows.begin(), fake.windows.end(),
                                     [](const FakeWindow& w) { return w.alive && !w.main; });
    FUZZ_REQUIRE(static_cast<std::size_t>(alive) == handles);
    const int most = std::max(0, scroll.content_height - scroll.page_height);
    FUZZ_REQUIRE(scroll.position >= 0 && scroll.position <= most);
}

bool is_decimal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every line written to the loader: "text", id, typed text (at most 399 bytes with its fields);
// "click", id; "check", id, 0 or 1; "choice", id, index. No NUL, no CR, no stray TAB.
void check_event_lines(std::string_view bytes) {
    FUZZ_REQUIRE(bytes.empty() || bytes.back() == '\n');
    FUZZ_REQUIRE(bytes.find('\0') == std::string_view::npos && bytes.find('\r') == std::string_view::npos);
    while (!bytes.empty()) {
        const std::string_view line = bytes.substr(0, bytes.find('\n'));
        bytes.remove_prefix(line.size() + 1);
        std::vector<std::string_view> field;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            field.push_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        FUZZ_REQUIRE(field[1].size() <= 47);
        if (field[0] == "text") {
            FUZZ_REQUIRE(field.size() == 3 && line.size() <= 399);
        } else if (field[0] == "click") {
            FUZZ_REQUIRE(field.size() == 2);
        } else if (field[0] == "check") {
            FUZZ_REQUIRE(field.size() == 3 && (field[2] == "0" || field[2] == "1"));
        } else {
            FUZZ_REQUIRE(field[0] == "choice" && field.size() == 3 && is_decimal(field[2]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    reset_fake();
    fake.log_effects = false;
    shell.host_mode = HostMode::loader;
    loader_child.input = std::make_shared<EventOutbox>();
    FuzzedDataProvider input(data, size);
    while (input.remaining_bytes() > 0) {
        act(input);
        check_screen();
        check_event_lines(queued_events());
    }
    // After an "end" the view on screen is the pending one, item by item.
    deliver("end");
    check_screen();
    FUZZ_REQUIRE(current_view.count == pending_view.count);
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& shown = current_view.items[i];
        const ViewItem& pending = pending_view.items[i];
        FUZZ_REQUIRE(text_of(shown.kind) == text_of(pending.kind) && text_of(shown.id) == text_of(pending.id));
        FUZZ_REQUIRE(text_of(shown.text) == text_of(pending.text) && shown.enabled == pending.enabled);
    }
    return 0;
}
