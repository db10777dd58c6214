/*
 * Checks four free functions that the program's windows depend on: number parsing, the title taken
 * from the program's path, the characters a key press types, and the placing of a window on a
 * screen. Qt Test runs each checking slot once per row of the table that its "_data" partner
 * fills, so a new case is a new row. The inputs are plain values, key events and screen areas
 * included, so the results do not depend on the keyboard or the screen of the machine that runs
 * them.
 */
#include "EventMapping.h"
#include "Startup.h"
#include "StrToIntDef.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <climits>

// A plain QObject and not a TWindowTest, as no case here needs an open window. Qt Test pairs a
// slot with its table by name, so the two must be renamed together.
class TestToolkit : public QObject
{
    Q_OBJECT

private slots:
    void strToIntDefFollowsItsGrammar_data();
    void strToIntDefFollowsItsGrammar();
    void applicationTitleComesFromTheProgramFile_data();
    void applicationTitleComesFromTheProgramFile();
    void keysTypeWhatACharacterEventWouldDeliver_data();
    void keysTypeWhatACharacterEventWouldDeliver();
    void windowsFitInsideTheAvailableArea_data();
    void windowsFitInsideTheAvailableArea();
};

void TestToolkit::strToIntDefFollowsItsGrammar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    // 7 is the default below, so a row that expects 7 expects the default.
    QTest::newRow("decimal") << "999" << 999;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("leading spaces") << "   42" << 42;
    QTest::newRow("plus sign") << "+5" << 5;
    QTest::newRow("minus sign") << "-5" << -5;
    QTest::newRow("spaces then sign") << "  -12" << -12;
    // 1 * 16 + 15 = 31.
    QTest::newRow("dollar hex") << "$1F" << 31;
    QTest::newRow("x hex") << "x1f" << 31;
    QTest::newRow("X hex") << "X10" << 16;
    QTest::newRow("0x hex") << "0x10" << 16;
    QTest::newRow("0X hex") << "0XfF" << 255;
    // The sign comes before the hex prefix and applies to the whole value: -(1 * 16 + 0) = -16.
    QTest::newRow("negative hex") << "-$10" << -16;
    QTest::newRow("largest") << "2147483647" << INT_MAX;
    // Its magnitude, 2147483648, does not fit in an int, so reading the digits as a positive int
    // and negating afterwards would lose this valid value.
    QTest::newRow("smallest") << "-2147483648" << INT_MIN;
    QTest::newRow("largest hex") << "$7FFFFFFF" << INT_MAX;
    // Out of range gives the default, neither a wrapped value nor the nearest limit.
    QTest::newRow("one past largest") << "2147483648" << 7;
    QTest::newRow("one past smallest") << "-2147483649" << 7;
    // These 32 bits read as a signed int would be INT_MIN; the value counts as 2147483648 and so
    // is too large.
    QTest::newRow("hex past 32 bits signed") << "$80000000" << 7;
    // Larger than 64 bits hold as well, so a wider accumulator alone would not catch it.
    QTest::newRow("huge") << "99999999999999999999" << 7;
    QTest::newRow("empty") << "" << 7;
    QTest::newRow("spaces only") << "   " << 7;
    QTest::newRow("sign only") << "-" << 7;
    QTest::newRow("hex prefix only") << "$" << 7;
    QTest::newRow("0x prefix only") << "0x" << 7;
    QTest::newRow("letters") << "abc" << 7;
    // Spaces are skipped in front only; after the digits they spoil the number.
    QTest::newRow("trailing space") << "12 " << 7;
    QTest::newRow("tab is not a space") << "\t5" << 7;
    QTest::newRow("space after sign") << "- 5" << 7;
    QTest::newRow("two signs") << "--5" << 7;
    QTest::newRow("decimal point") << "1.5" << 7;
    QTest::newRow("hex digit in decimal") << "12a" << 7;
    // U+0663 is the Arabic-Indic digit three. QChar::isDigit accepts it, so a parser built on that
    // would let it through.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0663") << 7;
}

void TestToolkit::strToIntDefFollowsItsGrammar()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(StrToIntDef(text, 7), expected);
}

void TestToolkit::applicationTitleComesFromTheProgramFile_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("expected");

    // The first letter keeps its case, and a name without a dot stays whole.
    QTest::newRow("installed") << "/usr/bin/dorvak-backup-generator"
                               << "dorvak-backup-generator";
    QTest::newRow("cut at the first dot") << "/opt/Project1.exe"
                                          << "Project1";
    // The folder goes first, then the cut at the first dot leaves "MY", and lowering what follows
    // the first letter gives "My".
    QTest::newRow("lower case after the first letter") << "/opt/MY.PROG.EXE"
                                                       << "My";
    // Cutting at the dot before removing the folder would leave "/a".
    QTest::newRow("dots in the folder do not count") << "/a.b/DORVAK"
                                                     << "Dorvak";
}

void TestToolkit::applicationTitleComesFromTheProgramFile()
{
    QFETCH(QString, programFile);
    QFETCH(QString, expected);
    QCOMPARE(ApplicationTitle(programFile), expected);
}

