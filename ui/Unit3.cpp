#include "Unit3.h"

#include "Toolkit.h"

TForm3::TForm3(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    AutoSizeLabels(*this);
    // Closing only hides it; the program ends with the main window alone.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(148, 241);
}
