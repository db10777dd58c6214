#include "InformationWindow.h"

#include "WindowPlacement.h"

#include <QGroupBox>
#include <QKeyEvent>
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

QString ReadingOf(const QWidget& item)
{
    if (const auto* group = qobject_cast<const QGroupBox*>(&item))
        return group->title();
    if (const auto* label = qobject_cast<const QLabel*>(&item); label && !label->text().isEmpty())
        return label->text();
    return item.accessibleName();
}

} // namespace

TInformationWindow::TInformationWindow(QPoint designedPosition, QWidget* parent) : QWidget(parent)
{
    // Closing only hides it; the program ends with the main window alone.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The window itself takes the focus when it opens, so that a screen reader reads the whole
    // window and Tab then starts at the top.
    setFocusPolicy(Qt::StrongFocus);
    KeepOnScreen(*this, designedPosition);
}

void TInformationWindow::ShowOrRaise()
{
    if (!isVisible())
        setFocus();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

QString TInformationWindow::Reading() const
{
    QStringList parts;
    for (const QWidget* item : readingOrder_)
        parts << ReadingOf(*item).trimmed();
    return parts.join(u' ');
}

void TInformationWindow::SetReadingOrder(const QList<QWidget*>& items) { readingOrder_ = items; }

// Qt gives a text label that takes the focus a text document of its own, which lays out its text
// with every font it uses: done when the window first shows, not at start-up for windows that
// may never open.
void TInformationWindow::LetTabFollowTheReading()
{
    QWidget* previous = nullptr;
    for (QWidget* item : std::as_const(readingOrder_)) {
        if (qobject_cast<QGroupBox*>(item) != nullptr)
            continue; // its title is read before its contents, but it takes no focus
        item->setFocusPolicy(Qt::TabFocus);
        // A label decides at its text whether it needs a document: its text set again, now that
        // it takes the focus, so that it is drawn the same before and after it has had it.
        if (auto* label = qobject_cast<QLabel*>(item); label != nullptr && !label->text().isEmpty())
            label->setTextFormat(Qt::PlainText);
        if (previous != nullptr)
            setTabOrder(previous, item);
        previous = item;
    }
}

void TInformationWindow::showEvent(QShowEvent* event)
{
    // Measuring the captions loads their fonts: done on first showing, not at start-up. Later
    // showings keep the place and size that the user left.
    if (!shownBefore_) {
        LetTabFollowTheReading();
        AutoSizeLabels(*this);
        setMinimumSize(size()); // the designed size
        shownBefore_ = true;
    }
    QWidget::showEvent(event);
}

void TInformationWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes it, as it closes a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
