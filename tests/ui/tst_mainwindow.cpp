// The main window, TForm1, driven as a user drives it: its design defaults, its tab order, the
// either-or pairs, "Generate" and what it writes, and the end of the program with it.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

// Drives the real window with mouse and key events, then checks three results against each other:
// the state of its controls, the messages collected in messages_ and the bytes of DATA.BIN in the
// current folder. Slots ending in _data supply the rows, and Qt Test runs the slot of the same
// name once for each row. In the generation test a row's actions are strings that RunAction turns
// into clicks and keys before Generate is clicked. The tests count on starting from the design
// state, with messages_ empty and no DATA.BIN in the folder.
class TestMainWindow : public TWindowTest
{
    Q_OBJECT

private slots:
    void startsAtItsDesignDefaults();
    void tabOrderFollowsTheDesign();
    void pairsKeepOneChoice_data();
    void pairsKeepOneChoice();
    void generateWritesTheChoices_data();
    void generateWritesTheChoices();
    void generateReportsAFailure();
    void keyboardRunsGenerateOnTheButtonOnly_data();
    void keyboardRunsGenerateOnTheButtonOnly();
    // Qt Test runs the slots in the order of their declaration, so this one, which quits the
    // application, comes after all the others.
    void closingTheMainWindowEndsTheProgram();

private:
    void RunAction(const QString& action);
};

// "click:CheckBox2", "type:EditPosition1:12" (over the selected text, as after Tab),
// "empty:EditPosition3" (select all, Delete, focus stays), "paste:EditPosition1:007".
void TestMainWindow::RunAction(const QString& action)
{
    // "type:EditPosition1:12" gives the verb, the control's name and the text; "click" and "empty"
    // have no third part, so parts[2] is read only for "type" and "paste".
    const QStringList parts = action.split(u':');
    const QString& verb = parts[0];
    if (verb == "click") {
        Click(Box(parts[1]));
        return;
    }
    QLineEdit* field = Field(parts[1]);
    Click(field);
    // A failed check returns from RunAction alone: the failure is recorded, but the calling test
    // goes on with its next action.
    QVERIFY(field->hasFocus());
    // The selection makes the new text replace the old: without it, "12" would be added to the 999
    // already there.
    field->selectAll();
    if (verb == "type") {
        QTest::keyClicks(field, parts[2]);
    } else if (verb == "empty") {
        QTest::keyClick(field, Qt::Key_Delete);
    } else if (verb == "paste") {
        QGuiApplication::clipboard()->setText(parts[2]);
        // Shift+Insert enters the text in one piece from the clipboard, another way in than the
        // single key presses of "type".
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        QFAIL(qPrintable("no such action: " + action)); // a mistyped row must not pass
    }
}

void TestMainWindow::startsAtItsDesignDefaults()
{
    QCOMPARE(form1_->windowTitle(), "Dorvak Backup Generator");
    QCOMPARE(form1_->centralWidget()->size(), MainWindowClientSize);
    QCOMPARE(form2_->size(), AboutSize);
    QCOMPARE(form3_->size(), HowToSize);
    QVERIFY(!form2_->isVisible());
    QVERIFY(!form3_->isVisible());

    // Of each pair exactly one box is checked: CheckBox2 against CheckBox1, CheckBox3 against
    // CheckBox4.
    QVERIFY(!Box("CheckBox1")->isChecked());
    QVERIFY(Box("CheckBox2")->isChecked());
    QVERIFY(Box("CheckBox3")->isChecked());
    QVERIFY(!Box("CheckBox4")->isChecked());
    for (const char* option : {"CheckBox5", "CheckBox6", "CheckBox7"})
        QVERIFY(!Box(option)->isChecked());
    for (const QString& name : CounterFieldNames)
        QCOMPARE(Field(name)->text(), "999");
    QCOMPARE(form1_->ReadSettings(), WindowDefaults());

    // The first control of the tab order has the focus, its text selected.
    QCOMPARE(QApplication::focusWidget(), Field("EditPosition3"));
    // With the text selected, the first digit typed replaces the 999.
    QCOMPARE(Field("EditPosition3")->selectedText(), "999");
}

