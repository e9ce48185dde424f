/*
 * Applies the placement computed by place_view to the real controls and keeps the scroll state in
 * step. fit_window sizes the window for a view, while scroll bar and wheel requests only change
 * the position; both paths end in scroll_to, which limits the position, updates the bar, moves the
 * controls and repaints.
 */
#include "view/layout.h"

#include <optional>
#include <vector>

#include "common/text.h"
#include "state/shell_state.h"
#include "view/placement.h"
#include "view/scroll_math.h"
#include "view/view.h"

namespace {

// An item without this part has no place, and its window is left alone.
void move(platform::Window window, const std::optional<Rect>& place) {
    if (place) platform::move_window(window, place->x, place->y, place->width, place->height);
}

}  // namespace

// The returned height does not depend on `position`, which only shifts the controls.
int layout_view(int position) {
    std::vector<LayoutItem> items;
    items.reserve(static_cast<std::size_t>(current_view.count));
    for (int i = 0; i < current_view.count; ++i) {
        items.push_back({current_view.items[i].type, text_of(current_view.items[i].text)});
    }
    const auto measure = [](const LayoutItem& item) {
        const platform::Font font = item.kind == ItemKind::head ? shell.heading_font : shell.body_font;
        return platform::measure_text(shell.main_window, font, view_text_to_wide(item.text), row_metrics.column_width);
    };
    const ViewPlacement placed = place_view(items, position, measure);
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        // place_view returns one entry per item in the same order, so the same index serves both
        // lists.
        const ItemPlacement& place = placed.items[static_cast<std::size_t>(i)];
        move(item.label, place.label);
        move(item.control, place.control);
        // A choice has a list place instead of a control place, so its control is moved here and
        // not by the line above.
        if (place.list) platform::move_drop_down(item.control, place.list->x, place.list->y, place.list->width,
                                                 place.list->list_height);
    }
    return placed.content_height;
}

void fit_window() {
    // This first layout is needed for the content height, from which the window size follows.
    scroll.content_height = layout_view(scroll.position);
    const platform::Size outer = platform::outer_size(client_width, scroll.content_height);
    const platform::Size size = fitted_size(outer, platform::maximized_height(), platform::scroll_bar_width());
    platform::resize_window(shell.main_window, size.width, size.height);
    // Read after the resize, because the fitted window may be shorter than its content; scroll_to
    // then needs the real page height to limit the position.
    scroll.page_height = platform::client_height(shell.main_window);
    scroll_to(scroll.position);
}

void scroll_to(int position) {
    scroll.position = limited_position(position, scroll.content_height, scroll.page_height);
    platform::set_scroll_bar(shell.main_window, scroll.content_height, scroll.page_height, scroll.position);
    layout_view(scroll.position);
    platform::invalidate(shell.main_window);
}

void handle_vscroll(ScrollRequest request) {
    const int track = platform::scroll_track_position(shell.main_window);
    scroll_to(requested_position(request, scroll.position, scroll.page_height, scroll.content_height, track));
}

void handle_mouse_wheel(int delta) { scroll_to(wheel_position(scroll.position, delta)); }
