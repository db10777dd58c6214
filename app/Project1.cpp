// The program: the application, its three windows, and the event loop.
#include "ProgramWindows.h"
#include "Startup.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (const std::string missing = MissingDesktop(); !missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 1;
    }
    QApplication application(argc, argv);
    InitialiseApplication(application);

    // Closing the main window ends the loop even while the information windows are open.
    TProgramWindows windows;
    windows.Form1.show();
    return QApplication::exec();
}
