// The shell's start-up and end on Qt: the single-instance socket watched by the event loop, fonts,
// the message loop and the close timer. The data home and the job are the POSIX layer's.
#include <QApplication>
#include <QFontMetrics>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/posix/instance_lock.h"
#include "platform/posix/kernel_object.h"
#include "platform/qt/handles.h"
#include "platform/qt/main_window.h"
#include "platform/shell_os.h"
#include "shell/routing.h"

namespace platform {

// The first instance brings its window forward whenever a later one knocks on the lock's name; the
// window class is how Win32 finds that window, Qt needs no more than the name.
InstanceClaim claim_single_instance(const std::u16string& name, const std::u16string&) {
    bool existed = false;
    const int lock = take_instance_lock(name, existed);
    if (existed) signal_instance(name);
    if (lock < 0) return {{}, existed};
    auto* knock = new QSocketNotifier(lock, QSocketNotifier::Read, qApp);
    QObject::connect(knock, &QSocketNotifier::activated, knock, [lock] {
        accept_instance_request(lock);
        qt_host::MainWindow* window = qt_host::main_window();
        if (window && !window->destroyed()) qt_host::restore(window);
    });
    return {OwnedHandle(descriptor_handle(lock)), false};
}

Font create_message_font(int height, int weight) {
    auto* font = new QFont(QApplication::font());
    font->setPixelSize(height);
    if (weight) font->setWeight(static_cast<QFont::Weight>(weight));
    // The first use of a font reads the system's font configuration, tens of milliseconds. Done
    // once the event loop runs, that overlaps the loader's own start instead of delaying the
    // first view.
    QTimer::singleShot(0, qApp, [font] { (void)QFontMetrics(*font).height(); });
    return reinterpret_cast<Font>(font);
}

Brush create_solid_brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return reinterpret_cast<Brush>(new QColor(red, green, blue));
}

// Qt gives Tab navigation among the controls itself; Escape and Enter reach no control that acts.
void run_message_loop(Window) { QApplication::exec(); }

void post_quit(int code) {
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void set_timer(Window window, unsigned, unsigned milliseconds) {
    if (!window) return;
    auto* timer = new QTimer(qt_host::qt(window));
    QObject::connect(timer, &QTimer::timeout, timer, [] {
        qt_host::MainWindow* main = qt_host::main_window();
        if (main && !main->destroyed()) on_timer();
    });
    timer->start(static_cast<int>(milliseconds));
}

}  // namespace platform
