#include "Toolkit.h"

#include "Accessibility.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFont>
#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMap>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dwmapi.h>
#endif

namespace {

// The windows are laid out for classic 13-pixel check boxes with a 4-pixel gap before the
// caption; the wider defaults of Qt's styles would clip "Spanish" in its 57 pixels.
class ClassicMetricsStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return 13;
        case PM_CheckBoxLabelSpacing:
            return 4;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

#ifndef Q_OS_WIN
    // Fusion marks a menu bar item only while its menu is open, so the item that the keyboard
    // has selected looked like any other.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuBarItem && option->state.testFlag(State_Selected) &&
            widget != nullptr && widget->hasFocus()) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem selected = *item;
                selected.state |= State_Sunken;
                QProxyStyle::drawControl(element, &selected, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
#endif
};

// The program's icon at the sizes that render-pictures makes, each read only when something asks
// for it: where no window icon is drawn, or only one size, the others cost nothing at start-up.
class MainIconEngine : public QIconEngine
{
public:
    QIconEngine* clone() const override { return new MainIconEngine(*this); }

    QList<QSize> availableSizes(QIcon::Mode = QIcon::Normal, QIcon::State = QIcon::Off) override
    {
        QList<QSize> sizes;
        for (const int side : Sides)
            sizes << QSize(side, side);
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // The smallest rendering at least as large as asked for, else the largest, made smaller
    // where it is not the very size.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int wanted = std::min(size.width(), size.height());
        if (wanted <= 0)
            return {};
        const int* side = std::find_if(std::begin(Sides), std::end(Sides) - 1,
                                       [wanted](int candidate) { return candidate >= wanted; });
        QPixmap& rendering = renderings_[*side];
        if (rendering.isNull())
            rendering.load(QStringLiteral(":/icon/MAINICON-%1.png").arg(*side));
        if (*side == wanted)
            return rendering;
        return rendering.scaled(wanted, wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device()->devicePixelRatioF();
        QPixmap drawn = pixmap(rect.size() * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, drawn);
    }

    QString key() const override { return QStringLiteral("MainIconEngine"); }

private:
    static constexpr int Sides[] = {16, 24, 32, 48, 64, 128, 256};
    QMap<int, QPixmap> renderings_;
};

#ifdef Q_OS_WIN
// The layouts were made for "MS Sans Serif" at 8 point, a bitmap face that Windows still has but
// draws only at its few sizes of its own: Qt takes a larger one, and the captions are cut. Windows
// carries Microsoft Sans Serif beside it, the same design in TrueType, which scales. Where it is
// missing, Arial, and last Liberation Sans, whose metrics are Arial's (a bare wine prefix has
// only the fonts of the host).
const QStringList DesignFamilies = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                    QStringLiteral("Liberation Sans")};
#endif

// Break marks for the line breaker, invisible, so that a path wider than the box wraps inside
// itself: after each folder separator, and inside a long name after every few characters, as
// Windows' own boxes break a word that no line holds. Words without a separator stay whole.
constexpr QChar ZeroWidthSpace(0x200B);

QString BreakablePaths(const QString& text)
{
    constexpr int LongestUnbroken = 16;
    const auto isSeparator = [](QChar c) { return c == u'\\' || c == u'/'; };
    QString result;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QStringView word = QStringView(text).mid(start, end - start);
        if (!std::any_of(word.begin(), word.end(), isSeparator)) {
            result += word;
        } else {
            int unbroken = 0;
            for (const QChar c : word) {
                result += c;
                if (isSeparator(c) || ++unbroken == LongestUnbroken) {
                    result += ZeroWidthSpace;
                    unbroken = 0;
                }
            }
        }
        for (start = end; start < text.size() && text[start].isSpace(); ++start)
            result += text[start];
    }
    return result;
}

// The simple message box, whose text may wrap inside a long path; what Ctrl+C copies is the text
// as it is, without the break marks.
class TMessageBox : public QMessageBox
{
public:
    explicit TMessageBox(const QString& text)
        : QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), QString(),
                      QMessageBox::Ok)
    {
        setTextFormat(Qt::PlainText); // a folder name is never markup
        setText(BreakablePaths(text));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QMessageBox::keyPressEvent(event);
        if (event == QKeySequence::Copy) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            if (const QString copied = clipboard->text(); copied.contains(ZeroWidthSpace))
                clipboard->setText(QString(copied).remove(ZeroWidthSpace));
        }
    }
};

int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = 99;
    if (u >= '0' && u <= '9')
        value = u - '0';
    else if (u >= 'a' && u <= 'f')
        value = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        value = u - 'A' + 10;
    return value < base ? value : -1;
}

} // namespace

int StrToIntDef(const QString& text, int defaultValue)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';

    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return defaultValue; // no digits at all

    // Accumulate the magnitude; one past INT_MAX is still allowed for INT_MIN.
    const long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return defaultValue;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return defaultValue;
    }
    if (!negative && magnitude == limit)
        return defaultValue;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

