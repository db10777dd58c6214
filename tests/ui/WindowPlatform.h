// What the window tests expect of the platform that they run on; each has its own file
// (WindowPlatformLinux.cpp, WindowPlatformWindows.cpp).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

// A window's frame as the user sees it, in logical pixels, every device pixel of it inside.
QRect ShownFrame(const QWidget& window);

// How many pixels short of the available area's right or bottom edge a window moved to that edge
// may end.
int PlacementSlack();

// Whether a message box whose frame's centre lies offset from the screen's centre is centred on
// the screen, as the platform centres it.
bool CentredOnScreen(QPoint offset, QSize boxSize);

// The face that the windows' controls are drawn with, and the bitmap faces beside it that they
// must not fall back to.
QString DesignFace();
QStringList BitmapFacesBeside();

// The face that message boxes are drawn with.
QString MessageFace();

// The style under the program's classic metrics.
QString BaseStyleName();
