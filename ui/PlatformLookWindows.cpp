#include "PlatformLook.h"

#include "ClassicStyle.h"
#include "GdiText.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QWidget>

namespace {

// The layouts were made for "MS Sans Serif" at 8 point, a bitmap face that Windows still has but
// draws only at its few sizes of its own: Qt takes a larger one, and the captions are cut. Windows
// carries Microsoft Sans Serif beside it, the same design in TrueType, which scales. Where it is
// missing, Arial, and last Liberation Sans, whose metrics are Arial's (a bare wine prefix has
// only the fonts of the host).
const QStringList DesignFamilies = {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                    QStringLiteral("Liberation Sans")};

// Captions, labels and the message box's text drawn whole, as Windows draws them (see GdiText.h).
class TWindowsStyle : public TClassicMetricsStyle
{
public:
    using TClassicMetricsStyle::TClassicMetricsStyle;

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                      bool enabled, const QString& text,
                      QPalette::ColorRole textRole) const override
    {
        const auto draw = [&](QPainter& on) {
            TClassicMetricsStyle::drawItemText(&on, rect, flags, palette, enabled, text, textRole);
        };
        if (text.isEmpty() || !QtCutsGlyphs() || !DrawTextWithGdi(*painter, draw))
            draw(*painter);
    }

    // The themed base style draws a menu bar item's caption itself, past drawItemText: the item
    // is drawn without it, and the caption here as that style places it.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuBarItem || item == nullptr || !item->icon.isNull() ||
            item->text.isEmpty() || !QtCutsGlyphs()) {
            TClassicMetricsStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem uncaptioned = *item;
        uncaptioned.text.clear();
        TClassicMetricsStyle::drawControl(element, &uncaptioned, painter, widget);
        int alignment =
            Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
        if (!proxy()->styleHint(SH_UnderlineShortcut, item, widget))
            alignment |= Qt::TextHideMnemonic;
        const bool enabled = item->state.testFlag(State_Enabled);
        drawItemText(painter, item->rect, alignment, item->palette, enabled, item->text,
                     enabled ? QPalette::ButtonText : QPalette::Text);
    }
};

} // namespace

// A Windows program always has the user's desktop.
std::string MissingDesktop() { return {}; }

// The windows were laid out for the native style.
QStyle* ProgramStyle()
{
    return new TWindowsStyle(QStyleFactory::create(QApplication::style()->name()),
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
