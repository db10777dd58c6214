#include "MenuBarKeyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenuBar>

void TakeMenuBarByKeyboard(QMenuBar& menuBar)
{
    // The menu bar keeps its keyboard mode to itself; it enters it when it sees Alt released
    // alone, so it is shown exactly that.
    QKeyEvent altOverride(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(menuBar.window(), &altOverride);
    QKeyEvent altRelease(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(menuBar.window(), &altRelease);
}
