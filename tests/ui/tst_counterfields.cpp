// The main window's three counter fields: what typing lets through, and what leaving a field
// leaves in it.
#include "WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

// Counts the focus losses of a widget, whatever their reason.
class TFocusOutSpy : public QObject
{
public:
    // The spy is not the widget's child, so the caller owns it. When it is destroyed, Qt removes
    // it from the widget's filters.
    explicit TFocusOutSpy(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            ++count;
        // False passes the event on, so the field still handles its focus loss as it would without
        // the spy.
        return false;
    }
};

// Keys as Qt names them, separated by spaces; "X11Delete" is Delete with the text X11 gives it,
// "IM:text" is text committed by an input method.
void PressKeys(QWidget* target, const QString& keys)
{
    // A space only separates tokens, so the space key itself has to be written as "Space".
    for (const QString& token : keys.split(u' ', Qt::SkipEmptyParts)) {
        if (token == "X11Delete") {
            // The text is the control character 0x7f, so a filter that judged keys by their text
            // alone could refuse Delete. sendEvent returns after delivery, which lets the events
            // live on the stack.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, "\x7f");
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, "\x7f");
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            continue;
        }
        if (token.startsWith("IM:")) {
            // Committed text arrives without key presses, so it tests a different path into the
            // field. mid(3) drops "IM:", and "IM:a5x6" commits "a5x6" in one piece.
            QInputMethodEvent commit;
            commit.setCommitString(token.mid(3));
            QApplication::sendEvent(target, &commit);
            continue;
        }
        // "Ctrl+V" becomes the key V with the Ctrl modifier. Only the first combination is used,
        // so each token must be one that Qt can parse.
        const QKeyCombination combination = QKeySequence::fromString(token)[0];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
}

} // namespace

// The tests count on a fresh start for each row: leavingAFieldShowsZeroBelowOne expects 999 in the
// fields it did not touch, and leaveRuleWaitsForAnotherControl expects the focus in EditPosition3.
class TestCounterFields : public TWindowTest
{
    Q_OBJECT

private slots:
    void counterFieldsFilterTypedKeys_data();
    void counterFieldsFilterTypedKeys();
    void leavingAFieldShowsZeroBelowOne_data();
    void leavingAFieldShowsZeroBelowOne();
    void leaveRuleWaitsForAnotherControl_data();
    void leaveRuleWaitsForAnotherControl();
};

