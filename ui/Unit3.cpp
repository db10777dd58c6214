#include "Unit3.h"

TForm3::TForm3(QWidget* parent) : TInformationWindow(QPoint(148, 241), parent) { setupUi(this); }
