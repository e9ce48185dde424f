// The main window and its child controls. The renderer and the shell decide; these operations only
// carry the decisions out. Operations on a null window have no effect (reads give empty values).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct NativeWindow;
using Window = NativeWindow*;  // null: none
struct NativeFont;
using Font = NativeFont*;
struct NativeBrush;
using Brush = NativeBrush*;
struct NativeModule;
using Instance = NativeModule*;

// The controls the renderer creates; the platform picks the native class and styles.
enum class ControlKind {
    paragraph,  // static text, "&" shown literally
    label,      // static text of a drop-down list
    push_button,
    check_box,
    drop_down,  // a drop-down list without an edit field
    input,      // a one-line text field with a border
};

// What a control reports; each platform maps its own notifications to these once.
enum class ControlEvent {
    clicked,            // a push button or check box
    selection_changed,  // a drop-down list
    other,
};

struct Colour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Colour&) const = default;
};

Instance own_instance();
void init_common_controls();

// Registers the window class and creates the main window: caption, system menu and minimise box,
// at the system's default position, `width` x `height` outer pixels.
Window create_main_window(Instance instance, const std::u16string& class_name, const std::u16string& title,
                          Brush background, int width, int height);

// Creates a visible child control at (0, 0), 10 x 10, with the given text and identifier.
Window create_control(Instance instance, Window parent, ControlKind kind, const std::u16string& text, int id);
void destroy_window(Window window);

// Shows the window as the program's start asks (the launching program's show state, where the
// system has one).
void show_window(Window window);
void update_window(Window window);
void hide_window(Window window);
void set_text(Window window, const std::u16string& text);
void set_font(Window window, Font font);
void enable(Window window, bool enabled);
void set_focus(Window window);

void set_check(Window check_box, bool checked);
bool is_checked(Window check_box);

void clear_entries(Window drop_down);
void add_entry(Window drop_down, const std::u16string& text);
void select_entry(Window drop_down, int index);  // an entry of the list, or -1: nothing selected
int selected_entry(Window drop_down);            // -1 when nothing is selected
bool is_dropped_down(Window drop_down);

// Placeholder shown while the field is empty, also while it has the focus.
void set_placeholder(Window input, const std::u16string& text);
void limit_text(Window input, int characters);
std::u16string read_text(Window input, int most_units);

// Height in pixels of the text broken into lines of at most `width` pixels, at each CR LF and at word
// boundaries, "&" shown literally.
int measure_text(Window window, Font font, const std::u16string& text, int width);
void move_window(Window window, int x, int y, int width, int height);
// Places a drop-down list: its field at (x, y), `width` wide, in the height the system gives the
// field; `list_height` is that of the field and its open list together, where the system sizes the
// list from it.
void move_drop_down(Window drop_down, int x, int y, int width, int list_height);

// Outer size of a main window whose client area is width x height.
struct Size {
    int width;
    int height;
};
Size outer_size(int client_width, int client_height);
int maximized_height();
int scroll_bar_width();
void resize_window(Window window, int width, int height);  // position and z-order stay
int client_height(Window window);

// The window's own vertical scroll bar over `content` pixels of content, `page` of them shown from
// `position` on; hidden while the page holds the whole content.
void set_scroll_bar(Window window, int content, int page, int position);
int scroll_track_position(Window window);
void invalidate(Window window);

}  // namespace platform
