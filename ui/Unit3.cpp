/*
 * Builds the form, then lists its widgets in reading order, Label5 before Label4.
 */
#include "Unit3.h"

TForm3::TForm3(QWidget* parent) : TInformationWindow(QPoint(148, 241), parent)
{
    setupUi(this);
    SetReadingOrder(
        {GroupBox1, StaticText1, Image1, StaticText2, Label1, Label2, Label3, Label5, Label4});
}