void TestToolkit::keysTypeWhatACharacterEventWouldDeliver_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text"); // as X11 delivers it
    QTest::addColumn<QString>("typed");

    // Rows must supply exactly the column's type, so a single modifier below is wrapped in
    // Qt::KeyboardModifiers.
    const Qt::KeyboardModifiers none;
    QTest::newRow("digit") << int(Qt::Key_5) << none << "5"
                           << "5";
    QTest::newRow("keypad digit") << int(Qt::Key_5) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << "5"
                                  << "5";
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a"
                            << "a";
    QTest::newRow("space") << int(Qt::Key_Space) << none << " "
                           << " ";
    QTest::newRow("Alt+letter still types")
        << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::AltModifier) << "a"
        << "a";
    // AltGr appears as Ctrl and Alt together, so Ctrl must not suppress or convert the text here.
    QTest::newRow("AltGr character") << int(Qt::Key_E) << (Qt::ControlModifier | Qt::AltModifier)
                                     << QString::fromUtf8("€") << QString::fromUtf8("€");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << "\b"
                               << "\b";
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << "\r"
                           << "\r";
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << none << "\r"
                                  << "\r";
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b"
                            << "\x1b";
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier)
                            << "\x01"
                            << "\x01";
    // With no text to pass on, the character has to come from the key: V is the 22nd letter, hence
    // 0x16.
    QTest::newRow("Ctrl+V without text")
        << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << ""
        << "\x16";
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << Qt::KeyboardModifiers(Qt::ControlModifier)
                            << "\x1a"
                            << "\x1a";
    // The event does carry text, "1", but Ctrl with a digit has no control character to give.
    QTest::newRow("Ctrl+digit types nothing")
        << int(Qt::Key_1) << Qt::KeyboardModifiers(Qt::ControlModifier) << "1"
        << "";
    // X11 gives Delete the text 0x7f, which must not pass as a typed character.
    QTest::newRow("Delete with X11 text") << int(Qt::Key_Delete) << none << "\x7f"
                                          << "";
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << "\x7f"
                                  << "";
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << ""
                                  << "";
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert)
                                 << Qt::KeyboardModifiers(Qt::ControlModifier) << ""
                                 << "";
    // Tab's text is dropped although Backspace, Enter and Escape keep theirs, so control
    // characters cannot be treated all alike.
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "\t"
                         << "";
    QTest::newRow("Backtab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                             << ""
                             << "";
    QTest::newRow("Left") << int(Qt::Key_Left) << none << ""
                          << "";
    QTest::newRow("Home") << int(Qt::Key_Home) << none << ""
                          << "";
}

void TestToolkit::keysTypeWhatACharacterEventWouldDeliver()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, typed);
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCOMPARE(TypedCharacters(event), typed);
}

void TestToolkit::windowsFitInsideTheAvailableArea_data()
{
    QTest::addColumn<QRect>("available"); // in the screen's logical pixels
    QTest::addColumn<QPoint>("designed");
    QTest::addColumn<QSize>("outerSize");
    QTest::addColumn<QPoint>("expected");

    const QSize about(296, 173);
    QTest::newRow("fits where designed")
        << QRect(0, 0, 1920, 1200) << QPoint(882, 243) << about << QPoint(882, 243);
    // 960 - 296 = 664 across; down, 243 + 173 = 416 is within 600, so y stays.
    QTest::newRow("1920 x 1200 at 2x: moved left just enough")
        << QRect(0, 0, 960, 600) << QPoint(882, 243) << about << QPoint(664, 243);
    QTest::newRow("1366 x 768 at 1.25x, a 27-pixel panel below")
        << QRect(0, 0, 1093, 592) << QPoint(882, 243) << about << QPoint(797, 243);
    // Both axes move: 683 - 385 = 298 and 384 - 245 = 139.
    QTest::newRow("1366 x 768 at 2x: moved left and up")
        << QRect(0, 0, 683, 384) << QPoint(507, 192) << QSize(385, 245) << QPoint(298, 139);
    // 882 + 296 = 1178 and 243 + 173 = 416, so the window touches both edges without crossing
    // them. QRect::right() is left + width - 1, which makes an error of one pixel easy here.
    QTest::newRow("exactly to the edge stays")
        << QRect(0, 0, 1178, 416) << QPoint(882, 243) << about << QPoint(882, 243);
    QTest::newRow("a panel on the left and at the top")
        << QRect(64, 32, 1856, 1168) << QPoint(10, 5) << about << QPoint(64, 32);
    // The area's own origin counts: 1920 + 1280 - 296 = 2904.
    QTest::newRow("a second screen on the right")
        << QRect(1920, 0, 1280, 1024) << QPoint(3100, 100) << about << QPoint(2904, 100);
    // Fitting the far edges alone would give 300 - 370 = -70 and 200 - 313 = -113; the left and
    // top edges take precedence, which brings both back to 0.
    QTest::newRow("larger than the area: top-left corner inside")
        << QRect(0, 0, 300, 200) << QPoint(148, 241) << QSize(370, 313) << QPoint(0, 0);
}

void TestToolkit::windowsFitInsideTheAvailableArea()
{
    QFETCH(QRect, available);
    QFETCH(QPoint, designed);
    QFETCH(QSize, outerSize);
    QFETCH(QPoint, expected);
    QCOMPARE(FitInside(available, designed, outerSize), expected);
}

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
