/*
 * Brings the controls of the main window in line with the pending view. If count, kind words and
 * ids match the current view, only the differences are written to the existing controls; otherwise
 * the controls are destroyed and created anew from a copy of the pending items. The current view
 * keeps the window handles beside the values last applied, so comparing, destroying and colouring
 * all work from it. The window is fitted again after a rebuild or a changed paragraph.
 */
#include "view/renderer.h"

#include <string>

#include "common/text.h"
#include "state/shell_state.h"
#include "view/decimal.h"
#include "view/layout.h"
#include "view/view.h"

namespace {

constexpr int input_limit = 200;

// Calls take(option) for each non-empty option of the options text, in order, as a drop-down list
// keeps them: the text cut to its capacity, split at "|".
template <class Take>
void for_each_option(std::string_view options, Take take) {
    // One byte less than the capacity leaves room for the terminator, so at most 1023 bytes count
    // and an option crossing that point is shortened.
    options = options.substr(0, choice_options_capacity - 1);
    std::size_t start = 0;
    // For "a||b" this takes "a", skips the empty part and takes "b" as entry 1. A start equal to
    // the size is the empty rest after a final "|" and yields nothing.
    while (start <= options.size()) {
        std::size_t end = options.find('|', start);
        if (end == std::string_view::npos) end = options.size();
        if (end > start) take(options.substr(start, end - start));
        start = end + 1;
    }
}

// Equal counts come first, so that an index is in use in both lists. The kind words are compared,
// not the types: two different unknown words are a change of structure.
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
    bool relayout = false;
    if (text_of(c.text) != text_of(p.text)) {
        // Only a paragraph's height depends on its text; the other kinds have fixed row heights,
        // so a new caption moves nothing.
        relayout = is_text_kind(c.type);
        const std::u16string text = view_text_to_wide(text_of(p.text));
        if (c.type == ItemKind::input) {
            platform::set_placeholder(c.control, text);
        } else if (c.label || c.control) {
            // A choice has both windows and its text belongs to the label, so the label goes
            // first; a button or check box has only the control.
            platform::set_text(c.label ? c.label : c.control, text);
        }
    }
    if (c.control && c.enabled != p.enabled) platform::enable(c.control, p.enabled != 0);
    switch (c.type) {
    case ItemKind::check:
        if (text_of(c.value) != text_of(p.value)) platform::set_check(c.control, text_of(p.value) == "1");
        break;
    case ItemKind::choice:
        // Refilling replaces the entries, so the selection is set again even when the value is the
        // same. With unchanged options an open list is left alone, so that the selection does not
        // jump while the user is choosing.
        if (text_of(c.options) != text_of(p.options)) {
            fill_choice(c.control, text_of(p.options));
            platform::select_entry(c.control, choice_selection(text_of(p.options), text_of(p.value)));
        } else if (text_of(c.value) != text_of(p.value) && !platform::is_dropped_down(c.control)) {
            platform::select_entry(c.control, choice_selection(text_of(p.options), text_of(p.value)));
        }
        break;
    case ItemKind::head: case ItemKind::text: case ItemKind::muted:
    case ItemKind::error: case ItemKind::ok: case ItemKind::warn:
    case ItemKind::gap: case ItemKind::button: case ItemKind::input:
    case ItemKind::unknown:
        break;  // no state beside the text and the enabled flag
    }
    // The item takes the view's values, also where the user's selection was left alone. Only the
    // fields that differ are copied: views are re-sent often and mostly equal.
    const auto take = [](auto& field, const auto& from) {
        if (text_of(field) != text_of(from)) copy_cut(field, text_of(from));
    };
    // These copies must follow the comparisons above, which need the old values. Kind and id are
    // already equal here, and the window handles stay the current item's own.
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
        // With |= update_item runs for every item; a short-circuiting || would skip the items
        // after the first changed paragraph.
        relayout |= update_item(current_view.items[i], pending_view.items[i]);
    }
    if (relayout) fit_window();
}

