// Where the windows open: at their designed places, moved just enough to lie on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window of the given outer size, designed to open at designed, lies wholly inside the
// available area: at the designed place when it fits, else moved just enough; a window larger
// than the area keeps its top-left corner, and with it the caption bar, inside.
QPoint FitInside(const QRect& available, QPoint designed, QSize outerSize);

// Puts a window at its designed position and, from its first showing on, keeps it there, moved
// just enough to lie wholly inside the available area of its screen, at any scale, its frame
// included once the window system has told its size.
void KeepOnScreen(QWidget& window, QPoint designed);
