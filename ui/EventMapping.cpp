#include "EventMapping.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

QString TypedCharacters(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Backspace:
        return QString(QChar(8));
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QString(QChar(13));
    case Qt::Key_Escape:
        return QString(QChar(27));
    default:
        break;
    }

    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Ctrl+Alt is AltGr on many layouts and types ordinary characters.
    if (modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier)) {
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
            return QString(QChar(event.key() - Qt::Key_A + 1));
        return {};
    }

    // Only printable text is typed: the control texts that X11 attaches to editing keys ("\x7f"
    // for Delete, "\t" for Tab) leave those keys to do their usual work.
    QString typed;
    for (const QChar c : event.text())
        if (c.isPrint())
            typed += c;
    return typed;
}

bool FocusMovesWithinWindow(const QFocusEvent& event, const QWidget& control)
{
    switch (event.reason()) {
    case Qt::ActiveWindowFocusReason: // another window, a message box included
    case Qt::PopupFocusReason:        // a context menu
    case Qt::MenuBarFocusReason:
        return false;
    default:
        break;
    }
    // By the time the control hears of it, the application already names the new focus.
    const QWidget* next = QApplication::focusWidget();
    return next != nullptr && next != &control && next->window() == control.window();
}
