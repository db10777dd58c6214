#include "WindowFrame.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#ifndef NOMINMAX
#define NOMINMAX // std::max, not the macro of windows.h
#endif
#include <windows.h>

#include <dwmapi.h>

// Qt leaves out the sides and the bottom of a Windows frame, which Windows 10 and 11 draw
// invisible; wine, for one, draws them.
QMargins UncountedFrame(const QWidget& window)
{
    const auto hwnd = reinterpret_cast<HWND>(window.internalWinId());
    if (hwnd == nullptr || window.windowHandle() == nullptr)
        return {};
    RECT shown; // the visible bounds where the desktop composes them, else the window's
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &shown, sizeof shown)) &&
        !GetWindowRect(hwnd, &shown))
        return {};
    RECT client;
    POINT origin{0, 0};
    if (!GetClientRect(hwnd, &client) || !ClientToScreen(hwnd, &origin))
        return {};
    const qreal scale = window.devicePixelRatioF();
    // Device pixels shown, logical pixels counted; whole logical pixels beyond.
    const auto beyond = [scale](long shownPixels, int counted) {
        return std::max(0, static_cast<int>(std::ceil(static_cast<qreal>(shownPixels) / scale)) -
                               counted);
    };
    const QMargins counted = window.windowHandle()->frameMargins();
    return {beyond(origin.x - shown.left, counted.left()),
            beyond(origin.y - shown.top, counted.top()),
            beyond(shown.right - origin.x - client.right, counted.right()),
            beyond(shown.bottom - origin.y - client.bottom, counted.bottom())};
}
