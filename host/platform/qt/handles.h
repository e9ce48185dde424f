// The platform-neutral window, font and brush handles are Qt objects of the Qt layer.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <string_view>

#include "platform/window.h"

namespace qt_host {

inline QWidget* qt(platform::Window window) { return reinterpret_cast<QWidget*>(window); }
inline platform::Window neutral(QWidget* widget) { return reinterpret_cast<platform::Window>(widget); }
inline const QFont* qt(platform::Font font) { return reinterpret_cast<const QFont*>(font); }
inline const QColor* qt(platform::Brush brush) { return reinterpret_cast<const QColor*>(brush); }

// Host text to Qt: the host breaks lines with CR LF, Qt with LF.
inline QString qt_text(std::u16string_view text) {
    QString result = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

}  // namespace qt_host
