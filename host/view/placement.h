// Where the items of a view go: one column of rows, decided from the items' kinds and the heights
// their texts take, free of any window. The layout measures through the platform and moves the
// controls to these places.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "view/view.h"

// A control at the column's left edge, and the room its row takes.
struct ControlRow {
    int width;
    int height;
    int step;  // from the row's top to the next row's
};

// A control as wide as the column.
struct ColumnRow {
    int height;
    int step;
};

// A choice: its label on the left, lowered to line up with the text of the drop-down list at the
// column's right edge.
struct ChoiceRow {
    int label_offset;
    int label_width;
    int label_height;
    int list_width;
    int list_height;  // the list's field with its open list below it
    int step;
};

struct RowMetrics {
    int margin;        // left and right of the column, above the first row and below the last
    int column_width;  // texts wrap at it
    int gap;           // the room a "gap" item takes
    int text_spacing;  // below a text that takes room; an empty text takes none
    ControlRow button;
    ColumnRow check;
    ColumnRow input;
    ChoiceRow choice;
};

inline constexpr RowMetrics row_metrics{
    .margin = 22,
    .column_width = 516,
    .gap = 10,
    .text_spacing = 6,
    .button = {.width = 220, .height = 32, .step = 40},
    .check = {.height = 24, .step = 30},
    .input = {.height = 30, .step = 40},
    .choice = {.label_offset = 4, .label_width = 170, .label_height = 22, .list_width = 341, .list_height = 300,
               .step = 36},
};

struct Rect {
    int x;
    int y;
    int width;
    int height;
    bool operator==(const Rect&) const = default;
};

// A drop-down list: its field at (x, y), `width` wide, keeps the height the system gives it;
// `list_height` is that of the field and its open list together.
struct DropDownPlace {
    int x;
    int y;
    int width;
    int list_height;
    bool operator==(const DropDownPlace&) const = default;
};

// Where one item's windows go, in client pixels at the scroll position. A window without a place
// is not moved.
struct ItemPlacement {
    std::optional<Rect> label{};          // the text of a text kind, or the label of a choice
    std::optional<Rect> control{};        // a button, check box or input field
    std::optional<DropDownPlace> list{};  // the drop-down list of a choice
    bool operator==(const ItemPlacement&) const = default;
};

struct LayoutItem {
    ItemKind kind;
    std::string_view text;
};

struct ViewPlacement {
    std::vector<ItemPlacement> items;  // one per item, in order
    int content_height;                // the rows with the margins above and below
};

// The height in pixels of an item's text wrapped at the column's width; asked only for a text kind
// with a text.
using MeasureText = std::function<int(const LayoutItem& item)>;

// Places the items one below the other for the scroll position (content scrolled above the client
// area). Kinds the layout does not know take no room and get no place.
ViewPlacement place_view(std::span<const LayoutItem> items, int position, const MeasureText& measure);
