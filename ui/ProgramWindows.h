// The program's three windows in their start-up order: the main window first, so that it is the
// main window, then About and How-to, both hidden until the menu shows them.
#pragma once

#include "PlatformLook.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <initializer_list>

struct TProgramWindows
{
    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;

    TProgramWindows()
    {
        Form1.SetInformationWindows(&Form2, &Form3);
        for (QWidget* window : std::initializer_list<QWidget*>{&Form1, &Form2, &Form3})
            UseDesignFonts(*window);
    }
};
