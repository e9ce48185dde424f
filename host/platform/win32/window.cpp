// Windows and standard controls: each operation is one or two Win32 calls.
#include <windows.h>
#include <commctrl.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "platform/window.h"

namespace {

constexpr DWORD main_style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

LRESULT send(platform::Window window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return window ? SendMessageW(native(window), message, wparam, lparam) : 0;
}

struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD extended_style;
};

ControlClass control_class(platform::ControlKind kind) {
    constexpr DWORD child = WS_CHILD | WS_VISIBLE;
    switch (kind) {
        case platform::ControlKind::paragraph: return {L"STATIC", child | SS_NOPREFIX, 0};
        case platform::ControlKind::label: return {L"STATIC", child, 0};
        case platform::ControlKind::push_button: return {L"BUTTON", child | WS_TABSTOP, 0};
        case platform::ControlKind::check_box: return {L"BUTTON", child | WS_TABSTOP | BS_AUTOCHECKBOX, 0};
        case platform::ControlKind::drop_down:
            return {L"COMBOBOX", child | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0};
        case platform::ControlKind::input: return {L"EDIT", child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    }
    return {L"STATIC", child, 0};
}

// The window's rectangle in its parent's client coordinates.
RECT placed(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Whether a control already has the place it is given (its height aside). Moving it there again would
// change nothing on screen (the main window's whole client area, its controls included, is repainted
// after every layout), yet each move costs a round of window-manager work, for every control at every
// layout.
bool at(const RECT& rect, int x, int y, int width) {
    return rect.left == x && rect.top == y && rect.right - rect.left == width;
}

}  // namespace

namespace platform {

Instance own_instance() { return reinterpret_cast<Instance>(GetModuleHandleW(nullptr)); }

void init_common_controls() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

Window create_main_window(Instance instance, const std::u16string& class_name, const std::u16string& title,
                          Brush background, int width, int height) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = main_window_procedure;
    window_class.hInstance = native(instance);
    window_class.hIcon = LoadIconW(native(instance), MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = native(background);
    window_class.lpszClassName = wide(class_name);
    RegisterClassW(&window_class);
    return neutral(CreateWindowExW(0, wide(class_name), wide(title), main_style, CW_USEDEFAULT, CW_USEDEFAULT, width,
                                   height, nullptr, nullptr, native(instance), nullptr));
}

Window create_control(Instance instance, Window parent, ControlKind kind, const std::u16string& text, int id) {
    const ControlClass c = control_class(kind);
    return neutral(CreateWindowExW(c.extended_style, c.name, wide(text), c.style, 0, 0, 10, 10, native(parent),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), native(instance), nullptr));
}

void destroy_window(Window window) {
    if (window) DestroyWindow(native(window));
}
// The show command the launching program asked for, else the system's default.
void show_window(Window window) {
    if (!window) return;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    GetStartupInfoW(&start);
    ShowWindow(native(window), (start.dwFlags & STARTF_USESHOWWINDOW) ? start.wShowWindow : SW_SHOWDEFAULT);
}
void update_window(Window window) {
    if (window) UpdateWindow(native(window));
}
void hide_window(Window window) {
    if (window) ShowWindow(native(window), SW_HIDE);
}
// Setting the text a window already shows still redraws it, and for the main window's caption it is
// a round with the window manager at every view: an unchanged text is left alone.
void set_text(Window window, const std::u16string& text) {
    if (!window) return;
    const int length = GetWindowTextLengthW(native(window));
    if (length == static_cast<int>(text.size())) {
        std::u16string shown(text.size() + 1, u'\0');
        GetWindowTextW(native(window), reinterpret_cast<wchar_t*>(shown.data()), length + 1);
        shown.resize(text.size());
        if (shown == text) return;
    }
    SetWindowTextW(native(window), wide(text));
}
void set_font(Window window, Font font) { send(window, WM_SETFONT, reinterpret_cast<WPARAM>(native(font)), TRUE); }
void enable(Window window, bool enabled) {
    if (window) EnableWindow(native(window), enabled);
}
void set_focus(Window window) {
    if (window) SetFocus(native(window));
}

void set_check(Window check_box, bool checked) { send(check_box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED); }
bool is_checked(Window check_box) { return send(check_box, BM_GETCHECK) == BST_CHECKED; }

void clear_entries(Window drop_down) { send(drop_down, CB_RESETCONTENT); }
void add_entry(Window drop_down, const std::u16string& text) {
    send(drop_down, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text)));
}
void select_entry(Window drop_down, int index) { send(drop_down, CB_SETCURSEL, static_cast<WPARAM>(index)); }
int selected_entry(Window drop_down) { return drop_down ? static_cast<int>(send(drop_down, CB_GETCURSEL)) : -1; }
bool is_dropped_down(Window drop_down) { return send(drop_down, CB_GETDROPPEDSTATE) != 0; }