void TestCounterFields::counterFieldsFilterTypedKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength"); // 0: the caret alone, at selectionStart
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");

    QTest::newRow("digit refused at three characters") << "999" << 3 << 0 << ""
                                                       << "5"
                                                       << "999";
    // The limit applies to the length after replacement: 3 - 1 + 1 = 3 still fits, although the
    // field was full.
    QTest::newRow("digit replaces one selected character") << "999" << 1 << 1 << ""
                                                           << "5"
                                                           << "959";
    QTest::newRow("digit replaces the whole selection") << "999" << 0 << 3 << ""
                                                        << "5"
                                                        << "5";
    QTest::newRow("digits accepted up to three") << "" << 0 << 0 << ""
                                                 << "1 2 3 4"
                                                 << "123";
    QTest::newRow("digit at the caret") << "99" << 0 << 0 << ""
                                        << "1"
                                        << "199";
    QTest::newRow("letters, signs and spaces refused") << "12" << 2 << 0 << ""
                                                       << "A - Space + ."
                                                       << "12";
    // A refused key must not remove the selection first, which would leave the field empty.
    QTest::newRow("letter refused over a selection") << "999" << 0 << 3 << ""
                                                     << "A"
                                                     << "999";
    QTest::newRow("Backspace does nothing") << "12" << 2 << 0 << ""
                                            << "Backspace"
                                            << "12";
    QTest::newRow("Backspace leaves a selection") << "999" << 0 << 3 << ""
                                                  << "Backspace"
                                                  << "999";
    QTest::newRow("Enter and Escape do nothing") << "12" << 2 << 0 << ""
                                                 << "Return Esc"
                                                 << "12";
    // The 5 shows whether anything was selected: had Ctrl+A worked, it would have replaced "12"
    // and left "5".
    QTest::newRow("Ctrl+A selects nothing") << "12" << 2 << 0 << ""
                                            << "Ctrl+A 5"
                                            << "125";
    QTest::newRow("Ctrl+V pastes nothing") << "12" << 2 << 0 << "7"
                                           << "Ctrl+V"
                                           << "12";
    QTest::newRow("Ctrl+X cuts nothing") << "999" << 0 << 3 << ""
                                         << "Ctrl+X"
                                         << "999";
    // Undo would have taken the 5 away again and left "99".
    QTest::newRow("Ctrl+Z undoes nothing") << "99" << 2 << 0 << ""
                                           << "5 Ctrl+Z"
                                           << "995";
    QTest::newRow("Delete erases after the caret") << "999" << 0 << 0 << ""
                                                   << "Del"
                                                   << "99";
    QTest::newRow("Delete with its X11 text erases") << "999" << 0 << 0 << ""
                                                     << "X11Delete"
                                                     << "99";
    // Delete leaves "99" with the caret in front, so there is room for one digit and the 7 goes in
    // first.
    QTest::newRow("Delete, then a digit fits") << "999" << 0 << 0 << ""
                                               << "X11Delete 7"
                                               << "799";
    QTest::newRow("arrows still move the caret") << "99" << 2 << 0 << ""
                                                 << "Left 1"
                                                 << "919";
    // The result has five characters, so neither the digit filter nor the limit of three applies
    // to this paste. This is how texts such as "abc" can reach the rule for leaving a field.
    QTest::newRow("Shift+Insert pastes unfiltered") << "12" << 2 << 0 << "abc"
                                                    << "Shift+Ins"
                                                    << "12abc";
    // The letters are dropped one by one and the digits kept: "1" and "56" make "156", just within
    // three characters.
    QTest::newRow("input method text is filtered too") << "1" << 1 << 0 << ""
                                                       << "IM:a5x6"
                                                       << "156";
    // The field stays empty here, since a zero is only put in when the field is left.
    QTest::newRow("Shift+Delete cuts") << "999" << 0 << 3 << ""
                                       << "Shift+Del"
                                       << "";
}

void TestCounterFields::counterFieldsFilterTypedKeys()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, clipboard);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    for (const QString& name : CounterFieldNames) {
        QLineEdit* field = Field(name);
        // With the mouse as the reason, QLineEdit does not select its whole text, as it would on
        // Tab.
        field->setFocus(Qt::MouseFocusReason);
        QVERIFY(field->hasFocus());
        // setText does not pass through key events, and it clears the selection and the undo
        // history, so each field starts the row clean.
        field->setText(text);
        if (selectionLength > 0)
            field->setSelection(selectionStart, selectionLength);
        else
            field->setCursorPosition(selectionStart);
        // Set for every row, even to empty text, because Shift+Delete fills the clipboard and a
        // later paste must not find that.
        QGuiApplication::clipboard()->setText(clipboard);
        PressKeys(field, keys);
        QCOMPARE(field->text(), expected);
    }
}

void TestCounterFields::leavingAFieldShowsZeroBelowOne_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("leaveBy");
    QTest::addColumn<QString>("expected");

    QTest::newRow("emptied, Tab") << "EditPosition3"
                                  << ""
                                  << "Tab"
                                  << "0";
    QTest::newRow("000, Tab") << "EditPosition1"
                              << "000"
                              << "Tab"
                              << "0";
    // Worth 7, so the text stays exactly as it is, leading zeros included.
    QTest::newRow("007, Backtab") << "EditPosition2"
                                  << "007"
                                  << "Backtab"
                                  << "007";
    // Text that is no number counts as below one.
    QTest::newRow("pasted abc, mouse") << "EditPosition3"
                                       << "abc"
                                       << "mouse"
                                       << "0";
    QTest::newRow("pasted -5, Tab") << "EditPosition1"
                                    << "-5"
                                    << "Tab"
                                    << "0";
    // Leaving a field sets no upper bound at this value.
    QTest::newRow("pasted 65536, Tab") << "EditPosition2"
                                       << "65536"
                                       << "Tab"
                                       << "65536";
    // The dollar sign marks hexadecimal, so $10 is worth 16 and passes. The text is kept, not
    // rewritten as 16.
    QTest::newRow("hexadecimal worth 16 stays") << "EditPosition3"
                                                << "$10"
                                                << "mouse"
                                                << "$10";
    // The lowest value that is left alone.
    QTest::newRow("1 stays") << "EditPosition1"
                             << "1"
                             << "Tab"
                             << "1";
}

