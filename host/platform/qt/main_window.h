// The host's main window as a Qt widget: a white client area of absolutely placed controls with its
// own vertical scroll bar at the right edge. It translates Qt's events into the shell's routing.
#pragma once

#include <QEvent>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>

namespace qt_host {

// Events that worker threads post to the main window, in the order they are posted.
struct ChildLineEvent : QEvent {
    static const QEvent::Type type;
    ChildLineEvent() : QEvent(type) {}
};
struct ChildExitedEvent : QEvent {
    static const QEvent::Type type;
    explicit ChildExitedEvent(std::uint32_t code) : QEvent(type), status(code) {}
    std::uint32_t status;
};
struct SetupChangedEvent : QEvent {
    static const QEvent::Type type;
    SetupChangedEvent() : QEvent(type) {}
};

class MainWindow : public QWidget {
public:
    MainWindow();
    QScrollBar* scroll_bar() { return bar_; }
    // The window stays allocated until the process ends (worker threads may still post to it), but
    // once destroyed it is hidden and takes no more events.
    void mark_destroyed() { destroyed_ = true; }
    bool destroyed() const { return destroyed_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollBar* bar_;
    bool destroyed_ = false;
};

// The one main window of the process, or null before it is created.
MainWindow* main_window();
// Shows the window again and brings it to the front.
void restore(QWidget* window);

}  // namespace qt_host
