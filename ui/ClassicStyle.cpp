#include "ClassicStyle.h"

#include <QStyleOptionMenuItem>
#include <QWidget>

TClassicMetricsStyle::TClassicMetricsStyle(QStyle* base, TMenuBarMarking marking)
    : QProxyStyle(base), marking_(marking)
{}

// The windows are laid out for classic 13-pixel check boxes with a 4-pixel gap before the
// caption; the wider defaults of Qt's styles would clip "Spanish" in its 57 pixels.
int TClassicMetricsStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                      const QWidget* widget) const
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

void TClassicMetricsStyle::drawControl(ControlElement element, const QStyleOption* option,
                                       QPainter* painter, const QWidget* widget) const
{
    if (marking_ == MarkKeyboardSelection && element == CE_MenuBarItem &&
        option->state.testFlag(State_Selected) && widget != nullptr && widget->hasFocus()) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            QStyleOptionMenuItem selected = *item;
            selected.state |= State_Sunken;
            QProxyStyle::drawControl(element, &selected, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}
