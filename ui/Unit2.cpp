#include "Unit2.h"

#include "Toolkit.h"

TForm2::TForm2(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    Label3->setText(Label3->text() + QStringLiteral(" " DORVAK_VERSION)); // "Version 0.3"
    AutoSizeLabels(*this);
    // Closing only hides it; the program ends with the main window alone.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(882, 243);
}
