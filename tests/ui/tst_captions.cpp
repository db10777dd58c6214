// The designed words of the three windows, as the user reads them and as a screen reader names
// them: each window's title, the caption of every check box, group box, button, menu item and
// label, the version in About, and the accessible names of the counter fields and the pictures.
// They are written out here as designed, so that a letter changed anywhere fails at once.
#include "ProgramWindows.h"
#include "Startup.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The pointers refer to string literals, which live as long as the program, so a row owns nothing
// and can be copied freely.
struct TDesignedWords
{
    const char* window;  // its object name
    const char* control; // its object name; empty for the window itself
    const char* caption; // what it shows; empty for none
    const char* name;    // what a screen reader names it
};

// The table is read both ways: designedWords takes each row to its control, and
// everyControlHasItsRow takes each control to its row. A row is found by window and control
// together, because object names repeat: Image1 exists in all three windows. DORVAK_VERSION must
// be a string literal, since it is joined to "Version " at compile time.
const TDesignedWords Designed[] = {
    {"TForm1", "", "Dorvak Backup Generator", "Dorvak Backup Generator"},
    {"TForm1", "GroupBox1", "Amno and coins", "Amno and coins"},
    {"TForm1", "Image1", "", "Arrow"},
    {"TForm1", "Image2", "", "Lightning bolt"},
    {"TForm1", "Image3", "", "Coin"},
    {"TForm1", "EditPosition1", "", "First ammunition, arrows"},
    {"TForm1", "EditPosition2", "", "Second ammunition, lightning bolts"},
    {"TForm1", "EditPosition3", "", "Coins"},
    {"TForm1", "Button1", "Generate", "Generate"},
    {"TForm1", "GroupBox2", "Warrior", "Warrior"},
    {"TForm1", "Image4", "", "Quivra's portrait"},
    {"TForm1", "Image5", "", "Dorvak's portrait"},
    {"TForm1", "CheckBox1", "Quivra", "Quivra"},
    {"TForm1", "CheckBox2", "Dorvak", "Dorvak"},
    {"TForm1", "GroupBox3", "Language", "Language"},
    {"TForm1", "Image6", "", "Flag of the United Kingdom"},
    {"TForm1", "Image7", "", "Flag of Spain"},
    {"TForm1", "CheckBox3", "English", "English"},
    {"TForm1", "CheckBox4", "Spanish", "Spanish"},
    {"TForm1", "GroupBox4", "Options", "Options"},
    {"TForm1", "CheckBox5", "All items", "All items"},
    {"TForm1", "CheckBox6", "All achievements", "All achievements"},
    {"TForm1", "CheckBox7", "Whole map revealed", "Whole map revealed"},
    {"TForm1", "Patcher1", "How to", "How to"},
    {"TForm1", "About1", "About", "About"},

    {"TForm2", "", "About", "About"},
    {"TForm2", "Label1", "Coded by its authors", "Coded by its authors"},
    {"TForm2", "Image1", "", "Emblem: a dragon's skull"},
    {"TForm2", "StaticText1", "with the help of testers and translators",
     "with the help of testers and translators"},
    {"TForm2", "StaticText2", "Thanks to the author", "Thanks to the author"},
    {"TForm2", "StaticText3", "for this fantastic game", "for this fantastic game"},
    {"TForm2", "Image2", "", "Community logo: a town sign"},
    {"TForm2", "Label3", "Version " DORVAK_VERSION, "Version " DORVAK_VERSION},

    {"TForm3", "", "How to backup and write", "How to backup and write"},
    {"TForm3", "Label4", "Thanks to their author for these tools",
     "Thanks to their author for these tools"},
    {"TForm3", "GroupBox1", "How to proceed", "How to proceed"},
    {"TForm3", "Label1",
     ". Make your own backup (not necessary) :", ". Make your own backup (not necessary) :"},
    {"TForm3", "Label2", "BLOAD \"VORNEX.BIN\",R", "BLOAD \"VORNEX.BIN\",R"},
    {"TForm3", "Label3", ". Write a new backup file : ", ". Write a new backup file : "},
    {"TForm3", "Label5", "TOLVIX DATA.BIN", "TOLVIX DATA.BIN"},
    {"TForm3", "Image1", "", "The keys Esc and Q, pressed together"},
    {"TForm3", "StaticText1", "Hold down the keyboard keys :", "Hold down the keyboard keys :"},
    {"TForm3", "StaticText2", "and perform the following actions under MSX-DOS :",
     "and perform the following actions under MSX-DOS :"},
};

