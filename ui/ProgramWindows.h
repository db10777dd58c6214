// The program's three windows in their start-up order: the main window first, so that it is the
// main window, then About and How-to, both hidden until the menu shows them.
#pragma once

#include "PlatformLook.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <array>

struct TProgramWindows
{
    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;

    TProgramWindows()
    {
        Form1.SetInformationWindows(&Form2, &Form3);
        for (QWidget* window : All())
            UseDesignFonts(*window);
    }

    std::array<QWidget*, 3> All() { return {&Form1, &Form2, &Form3}; }
};
