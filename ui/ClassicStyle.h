// The style that the windows are drawn with: the check-box metrics that the layouts were made
// for, over a base style of the platform's.
#pragma once

#include <QProxyStyle>

class TClassicMetricsStyle : public QProxyStyle
{
public:
    // Whether the menu bar item that the keyboard has selected is drawn as pressed, for a base
    // style that marks an item only while its menu is open.
    enum TMenuBarMarking
    {
        MenuBarAsBase,
        MarkKeyboardSelection
    };

    TClassicMetricsStyle(QStyle* base, TMenuBarMarking marking);

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    TMenuBarMarking marking_;
};
