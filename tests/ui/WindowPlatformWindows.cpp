#include "WindowPlatform.h"

#include <QStyleFactory>
#include <QWidget>

#include <cmath>
#include <cstdlib>

#include <windows.h>

#include <dwmapi.h>

// As the system shows it: Qt leaves the sides and the bottom out of frameGeometry().
QRect ShownFrame(const QWidget& window)
{
    const auto hwnd = reinterpret_cast<HWND>(window.winId());
    RECT shown{};
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &shown, sizeof shown)))
        GetWindowRect(hwnd, &shown);
    const qreal scale = window.devicePixelRatioF();
    return QRect(
        QPoint(int(std::floor(shown.left / scale)), int(std::floor(shown.top / scale))),
        QPoint(int(std::ceil(shown.right / scale)) - 1, int(std::ceil(shown.bottom / scale)) - 1));
}

// Device pixels that make part of a logical one.
int PlacementSlack() { return 1; }

// Windows places the box before its final size, a few pixels off.
bool CentredOnScreen(QPoint offset, QSize boxSize)
{
    return std::abs(offset.x()) <= boxSize.width() / 8 &&
           std::abs(offset.y()) <= boxSize.height() / 3;
}

// The tests' wine prefix is like Windows: it has wine's own fonts, the bitmap "MS Sans Serif"
// among them, and in place of Microsoft Sans Serif, which wine lacks, Liberation Sans under that
// name (see wine-prefix). The windows draw with the scalable face, never the bitmap one.
QString DesignFace() { return QStringLiteral("Microsoft Sans Serif"); }

QStringList BitmapFacesBeside() { return {QStringLiteral("MS Sans Serif")}; }

// The face of the font that Windows gives message boxes, as native programs' boxes use it.
QString MessageFace()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return QStringLiteral("(no system metrics)");
    return QString::fromWCharArray(metrics.lfMessageFont.lfFaceName);
}

// The platform's own style, which the layout was made for.
QString BaseStyleName()
{
    return QStyleFactory::keys().contains(QStringLiteral("windowsvista"))
               ? QStringLiteral("windowsvista")
               : QStringLiteral("windows");
}
