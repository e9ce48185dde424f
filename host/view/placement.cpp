/*
 * Computes where each item of a view goes, without touching a window. place_view walks the items
 * downwards, place_item gives each its rectangles and the room it uses, and the sum becomes the
 * content height. Text height comes from the caller's `measure`, so the arithmetic here needs no
 * font.
 */
#include "view/placement.h"

#include "view/scroll_math.h"
#include "view/view.h"

static_assert(client_width == 2 * row_metrics.margin + row_metrics.column_width, "the column fills the client area");

namespace {

// The room an item takes below its row's top, and its place with the row's top at `top`.
struct Row {
    ItemPlacement place;
    int room;
};

Row place_item(const LayoutItem& item, int top, const MeasureText& measure) {
    const RowMetrics& m = row_metrics;
    switch (item.kind) {
    case ItemKind::head: case ItemKind::text: case ItemKind::muted:
    case ItemKind::error: case ItemKind::ok:
    case ItemKind::warn: {
        // An empty text takes no height and no spacing either, so the next item moves up into its
        // place.
        const int height = item.text.empty() ? 0 : measure(item);
        return {{.label = Rect{m.margin, top, m.column_width, height}}, height != 0 ? height + m.text_spacing : 0};
    }
    case ItemKind::gap: return {{}, m.gap};
    case ItemKind::button: return {{.control = Rect{m.margin, top, m.button.width, m.button.height}}, m.button.step};
    case ItemKind::check: return {{.control = Rect{m.margin, top, m.column_width, m.check.height}}, m.check.step};
    case ItemKind::input: return {{.control = Rect{m.margin, top, m.column_width, m.input.height}}, m.input.step};
    case ItemKind::choice: {
        const ChoiceRow& c = m.choice;
        // Aligns the list's right edge with the column's: with a margin of 10, a column of 300 and
        // a list of 100, it starts at 210 and ends at 310.
        const int list_x = m.margin + m.column_width - c.list_width;
        return {{.label = Rect{m.margin, top + c.label_offset, c.label_width, c.label_height},
                 .list = DropDownPlace{list_x, top, c.list_width, c.list_height}},
                c.step};
    }
    case ItemKind::unknown: break;
    }
    // An unknown kind takes no room but still yields an entry, which keeps the result parallel to
    // the items.
    return {{}, 0};
}

}  // namespace

ViewPlacement place_view(std::span<const LayoutItem> items, int position, const MeasureText& measure) {
    ViewPlacement view{{}, 0};
    view.items.reserve(items.size());
    int y = row_metrics.margin;
    for (const LayoutItem& item : items) {
        // `y` counts from the top of the content and the row's top from the top of the window: at
        // y 100 and position 30 the row is placed at 70. Scrolled-off rows get negative tops.
        Row row = place_item(item, y - position, measure);
        view.items.push_back(row.place);
        y += row.room;
    }
    view.content_height = y + row_metrics.margin;
    return view;
}
