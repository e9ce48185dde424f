// Worker threads post Qt events to the main window; Qt keeps their order and frees what is left
// undelivered with the window.
#include <QCoreApplication>

#include "platform/messages.h"
#include "platform/qt/handles.h"
#include "platform/qt/main_window.h"

namespace platform {

namespace {

void post(Window window, QEvent* event) {
    if (window) {
        QCoreApplication::postEvent(qt_host::qt(window), event);
    } else {
        delete event;
    }
}

}  // namespace

void post_child_lines(Window window) { post(window, new qt_host::ChildLineEvent); }

// Qt handles the window system's events between posted ones: a later post is idle enough.
void post_child_lines_when_idle(Window window) { post_child_lines(window); }

void post_child_exited(Window window, std::uint32_t status) { post(window, new qt_host::ChildExitedEvent(status)); }

void post_setup_changed(Window window) { post(window, new qt_host::SetupChangedEvent); }

}  // namespace platform
