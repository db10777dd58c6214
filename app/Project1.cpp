// The program: the application, its three windows, and the event loop.
#include "Toolkit.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    InitialiseApplication(application);

    // Created first, so the main window; closing it ends the loop even while the information
    // windows are open.
    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;
    Form1.SetInformationWindows(&Form2, &Form3);

    Form1.show();
    return QApplication::exec();
}
