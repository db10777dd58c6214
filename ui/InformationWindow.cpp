#include "InformationWindow.h"

#include "Toolkit.h"

TInformationWindow::TInformationWindow(QPoint designedPosition, QWidget* parent)
    : QWidget(parent), designedPosition_(designedPosition)
{
    // Closing only hides it; the program ends with the main window alone.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void TInformationWindow::FinishDesign() { move(designedPosition_); }

void TInformationWindow::ShowOrRaise()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TInformationWindow::showEvent(QShowEvent* event)
{
    // Measuring the captions loads their fonts: done on first showing, not at start-up.
    if (!labelsSized_) {
        AutoSizeLabels(*this);
        labelsSized_ = true;
    }
    QWidget::showEvent(event);
}
