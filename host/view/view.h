// The view: items that the loader (or the host's setup page) describes, and the host's two lists of
// them. All of it belongs to the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window.h"

// What the view makes of an item's kind word. The word is mapped once, when the item is stored;
// every later decision switches over this, so that the compiler names each place a new kind must
// join.
enum class ItemKind {
    head,
    text,
    muted,
    error,
    ok,
    warn,
    gap,
    button,
    check,
    choice,
    input,
    unknown,  // any other word: the item keeps its place but gets no control and takes no room
};

struct KindWord {
    std::string_view word;
    ItemKind kind;
};
// The kind words of the line protocol.
inline constexpr KindWord kind_words[] = {
    {"head", ItemKind::head},     {"text", ItemKind::text},     {"muted", ItemKind::muted},
    {"error", ItemKind::error},   {"ok", ItemKind::ok},         {"warn", ItemKind::warn},
    {"gap", ItemKind::gap},       {"button", ItemKind::button}, {"check", ItemKind::check},
    {"choice", ItemKind::choice}, {"input", ItemKind::input},
};

// The kind a word names (exact comparison), or unknown.
ItemKind item_kind(std::string_view word);

// The kinds shown as a paragraph: head, text, muted, error, ok and warn.
bool is_text_kind(ItemKind kind);

// One item of a view. Text fields are NUL-terminated UTF-8, cut at their capacity.
struct ViewItem {
    char kind[12];       // the word as the view line gave it; the same-structure test compares it
    ItemKind type;       // what the view makes of it
    char id[48];
    std::int32_t enabled;
    char value[64];
    char text[1024];     // "\n" (backslash, n) stands for a line break
    char options[1024];  // "choice" only: option texts joined by "|"
    platform::Window label;    // static text of a text kind, or the label of a choice
    platform::Window control;  // button, check box, drop-down list or input field
};

constexpr int max_view_items = 160;

struct ViewList {
    ViewItem items[max_view_items];
    int count;
};

// The control of the current view's item at `index` has the identifier first_control_id + index.
constexpr int first_control_id = 1000;
// The index of the current view's item whose control has the identifier, or -1 when there is none.
int control_index(int id);

// The view being received (or the setup page being built), and the view on screen.
extern ViewList pending_view;
extern ViewList current_view;
// Shown as the window caption each time a view is applied.
extern char16_t view_title[128];

// Appends an item to the pending view, every field written; nothing when 160 items are pending.
void store_item(std::string_view kind, std::string_view id, std::int32_t enabled, std::string_view value,
                std::string_view text, std::string_view options);
// Appends an item with empty value and options.
void append_item(std::string_view kind, std::string_view id, int enabled, std::string_view text);

// An item's text for the screen: each backslash-n pair becomes CR LF, then UTF-16.
std::u16string view_text_to_wide(std::string_view text);

// Scrolling state of the renderer, in pixels.
struct ScrollState {
    std::int32_t position;        // content scrolled above the client area
    std::int32_t content_height;  // the laid-out view with its margins
    std::int32_t page_height;     // client area height as last measured
};
extern ScrollState scroll;