// Expects both handles to be null and sets just those the kind uses; a gap or unknown item keeps
// none. The item at index 3 gets the identifier 1003, which control_index turns back into 3.
void create_controls(ViewItem& item, int index) {
    const std::u16string text = view_text_to_wide(text_of(item.text));
    const int id = first_control_id + index;
    const auto create = [&](platform::ControlKind control_kind, const std::u16string& caption, int control_id) {
        return platform::create_control(shell.instance, shell.main_window, control_kind, caption, control_id);
    };
    switch (item.type) {
    case ItemKind::head: case ItemKind::text: case ItemKind::muted:
    case ItemKind::error: case ItemKind::ok: case ItemKind::warn:
        item.label = create(platform::ControlKind::paragraph, text, id);
        if (item.label) platform::set_font(item.label, item.type == ItemKind::head ? shell.heading_font : shell.body_font);
        break;
    case ItemKind::button:
        item.control = create(platform::ControlKind::push_button, text, id);
        break;
    case ItemKind::check:
        item.control = create(platform::ControlKind::check_box, text, id);
        if (item.control) platform::set_check(item.control, text_of(item.value) == "1");
        break;
    case ItemKind::choice:
        // The label gets identifier 0, which control_index maps to -1, so only the drop-down list
        // stands for the item.
        item.label = create(platform::ControlKind::label, text, 0);
        if (item.label) platform::set_font(item.label, shell.body_font);
        item.control = create(platform::ControlKind::drop_down, u"", id);
        if (item.control) {
            fill_choice(item.control, text_of(item.options));
            platform::select_entry(item.control, choice_selection(text_of(item.options), text_of(item.value)));
        }
        break;
    case ItemKind::input:
        item.control = create(platform::ControlKind::input, u"", id);
        if (item.control) {
            platform::set_placeholder(item.control, text);
            platform::limit_text(item.control, input_limit);
            platform::set_focus(item.control);
        }
        break;
    case ItemKind::gap: case ItemKind::unknown:
        break;
    }
    if (item.control) {
        platform::set_font(item.control, shell.body_font);
        platform::enable(item.control, item.enabled != 0);
    }
}

void rebuild() {
    show_title();
    // Must run before the loop overwrites the items, as they hold the only handles used to destroy
    // the old windows. It also sets the count to 0, so control_index and static_text_colour find
    // no half-built item until the count is set at the end.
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
    // Two empty views count as the same structure: then just the title is set.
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
        // Cleared handles and a zero count make a second call do nothing.
        item.label = nullptr;
        item.control = nullptr;
    }
    current_view.count = 0;
}

// Counts through the same splitter as fill_choice, so the index and the entries agree. With "a||b"
// there are two entries: value "1" selects "b", value "2" gives -1.
int choice_selection(std::string_view options, std::string_view value) {
    int entries = 0;
    for_each_option(options, [&entries](std::string_view) { ++entries; });
    const int index = read_decimal(value);
    return index >= 0 && index < entries ? index : -1;
}

void fill_choice(platform::Window drop_down, std::string_view options) {
    platform::clear_entries(drop_down);
    for_each_option(options, [drop_down](std::string_view option) { platform::add_entry(drop_down, utf8_to_wide(option)); });
}

namespace {

// The text colour of a static control by the kind of the item it labels.
constexpr platform::Colour body_colour{0x11, 0x18, 0x27};
struct KindColour {
    ItemKind kind;
    platform::Colour colour;
};
constexpr KindColour kind_colours[] = {
    {ItemKind::muted, {0x6B, 0x72, 0x80}},
    {ItemKind::error, {0xD6, 0x45, 0x45}},
    {ItemKind::ok, {0x1F, 0x9D, 0x55}},
    {ItemKind::warn, {0xD9, 0x82, 0x2B}},
};

// A kind without a row, such as head, text or choice, gets the body colour.
platform::Colour colour_of(ItemKind kind) {
    for (const KindColour& row : kind_colours) {
        if (row.kind == kind) return row.colour;
    }
    return body_colour;
}

}  // namespace

platform::Colour static_text_colour(platform::Window control) {
    platform::Colour colour = body_colour;
    // Items without a label hold a null handle, which a null control would match.
    if (!control) return colour;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        if (item.label == control) colour = colour_of(item.type);
    }
    return colour;
}
