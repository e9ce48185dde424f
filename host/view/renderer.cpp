#include "view/renderer.h"

#include <string>

#include "common/text.h"
#include "state/shell_state.h"
#include "view/decimal.h"
#include "view/events.h"
#include "view/layout.h"
#include "view/view.h"
#include "view/view_lines.h"

namespace {

constexpr int input_limit = 200;

bool same_structure() {
    if (pending_view.count != current_view.count) return false;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& p = pending_view.items[i];
        const ViewItem& c = current_view.items[i];
        if (text_of(p.kind) != text_of(c.kind) || text_of(p.id) != text_of(c.id)) return false;
    }
    return true;
}

void show_title() { platform::set_text(shell.main_window, std::u16string(text_of(view_title))); }

// Changes only what differs; returns whether a paragraph's text changed (the layout then moves).
bool update_item(ViewItem& c, const ViewItem& p) {
    const std::string_view kind = text_of(c.kind);
    bool relayout = false;
    if (text_of(c.text) != text_of(p.text)) {
        relayout = is_text_kind(kind);
        const std::u16string text = view_text_to_wide(text_of(p.text));
        if (kind == "input") {
            platform::set_placeholder(c.control, text);
        } else if (c.label || c.control) {
            platform::set_text(c.label ? c.label : c.control, text);
        }
    }
    if (c.control && c.enabled != p.enabled) platform::enable(c.control, p.enabled != 0);
    if (kind == "check" && text_of(c.value) != text_of(p.value)) {
        platform::set_check(c.control, text_of(p.value) == "1");
    }
    if (kind == "choice") {
        if (text_of(c.options) != text_of(p.options)) {
            fill_choice(c.control, text_of(p.options));
            platform::select_entry(c.control, choice_selection(text_of(p.options), text_of(p.value)));
        } else if (text_of(c.value) != text_of(p.value) && !platform::is_dropped_down(c.control)) {
            platform::select_entry(c.control, choice_selection(text_of(p.options), text_of(p.value)));
        }
    }
    // The item takes the view's values, also where the user's selection was left alone. Only the
    // fields that differ are copied: views are re-sent often and mostly equal.
    const auto take = [](auto& field, const auto& from) {
        if (text_of(field) != text_of(from)) copy_cut(field, text_of(from));
    };
    take(c.value, p.value);
    take(c.text, p.text);
    take(c.options, p.options);
    c.enabled = p.enabled;
    return relayout;
}

void update_in_place() {
    show_title();
    bool relayout = false;
    for (int i = 0; i < current_view.count; ++i) {
        relayout |= update_item(current_view.items[i], pending_view.items[i]);
    }
    if (relayout) fit_window();
}

void create_controls(ViewItem& item, int index) {
    const std::string_view kind = text_of(item.kind);
    const std::u16string text = view_text_to_wide(text_of(item.text));
    const int id = first_control_id + index;
    const auto create = [&](platform::ControlKind control_kind, const std::u16string& caption, int control_id) {
        return platform::create_control(shell.instance, shell.main_window, control_kind, caption, control_id);
    };
    if (is_text_kind(kind)) {
        item.label = create(platform::ControlKind::paragraph, text, id);
        if (item.label) platform::set_font(item.label, kind == "head" ? shell.heading_font : shell.body_font);
    } else if (kind == "button") {
        item.control = create(platform::ControlKind::push_button, text, id);
    } else if (kind == "check") {
        item.control = create(platform::ControlKind::check_box, text, id);
        if (item.control) platform::set_check(item.control, text_of(item.value) == "1");
    } else if (kind == "choice") {
        item.label = create(platform::ControlKind::label, text, 0);
        if (item.label) platform::set_font(item.label, shell.body_font);
        item.control = create(platform::ControlKind::drop_down, u"", id);
        if (item.control) {
            fill_choice(item.control, text_of(item.options));
            platform::select_entry(item.control, choice_selection(text_of(item.options), text_of(item.value)));
        }
    } else if (kind == "input") {
        item.control = create(platform::ControlKind::input, u"", id);
        if (item.control) {
            platform::set_placeholder(item.control, text);
            platform::limit_text(item.control, input_limit);
            platform::set_focus(item.control);
        }
    }
    if (item.control) {
        platform::set_font(item.control, shell.body_font);
        platform::enable(item.control, item.enabled != 0);
    }
}

void rebuild() {
    show_title();
    destroy_view_controls();
    for (int i = 0; i < pending_view.count; ++i) {
        ViewItem& item = current_view.items[i];
        item = pending_view.items[i];
        item.label = nullptr;
        item.control = nullptr;
        create_controls(item, i);
    }
    current_view.count = pending_view.count;
    fit_window();
}

}  // namespace

void apply_pending_view() {
    if (same_structure()) {
        update_in_place();
    } else {
        rebuild();
    }
}

void destroy_view_controls() {
    for (int i = 0; i < current_view.count; ++i) {
        ViewItem& item = current_view.items[i];
        if (item.label) platform::destroy_window(item.label);
        if (item.control) platform::destroy_window(item.control);
        item.label = nullptr;
        item.control = nullptr;
    }
    current_view.count = 0;
}

bool is_text_kind(std::string_view kind) {
    return kind == "head" || kind == "text" || kind == "muted" || kind == "error" || kind == "ok" || kind == "warn";
}

int choice_selection(std::string_view options, std::string_view value) {
    options = options.substr(0, choice_options_capacity - 1);  // as fill_choice keeps them
    int entries = 0;
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find('|', start);
        if (end == std::string_view::npos) end = options.size();
        if (end > start) ++entries;
        start = end + 1;
    }
    const int index = read_decimal(value);
    return index >= 0 && index < entries ? index : -1;
}

void fill_choice(platform::Window drop_down, std::string_view options) {
    platform::clear_entries(drop_down);
    char copy[choice_options_capacity];
    const std::string_view rest = std::string_view(copy, copy_cut(copy, options));
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('|', start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) platform::add_entry(drop_down, utf8_to_wide(rest.substr(start, end - start)));
        start = end + 1;
    }
}

void handle_view_command(int id, platform::ControlEvent event) {
    const int index = control_index(id);
    if (index < 0) return;
    ViewItem& item = current_view.items[index];
    const std::string_view kind = text_of(item.kind);
    if (kind == "button" && event == platform::ControlEvent::clicked) {
        send_click(item);
    } else if (kind == "check" && event == platform::ControlEvent::clicked) {
        const bool checked = platform::is_checked(item.control);
        copy_cut(item.value, checked ? "1" : "0");
        send_check(item, checked ? 1 : 0);
    } else if (kind == "choice" && event == platform::ControlEvent::selection_changed) {
        const int selected = platform::selected_entry(item.control);
        copy_cut(item.value, std::to_string(selected));
        send_choice(item, selected);
    }
}

platform::Colour static_text_colour(platform::Window control) {
    constexpr platform::Colour body{0x11, 0x18, 0x27};
    platform::Colour colour = body;
    if (!control) return colour;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        if (item.label != control) continue;
        const std::string_view kind = text_of(item.kind);
        if (kind == "muted") colour = {0x6B, 0x72, 0x80};
        else if (kind == "error") colour = {0xD6, 0x45, 0x45};
        else if (kind == "ok") colour = {0x1F, 0x9D, 0x55};
        else if (kind == "warn") colour = {0xD9, 0x82, 0x2B};
        else colour = body;
    }
    return colour;
}