void TestMainWindow::tabOrderFollowsTheDesign()
{
    // The focus starts on EditPosition3, so the first Tab lands on Button1 and the eleventh comes
    // back to EditPosition3, closing the circle.
    const QStringList expected = {"Button1",   "EditPosition1", "EditPosition2", "CheckBox1",
                                  "CheckBox2", "CheckBox3",     "CheckBox4",     "CheckBox5",
                                  "CheckBox6", "CheckBox7",     "EditPosition3"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The key goes to whichever control has the focus at that moment, so each Tab starts where
        // the last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), "CheckBox7");
}

// The rows start from checked and from unchecked boxes, as clicking the checked one must also hand
// the choice to its partner.
void TestMainWindow::pairsKeepOneChoice_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("partner");
    QTest::addColumn<bool>("bySpaceBar");

    QTest::newRow("Dorvak, checked, by mouse") << "CheckBox2"
                                               << "CheckBox1" << false;
    QTest::newRow("Quivra, unchecked, by mouse") << "CheckBox1"
                                                 << "CheckBox2" << false;
    QTest::newRow("English, checked, by mouse") << "CheckBox3"
                                                << "CheckBox4" << false;
    QTest::newRow("Spanish, unchecked, by mouse") << "CheckBox4"
                                                  << "CheckBox3" << false;
    QTest::newRow("Dorvak, checked, by space bar") << "CheckBox2"
                                                   << "CheckBox1" << true;
    QTest::newRow("Spanish, unchecked, by space bar") << "CheckBox4"
                                                      << "CheckBox3" << true;
}

void TestMainWindow::pairsKeepOneChoice()
{
    QFETCH(QString, box);
    QFETCH(QString, partner);
    QFETCH(bool, bySpaceBar);

    QCheckBox* clicked = Box(box);
    QCheckBox* other = Box(partner);
    const bool before = clicked->isChecked();
    QCOMPARE(other->isChecked(), !before);
    // For CheckBox2, checked at first, click 1 leaves it unchecked and CheckBox1 checked, and
    // click 2 puts both back.
    for (int click = 1; click <= 2; ++click) {
        if (bySpaceBar) {
            // Focus is given directly, since a mouse click to get it would already toggle the box.
            clicked->setFocus(Qt::TabFocusReason);
            QTest::keyClick(clicked, Qt::Key_Space);
        } else {
            Click(clicked);
        }
        const bool expected = click == 1 ? !before : before;
        QCOMPARE(clicked->isChecked(), expected);
        QCOMPARE(other->isChecked(), !expected);
    }
}

// Each row gives the settings and the file separately, because the two can differ: a count too
// large for its two bytes stays whole in the settings. coinsShown is the text left in
// EditPosition3 after generating.
void TestMainWindow::generateWritesTheChoices_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<TBackupSettings>("expected");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("coinsShown");

    QTest::newRow("defaults right after start")
        << QStringList{} << WindowDefaults() << Bytes(WindowDefaultsImage()) << "999";

    TBackupSettings quivra = WindowDefaults();
    // The choice shows in the fifth byte of the image, 01 here and 00 in the rows that keep
    // CheckBox2 checked.
    quivra.Warrior = wQuivra;
    QTest::newRow("Dorvak clicked while checked selects Quivra")
        << QStringList{"click:CheckBox2"} << quivra
        << Bytes(WrittenOutImage("69 69 00 00 01 10 10 00 00 E7 03 E7 03 E7 03", NoOption))
        << "999";

    // The first click unchecks CheckBox3 and so checks CheckBox4; the second unchecks CheckBox4,
    // which brings CheckBox3 back and the default image with it.
    QTest::newRow("English, then Spanish, restores English")
        << QStringList{"click:CheckBox3", "click:CheckBox4"} << WindowDefaults()
        << Bytes(WindowDefaultsImage()) << "999";

    TBackupSettings achievements = WindowDefaults();
    achievements.AllAchievements = true;
    QTest::newRow("All achievements alone")
        << QStringList{"click:CheckBox6"} << achievements
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 E7 03 E7 03",
                                 AllAchievementsAlone))
        << "999";

    QTest::newRow("every choice changed")
        << QStringList{"click:CheckBox1",      "click:CheckBox4",      "type:EditPosition1:1",
                       "type:EditPosition2:2", "type:EditPosition3:3", "click:CheckBox5",
                       "click:CheckBox6",      "click:CheckBox7"}
        << EveryChoiceChanged() << Bytes(EveryChoiceChangedImage()) << "3";

    TBackupSettings emptied = WindowDefaults();
    // An empty field counts as 0, is written as 00 00 and shows "0" after the generation.
    emptied.CoinCount = 0;
    QTest::newRow("field emptied and still focused, Generate by mouse")
        << QStringList{"empty:EditPosition3"} << emptied
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 00 00 E7 03", NoOption)) << "0";

    TBackupSettings large = WindowDefaults();
    // 65536 is 0x10000, whose low 16 bits are 00 00 in the file, while the field and the settings
    // keep 65536.
    large.CoinCount = 65536;
    QTest::newRow("pasted 65536 kept as its low 16 bits")
        << QStringList{"paste:EditPosition3:65536"} << large
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 00 00 E7 03", NoOption))
        << "65536";

    TBackupSettings leadingZeros = WindowDefaults();
    // The count is stored low byte first, so 7 becomes 07 00, just as 999, 0x03E7, becomes E7 03.
    leadingZeros.AmmoCount1 = 7;
    QTest::newRow("007 generated as 7")
        << QStringList{"paste:EditPosition1:007"} << leadingZeros
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 07 00 E7 03 E7 03", NoOption))
        << "999";
}

