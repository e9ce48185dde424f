// Windows and controls as Qt widgets: each operation is one or two Qt calls.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "platform/qt/handles.h"
#include "platform/qt/main_window.h"
#include "shell/routing.h"
#include "view/scroll_math.h"

using qt_host::neutral;
using qt_host::qt;
using qt_host::qt_text;

namespace {

// Set by create_main_window and not cleared afterwards, so after destruction callers have to ask
// destroyed() rather than test for null.
qt_host::MainWindow* the_main_window = nullptr;

// Static text asks the shell for its colour each time it paints, as the window system's static
// controls do.
class StaticText : public QLabel {
public:
    StaticText(const QString& text, QWidget* parent) : QLabel(text, parent) {
        // Without this a QLabel guesses the format, and text that looks like markup would be
        // rendered instead of shown as it is.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const platform::Colour colour = on_static_colour(neutral(this));
        const QColor wanted(colour.red, colour.green, colour.blue);
        // Setting a palette schedules another paint, so it is changed only when the colour
        // differs; otherwise every paint would cause the next one.
        if (palette().color(QPalette::WindowText) != wanted) {
            QPalette changed = palette();
            changed.setColor(QPalette::WindowText, wanted);
            setPalette(changed);
        }
        QLabel::paintEvent(event);
    }
};

// A check box takes clicks on its whole width, as the layout sizes it to the column.
class CheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

// Builds the Qt widget for a kind and wires it to the shell. The handlers capture the id by value
// and use the widget itself as context, so a connection ends with its control. Paragraphs and
// labels differ only in word wrap; they and input fields report no command.
QWidget* make_control(QWidget* parent, platform::ControlKind kind, const QString& text, int id) {
    switch (kind) {
        case platform::ControlKind::paragraph: {
            auto* label = new StaticText(text, parent);
            label->setWordWrap(true);
            return label;
        }
        case platform::ControlKind::label: return new StaticText(text, parent);
        case platform::ControlKind::push_button: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            QObject::connect(button, &QPushButton::clicked, button, [id] { on_command(id, platform::ControlEvent::clicked); });
            return button;
        }
        case platform::ControlKind::check_box: {
            auto* box = new CheckBox(text, parent);
            // clicked comes from the user's action and not from setChecked, so set_check does not
            // come back to the shell as a command.
            QObject::connect(box, &QCheckBox::clicked, box, [id] { on_command(id, platform::ControlEvent::clicked); });
            return box;
        }
        case platform::ControlKind::drop_down: {
            auto* list = new QComboBox(parent);
            // activated is emitted when the user picks an entry, even the current one again, but
            // not by setCurrentIndex, so select_entry raises no command.
            QObject::connect(list, &QComboBox::activated, list, [id] { on_command(id, platform::ControlEvent::selection_changed); });
            return list;
        }
        case platform::ControlKind::input: return new QLineEdit(text, parent);
    }
    return nullptr;
}

// Null for any window but the main one, which turns the scroll bar functions below into no-ops for
// controls.
qt_host::MainWindow* main_of(platform::Window window) {
    return window && qt(window) == the_main_window ? the_main_window : nullptr;
}

// The cast gives null both for a null window and for a widget of another class, so the functions
// built on it need just one check.
template <class Widget>
Widget* as(platform::Window window) {
    return qobject_cast<Widget*>(qt(window));
}

}  // namespace

namespace qt_host {

MainWindow* main_window() { return the_main_window; }

}  // namespace qt_host

