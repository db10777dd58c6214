// The information windows, About and How-to: opened from the main window's menu, one window
// each, hidden when closed, closed by Escape, and read as dialogs in their reading order.
#include "InformationWindow.h"
#include "WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

namespace {

// A row for each information window: the caption of the menu item that opens it, and its title.
void AddInformationWindows()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::newRow("How to") << "How to"
                            << "How to backup and write";
    QTest::newRow("About") << "About"
                           << "About";
}

} // namespace

class TestInformationWindows : public TWindowTest
{
    Q_OBJECT

private slots:
    void menusOpenOneWindowEach_data();
    void menusOpenOneWindowEach();
    void informationWindowsAreDialogsReadInOrder_data();
    void informationWindowsAreDialogsReadInOrder();
    void escapeClosesAnInformationWindow_data();
    void escapeClosesAnInformationWindow();
};

void TestInformationWindows::menusOpenOneWindowEach_data() { AddInformationWindows(); }

void TestInformationWindows::menusOpenOneWindowEach()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);

    QWidget* window = InformationWindow(title);
    QWidget* otherWindow = window == form2_ ? static_cast<QWidget*>(form3_) : form2_;
    const auto visibleWithTitle = [&] {
        int count = 0;
        for (const QWidget* topLevel : QApplication::topLevelWidgets())
            count += topLevel->isVisible() && topLevel->windowTitle() == title;
        return count;
    };

    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(window->windowTitle(), title);
    QVERIFY(!otherWindow->isVisible());

    // Choosing it again while it is open brings the one window to the front.
    form1_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(visibleWithTitle(), 1);

    // The main window keeps working while it is open.
    ClickGenerate();
    QCOMPARE(messages_, QStringList{SuccessText});

    // Closed, it is only hidden, and comes back where the user left it.
    window->move(300, 310);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(form1_->isVisible());
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->pos(), QPoint(300, 310));
    QCOMPARE(visibleWithTitle(), 1);
}

void TestInformationWindows::informationWindowsAreDialogsReadInOrder_data()
{
    AddInformationWindows();
}

// Opened, the window holds the focus itself and a screen reader reads its description: every
// caption and picture, top to bottom as drawn. Tab then goes through them one by one in that
// order and comes back to the window.
void TestInformationWindows::informationWindowsAreDialogsReadInOrder()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);

    TInformationWindow* window = InformationWindow(title);
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), window);
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
    QVERIFY(dialog);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), title);

    QList<QWidget*> tabbed;
    for (int i = 0; i < 20 && (tabbed.isEmpty() || tabbed.last() != window); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        tabbed << QApplication::focusWidget();
    }
    QCOMPARE(tabbed.last(), window);
    tabbed.removeLast();

    // Every caption and picture once: the pictures are labels without text.
    for (const QLabel* label : window->findChildren<QLabel*>())
        QCOMPARE(tabbed.count(const_cast<QLabel*>(label)), 1);
    QCOMPARE(tabbed.size(), window->findChildren<QLabel*>().size());

    // Each next item lies lower down, or on the same row further right.
    const auto placed = [&](const QWidget* item) {
        return QRect(item->mapTo(window, QPoint(0, 0)), item->size());
    };
    for (qsizetype i = 1; i < tabbed.size(); ++i) {
        const QRect previous = placed(tabbed[i - 1]), next = placed(tabbed[i]);
        const bool sameRow = next.top() <= previous.bottom() && previous.top() <= next.bottom();
        QVERIFY2(next.top() >= previous.top() || (sameRow && next.left() > previous.right()),
                 qPrintable(tabbed[i - 1]->objectName() + " before " + tabbed[i]->objectName()));
    }

    // The description reads them in that order, each group box's title before what it holds.
    const QString reading = dialog->text(QAccessible::Description);
    qsizetype at = 0;
    const auto readNext = [&](const QString& text, const QString& what) {
        const qsizetype found = reading.indexOf(text.trimmed(), at);
        QVERIFY2(found >= 0, qPrintable(what + " not read after position " + QString::number(at) +
                                        " of: " + reading));
        at = found + text.trimmed().size();
    };
    const QGroupBox* group = nullptr;
    for (const QWidget* item : std::as_const(tabbed)) {
        if (auto* parentGroup = qobject_cast<const QGroupBox*>(item->parentWidget());
            parentGroup && parentGroup != group) {
            group = parentGroup;
            readNext(group->title(), group->objectName());
        }
        const auto* label = qobject_cast<const QLabel*>(item);
        readNext(label->text().isEmpty() ? label->accessibleName() : label->text(),
                 item->objectName());
    }
}

void TestInformationWindows::escapeClosesAnInformationWindow_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("tabs"); // before Escape: 0 leaves the focus on the window itself
    QTest::newRow("How to, just opened") << "How to"
                                         << "How to backup and write" << 0;
    QTest::newRow("How to, on its third item") << "How to"
                                               << "How to backup and write" << 3;
    QTest::newRow("About, on its last item") << "About"
                                             << "About" << 7;
}

void TestInformationWindows::escapeClosesAnInformationWindow()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QFETCH(int, tabs);

    TInformationWindow* window = InformationWindow(title);
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != window || tabs == 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(form1_->isVisible());

    // Opened again, it is read from the top again.
    form1_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), window);
}

QTEST_MAIN(TestInformationWindows)
#include "tst_informationwindows.moc"