void ShowMessage(const QString& text)
{
    // No parent: the box centres on the screen rather than on a window.
    TMessageBox box(text);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString MessageText(const QMessageBox& box) { return box.text().remove(ZeroWidthSpace); }

QString ApplicationTitle(const QString& programFile)
{
    const QString name = QFileInfo(programFile).fileName().section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

void InitialiseApplication(QApplication& application)
{
    Q_INIT_RESOURCE(resources);
    InstallAccessibility();

    QCoreApplication::setApplicationName(ApplicationTitle(QCoreApplication::applicationFilePath()));
    QApplication::setWindowIcon(QIcon(new MainIconEngine));
    QGuiApplication::setDesktopFileName(QStringLiteral(DORVAK_APP_ID));
#ifndef Q_OS_WIN
    // The message box in the windows' own font. Windows gives message boxes a font of their own,
    // which they keep, as native programs' boxes do.
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 8));
#endif

#ifdef Q_OS_WIN
    // The windows were laid out for the native style.
    const QString baseStyle = application.style()->name();
#else
    // Fusion, whatever -style, QT_STYLE_OVERRIDE or the platform theme names: the fixed layout
    // holds only with known metrics, and Fusion paints with the user's palette, dark or light.
    const QString baseStyle = QStringLiteral("Fusion");
#endif
    // The colours stay the user's. Those of the platform theme follow by themselves; those that
    // the named style brought, as a dark variant of a style does, are kept by setting them, every
    // role of them.
    QPalette userPalette = QApplication::palette();
    application.setStyle(new ClassicMetricsStyle(QStyleFactory::create(baseStyle)));
    if (QApplication::palette() != userPalette) {
        userPalette.setResolveMask(~QPalette::ResolveMask(0));
        QApplication::setPalette(userPalette);
    }
}

void UseDesignFonts([[maybe_unused]] QWidget& window)
{
#ifdef Q_OS_WIN
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        // Only fonts that the layout sets; the others follow their parent's.
        if (!widget->testAttribute(Qt::WA_SetFont) ||
            widget->font().family() != QStringLiteral("Liberation Sans"))
            continue;
        QFont font = widget->font();
        font.setFamilies(DesignFamilies);
        font.setStyleHint(QFont::SansSerif, QFont::ForceOutline); // never a bitmap face
        widget->setFont(font);
    }
#endif
}

QString TypedCharacters(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Backspace:
        return QString(QChar(8));
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QString(QChar(13));
    case Qt::Key_Escape:
        return QString(QChar(27));
    default:
        break;
    }

    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Ctrl+Alt is AltGr on many layouts and types ordinary characters.
    if (modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier)) {
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
            return QString(QChar(event.key() - Qt::Key_A + 1));
        return {};
    }

    // Only printable text is typed: the control texts that X11 attaches to editing keys ("\x7f"
    // for Delete, "\t" for Tab) leave those keys to do their usual work.
    QString typed;
    for (const QChar c : event.text())
        if (c.isPrint())
            typed += c;
    return typed;
}

void TakeMenuBarByKeyboard(QMenuBar& menuBar)
{
    // The menu bar keeps its keyboard mode to itself; it enters it when it sees Alt released
    // alone, so it is shown exactly that.
    QKeyEvent altOverride(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(menuBar.window(), &altOverride);
    QKeyEvent altRelease(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(menuBar.window(), &altRelease);
}

QPoint FitInside(const QRect& available, QPoint designed, QSize outerSize)
{
    const auto fit = [](int start, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(start, areaStart + areaLength - length));
    };
    return {fit(designed.x(), outerSize.width(), available.x(), available.width()),
            fit(designed.y(), outerSize.height(), available.y(), available.height())};
}

namespace {

// How far the frame that the user sees reaches beyond the frame that Qt counts, on each side.
// Qt leaves out the sides and the bottom of a Windows frame, which Windows 10 and 11 draw
// invisible; wine, for one, draws them. Nothing elsewhere, and nothing before the window exists.
QMargins UncountedFrame([[maybe_unused]] const QWidget& window)
{
#ifdef Q_OS_WIN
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
#else
    return {};
#endif
}

// Places a window when it is first shown: at its designed position, moved just enough to lie
// wholly inside the available area of its screen. A window not yet shown has no frame yet, so it
// is placed as if it had the frame that the program's other windows have, and checked again once
// the window system has put its own round it.
class ScreenKeeper : public QObject
{
public:
    ScreenKeeper(QWidget& window, QPoint designed)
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

    // The window's position as Qt takes it (its counted frame's corner) for a visible frame whose
    // corner is at outer.
    QPoint PositionFor(QPoint outer) const
    {
        const QMargins uncounted = UncountedFrame(window_);
        return outer + QPoint(uncounted.left(), uncounted.top());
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
        const QPoint shift = PositionFor(QPoint()); // the designed position is Qt's
        window_.move(
            PositionFor(FitInside(available_, designed_ - shift, window_.size().grownBy(frame))));
        if (!OwnFrame().isNull())
            Done();
    }

    void FitFrame()
    {
        const QRect frame = Frame().marginsAdded(UncountedFrame(window_));
        Done();
        if (!available_.contains(frame))
            window_.move(PositionFor(FitInside(available_, frame.topLeft(), frame.size())));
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

void KeepOnScreen(QWidget& window, QPoint designed) { new ScreenKeeper(window, designed); }

bool FocusMovesWithinWindow(const QFocusEvent& event, const QWidget& control)
{
    switch (event.reason()) {
    case Qt::ActiveWindowFocusReason: // another window, a message box included
    case Qt::PopupFocusReason:        // a context menu
    case Qt::MenuBarFocusReason:
        return false;
    default:
        break;
    }
    // By the time the control hears of it, the application already names the new focus.
    const QWidget* next = QApplication::focusWidget();
    return next != nullptr && next != &control && next->window() == control.window();
}
