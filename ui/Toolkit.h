// The small layer of toolkit behaviour that the windows are written against: the run-time
// library's conversion and message box, the application's start-up settings, and the mapping
// of Qt's key and focus events onto "typed characters" and "leaving a control".
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QApplication;
class QFocusEvent;
class QKeyEvent;
class QMenuBar;
class QMessageBox;
class QWidget;

// Optional leading spaces, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". Anything else, or a value outside 32 bits signed, gives
// defaultValue.
int StrToIntDef(const QString& text, int defaultValue);

// The modal message box: centred on the screen, no icon, one "OK" button, titled with the
// application's title. A long path in the text wraps after its folder separators.
void ShowMessage(const QString& text);

// The text that a box of ShowMessage shows, as it was given.
QString MessageText(const QMessageBox& box);

// The program file's name without its folder, cut at its first dot, with every letter after the
// first in lower case.
QString ApplicationTitle(const QString& programFile);

// Title, icon, desktop entry, accessibility, font and style metrics for the whole run; call once
// after creating the application.
void InitialiseApplication(QApplication& application);

// The layouts name Liberation Sans, the design font's stand-in. On Windows the window and its
// controls use Microsoft Sans Serif, the scalable face of the design font "MS Sans Serif", and
// where the system lacks it Arial or Liberation Sans; elsewhere this does nothing.
void UseDesignFonts(QWidget& window);

// The characters that a key event types, as a character event would deliver them: printable
// text, Backspace (8), Enter (13), Escape (27) and Ctrl+letter (1 to 26). Keys that only edit or
// move (Delete, arrows, Home, End, Tab, Insert) type nothing, whatever text Qt attaches to them.
QString TypedCharacters(const QKeyEvent& event);

// Whether losing the focus hands it to another control of the same window, rather than to a
// popup, the menu bar, or another window.
bool FocusMovesWithinWindow(const QFocusEvent& event, const QWidget& control);

// Puts the menu bar in keyboard mode with its first item selected, as pressing and releasing Alt
// alone does: the arrow keys then move along it and Return chooses.
void TakeMenuBarByKeyboard(QMenuBar& menuBar);

// Where a window of the given outer size, designed to open at designed, lies wholly inside the
// available area: at the designed place when it fits, else moved just enough; a window larger
// than the area keeps its top-left corner, and with it the caption bar, inside.
QPoint FitInside(const QRect& available, QPoint designed, QSize outerSize);

// From its first showing on, keeps a window at its designed position, moved just enough to lie
// wholly inside the available area of its screen, at any scale, its frame included once the
// window system has told its size.
void KeepOnScreen(QWidget& window, QPoint designed);
