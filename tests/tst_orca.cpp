// The program as a blind user meets it: the real program in a real X server with a window
// manager, read by the Orca screen reader, which talks through speech-dispatcher into a sound
// file. The keyboard alone drives it, and each step is checked against what Orca says it spoke,
// in its log. Runs inside a session bus of its own, under which the accessibility bus starts.
#include "OrcaLog.h"
#include "SessionBus.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestOrca : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void blindUserWalk_data();
    void blindUserWalk();
    void speechReachedTheSoundCard();

private:
    QString Path(const QString& name) const { return QDir(folder_.path()).filePath(name); }
    bool StartSpeech();

    QTemporaryDir folder_; // the session's home, its runtime folder and the logs
    QProcessEnvironment session_;
    TSessionProcess server_, windowManager_, speech_, orca_, program_;
    TOrcaLog orcaLog_;
    qsizetype heard_ = 0; // utterances up to the end of the last step
    bool failed_ = false;
};

void TestOrca::initTestCase()
{
    if (QStandardPaths::findExecutable("orca").isEmpty())
        QSKIP("Orca is not installed, and this system has no package of it: the walk with the "
              "screen reader cannot run here");
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "speech-dispatcher"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "no session bus: run under dbus-run-session");
    QVERIFY(folder_.isValid());

    // A session of its own: home, runtime folder (private, as it must be), English, X only.
    session_ = QProcessEnvironment::systemEnvironment();
    for (const char* other : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                              "QT_STYLE_OVERRIDE", "LANGUAGE", "LC_MESSAGES"})
        session_.remove(other);
    QVERIFY(QDir(folder_.path()).mkpath("run"));
    QVERIFY(
        QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    session_.insert("HOME", folder_.path());
    session_.insert("XDG_RUNTIME_DIR", Path("run"));
    session_.insert("XDG_CONFIG_HOME", Path("config"));
    session_.insert("XDG_DATA_HOME", Path("data"));
    session_.insert("XDG_CACHE_HOME", Path("cache"));
    session_.insert("LC_ALL", "C.UTF-8");

    const std::optional<QString> display = StartXvfb(server_, "1280x800");
    QVERIFY2(display, "Xvfb did not start");
    session_.insert("DISPLAY", *display);
    // Without a window manager no window becomes active, and Orca says nothing.
    QVERIFY2(StartWindowManager(windowManager_, session_), "openbox did not take the screen");
    QVERIFY2(StartSpeech(), "speech-dispatcher did not start");
    // The accessibility bus, which Orca starts through the session bus, in this session alone.
    QProcessEnvironment busServices;
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "DISPLAY", "LC_ALL"})
        busServices.insert(name, session_.value(name));
    QVERIFY2(SetBusServiceEnvironment(busServices), "the session bus took no environment");

    orca_.setProcessEnvironment(session_);
    orca_.setProcessChannelMode(QProcess::MergedChannels);
    orca_.setStandardOutputFile(Path("orca.out"));
    orca_.start("/usr/bin/python3", {DORVAK_ORCA_LAUNCHER, "--debug-file=" + Path("orca.log")});
    QVERIFY(orca_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(orcaLog_.Open(Path("orca.log")), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(orcaLog_.Spoken().contains("Screen reader on."),
                              qPrintable("Orca did not start; it said:" + orcaLog_.Listed(0)),
                              60000);
    heard_ = orcaLog_.Spoken().size();

    // Started as a desktop starts it: Qt turns its accessibility on because a screen reader runs.
    program_.setStandardOutputFile(Path("program.out"));
    QVERIFY(StartProgram(program_, session_, folder_.path()));
    const std::optional<QString> window = RunTool(
        "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Dorvak Backup Generator$"},
        *display, 60000);
    QVERIFY2(window && !window->isEmpty(), "the main window did not appear");
}

// speech-dispatcher started here, before Orca, and with no sound server to talk to: its sound
// goes through ALSA into a file. Left to start it, Orca would wait for it for ever.
bool TestOrca::StartSpeech()
{
    if (QProcess::execute("cp", {"-r", "/etc/speech-dispatcher", Path("speech")}) != 0)
        return false;
    QFile configuration(Path("speech/speechd.conf"));
    QFile sound(Path(".asoundrc"));
    if (!configuration.open(QIODevice::Append) || !sound.open(QIODevice::WriteOnly))
        return false;
    configuration.write("\nAudioOutputMethod \"alsa\"\n");
    sound.write(
        QString("pcm.!default { type file slave.pcm \"null\" file \"%1\" format \"raw\" }\n")
            .arg(Path("speech.raw"))
            .toUtf8());
    configuration.close();
    sound.close();

    speech_.setProcessEnvironment(session_);
    speech_.setProcessChannelMode(QProcess::MergedChannels);
    speech_.setStandardOutputFile(Path("speech.out"));
    speech_.start("speech-dispatcher", {"--run-single", "--timeout", "0", "--config-dir",
                                        Path("speech"), "--log-dir", Path("speech")});
    if (!speech_.waitForStarted())
        return false;
    const QString socket = Path("run/speech-dispatcher/speechd.sock");
    QDeadlineTimer deadline(30000);
    while (!QFileInfo(socket).exists() && !deadline.hasExpired())
        if (speech_.waitForFinished(100))
            return false; // it stopped
    return QFileInfo(socket).exists();
}

