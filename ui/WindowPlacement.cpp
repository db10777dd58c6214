#include "WindowPlacement.h"

#include "WindowFrame.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Places a window when it is first shown: at its designed position, moved just enough to lie
// wholly inside the available area of its screen. A window not yet shown has no frame yet, so it
// is placed as if it had the frame that the program's other windows have, and checked again once
// the window system has put its own round it.
class TScreenKeeper : public QObject
{
public:
    TScreenKeeper(QWidget& window, QPoint designed)
        : QObject(&window), window_(window), designed_(designed)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && available_.isNull())
            Place();
        // Painting, not moving: while the frame is put round it, a window hears of passing
        // places that are not where it ends up.
        else if (event->type() == QEvent::Paint && !available_.isNull() && HasItsFrame())
            FitFrame();
        return false;
    }

private:
    QMargins OwnFrame() const
    {
        return window_.windowHandle() ? window_.windowHandle()->frameMargins() : QMargins();
    }

    // How far the window's position as Qt takes it, its counted frame's corner, lies inside the
    // corner of the frame that the user sees.
    QPoint CountedCorner() const
    {
        const QMargins uncounted = UncountedFrame(window_);
        return {uncounted.left(), uncounted.top()};
    }

    // Once the window system has put a frame round it. While it does, a window may hear of
    // margins that no frame has, wider than the frame itself.
    bool HasItsFrame() const
    {
        const QMargins margins = OwnFrame();
        return !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 &&
               margins.right() >= 0 && margins.bottom() >= 0;
    }

    // The frame where the window system has it now. The widget's own frameGeometry() learns of
    // the frame only from a move or a resize, and a window manager that frames a window without
    // moving its contents makes neither.
    QRect Frame() const { return window_.windowHandle()->frameGeometry(); }

    void Place()
    {
        QScreen* screen = QGuiApplication::screenAt(designed_);
        if (screen == nullptr)
            screen = window_.screen();
        available_ = screen->availableGeometry();
        QMargins frame = OwnFrame() + UncountedFrame(window_);
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            if (!frame.isNull())
                break;
            if (other != &window_ && other->isVisible() && other->windowHandle() != nullptr)
                frame = other->windowHandle()->frameMargins() + UncountedFrame(*other);
        }
        const QPoint counted = CountedCorner(); // the designed position is Qt's
        window_.move(FitInside(available_, designed_ - counted, window_.size().grownBy(frame)) +
                     counted);
        if (!OwnFrame().isNull())
            Done();
    }

    void FitFrame()
    {
        const QRect frame = Frame().marginsAdded(UncountedFrame(window_));
        Done();
        if (!available_.contains(frame))
            window_.move(FitInside(available_, frame.topLeft(), frame.size()) + CountedCorner());
    }

    void Done()
    {
        window_.removeEventFilter(this);
        deleteLater();
    }

    QWidget& window_;
    QPoint designed_;
    QRect available_; // of the screen it was placed on, once it has been
};

} // namespace

QPoint FitInside(const QRect& available, QPoint designed, QSize outerSize)
{
    const auto fit = [](int start, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(start, areaStart + areaLength - length));
    };
    return {fit(designed.x(), outerSize.width(), available.x(), available.width()),
            fit(designed.y(), outerSize.height(), available.y(), available.height())};
}

void KeepOnScreen(QWidget& window, QPoint designed)
{
    window.move(designed);
    new TScreenKeeper(window, designed);
}