void set_placeholder(Window input, const std::u16string& text) {
    send(input, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(wide(text)));
}
void limit_text(Window input, int characters) { send(input, EM_LIMITTEXT, static_cast<WPARAM>(characters)); }
std::u16string read_text(Window input, int most_units) {
    if (!input) return {};
    std::u16string text(static_cast<std::size_t>(most_units) + 1, u'\0');
    const int length = GetWindowTextW(native(input), reinterpret_cast<wchar_t*>(text.data()), most_units + 1);
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return text;
}

int measure_text(Window window, Font font, const std::u16string& text, int width) {
    HDC dc = GetDC(native(window));
    HGDIOBJ previous = SelectObject(dc, native(font));
    RECT rect{0, 0, width, 0};
    DrawTextW(dc, wide(text), -1, &rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(native(window), dc);
    return rect.bottom;
}

void move_window(Window window, int x, int y, int width, int height) {
    if (!window) return;
    const RECT rect = placed(native(window));
    if (at(rect, x, y, width) && rect.bottom - rect.top == height) return;
    MoveWindow(native(window), x, y, width, height, TRUE);
}
// A combo box is given the height of its field and open list together, yet keeps its closed height:
// it is in place when it was last given that height, which it keeps in its user data. Left in place,
// an open list also stays open (a move closes it), as an in-place update promises.
void move_drop_down(Window drop_down, int x, int y, int width, int list_height) {
    if (!drop_down) return;
    const HWND window = native(drop_down);
    const RECT rect = placed(window);
    if (at(rect, x, y, width) &&
        (rect.bottom - rect.top == list_height || GetWindowLongPtrW(window, GWLP_USERDATA) == list_height)) {
        return;
    }
    MoveWindow(window, x, y, width, list_height, TRUE);
    SetWindowLongPtrW(window, GWLP_USERDATA, list_height);
}

Size outer_size(int client_width, int client_height) {
    RECT rect{0, 0, client_width, client_height};
    AdjustWindowRect(&rect, main_style, FALSE);
    return {rect.right - rect.left, rect.bottom - rect.top};
}
int maximized_height() { return GetSystemMetrics(SM_CYMAXIMIZED); }
int scroll_bar_width() { return GetSystemMetrics(SM_CXVSCROLL); }
void resize_window(Window window, int width, int height) {
    if (window) SetWindowPos(native(window), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}
int client_height(Window window) {
    RECT rect{};
    if (window) GetClientRect(native(window), &rect);
    return rect.bottom;
}

// Win32's range is inclusive: the last pixel of the content is its maximum. A standard scroll bar
// whose page covers its whole range hides itself.
void set_scroll_bar(Window window, int content, int page, int position) {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, content - 1,
                    static_cast<UINT>(page > 0 ? page : 0), position, 0};
    if (window) SetScrollInfo(native(window), SB_VERT, &info, TRUE);
}
int scroll_track_position(Window window) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!window || !GetScrollInfo(native(window), SB_VERT, &info)) return 0;
    return info.nTrackPos;
}
void invalidate(Window window) {
    if (window) InvalidateRect(native(window), nullptr, TRUE);
}

}  // namespace platform
