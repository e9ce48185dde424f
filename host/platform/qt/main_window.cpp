/*
 * Turns Qt events into calls of the shell's routing functions. Events posted by worker threads
 * arrive in event(), which tells them apart by type numbers registered at start-up; the scroll
 * bar, the wheel and a close request each have their own handler. The posted, close and wheel
 * events are still consumed once destroyed_ is set, but no longer reach the shell.
 */
#include "platform/qt/main_window.h"

#include <QCloseEvent>
#include <QWheelEvent>

#include "shell/routing.h"

namespace qt_host {

// Each registered number is unique within the process, which is what makes the cast to
// ChildExitedEvent in event() sound.
const QEvent::Type ChildLineEvent::type = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type ChildExitedEvent::type = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type SetupChangedEvent::type = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

ScrollRequest scroll_request(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub: return scroll_line_up;
        case QAbstractSlider::SliderSingleStepAdd: return scroll_line_down;
        case QAbstractSlider::SliderPageStepSub: return scroll_page_up;
        case QAbstractSlider::SliderPageStepAdd: return scroll_page_down;
        case QAbstractSlider::SliderMove: return scroll_thumb_track;
        case QAbstractSlider::SliderToMinimum: return scroll_top;
        case QAbstractSlider::SliderToMaximum: return scroll_bottom;
        default: return scroll_other;
    }
}

}  // namespace

MainWindow::MainWindow() : bar_(new QScrollBar(Qt::Vertical, this)) {
    bar_->hide();
    bar_->setFocusPolicy(Qt::NoFocus);
    // The shell decides the position; the bar only reports what was asked and then shows the result.
    QObject::connect(bar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        const ScrollRequest request = scroll_request(action);
        if (request != scroll_other) on_vscroll(request);
        // Qt emits actionTriggered after moving the slider position but before copying it into the
        // value. Putting the slider back to the value makes that later copy change nothing, so
        // whatever position the shell has set stands.
        bar_->setSliderPosition(bar_->value());
    });
}

bool MainWindow::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == ChildLineEvent::type) {
        if (!destroyed_) on_child_lines();
        return true;
    }
    if (type == ChildExitedEvent::type) {
        if (!destroyed_) on_child_exited(static_cast<ChildExitedEvent*>(event)->status);
        return true;
    }
    if (type == SetupChangedEvent::type) {
        if (!destroyed_) on_setup_changed();
        return true;
    }
    if (type == QEvent::Timer && destroyed_) return true;
    return QWidget::event(event);
}

// The shell decides whether the close hides or destroys the window.
void MainWindow::closeEvent(QCloseEvent* event) {
    // An accepted close would make Qt hide the window by itself.
    event->ignore();
    if (!destroyed_) on_close();
}

void MainWindow::wheelEvent(QWheelEvent* event) {
    if (!destroyed_) on_mouse_wheel(event->angleDelta().y());
}

void MainWindow::resizeEvent(QResizeEvent*) {
    const int width = bar_->sizeHint().width();
    // No layout places the bar, so each resize does: 800 wide with a 16 pixel bar puts it at x
    // 784.
    bar_->setGeometry(this->width() - width, 0, width, height());
}

void restore(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace qt_host
