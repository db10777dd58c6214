// The real program in a real X server, driven by real key events: this is where X11's own key
// texts (Delete arrives as "\x7f") meet the counter fields.
#include "BackupFixtures.h"
#include "BackupImage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

const QString MainTitle = QStringLiteral("^Dorvak Backup Generator$");
const QString MessageTitle = QStringLiteral("^dorvak-backup-generator$");

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keyboardProducesTheExpectedFile_data();
    void keyboardProducesTheExpectedFile();

private:
    // Runs xdotool; returns its output, or nothing when it failed or hung.
    std::optional<QString> XDoTool(const QStringList& arguments, int timeoutMs = 10000);

    QProcess server_;
    QString display_;
};

void TestEndToEnd::initTestCase()
{
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    // -displayfd 1: the server picks a free display and tells its number on standard output.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    QVERIFY(server_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server_.canReadLine(), 10000);
    display_ = ":" + QString::fromLatin1(server_.readLine()).trimmed();
}

void TestEndToEnd::cleanupTestCase()
{
    server_.terminate();
    server_.waitForFinished();
}

std::optional<QString> TestEndToEnd::XDoTool(const QStringList& arguments, int timeoutMs)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    tool.setProcessEnvironment(environment);
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

void TestEndToEnd::keyboardProducesTheExpectedFile_data()
{
    // Key names as xdotool has them, "answer" for the message box, or "window:TITLE" to wait for
    // a window of that title.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<TBackupSettings>("expected");

    QTest::newRow("defaults") << QStringList{"Tab space", "answer"} << WindowDefaults();

    TBackupSettings everything;
    everything.Warrior = wQuivra;
    everything.Language = glSpanish;
    everything.AmmoCount1 = 12;
    everything.AmmoCount2 = 3;
    everything.CoinCount = 5;
    everything.AllItems = everything.WholeMapRevealed = true;
    // The focus starts in the coins field with its text selected; the tab order then runs
    // Generate, ammo 1, ammo 2, Quivra, Dorvak, English, Spanish and the three options.
    QTest::newRow("every choice by keyboard")
        << QStringList{"5 Tab Tab 1 2 Tab 3 Tab space Tab Tab space Tab Tab space Tab Tab "
                       "space Tab Tab space",
                       "answer"}
        << everything;

    TBackupSettings edited = WindowDefaults();
    edited.CoinCount = 799;
    QTest::newRow("Backspace refused, Delete erases, a fourth digit refused")
        << QStringList{"BackSpace End BackSpace Home Delete 7 1 Tab space", "answer"} << edited;

    TBackupSettings emptied = WindowDefaults();
    emptied.CoinCount = 0;
    QTest::newRow("emptied with Delete and left: 0")
        << QStringList{"Delete a Tab space", "answer"} << emptied;

    QTest::newRow("Ctrl+A, Ctrl+X, letters and signs do nothing")
        << QStringList{"ctrl+a ctrl+x a minus space Tab space", "answer"} << WindowDefaults();

    // F10 and Alt take the menu bar; the focus comes back to the coins field afterwards.
    QTest::newRow("menu bar by F10 and Alt, then Generate")
        << QStringList{"F10 Return",       "window:^How to backup and write$",
                       "alt Right Return", "window:^About$",
                       "Tab space",        "answer"}
        << WindowDefaults();

    TBackupSettings second = WindowDefaults();
    second.CoinCount = 4;
    QTest::newRow("the second generation replaces the first")
        << QStringList{"Tab space", "answer", "shift+Tab 4 Tab space", "answer"} << second;
}

void TestEndToEnd::keyboardProducesTheExpectedFile()
{
    QFETCH(QStringList, steps);
    QFETCH(TBackupSettings, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    environment.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder.path());
    // DORVAK_PROGRAM points at another build of the program, an installed one for example.
    program.start(qEnvironmentVariable("DORVAK_PROGRAM", DORVAK_PROGRAM), QStringList{});
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(5000))
            program.kill();
    });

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
                                     10000);
        } else {
            QVERIFY(XDoTool({"windowfocus", "--sync", mainWindow}));
            QVERIFY(XDoTool(QStringList{"key", "--delay", "20"} + step.split(u' ')));
        }
    }

    QFile file(QDir(folder.path()).filePath("DATA.BIN"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TBackupImage image = BuildBackupImage(expected);
    QCOMPARE(file.readAll(), Bytes(image));
    QCOMPARE(program.state(), QProcess::Running); // still there for the next generation
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