void TestCounterFields::leavingAFieldShowsZeroBelowOne()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, leaveBy);
    QFETCH(QString, expected);

    QLineEdit* edit = Field(field);
    edit->setFocus(Qt::MouseFocusReason);
    // Put in directly, because typing would not let "abc" or "-5" through.
    edit->setText(text);
    if (leaveBy == "Tab") {
        QTest::keyClick(edit, Qt::Key_Tab);
    } else if (leaveBy == "Backtab") {
        // Qt delivers Shift+Tab as Backtab with Shift still held.
        QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
        Click(Box("CheckBox5"));
    }
    // Rows such as "007" expect unchanged text, so they would pass even if the focus had never
    // moved.
    QVERIFY(!edit->hasFocus());
    QCOMPARE(edit->text(), expected);
    // Each field's rule works on that field alone.
    for (const QString& other : CounterFieldNames)
        if (other != field)
            QCOMPARE(Field(other)->text(), "999");
}

void TestCounterFields::leaveRuleWaitsForAnotherControl_data()
{
    // In each row the field loses the keyboard without the user having moved on to another control
    // of the form.
    QTest::addColumn<QString>("away");
    QTest::newRow("a context menu opens") << "popup";
    QTest::newRow("another window is activated") << "window";
    QTest::newRow("the menu bar takes the keyboard") << "menubar";
}

void TestCounterFields::leaveRuleWaitsForAnotherControl()
{
    QFETCH(QString, away);

    QLineEdit* edit = Field("EditPosition3");
    QVERIFY(edit->hasFocus());
    // Empty text would become "0" as soon as the rule ran, so finding it still empty shows that
    // the rule has waited.
    edit->clear();
    // The spy proves that a focus loss really took place; without one, the unchanged text would
    // mean nothing.
    TFocusOutSpy spy(edit);
    if (away == "popup") {
        QMenu menu;
        menu.addAction("Paste");
        // popup() returns at once, unlike exec(), so the checks can run while the menu is open.
        menu.popup(edit->mapToGlobal(QPoint(2, 2)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QCOMPARE(spy.count, 1);
        QCOMPARE(edit->text(), "");
        menu.close();
    } else if (away == "window") {
        form2_->show();
        form2_->activateWindow();
        // The window system activates windows in its own time, so the test has to wait before it
        // looks at the field.
        QVERIFY(QTest::qWaitForWindowActive(form2_));
        QCOMPARE(spy.count, 1);
        QCOMPARE(edit->text(), "");
        form1_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form1_));
    } else {
        // setFocus acts at once inside the active window, so this branch needs no waiting.
        Child<QMenuBar>(form1_, "MainMenu1")->setFocus(Qt::MenuBarFocusReason);
        QCOMPARE(spy.count, 1);
        QCOMPARE(edit->text(), "");
        // No closing menu or window gives the focus back here, so the test does it by hand.
        edit->setFocus(Qt::MenuBarFocusReason);
    }
    // After a popup or a window change the focus may return a little later, hence the retry.
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), "");
    // Moving on to another control afterwards still applies the rule.
    QTest::keyClick(edit, Qt::Key_Tab);
    // The rule was only put off: a real move to the next control turns the empty text into "0".
    QCOMPARE(edit->text(), "0");
}

QTEST_MAIN(TestCounterFields)
#include "tst_counterfields.moc"
