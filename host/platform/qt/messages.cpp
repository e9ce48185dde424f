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

void post_child_line(Window window, std::unique_ptr<char[]> line) {
    post(window, new qt_host::ChildLineEvent(std::move(line)));
}

void post_child_exited(Window window, std::uint32_t status) { post(window, new qt_host::ChildExitedEvent(status)); }

void post_setup_changed(Window window) { post(window, new qt_host::SetupChangedEvent); }

}  // namespace platform
