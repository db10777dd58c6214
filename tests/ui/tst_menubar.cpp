// The menu bar by the keyboard: Alt or F10 takes it with its first item selected, and marked so
// whatever the style; the arrow keys move along it, Return chooses, Escape leaves.
#include "WindowTest.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

class TestMenuBar : public TWindowTest
{
    Q_OBJECT

private slots:
    void menuBarTakesTheKeyboard_data();
    void menuBarTakesTheKeyboard();
};

void TestMenuBar::menuBarTakesTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Alt") << int(Qt::Key_Alt);
    QTest::newRow("F10") << int(Qt::Key_F10);
}

void TestMenuBar::menuBarTakesTheKeyboard()
{
    QFETCH(int, key);

    QMenuBar* menuBar = Child<QMenuBar>(form1_, "MainMenu1");
    const QList<QAction*> items = menuBar->actions();
    QCOMPARE(items.size(), 2);
    for (const QAction* item : items)
        QVERIFY2(!item->text().contains(u'&'), qPrintable(item->text())); // no accelerators
    // Selected, an item looks otherwise than at rest, whatever the style draws it with.
    const auto look = [&](QAction* item) {
        return menuBar->grab(menuBar->actionGeometry(item)).toImage();
    };
    const QImage atRest[] = {look(items[0]), look(items[1])};
    const auto highlighted = [&](QAction* item) {
        return look(item) != atRest[items.indexOf(item)];
    };
    QVERIFY(!highlighted(items[0]));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTRY_VERIFY(menuBar->hasFocus());
    QCOMPARE(menuBar->activeAction(), items[0]);
    QVERIFY(highlighted(items[0]));
    QVERIFY(!highlighted(items[1]));

    QTest::keyClick(menuBar, Qt::Key_Right);
    QCOMPARE(menuBar->activeAction(), items[1]);
    QVERIFY(highlighted(items[1]));
    QVERIFY(!highlighted(items[0]));
    QTest::keyClick(menuBar, Qt::Key_Left);
    QCOMPARE(menuBar->activeAction(), items[0]);
    QTest::keyClick(menuBar, Qt::Key_Right);

    // Return chooses "About"; the focus goes back where it was.
    QTest::keyClick(menuBar, Qt::Key_Return);
    QVERIFY(QTest::qWaitForWindowExposed(form2_));
    form1_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    QTRY_COMPARE(QApplication::focusWidget(), Field("EditPosition3"));

    // Escape leaves the menu bar without choosing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTRY_VERIFY(menuBar->hasFocus());
    QTest::keyClick(menuBar, Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), Field("EditPosition3"));
    QVERIFY(!form3_->isVisible());
}

QTEST_MAIN(TestMenuBar)
#include "tst_menubar.moc"
