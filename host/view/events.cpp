/*
 * Turns user actions on the current view into tab-separated, newline-ended lines and queues them
 * for the loader. handle_view_command picks the sender by item type and ignores control events
 * that do not fit that type. Edits in input fields send nothing themselves; their texts travel
 * with the next button click.
 */
#include "view/events.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"
#include "loaderproc/loader_input.h"
#include "platform/window.h"
#include "view/view.h"

namespace {

// An event line composed in a buffer of fixed size: what does not fit is cut.
template <std::size_t Capacity>
class EventLine {
public:
    // length_ never exceeds Capacity - 1, so the unsigned subtraction cannot wrap; once the line
    // is full, further text adds nothing.
    EventLine& operator<<(std::string_view text) {
        const std::size_t kept = std::min(text.size(), Capacity - 1 - length_);
        std::memcpy(text_ + length_, text.data(), kept);
        length_ += kept;
        return *this;
    }
    EventLine& operator<<(int number) { return *this << std::string_view(std::to_string(number)); }
    std::string_view text() const { return {text_, length_}; }

private:
    char text_[Capacity];
    std::size_t length_ = 0;
};

constexpr int most_input_units = 255;

// The newline is added outside the fixed buffer, so even a line that was cut still ends properly.
void add_line(std::string& event, std::string_view line) {
    event.append(line);
    event.push_back('\n');
}

}  // namespace

// Everything is gathered in one string and queued once, so the loader has the field texts before
// the click that acts on them. With an input "name" holding "Ann" and a button "ok", the event is
// text, name, Ann on one line, then click, ok on the next.
void send_click(const ViewItem& item) {
    std::string event;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& input = current_view.items[i];
        if (input.type != ItemKind::input) continue;
        std::u16string typed = platform::read_text(input.control, most_input_units);
        // A typed or pasted tab or line break would read as a field or line boundary, so each
        // becomes a blank.
        std::replace_if(typed.begin(), typed.end(), [](char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r'; }, u' ');
        EventLine<400> line;
        line << "text\t" << text_of(input.id) << "\t" << wide_to_utf8(typed);
        add_line(event, line.text());
    }
    EventLine<160> line;
    line << "click\t" << text_of(item.id);
    add_line(event, line.text());
    queue_loader_event(event);
}

void send_check(const ViewItem& item, int checked) {
    EventLine<160> line;
    line << "check\t" << text_of(item.id) << "\t" << checked;
    queue_loader_event(std::string(line.text()) + "\n");
}

void send_choice(const ViewItem& item, int index) {
    EventLine<160> line;
    line << "choice\t" << text_of(item.id) << "\t" << index;
    queue_loader_event(std::string(line.text()) + "\n");
}

void handle_view_command(int index, platform::ControlEvent event) {
    ViewItem& item = current_view.items[index];
    switch (item.type) {
    case ItemKind::button:
        if (event == platform::ControlEvent::clicked) send_click(item);
        break;
    case ItemKind::check:
        if (event == platform::ControlEvent::clicked) {
            const bool checked = platform::is_checked(item.control);
            // The item's value is updated along with the event, so the view's own record agrees
            // with what the control shows.
            copy_cut(item.value, checked ? "1" : "0");
            send_check(item, checked ? 1 : 0);
        }
        break;
    case ItemKind::choice:
        if (event == platform::ControlEvent::selection_changed) {
            const int selected = platform::selected_entry(item.control);
            copy_cut(item.value, std::to_string(selected));
            send_choice(item, selected);
        }
        break;
    case ItemKind::head: case ItemKind::text: case ItemKind::muted:
    case ItemKind::error: case ItemKind::ok: case ItemKind::warn:
    case ItemKind::gap: case ItemKind::input: case ItemKind::unknown:
        break;  // no events
    }
}
