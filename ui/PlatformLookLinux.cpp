#include "PlatformLook.h"

#include "ClassicStyle.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

// Fusion, whatever -style, QT_STYLE_OVERRIDE or the platform theme names: the fixed layout holds
// only with known metrics, and Fusion paints with the user's palette, dark or light. Fusion marks
// a menu bar item only while its menu is open, so the item that the keyboard has selected would
// look like any other.
QStyle* ProgramStyle()
{
    return new TClassicMetricsStyle(QStyleFactory::create(QStringLiteral("Fusion")),
                                    TClassicMetricsStyle::MarkKeyboardSelection);
}

// The message box in the windows' own font.
void SetApplicationFont() { QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 8)); }

// The layouts' own font, Liberation Sans, is the one that the windows use here.
void UseDesignFonts(QWidget&) {}
