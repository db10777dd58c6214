#include "PlatformLook.h"

#include "ClassicStyle.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {

// The layouts were made for "MS Sans Serif" at 8 point, a bitmap face that Windows still has but
// draws only at its few sizes of its own: Qt takes a larger one, and the captions are cut. Windows
// carries Microsoft Sans Serif beside it, the same design in TrueType, which scales. Where it is
// missing, Arial, and last Liberation Sans, whose metrics are Arial's (a bare wine prefix has
// only the fonts of the host).
const QStringList DesignFamilies = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                    QStringLiteral("Liberation Sans")};

} // namespace

// A Windows program always has the user's desktop.
std::string MissingDesktop() { return {}; }

// The windows were laid out for the native style.
QStyle* ProgramStyle()
{
    return new TClassicMetricsStyle(QStyleFactory::create(QApplication::style()->name()),
                                    TClassicMetricsStyle::MenuBarAsBase);
}

// Windows gives message boxes a font of their own, which they keep, as native programs' boxes do.
void SetApplicationFont() {}

void UseDesignFonts(QWidget& window)
{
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
}
