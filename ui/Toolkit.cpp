#include "Toolkit.h"

#include <QApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>

#include <limits>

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
};

#ifdef Q_OS_WIN
// Windows maps the design font to Microsoft Sans Serif; wine, for one, has neither.
const QStringList DesignFamilies = {QStringLiteral("MS Sans Serif"),
                                    QStringLiteral("Liberation Sans")};
#endif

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
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // a folder name is never markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString ApplicationTitle(const QString& programFile)
{
    const QString name = QFileInfo(programFile).fileName().section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

void InitialiseApplication(QApplication& application)
{
    Q_INIT_RESOURCE(resources);

    QCoreApplication::setApplicationName(ApplicationTitle(QCoreApplication::applicationFilePath()));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral(DORVAK_APP_ID));
    // The message box in the windows' own font.
    QFont font(QStringLiteral("Liberation Sans"), 8);
#ifdef Q_OS_WIN
    font.setFamilies(DesignFamilies);
#endif
    QApplication::setFont(font);

    application.setStyle(
        new ClassicMetricsStyle(QStyleFactory::create(application.style()->name())));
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