void TestMainWindow::generateWritesTheChoices()
{
    QFETCH(QStringList, actions);
    QFETCH(TBackupSettings, expected);
    QFETCH(QByteArray, image);
    QFETCH(QString, coinsShown);

    for (const QString& action : actions)
        RunAction(action);
    ClickGenerate();
    // Comparing the whole list also proves that one click gives one message and no more.
    QCOMPARE(messages_, QStringList{SuccessText});
    QCOMPARE(ReadWholeFile("DATA.BIN"), image);
    // The window keeps every choice for the next generation.
    QCOMPARE(Field("EditPosition3")->text(), coinsShown);
    QCOMPARE(form1_->ReadSettings(), expected);
}

void TestMainWindow::generateReportsAFailure()
{
    // A folder named DATA.BIN keeps a file of that name from being created. It must stay empty, as
    // rmdir below removes only empty folders.
    QVERIFY(QDir().mkdir("DATA.BIN"));
    ClickGenerate();
    // What the generation says of a folder in the way, its full path in it.
    const QString failure = QString::fromStdString(GenerateBackup(form1_->ReadSettings()));
    // The expected text comes from a direct call while the folder is still in the way, so the
    // system's own wording need not be spelled out; these checks make sure that it is a failure
    // naming the full path.
    QVERIFY2(failure.startsWith("Error generating : ") &&
                 failure.contains(QDir::toNativeSeparators(QDir::currentPath() + "/DATA.BIN")),
             qPrintable(failure));
    QCOMPARE(messages_, QStringList{failure});

    // The window stays usable: once the obstacle is gone, the next generation works.
    QVERIFY(QDir().rmdir("DATA.BIN"));
    ClickGenerate();
    // messages_ keeps growing within a test, so the earlier failure is still first in the list.
    QCOMPARE(messages_, (QStringList{failure, SuccessText}));
}

void TestMainWindow::keyboardRunsGenerateOnTheButtonOnly_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("generates");

    QTest::newRow("space on Generate") << "Button1" << int(Qt::Key_Space) << true;
    QTest::newRow("Enter on Generate") << "Button1" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter in a field: no default button")
        << "EditPosition3" << int(Qt::Key_Return) << false;
    QTest::newRow("Enter on a check box") << "CheckBox5" << int(Qt::Key_Return) << false;
}

void TestMainWindow::keyboardRunsGenerateOnTheButtonOnly()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, generates);

    QWidget* control = Child<QWidget>(form1_, focus);
    control->setFocus(Qt::TabFocusReason);
    QVERIFY(control->hasFocus());
    QTest::keyClick(control, Qt::Key(key));
    QCOMPARE(messages_, generates ? QStringList{SuccessText} : QStringList{});
    // The rows that must not generate also prove that no file appeared, which needs a folder
    // without DATA.BIN at the start.
    QCOMPARE(QFile::exists("DATA.BIN"), generates);
}

// The second window is left open on purpose of the check: closing the main window has to end the
// event loop even while another window is visible.
void TestMainWindow::closingTheMainWindowEndsTheProgram()
{
    ClickMenu("About");
    QVERIFY(QTest::qWaitForWindowExposed(form2_));
    // The close is queued so that it runs inside exec(); a quit asked for before the loop starts
    // would have no loop to end.
    QTimer::singleShot(0, form1_, [this] { form1_->close(); });
    // If the loop is still running after 30 seconds, this ends it with 1, and the comparison with
    // 0 fails instead of the test hanging.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); }); // it did not end
    QCOMPARE(QApplication::exec(), 0);
}

// The moc file has to be included after this because the class with Q_OBJECT is declared in a
// source file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
