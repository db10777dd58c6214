// What the About and How-to windows share: shown from the main window's menu, hidden rather than
// destroyed when closed, and never what keeps the program running. A screen reader reads each as
// a dialog: its text in reading order when it opens, one item at a time by Tab.
#pragma once

#include <QList>
#include <QWidget>

class TInformationWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TInformationWindow(QPoint designedPosition, QWidget* parent = nullptr);

    // Shows the window where it was last, or brings it to the front when it is open already.
    void ShowOrRaise();

    // The window's text and pictures as a reader takes them in, top to bottom as drawn: the
    // captions of labels and group boxes, and the pictures' accessible names.
    QString Reading() const;

protected:
    // The items in the order in which they are read, which Tab follows once the window shows.
    void SetReadingOrder(const QList<QWidget*>& items);

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LetTabFollowTheReading();

    QList<QWidget*> readingOrder_;
    bool shownBefore_ = false;
};
