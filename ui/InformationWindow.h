// What the About and How-to windows share: shown from the main window's menu, hidden rather than
// destroyed when closed, and never what keeps the program running.
#pragma once

#include <QWidget>

class TInformationWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TInformationWindow(QPoint designedPosition, QWidget* parent = nullptr);

    // Shows the window where it was last, or brings it to the front when it is open already.
    void ShowOrRaise();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool shownBefore_ = false;
};
