#include "view/layout.h"

#include "common/text.h"
#include "shell/shell.h"
#include "view/renderer.h"
#include "view/scroll_math.h"
#include "view/view.h"
#include "view/view_lines.h"

namespace {

constexpr int margin = 22;
constexpr int column_width = 516;

}  // namespace

int layout_view(int position) {
    int y = margin;
    if (current_view.count == 0) return y + margin;
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        const std::string_view kind = text_of(item.kind);
        const int top = y - position;
        if (kind == "gap") {
            y += 10;
        } else if (is_text_kind(kind)) {
            int height = 0;
            if (item.text[0] != '\0') {
                const platform::Font font = kind == "head" ? shell.heading_font : shell.body_font;
                height = platform::measure_text(shell.main_window, font, view_text_to_wide(text_of(item.text)), column_width);
            }
            platform::move_window(item.label, margin, top, column_width, height);
            if (height != 0) y += height + 6;
        } else if (kind == "button") {
            platform::move_window(item.control, margin, top, 220, 32);
            y += 40;
        } else if (kind == "check") {
            platform::move_window(item.control, margin, top, column_width, 24);
            y += 30;
        } else if (kind == "choice") {
            platform::move_window(item.label, margin, top + 4, 170, 22);
            platform::move_drop_down(item.control, 197, top, 341, 300);
            y += 36;
        } else if (kind == "input") {
            platform::move_window(item.control, margin, top, column_width, 30);
            y += 40;
        }
    }
    return y + margin;
}

void fit_window() {
    scroll.content_height = layout_view(scroll.position);
    const platform::Size outer = platform::outer_size(client_width, scroll.content_height);
    const platform::Size size = fitted_size(outer, platform::maximized_height(), platform::scroll_bar_width());
    platform::resize_window(shell.main_window, size.width, size.height);
    scroll.page_height = platform::client_height(shell.main_window);
    scroll_to(scroll.position);
}

void scroll_to(int position) {
    scroll.position = limited_position(position, scroll.content_height, scroll.page_height);
    platform::set_scroll_bar(shell.main_window, scroll.content_height - 1, scroll.page_height, scroll.position);
    layout_view(scroll.position);
    platform::invalidate(shell.main_window);
}

void handle_vscroll(ScrollRequest request) {
    const int track = platform::scroll_track_position(shell.main_window);
    scroll_to(requested_position(request, scroll.position, scroll.page_height, scroll.content_height, track));
}

void handle_mouse_wheel(int delta) { scroll_to(wheel_position(scroll.position, delta)); }
