#include "view/view.h"

#include "common/text.h"

ViewList pending_view;
ViewList current_view;
char16_t view_title[128];
ScrollState scroll;

int control_index(int id) {
    const int index = id - first_control_id;
    return index >= 0 && index < current_view.count ? index : -1;
}

void store_item(std::string_view kind, std::string_view id, std::int32_t enabled, std::string_view value,
                std::string_view text, std::string_view options) {
    if (pending_view.count >= max_view_items) return;
    // Every field is written, so the item starts clear of what an earlier view left in it; bytes
    // behind a terminator are never read.
    ViewItem& item = pending_view.items[pending_view.count++];
    item.label = nullptr;
    item.control = nullptr;
    copy_cut(item.kind, kind);
    copy_cut(item.id, id);
    item.enabled = enabled;
    copy_cut(item.value, value);
    copy_cut(item.text, text);
    copy_cut(item.options, options);
}

void append_item(std::string_view kind, std::string_view id, int enabled, std::string_view text) {
    store_item(kind, id, enabled, "", text, "");
}
