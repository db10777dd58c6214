#include "WindowPlatform.h"

#include <QWidget>

#include <cstdlib>

QRect ShownFrame(const QWidget& window) { return window.frameGeometry(); }

int PlacementSlack() { return 0; }

// Centred to the pixel on each axis, or to the half pixel where the box's size and the screen's
// differ from even to odd.
bool CentredOnScreen(QPoint offset, QSize)
{
    return std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1;
}

QString DesignFace() { return QStringLiteral("Liberation Sans"); }

QStringList BitmapFacesBeside() { return {}; }

// The windows' own font, which the application takes.
QString MessageFace() { return QStringLiteral("Liberation Sans"); }

// Fusion, whatever style the user named.
QString BaseStyleName() { return QStringLiteral("fusion"); }
