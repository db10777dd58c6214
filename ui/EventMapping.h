// Qt's key and focus events as the windows' handlers take them: the characters that a key types,
// and whether the focus leaves a control for another one of its window.
#pragma once

#include <QString>

class QFocusEvent;
class QKeyEvent;
class QWidget;

// The characters that a key event types, as a character event would deliver them: printable
// text, Backspace (8), Enter (13), Escape (27) and Ctrl+letter (1 to 26). Keys that only edit or
// move (Delete, arrows, Home, End, Tab, Insert) type nothing, whatever text Qt attaches to them.
QString TypedCharacters(const QKeyEvent& event);

// Whether losing the focus hands it to another control of the same window, rather than to a
// popup, the menu bar, or another window.
bool FocusMovesWithinWindow(const QFocusEvent& event, const QWidget& control);
