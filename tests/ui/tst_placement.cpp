// Where the windows open: at their designed places, or moved just enough to lie wholly inside
// the available area of the screen, frames included, at every scale and screen size.
#include "InformationWindow.h"
#include "WindowPlatform.h"
#include "WindowTest.h"

#include <QScreen>
#include <QTest>

class TestPlacement : public TWindowTest
{
    Q_OBJECT

private slots:
    void windowsOpenWhereDesigned_data();
    void windowsOpenWhereDesigned();
};

void TestPlacement::windowsOpenWhereDesigned_data()
{
    QTest::addColumn<QString>("caption"); // of the menu item that opens it; none for the main one
    QTest::addColumn<QString>("title");
    QTest::addColumn<QPoint>("designed");

    QTest::newRow("main window") << ""
                                 << "Dorvak Backup Generator" << QPoint(507, 192);
    QTest::newRow("How to") << "How to"
                            << "How to backup and write" << QPoint(148, 241);
    QTest::newRow("About") << "About"
                           << "About" << QPoint(882, 243);
}

// A window opens at its designed position or, where that would leave part of it outside the
// available area of its screen, moved along each axis just enough to lie wholly inside.
void TestPlacement::windowsOpenWhereDesigned()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QFETCH(QPoint, designed);

    QWidget* window = form1_;
    if (!caption.isEmpty()) {
        window = InformationWindow(title);
        ClickMenu(caption);
        QVERIFY(QTest::qWaitForWindowActive(window));
    }
    QCOMPARE(window->windowTitle(), title);

    const QRect available = window->screen()->availableGeometry();
    const QRect frame = ShownFrame(*window);
    const QString what = QString("%1 at %2,%3 %4x%5 in %6,%7 %8x%9")
                             .arg(window->objectName())
                             .arg(frame.x())
                             .arg(frame.y())
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(available.x())
                             .arg(available.y())
                             .arg(available.width())
                             .arg(available.height());
    QVERIFY2(available.contains(frame), qPrintable(what));
    QVERIFY2(window->pos().x() == designed.x() ||
                 available.right() - frame.right() <= PlacementSlack(),
             qPrintable(what));
    QVERIFY2(window->pos().y() == designed.y() ||
                 available.bottom() - frame.bottom() <= PlacementSlack(),
             qPrintable(what));
    // The designed position is the one Qt takes, that of the frame it counts.
    const QPoint uncounted = window->pos() - frame.topLeft();
    if (available.contains(QRect(designed - uncounted, frame.size())))
        QCOMPARE(window->pos(), designed);
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