void TestOrca::cleanup() { failed_ = failed_ || QTest::currentTestFailed(); }

void TestOrca::cleanupTestCase()
{
    // Orca goes first, while the program it reads is still there.
    orca_.terminate();
    orca_.waitForFinished(10000);
    orcaLog_.Spoken();
    qInfo("Orca spoke:%s", qPrintable(orcaLog_.Listed(0)));
    if (failed_ || QTest::currentTestFailed()) {
        folder_.setAutoRemove(false);
        qInfo("Orca's log and the session's other logs are kept in %s", qPrintable(folder_.path()));
    }
}

void TestOrca::blindUserWalk_data()
{
    // Keys as xdotool names them, pressed in the window that has the focus, and what Orca must
    // say, in this order, for the last of them: Orca may pass over what the others did when the
    // next key comes first. Each step starts where the last one left the focus.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("heard");

    QTest::newRow("on arrival, the coins field with its whole value")
        << "" << QStringList{"Coins text.", "999 selected."};
    QTest::newRow("a digit typed over it, then Tab")
        << "5 Tab" << QStringList{"Generate push button"};
    QTest::newRow("back: a value of one digit, whole")
        << "shift+Tab" << QStringList{"Coins text.", "5 selected."};
    QTest::newRow("Tab: the button") << "Tab" << QStringList{"Generate push button"};
    QTest::newRow("space: the outcome")
        << "space" << QStringList{"alert", "File successfully generated", "OK push button"};
    QTest::newRow("OK, back at the button") << "Return" << QStringList{"Generate push button"};

    QTest::newRow("F10: an item of the menu bar")
        << "F10" << QStringList{"How to.", "menu item 1 of 2 in the menu bar"};
    QTest::newRow("Right: the next item")
        << "Right" << QStringList{"About.", "menu item 2 of 2 in the menu bar"};
    QTest::newRow("Left: back") << "Left"
                                << QStringList{"How to.", "menu item 1 of 2 in the menu bar"};
    // The window's name and role, then at once its text from the top, the steps included.
    QTest::newRow("Return: How to opens and is read")
        << "Return"
        << QStringList{"How to backup and write dialog How to proceed Hold down the keyboard keys",
                       "The keys Esc and Q, pressed together",
                       "the following actions under MSX-DOS",
                       "Make your own backup (not necessary)",
                       "BLOAD \"VORNEX.BIN\",R",
                       "Write a new backup file",
                       "TOLVIX DATA.BIN",
                       "Thanks to their author for these tools"};
    QTest::newRow("Tab: its first item")
        << "Tab" << QStringList{"How to proceed panel", "Hold down the keyboard keys"};
    QTest::newRow("Tab: the next one")
        << "Tab" << QStringList{"The keys Esc and Q, pressed together"};
    QTest::newRow("Escape closes How to") << "Escape" << QStringList{"Generate push button"};
    // F10 rather than Alt: Alt alone takes the menu bar only when no focus or activation change
    // comes between its press and release, and the window that Escape closed may still send one.
    QTest::newRow("F10, Right and Return open About, which is read")
        << "F10 Right Return"
        << QStringList{"About dialog Emblem: a dragon's skull Coded by its authors",
                       "with the help of testers and translators",
                       "Thanks to the author",
                       "for this fantastic game",
                       "Community logo",
                       "Version " DORVAK_VERSION};
    QTest::newRow("Escape closes About") << "Escape" << QStringList{"Generate push button"};

    QTest::newRow("a box of a pair says that it is one")
        << "Tab Tab Tab" << QStringList{"Quivra check box not checked", "one of Dorvak or Quivra"};
    QTest::newRow("space: Quivra checked") << "space" << QStringList{"checked"};
    QTest::newRow("Tab: Dorvak unchecked with it")
        << "Tab" << QStringList{"Dorvak check box not checked", "one of Dorvak or Quivra"};
}

void TestOrca::blindUserWalk()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, heard);
    if (failed_)
        QSKIP("the walk stopped at the step that failed");

    if (!keys.isEmpty()) {
        // Typed at a person's pace: Orca hears each key before the program does.
        QVERIFY(RunTool("xdotool", QStringList{"key", "--delay", "150"} + keys.split(u' '),
                        session_.value("DISPLAY"), 60000));
    }
    qsizetype end = heard_;
    QTRY_VERIFY2_WITH_TIMEOUT(orcaLog_.HeardInOrder(heard_, heard, end),
                              qPrintable("Orca said instead:" + orcaLog_.Listed(heard_)), 30000);
    heard_ = end;
}

void TestOrca::speechReachedTheSoundCard()
{
    QVERIFY2(QFileInfo(Path("speech.raw")).size() > 0, "speech-dispatcher played nothing");
}

QTEST_GUILESS_MAIN(TestOrca)
#include "tst_orca.moc"
