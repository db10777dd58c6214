#include "WindowFrame.h"

// X11 and Wayland: Qt counts the frame that the window manager or the decorations draw.
QMargins UncountedFrame(const QWidget&) { return {}; }
