// What a screen reader learns of the windows: the names of the pictures and fields, the counter
// values whole, the menu bar's items, and the either-or pairs.
#include "WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

class TestAccessibility : public TWindowTest
{
    Q_OBJECT

private slots:
    void picturesAndFieldsHaveAccessibleNames();
    void counterValuesAreOneRunOfText_data();
    void counterValuesAreOneRunOfText();
    void menuBarItemsSayWhatTheyAre();
    void pairsSayTheyBelongTogether();
};

void TestAccessibility::picturesAndFieldsHaveAccessibleNames()
{
    const struct
    {
        const char* field;
        const char* word;
    } counters[] = {
        {"EditPosition1", "arrow"}, {"EditPosition2", "lightning"}, {"EditPosition3", "coin"}};
    for (const auto& counter : counters) {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(Field(counter.field));
        QVERIFY(accessible);
        QVERIFY2(accessible->text(QAccessible::Name).contains(counter.word, Qt::CaseInsensitive),
                 counter.field);
    }
    for (QWidget* window : Windows())
        for (const QLabel* picture : window->findChildren<QLabel*>())
            if (picture->text().isEmpty())
                QVERIFY2(!picture->accessibleName().isEmpty(), qPrintable(picture->objectName()));
}

void TestAccessibility::counterValuesAreOneRunOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("three digits") << "999";
    QTest::newRow("one digit") << "5";
    QTest::newRow("leading zeros") << "007";
    QTest::newRow("empty") << "";
}

// A screen reader speaks a field's value run by run of its text attributes: a run that stops
// short of the end drops characters from what it says.
void TestAccessibility::counterValuesAreOneRunOfText()
{
    QFETCH(QString, text);

    QLineEdit* field = Field("EditPosition3");
    field->setText(text);
    field->selectAll(); // as on arriving by Tab
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible && accessible->textInterface() && accessible->editableTextInterface());
    QAccessibleTextInterface* textInterface = accessible->textInterface();
    const int length = int(text.size());
    QCOMPARE(textInterface->characterCount(), length);
    QCOMPARE(textInterface->text(0, length), text);
    QCOMPARE(accessible->text(QAccessible::Value), text);
    QVERIFY(accessible->state().editable && !accessible->state().readOnly);
    for (int offset = 0; offset < std::max(length, 1); ++offset) {
        int start = -1, end = -1;
        textInterface->attributes(offset, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, length);
    }

    // The selection that makes it "selected", and where each character lies on the screen.
    QCOMPARE(textInterface->selectionCount(), length > 0 ? 1 : 0);
    int selectionStart = -1, selectionEnd = -1;
    textInterface->selection(0, &selectionStart, &selectionEnd);
    QCOMPARE(selectionEnd - selectionStart, length);
    const QRect fieldOnScreen(field->mapToGlobal(QPoint(0, 0)), field->size());
    int previousRight = fieldOnScreen.left();
    for (int offset = 0; offset < length; ++offset) {
        const QRect character = textInterface->characterRect(offset);
        QVERIFY2(fieldOnScreen.contains(character), qPrintable(QString::number(offset)));
        QVERIFY(character.left() >= previousRight - 1);
        previousRight = character.right();
        const int found = textInterface->offsetAtPoint(character.center());
        QVERIFY2(found == offset || found == offset + 1, qPrintable(QString::number(found)));
    }
}

// Orca names no role for an item of a menu bar: the item's description says it.
void TestAccessibility::menuBarItemsSayWhatTheyAre()
{
    QMenuBar* menuBar = Child<QMenuBar>(form1_, "MainMenu1");
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(menuBar);
    QVERIFY(bar);
    QCOMPARE(bar->childCount(), 2);
    const QList<QAction*> items = menuBar->actions();
    const auto item = [&](int index) {
        return QAccessible::queryAccessibleInterface(items[index]);
    };
    for (int index = 0; index < 2; ++index) {
        QAccessibleInterface* accessible = item(index);
        QVERIFY(accessible);
        QCOMPARE(bar->child(index), accessible); // what the bridge walks to
        QCOMPARE(accessible->parent(), bar);
        QCOMPARE(accessible->role(), QAccessible::MenuItem);
        QCOMPARE(accessible->text(QAccessible::Name), items[index]->text());
        const QString description = accessible->text(QAccessible::Description);
        QVERIFY2(description.contains("menu item") && description.contains("menu bar") &&
                     description.contains(QString("%1 of 2").arg(index + 1)),
                 qPrintable(description));
        // Where it says the item lies on the screen, a click would choose that item.
        const QRect onScreen = accessible->rect();
        QVERIFY(QRect(menuBar->mapToGlobal(QPoint(0, 0)), menuBar->size()).contains(onScreen));
        QCOMPARE(menuBar->actionAt(menuBar->mapFromGlobal(onScreen.center())), items[index]);
    }

    // The focus follows the keyboard along the bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    QTRY_VERIFY(menuBar->hasFocus());
    QVERIFY(item(0)->state().focused && !item(1)->state().focused);
    QTest::keyClick(menuBar, Qt::Key_Right);
    QVERIFY(!item(0)->state().focused && item(1)->state().focused);
    QTest::keyClick(menuBar, Qt::Key_Escape);

    // Pressed through the accessibility bus, as the Wayland test does, an item opens its window.
    QAccessibleActionInterface* press = item(0)->actionInterface();
    QVERIFY(press);
    QCOMPARE(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    press->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
}

void TestAccessibility::pairsSayTheyBelongTogether()
{
    const struct
    {
        const char* box;
        const char* partner;
    } pairs[] = {{"CheckBox1", "CheckBox2"},
                 {"CheckBox2", "CheckBox1"},
                 {"CheckBox3", "CheckBox4"},
                 {"CheckBox4", "CheckBox3"}};
    for (const auto& [box, partner] : pairs) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Box(box));
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::CheckBox); // check boxes still
        const QString description = accessible->text(QAccessible::Description);
        QVERIFY2(description.contains(Box(box)->text()) &&
                     description.contains(Box(partner)->text()),
                 qPrintable(box + (": " + description)));
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
