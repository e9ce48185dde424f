/*
 * Plain integer arithmetic without state. The requested and wheel positions may lie outside the
 * content; limited_position brings them into range.
 */
#include "view/scroll_math.h"

#include <algorithm>

platform::Size fitted_size(platform::Size outer, int maximized_height, int scroll_bar_width) {
    const int height = std::max(outer.height, smallest_outer_height);
    const int limit = maximized_height - maximized_margin;
    // With a maximized height of 1040 the limit is 1020: an outer height of 1100 is cut to 1020
    // and gains the bar's width.
    if (height > limit) return {outer.width + scroll_bar_width, limit};
    return {outer.width, height};
}

int limited_position(int position, int content_height, int page_height) {
    // Content 900 high on a page of 600 scrolls to 300 at most; content that fits stays at 0.
    const int largest = content_height > page_height ? content_height - page_height : 0;
    return std::max(std::min(position, largest), 0);
}

int requested_position(ScrollRequest request, int position, int page_height, int content_height, int track_position) {
    switch (request) {
        case scroll_line_up: return position - scroll_line;
        case scroll_line_down: return position + scroll_line;
        // A page step keeps one line in sight: a page of 600 moves by 560.
        case scroll_page_up: return position - page_height + scroll_line;
        case scroll_page_down: return position + page_height - scroll_line;
        case scroll_thumb_position:
        case scroll_thumb_track: return track_position;
        case scroll_top: return 0;
        case scroll_bottom: return content_height;
        case scroll_other: break;
    }
    return position;
}

// A positive delta scrolls up: 120 moves the content by 60 pixels.
int wheel_position(int position, int delta) { return position - delta / 2; }