// What a control shows as its caption; nothing for a field or a picture.
QString Caption(const QObject& control)
{
    // This comes first because only a top-level widget has a title that is shown. A widget inside
    // a window falls through to the casts below.
    if (const auto* widget = qobject_cast<const QWidget*>(&control); widget && widget->isWindow())
        return widget->windowTitle();
    // Check boxes and push buttons share this base class, so one cast serves both.
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(&control))
        return group->title();
    // A picture that is a label comes through here too: with a pixmap and no text, text() is
    // empty, which matches the empty caption in its row.
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return label->text();
    if (const auto* action = qobject_cast<const QAction*>(&control))
        return action->text();
    // Line edits end here. The null string compares equal to the empty caption that their rows
    // hold.
    return {};
}

// Whether a control is one that has designed words: a caption, or a name for a screen reader.
bool HasDesignedWords(const QObject& control)
{
    // A line edit shows no caption, yet a screen reader must name it, so it counts as well.
    if (qobject_cast<const QLineEdit*>(&control) != nullptr)
        return true;
    // Helpers that Qt creates itself have no object name or one starting with "qt_", such as the
    // menu bar's extension button, and are left out. The static_cast is reached only after the
    // qobject_cast before it has succeeded.
    return !control.objectName().isEmpty() && !control.objectName().startsWith("qt_") &&
           (qobject_cast<const QAbstractButton*>(&control) != nullptr ||
            qobject_cast<const QGroupBox*>(&control) != nullptr ||
            qobject_cast<const QLabel*>(&control) != nullptr ||
            (qobject_cast<const QAction*>(&control) != nullptr &&
             !static_cast<const QAction&>(control).isSeparator()));
}

} // namespace

// All rows share one set of windows, built once. That works because the tests only read from them;
// a test that changed a caption would affect the rows after it.
class TestCaptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void designedWords_data();
    void designedWords();
    void everyControlHasItsRow();

private:
    // The caller gets a borrowed pointer, valid until cleanupTestCase, or nullptr for an unknown
    // name.
    QWidget* Window(const QString& name) const;

    // Held by pointer so that the windows can be built in initTestCase, not together with the test
    // object.
    std::unique_ptr<TProgramWindows> windows_;
};

void TestCaptions::initTestCase()
{
    // The application is set up before any window exists, so that the windows are built under its
    // final settings.
    InitialiseApplication(*qApp);
    windows_ = std::make_unique<TProgramWindows>();
}

// Widgets must be destroyed while the QApplication still exists.
void TestCaptions::cleanupTestCase() { windows_.reset(); }

QWidget* TestCaptions::Window(const QString& name) const
{
    for (QWidget* window : windows_->All())
        if (window->objectName() == name)
            return window;
    // designedWords turns this into a "no window" failure.
    return nullptr;
}

void TestCaptions::designedWords_data()
{
    // Names and types here must agree with the QFETCH lines in designedWords, or the fetch aborts
    // the test.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    // An empty control name starts with the terminating zero, so the first row is called "TForm1
    // itself" and the next "TForm1 GroupBox1".
    for (const TDesignedWords& words : Designed)
        QTest::addRow("%s %s", words.window, *words.control ? words.control : "itself")
            << words.window << words.control << QString::fromUtf8(words.caption)
            << QString::fromUtf8(words.name);
}

void TestCaptions::designedWords()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, caption);
    QFETCH(QString, name);

    QWidget* shown = Window(window);
    // A failed QVERIFY2 returns from the function, so the null pointer is never used below.
    QVERIFY2(shown, qPrintable("no window " + window));
    // The search goes through all levels, so a check box inside a group box is found from its
    // window. It asks for QObject because menu items are actions, not widgets.
    QObject* object = control.isEmpty() ? shown : shown->findChild<QObject*>(control);
    QVERIFY2(object, qPrintable("no control " + control));
    QCOMPARE(Caption(*object), caption);
    // Qt keeps the interface in its own cache, so it is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// The table holds every control that has words of its own, in all three windows.
void TestCaptions::everyControlHasItsRow()
{
    // designedWords cannot notice a control that nobody listed. This starts from the windows
    // instead, so a new control without a row fails.
    for (QWidget* window : windows_->All()) {
        for (const QObject* control : window->findChildren<QObject*>()) {
            if (!HasDesignedWords(*control))
                continue;
            const bool listed = std::any_of(
                std::begin(Designed), std::end(Designed), [&](const TDesignedWords& words) {
                    return window->objectName() == QLatin1StringView(words.window) &&
                           control->objectName() == QLatin1StringView(words.control);
                });
            // The class name helps to find the control when its object name says little.
            QVERIFY2(listed, qPrintable(window->objectName() + " " + control->objectName() + " " +
                                        control->metaObject()->className()));
        }
    }
}

QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
