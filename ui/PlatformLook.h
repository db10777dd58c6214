// What the program's look takes from the platform it runs on: a desktop to show its windows on,
// its style and its fonts. Each platform has its own file (PlatformLookLinux.cpp,
// PlatformLookWindows.cpp).
#pragma once

#include <string>

class QStyle;
class QWidget;

// Why the windows cannot be shown here, in the user's words, or nothing when they can; asked
// before the application is made, which would otherwise stop with the toolkit's own advice.
std::string MissingDesktop();

// The style that the windows are drawn with, for the whole run.
QStyle* ProgramStyle();

// The application's font, which the message box takes where the platform gives it none.
void SetApplicationFont();

// The layouts name Liberation Sans, the design font's stand-in. On Windows the window and its
// controls use Microsoft Sans Serif, the scalable face of the design font "MS Sans Serif", and
// where the system lacks it Arial or Liberation Sans; elsewhere this does nothing.
void UseDesignFonts(QWidget& window);