namespace platform {

Instance own_instance() { return nullptr; }
void init_common_controls() {}

Window create_main_window(Instance, const std::u16string& class_name, const std::u16string& title, Brush background,
                          int width, int height) {
    auto* window = new qt_host::MainWindow;
    window->setObjectName(qt_text(class_name));
    window->setWindowTitle(qt_text(title));
    QPalette palette = window->palette();
    // The colour is copied into the palette; without a brush the background is white.
    palette.setColor(QPalette::Window, background ? *qt(background) : QColor(Qt::white));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    // A fixed size keeps the user from resizing the window; resize_window changes it the same way.
    window->setFixedSize(width, height);
    the_main_window = window;
    return neutral(window);
}

Window create_control(Instance, Window parent, ControlKind kind, const std::u16string& text, int id) {
    if (!parent) return nullptr;
    QWidget* control = make_control(qt(parent), kind, qt_text(text), id);
    // A small starting rectangle, in force until move_window or move_drop_down places the control.
    control->setGeometry(0, 0, 10, 10);
    control->setProperty("zelmora_id", id);
    // Qt does not show a child by itself when it is added to a parent that is already visible.
    control->show();
    return neutral(control);
}

// A destroyed control may be the one whose signal is being handled: Qt deletes it afterwards.
void destroy_window(Window window) {
    QWidget* widget = qt(window);
    if (!widget) return;
    if (widget == the_main_window) {
        // The flag is set before on_destroy runs, so a second or nested call returns here and the
        // shell is told once. The main window is only hidden, not deleted.
        if (the_main_window->destroyed()) return;
        the_main_window->mark_destroyed();
        widget->hide();
        on_destroy();
        return;
    }
    widget->hide();
    widget->deleteLater();
}

void show_window(Window window) {
    if (window) qt(window)->show();
}
void update_window(Window window) {
    // update() queues a repaint for the event loop instead of painting at once, and several
    // requests may merge into one.
    if (window) qt(window)->update();
}
void hide_window(Window window) {
    if (window) qt(window)->hide();
}

// Picks the setter by the widget's class: the title for the main window, the text for labels, for
// push buttons and check boxes through their common base, and for input fields. A drop-down
// matches none of them and is left unchanged.
void set_text(Window window, const std::u16string& text) {
    QWidget* widget = qt(window);
    if (!widget) return;
    if (widget == the_main_window) {
        widget->setWindowTitle(qt_text(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(qt_text(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(qt_text(text));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(qt_text(text));
    }
}
void set_font(Window window, Font font) {
    if (window && font) qt(window)->setFont(*qt(font));
}
void enable(Window window, bool enabled) {
    if (window) qt(window)->setEnabled(enabled);
}
void set_focus(Window window) {
    if (window) qt(window)->setFocus();
}

void set_check(Window check_box, bool checked) {
    if (auto* box = as<QCheckBox>(check_box)) box->setChecked(checked);
}
bool is_checked(Window check_box) {
    auto* box = as<QCheckBox>(check_box);
    return box && box->isChecked();
}

void clear_entries(Window drop_down) {
    if (auto* list = as<QComboBox>(drop_down)) list->clear();
}
// The first entry added to an empty list becomes the current one, so a filled list has entry 0
// selected until select_entry says otherwise.
void add_entry(Window drop_down, const std::u16string& text) {
    if (auto* list = as<QComboBox>(drop_down)) list->addItem(qt_text(text));
}
void select_entry(Window drop_down, int index) {
    if (auto* list = as<QComboBox>(drop_down)) list->setCurrentIndex(index);
}
int selected_entry(Window drop_down) {
    auto* list = as<QComboBox>(drop_down);
    // -1 means either that nothing is selected or that the window is not a drop-down.
    return list ? list->currentIndex() : -1;
}
bool is_dropped_down(Window drop_down) {
    auto* list = as<QComboBox>(drop_down);
    return list && list->view()->isVisible();
}

void set_placeholder(Window input, const std::u16string& text) {
    if (auto* line = as<QLineEdit>(input)) line->setPlaceholderText(qt_text(text));
}
void limit_text(Window input, int characters) {
    // Text already in the field that is longer than the limit is cut to it.
    if (auto* line = as<QLineEdit>(input)) line->setMaxLength(characters);
}
std::u16string read_text(Window input, int most_units) {
    auto* line = as<QLineEdit>(input);
    if (!line) return {};
    const QString text = line->text();
    // Counts UTF-16 units and treats a negative limit as 0: seven units with a limit of 5 give 5,
    // with a limit of -1 an empty string.
    const auto units = std::min<qsizetype>(text.size(), std::max(most_units, 0));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(units));
}

// Returns the height the text needs when wrapped at the given width. The rectangle's zero height
// is no limit, as the result may grow beyond it. Without a font the application's own is measured.
int measure_text(Window, Font font, const std::u16string& text, int width) {
    const QFontMetrics metrics(font ? *qt(font) : QApplication::font());
    return metrics.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, qt_text(text)).height();
}

void move_window(Window window, int x, int y, int width, int height) {
    if (QWidget* widget = qt(window)) widget->setGeometry(x, y, width, height);
}
// The field keeps its natural height; Qt sizes the popup of the open list itself.
void move_drop_down(Window drop_down, int x, int y, int width, int) {
    if (auto* list = as<QComboBox>(drop_down)) list->setGeometry(x, y, width, list->sizeHint().height());
}

// The window manager draws the frame outside the widget: the outer size is the client size.
Size outer_size(int client_width, int client_height) { return {client_width, client_height}; }
int maximized_height() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The available area leaves out panels and docks where the desktop reports them; 768 stands in
    // when there is no screen.
    return screen ? screen->availableGeometry().height() : 768;
}
int scroll_bar_width() { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
void resize_window(Window window, int width, int height) {
    // The minimum and maximum size are both fixed, so a plain resize would have no effect.
    if (window) qt(window)->setFixedSize(width, height);
}
int client_height(Window window) { return window ? qt(window)->height() : 0; }

// Qt's range is that of the page's top: 0 to content - page.
void set_scroll_bar(Window window, int content, int page, int position) {
    qt_host::MainWindow* main = main_of(window);
    if (!main) return;
    QScrollBar* bar = main->scroll_bar();
    // Signals stay blocked until the function returns, so these changes are not reported as if the
    // user had scrolled.
    const QSignalBlocker quiet(bar);
    // The range comes before the value because setValue clamps to the range in force. Content 1000
    // with page 600 gives 0 to 400, so position 450 becomes 400 and the bar shows; content 500
    // with the same page gives 0 to 0 and hides it.
    bar->setRange(0, std::max(content - page, 0));
    bar->setPageStep(std::max(page, 1));
    bar->setSingleStep(scroll_line);
    bar->setValue(position);
    bar->setVisible(page > 0 && page < content);
    // Controls created after the bar are stacked above it, so it is raised again here.
    bar->raise();
}
int scroll_track_position(Window window) {
    qt_host::MainWindow* main = main_of(window);
    // During a scroll action this is the position being asked for, while value() still holds the
    // one last set; MainWindow's handler brings the two together once the shell has answered.
    return main ? main->scroll_bar()->sliderPosition() : 0;
}
void invalidate(Window window) {
    if (window) qt(window)->update();
}

}  // namespace platform
