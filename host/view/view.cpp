/*
 * Holds the pending and current views and fills the pending one. Storing an item maps its kind
 * word to a type once and cuts each text to its field; the current view is only read here, to turn
 * a control identifier back into an index.
 */
#include "view/view.h"

#include "common/text.h"

ViewList pending_view;
ViewList current_view;
char16_t view_title[128];
ScrollState scroll;

ItemKind item_kind(std::string_view word) {
    for (const KindWord& known : kind_words) {
        if (known.word == word) return known.kind;
    }
    return ItemKind::unknown;
}

bool is_text_kind(ItemKind kind) {
    switch (kind) {
    case ItemKind::head: case ItemKind::text: case ItemKind::muted:
    case ItemKind::error: case ItemKind::ok: case ItemKind::warn:
        return true;
    case ItemKind::gap: case ItemKind::button: case ItemKind::check:
    case ItemKind::choice: case ItemKind::input: case ItemKind::unknown:
        return false;
    }
    return false;
}

int control_index(int id) {
    const int index = id - first_control_id;
    // With three items, 1000 to 1002 give 0 to 2; 999 and 1003 give -1.
    return index >= 0 && index < current_view.count ? index : -1;
}

void store_item(std::string_view kind, std::string_view id, std::int32_t enabled, std::string_view value,
                std::string_view text, std::string_view options) {
    // Items beyond the capacity are dropped silently, and the count stays a valid bound for the
    // array.
    if (pending_view.count >= max_view_items) return;
    // Every field is written, so the item starts clear of what an earlier view left in it; bytes
    // behind a terminator are never read.
    ViewItem& item = pending_view.items[pending_view.count++];
    // A pending item owns no windows; the handles live in the current view.
    item.label = nullptr;
    item.control = nullptr;
    copy_cut(item.kind, kind);
    item.type = item_kind(text_of(item.kind));  // as kept: a word cut at the field names no kind
    copy_cut(item.id, id);
    item.enabled = enabled;
    copy_cut(item.value, value);
    copy_cut(item.text, text);
    copy_cut(item.options, options);
}

void append_item(std::string_view kind, std::string_view id, int enabled, std::string_view text) {
    store_item(kind, id, enabled, "", text, "");
}

std::u16string view_text_to_wide(std::string_view text) {
    if (text.find("\\n") == std::string_view::npos) return utf8_to_wide(text);
    std::string unescaped;
    unescaped.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound check keeps a backslash at the very end as it is. Each pair is replaced by two
        // bytes, so the result is as long as the input.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            unescaped += "\r\n";
            ++i;
        } else {
            unescaped += text[i];
        }
    }
    return utf8_to_wide(unescaped);
}
