// The real program in a real X server, driven by real key events: this is where X11's own key
// texts (Delete arrives as "\x7f") meet the counter fields.
#include "BackupFixtures.h"
#include "ExpectedImages.h"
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
std::optional<QRect> FrameOf(const QString& window, TSession& session)
{
    const std::optional<QString> info = session.Run("xwininfo", {"-id", window});
    const std::optional<QString> extents =
        session.Run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"});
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
    void init();
    void cleanup();
    void cleanupTestCase();
    void keyboardProducesTheExpectedFile_data();
    void keyboardProducesTheExpectedFile();
    void windowsFitASmallScreenFramesIncluded();
    void withoutADesktopItSaysSo();

private:
    // Runs xdotool in the session; returns its output, or nothing when it failed or hung, or
    // the program ended meanwhile.
    std::optional<QString> XDoTool(const QStringList& arguments, TSession* session = nullptr);

    TSession session_;   // the X server of the keyboard tests, and each test's program
    qsizetype logs_ = 0; // the session's logs before the test
};

void TestEndToEnd::initTestCase()
{
    for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    QVERIFY(session_.IsValid());
    // A bus of the session's own: without one, a program on a display asks the user's desktop
    // to start one for it, which outlives the test.
    QVERIFY2(session_.StartBus(), "the session bus did not start");
    QVERIFY2(StartXvfb(session_, "1280x800"), "Xvfb did not start");
}

void TestEndToEnd::init() { logs_ = session_.LogCount(); }

void TestEndToEnd::cleanup()
{
    if (QTest::currentTestFailed()) {
        session_.ShowFailure(logs_);
        ShowWindows(session_);
    }
}

void TestEndToEnd::cleanupTestCase() { VerifyNothingLeft(session_); }

std::optional<QString> TestEndToEnd::XDoTool(const QStringList& arguments, TSession* session)
{
    TSession& in = session != nullptr ? *session : session_;
    const std::optional<QString> output = in.Run("xdotool", arguments, Patience);
    if (!output)
        qWarning("%s", qPrintable(in.Why()));
    return output;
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
    TSessionProcess* program = StartProgram(session_, folder.path());
    QVERIFY2(program, "the program did not start");
    const auto stopProgram = qScopeGuard([&] { session_.Remove(*program); });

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
            const QString closed = session_.WaitFor(
                [&] {
                    return !session_.Run("xdotool",
                                         {"search", "--onlyvisible", "--name", MessageTitle});
                },
                Patience);
            QVERIFY2(closed.isEmpty(), qPrintable("the message box stayed: " + closed));
        } else {
            QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}));
            QVERIFY(XDoTool(QStringList{"key", "--delay", "20"} + step.split(u' ')));
        }
    }

    QFile file(QDir(folder.path()).filePath("DATA.BIN"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    QVERIFY(program->state() == QProcess::Running); // still there for the next generation
}

// A screen of 800 x 450 under a real window manager, whose frames the windows only learn of once
// shown: the main window, designed to reach x = 892, and the How-to window, designed to reach
// y = 554, must still lie wholly on it, frames included, and so must About, designed at x = 882.
void TestEndToEnd::windowsFitASmallScreenFramesIncluded()
{
    for (const char* tool : {"openbox", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    // A session of its own, with a window manager.
    TSession small;
    const auto ended = qScopeGuard([&] {
        if (QTest::currentTestFailed()) {
            small.ShowFailure();
            ShowWindows(small);
        }
        VerifyNothingLeft(small);
    });
    QVERIFY(small.IsValid());
    QVERIFY2(small.StartBus(), "the session bus did not start");
    QVERIFY2(StartXvfb(small, "800x450"), "Xvfb did not start");
    QVERIFY2(StartWindowManager(small), "openbox did not take the screen");

    QTemporaryDir folder;
    QVERIFY2(StartProgram(small, folder.path()), "the program did not start");

    const QRect screen(0, 0, 800, 450);
    const auto windowTitled = [&](const QString& title) {
        const std::optional<QString> found =
            XDoTool({"search", "--sync", "--onlyvisible", "--name", title}, &small);
        return found ? found->split(u'\n').first() : QString();
    };
    const auto verifyOnScreen = [&](const QString& window, const char* what) {
        const QString failure = small.WaitFor(
            [&] {
                const std::optional<QRect> frame = FrameOf(window, small);
                return frame && screen.contains(*frame);
            },
            Patience);
        QVERIFY2(failure.isEmpty(), qPrintable(QString("%1: %2").arg(what, failure)));
    };
    const QString mainWindow = windowTitled(MainTitle);
    QVERIFY2(!mainWindow.isEmpty(), "the main window did not appear");
    verifyOnScreen(mainWindow, "main window");

    QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}, &small));
    QVERIFY(XDoTool({"key", "--delay", "20", "F10", "Return"}, &small));
    const QString howTo = windowTitled("^How to backup and write$");
    QVERIFY2(!howTo.isEmpty(), "the How-to window did not appear");
    verifyOnScreen(howTo, "How-to window");

    QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}, &small));
    QVERIFY(XDoTool({"key", "--delay", "20", "F10", "Right", "Return"}, &small));
    const QString about = windowTitled("^About$");
    QVERIFY2(!about.isEmpty(), "the About window did not appear");
    verifyOnScreen(about, "About window");
}

// Started where there is no desktop session, as from an SSH shell or a text console: the
// program says what it needs and stops at once, without the toolkit's advice to reinstall it.
void TestEndToEnd::withoutADesktopItSaysSo()
{
    TSession console; // as a text console or an SSH shell has it: no X server, no Wayland
    QVERIFY(console.IsValid());
    QTemporaryDir folder;
    TSessionProcess* program = StartProgram(console, folder.path());
    QVERIFY(program);
    QVERIFY(program->waitForFinished(Patience));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 1);
    QFile said(program->LogFile());
    QVERIFY(said.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(said.readAll()),
             "This program shows its windows in a desktop session (X11 or Wayland), and there is "
             "none here: DISPLAY and WAYLAND_DISPLAY are not set. Start it from the desktop's "
             "menu, or from a terminal inside the desktop session.\n");
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
