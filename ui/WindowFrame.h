// The part of a window's frame that the user sees but Qt does not count; each platform has its
// own answer (WindowFrameLinux.cpp, WindowFrameWindows.cpp).
#pragma once

#include <QMargins>

class QWidget;

// How far the frame that the user sees reaches beyond the frame that Qt counts, on each side,
// in whole logical pixels; nothing before the window exists.
QMargins UncountedFrame(const QWidget& window);
