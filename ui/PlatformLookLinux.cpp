#include "PlatformLook.h"

#include "ClassicStyle.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <cstdlib>

// Started from a text console or over SSH, there is no session to show a window in. The toolkit
// would stop saying that reinstalling the program may help; this says what is missing. A
// platform named by QT_QPA_PLATFORM (offscreen, a framebuffer, a kiosk) is the user's to choose.
std::string MissingDesktop()
{
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != 0)
            return {};
    }
    return "This program shows its windows in a desktop session (X11 or Wayland), and there is "
           "none here: DISPLAY and WAYLAND_DISPLAY are not set. Start it from the desktop's menu, "
           "or from a terminal inside the desktop session.\n";
}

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
