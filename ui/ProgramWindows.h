// The program's three windows in their start-up order: the main window first, so that it is the
// main window, then About and How-to, both hidden until the menu shows them.
#pragma once

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

struct TProgramWindows
{
    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;

    TProgramWindows() { Form1.SetInformationWindows(&Form2, &Form3); }
};
