#include "InformationWindow.h"

#include "Toolkit.h"

#include <QLabel>

namespace {

// Widens each text label to its whole caption, as labels that size themselves to their text do:
// the designed widths were measured with a narrower Windows font than Liberation Sans.
void AutoSizeLabels(QWidget& window)
{
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->sizeHint().width() > label->width())
            label->resize(label->sizeHint().width(), label->height());
    }
}

} // namespace

TInformationWindow::TInformationWindow(QPoint designedPosition, QWidget* parent) : QWidget(parent)
{
    // Closing only hides it; the program ends with the main window alone.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(designedPosition);
    KeepOnScreen(*this, designedPosition);
}

void TInformationWindow::ShowOrRaise()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TInformationWindow::showEvent(QShowEvent* event)
{
    // Measuring the captions loads their fonts: done on first showing, not at start-up. Later
    // showings keep the place and size that the user left.
    if (!shownBefore_) {
        AutoSizeLabels(*this);
        setMinimumSize(size()); // the designed size
        shownBefore_ = true;
    }
    QWidget::showEvent(event);
}
