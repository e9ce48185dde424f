// zelmora_driver: the Linux host exactly as `zelmora` runs it, plus a command channel for tests. Each
// line on standard input is one command, run on the UI thread; each gets one JSON line on standard
// output. Input goes through Qt's own event delivery (QTest), as a user's would.
//
//   state                 the window and its controls
//   click ID              a left click in the middle of the control
//   type ID TEXT          focus the control and type the text
//   choose ID INDEX       pick an entry of a drop-down list
//   key NAME              Escape, Return, Tab or Backtab to the focused widget (else the window)
//   wheel DELTA           a wheel turn over the window
//   shot PATH             save the window as PNG
//   minimize              minimise the window
//   close                 ask the window to close, as its close box does
//   await TEXT            reply once a control shows the text (looked for every millisecond, so a
//                         waiting test or benchmark takes no time from the host)
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/qt/main_window.h"
#include "shell/shell.h"

namespace {

void reply(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QJsonObject error(const QString& text) { return {{"error", text}}; }

QList<QWidget*> controls(QWidget* window) {
    QList<QWidget*> found;
    for (QObject* child : window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget->property("zelmora_id").isValid() && !widget->isHidden()) found.append(widget);
    }
    return found;
}

QWidget* control(QWidget* window, int id) {
    for (QWidget* widget : controls(window)) {
        if (widget->property("zelmora_id").toInt() == id) return widget;
    }
    return nullptr;
}

QJsonObject describe(QWidget* widget) {
    QJsonObject item{{"id", widget->property("zelmora_id").toInt()},
                     {"class", widget->metaObject()->className()},
                     {"enabled", widget->isEnabled()},
                     {"focus", widget->hasFocus()},
                     {"x", widget->x()}, {"y", widget->y()},
                     {"width", widget->width()}, {"height", widget->height()}};
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        item["text"] = label->text();
        item["colour"] = label->palette().color(QPalette::WindowText).name();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        item["text"] = button->text();
        if (qobject_cast<QCheckBox*>(widget)) item["checked"] = button->isChecked();
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        QJsonArray options;
        for (int i = 0; i < list->count(); ++i) options.append(list->itemText(i));
        item["options"] = options;
        item["selected"] = list->currentIndex();
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        item["text"] = line->text();
        item["placeholder"] = line->placeholderText();
        item["limit"] = line->maxLength();
    }
    return item;
}

QJsonObject state(qt_host::MainWindow* window) {
    QJsonArray items;
    for (QWidget* widget : controls(window)) items.append(describe(widget));
    QScrollBar* bar = window->scroll_bar();
    return {{"title", window->windowTitle()},
            {"visible", window->isVisible()},
            {"minimized", window->isMinimized()},
            {"destroyed", window->destroyed()},
            {"width", window->width()},
            {"height", window->height()},
            {"scroll", QJsonObject{{"visible", !bar->isHidden()}, {"value", bar->value()}, {"maximum", bar->maximum()}}},
            {"controls", items}};
}

Qt::Key key_named(const QString& name) {
    if (name == "Escape") return Qt::Key_Escape;
    if (name == "Return") return Qt::Key_Return;
    if (name == "Backtab") return Qt::Key_Backtab;
    return Qt::Key_Tab;
}

void type_text(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

QJsonObject run(const QString& line) {
    qt_host::MainWindow* window = qt_host::main_window();
    if (!window) return error("no window");
    const QString verb = line.section(' ', 0, 0);
    const QString first = line.section(' ', 1, 1);
    const QString rest = line.section(' ', 2);
    if (verb == "state") return state(window);
    if (verb == "close") {
        window->close();
        return {{"ok", true}};
    }
    if (verb == "minimize") {
        window->showMinimized();
        return {{"ok", true}};
    }
    if (verb == "shot") return {{"ok", window->grab().save(line.section(' ', 1), "PNG")}};
    if (verb == "key") {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, key_named(first));
        return {{"ok", true}};
    }
    if (verb == "wheel") {
        const QPointF centre(window->width() / 2.0, window->height() / 2.0);
        QWheelEvent wheel(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, first.toInt()), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window, &wheel);
        return {{"ok", true}};
    }
    QWidget* target = control(window, first.toInt());
    if (!target) return error("no control " + first);
    if (!target->isEnabled()) return error("control " + first + " is disabled");
    if (verb == "click") {
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    } else if (verb == "type") {
        target->setFocus();
        type_text(target, rest);
    } else if (verb == "choose") {
        auto* list = qobject_cast<QComboBox*>(target);
        if (!list) return error("not a list");
        list->setCurrentIndex(rest.toInt());
        emit list->activated(rest.toInt());
    } else {
        return error("unknown command " + verb);
    }
    return {{"ok", true}};
}

bool shows(QWidget* window, const QString& text) {
    for (QWidget* widget : controls(window)) {
        if (describe(widget)["text"].toString() == text) return true;
    }
    return false;
}

void await_text(const QString& text) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text] {
        qt_host::MainWindow* window = qt_host::main_window();
        if (!window || !shows(window, text)) return;
        timer->deleteLater();
        timer->stop();
        reply({{"ok", true}});
    });
    timer->start(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(qApp, [text = QString::fromStdString(line)] {
                if (text.startsWith("await ")) {
                    await_text(text.section(' ', 1));
                } else {
                    reply(run(text));
                }
            }, Qt::QueuedConnection);
        }
    }).detach();
    const int status = host_main();
    reply({{"exit", status}});
    std::_Exit(status);  // the command reader may still be waiting for input
}
