/*
 * Builds the form first, since the version text and the reading order need its widgets.
 */
#include "Unit2.h"

TForm2::TForm2(QWidget* parent) : TInformationWindow(QPoint(882, 243), parent)
{
    setupUi(this);
    Label3->setText(Label3->text() + QStringLiteral(" " DORVAK_VERSION)); // from project(VERSION)
    SetReadingOrder({Image1, Label1, StaticText1, StaticText2, StaticText3, Image2, Label3});
}
