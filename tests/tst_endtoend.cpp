// The real program in a real X server, driven by real key events: this is where X11's own key
// texts (Delete arrives as "\x7f") meet the counter fields.
#include "BackupFixtures.h"
#include "BackupImage.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

const QString MainTitle = QStringLiteral("^Dorvak Backup Generator$");
const QString MessageTitle = QStringLiteral("^dorvak-backup-generator$");
// How long a window may take to appear or to change, in milliseconds: on a busy machine the
// program alone may take several seconds to start.
constexpr int Patience = 60000;

// A window's place on the screen with the frame that the window manager put round it, or
// nothing while it has none.
std::optional<QRect> FrameOf(const QString& window, const QString& display)
{
    const std::optional<QString> info = RunTool("xwininfo", {"-id", window}, display);
    const std::optional<QString> extents =
        RunTool("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}, display);
    if (!info || !extents || !extents->contains(u'='))
        return std::nullopt;
    const auto field = [&](const QString& name) {
        const qsizetype at = info->indexOf(name + ":");
        return info->mid(at + name.size() + 1).section(u'\n', 0, 0).trimmed().toInt();
    };
    const QStringList sides = extents->section(u'=', 1).split(u',');
    if (sides.size() != 4)
        return std::nullopt;
    const int left = sides[0].toInt(), right = sides[1].toInt(), top = sides[2].toInt(),
              bottom = sides[3].toInt();
    return QRect(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
                 field("Width") + left + right, field("Height") + top + bottom);
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keyboardProducesTheExpectedFile_data();
    void keyboardProducesTheExpectedFile();
    void windowsFitASmallScreenFramesIncluded();
    void withoutADesktopItSaysSo();

private:
    // Runs xdotool; returns its output, or nothing when it failed or hung.
    std::optional<QString> XDoTool(const QStringList& arguments, const QString& display = {});

    TSessionProcess server_;
    QString display_;
};

void TestEndToEnd::initTestCase()
{
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    const std::optional<QString> display = StartXvfb(server_, "1280x800");
    QVERIFY2(display, "Xvfb did not start");
    display_ = *display;
}

std::optional<QString> TestEndToEnd::XDoTool(const QStringList& arguments, const QString& display)
{
    return RunTool("xdotool", arguments, display.isEmpty() ? display_ : display, Patience);
}

void TestEndToEnd::keyboardProducesTheExpectedFile_data()
{
    // Key names as xdotool has them, "answer" for the message box, or "window:TITLE" to wait for
    // a window of that title.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("defaults") << QStringList{"Tab space", "answer"} << Bytes(WindowDefaultsImage());

    // Quivra, Spanish, ammunition 12 and 3, coins 5, every option. The focus starts in the coins
    // field with its text selected; the tab order then runs Generate, ammo 1, ammo 2, Quivra,
    // Dorvak, English, Spanish, the three options, and round to the coins field and Generate.
    QTest::newRow("every choice by keyboard")
        << QStringList{"5 Tab Tab 1 2 Tab 3 Tab space Tab Tab space Tab Tab space Tab space Tab "
                       "space Tab Tab space",
                       "answer"}
        << Bytes(WrittenOutImage("69 69 01 00 01 10 10 00 00 0C 00 05 00 03 00", EveryOption));

    // Coins 799.
    QTest::newRow("Backspace refused, Delete erases, a fourth digit refused")
        << QStringList{"BackSpace End BackSpace Home Delete 7 1 Tab space", "answer"}
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 1F 03 E7 03", NoOption));

    QTest::newRow("emptied with Delete and left: 0")
        << QStringList{"Delete a Tab space", "answer"}
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 00 00 E7 03", NoOption));

    QTest::newRow("Ctrl+A, Ctrl+X, letters and signs do nothing")
        << QStringList{"ctrl+a ctrl+x a minus space Tab space", "answer"}
        << Bytes(WindowDefaultsImage());

    // F10 and Alt take the menu bar; the focus comes back to the coins field afterwards.
    QTest::newRow("menu bar by F10 and Alt, then Generate")
        << QStringList{"F10 Return",       "window:^How to backup and write$",
                       "alt Right Return", "window:^About$",
                       "Tab space",        "answer"}
        << Bytes(WindowDefaultsImage());

    // Coins 4.
    QTest::newRow("the second generation replaces the first")
        << QStringList{"Tab space", "answer", "shift+Tab 4 Tab space", "answer"}
        << Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 04 00 E7 03", NoOption));
}

void TestEndToEnd::keyboardProducesTheExpectedFile()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    environment.remove("QT_QPA_PLATFORM");
    TSessionProcess program;
    QVERIFY(StartProgram(program, environment, folder.path()));

    const std::optional<QString> window =
        XDoTool({"search", "--sync", "--onlyvisible", "--name", MainTitle});
    QVERIFY2(window && !window->isEmpty(), "the main window did not appear");
    const QString mainWindow = window->split(u'\n').first();

    for (const QString& step : steps) {
        if (step.startsWith("window:")) {
            const std::optional<QString> shown =
                XDoTool({"search", "--sync", "--onlyvisible", "--name", step.mid(7)});
            QVERIFY2(shown && !shown->isEmpty(), qPrintable(step));
        } else if (step == "answer") {
            // The message box, titled with the program's name; Return presses "OK".
            const std::optional<QString> box =
                XDoTool({"search", "--sync", "--onlyvisible", "--name", MessageTitle});
            QVERIFY2(box && !box->isEmpty(), "no message box");
            const QString boxWindow = box->split(u'\n').first();
            QVERIFY(XDoTool({"windowfocus", "--sync", boxWindow}));
            QVERIFY(XDoTool({"key", "--delay", "20", "Return"}));
            QTRY_VERIFY_WITH_TIMEOUT(XDoTool({"search", "--onlyvisible", "--name", MessageTitle}) ==
                                         std::nullopt,
                                     Patience);
        } else {
            QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}));
            QVERIFY(XDoTool(QStringList{"key", "--delay", "20"} + step.split(u' ')));
        }
    }

    QFile file(QDir(folder.path()).filePath("DATA.BIN"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    QVERIFY(program.state() == QProcess::Running); // still there for the next generation
}

// A screen of 800 x 450 under a real window manager, whose frames the windows only learn of once
// shown: the main window, designed to reach x = 892, and the How-to window, designed to reach
// y = 554, must still lie wholly on it, frames included, and so must About, designed at x = 882.
void TestEndToEnd::windowsFitASmallScreenFramesIncluded()
{
    for (const char* tool : {"openbox", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    TSessionProcess server;
    const std::optional<QString> smallDisplay = StartXvfb(server, "800x450");
    QVERIFY2(smallDisplay, "Xvfb did not start");
    const QString display = *smallDisplay;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    TSessionProcess windowManager;
    QVERIFY2(StartWindowManager(windowManager, environment), "openbox did not take the screen");

    QTemporaryDir folder;
    TSessionProcess program;
    QVERIFY(StartProgram(program, environment, folder.path()));

    const QRect screen(0, 0, 800, 450);
    const auto windowTitled = [&](const QString& title) {
        const std::optional<QString> found =
            XDoTool({"search", "--sync", "--onlyvisible", "--name", title}, display);
        return found ? found->split(u'\n').first() : QString();
    };
    const auto verifyOnScreen = [&](const QString& window, const char* what) {
        QTRY_VERIFY2_WITH_TIMEOUT(FrameOf(window, display).has_value(), what, Patience);
        QTRY_VERIFY2_WITH_TIMEOUT(screen.contains(*FrameOf(window, display)), what, Patience);
    };
    const QString mainWindow = windowTitled(MainTitle);
    QVERIFY2(!mainWindow.isEmpty(), "the main window did not appear");
    verifyOnScreen(mainWindow, "main window");

    QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}, display));
    QVERIFY(XDoTool({"key", "--delay", "20", "F10", "Return"}, display));
    const QString howTo = windowTitled("^How to backup and write$");
    QVERIFY2(!howTo.isEmpty(), "the How-to window did not appear");
    verifyOnScreen(howTo, "How-to window");

    QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}, display));
    QVERIFY(XDoTool({"key", "--delay", "20", "F10", "Right", "Return"}, display));
    const QString about = windowTitled("^About$");
    QVERIFY2(!about.isEmpty(), "the About window did not appear");
    verifyOnScreen(about, "About window");
}

// Started where there is no desktop session, as from an SSH shell or a text console: the
// program says what it needs and stops at once, without the toolkit's advice to reinstall it.
void TestEndToEnd::withoutADesktopItSaysSo()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(variable);
    QTemporaryDir folder;
    TSessionProcess program;
    QVERIFY(StartProgram(program, environment, folder.path()));
    QVERIFY(program.waitForFinished(Patience));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             "This program shows its windows in a desktop session (X11 or Wayland), and there is "
             "none here: DISPLAY and WAYLAND_DISPLAY are not set. Start it from the desktop's "
             "menu, or from a terminal inside the desktop session.\n");
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
