// The program as a blind user meets it: the real program in a real X server with a window
// manager, read by the Orca screen reader, which talks through speech-dispatcher into a sound
// file. The keyboard alone drives it, one key a step, and each step is checked against what Orca
// says it spoke, in its log: every utterance of the step, exactly, and nothing else. All of it
// runs in a session of the test's own, whose bus starts the accessibility bus.
#include "OrcaLog.h"
#include "TestSession.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <optional>

#include <sys/file.h>

namespace {

// Where the program is started, so where it writes DATA.BIN: a path long enough to wrap in the
// message box.
const QString ProgramFolder = QStringLiteral(
    "Users/Somebody/Documents/Retro/MSX/Dorvak/Backups/Saved-Games-From-The-Second-Run/Latest");

// The key pressed after each step: Orca echoes it, and what it said before the echo is all that
// the step made it say. The program does nothing with it.
const QString MarkKey = QStringLiteral("Control_L");
const QString MarkEcho = QStringLiteral("control");
// How long Orca has to write nothing, with all that it took in handled, and speech-dispatcher to
// play nothing, for a step to be over.
constexpr int QuietMs = 400;

} // namespace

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
    bool StartSpeech();
    void RunSpeech();
    // Whether Orca has caught up and said all, and the speech has been played: a person would
    // press the next key now. speech-dispatcher 0.11 stopped while it plays now and then dies
    // (in output_queue_event()), and Orca, waiting for its answer then, waits for ever.
    bool Quiet();

    TSession session_;
    TSessionProcess* speech_ = nullptr;
    QTimer speechWatch_;
    TSessionProcess* orca_ = nullptr;
    TOrcaLog orcaLog_;
    qint64 played_ = -1; // the size of the sound file, when it last grew
    QElapsedTimer sinceGrown_;
    qsizetype heard_ = 0; // utterances up to the end of the last step
    bool failed_ = false;
    std::optional<QFile> held_; // DATA.BIN, locked as another program would hold it
};

void TestOrca::initTestCase()
{
    if (QStandardPaths::findExecutable("orca").isEmpty())
        QSKIP("Orca is not installed, and this system has no package of it: the walk with the "
              "screen reader cannot run here");
    for (const char* tool :
         {"Xvfb", "openbox", "xdotool", "xprop", "speech-dispatcher", "dbus-daemon", "dbus-send"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    QVERIFY(session_.IsValid());
    auto failed = qScopeGuard([&] {
        failed_ = true;
        session_.ShowLogs();
        ShowWindows(session_);
    });

    QVERIFY2(session_.StartBus(), "the session bus did not start");
    QVERIFY2(StartXvfb(session_, "1280x800"), "Xvfb did not start");
    // Without a window manager no window becomes active, and Orca says nothing.
    QVERIFY2(StartWindowManager(session_), "openbox did not take the screen");
    QVERIFY2(StartSpeech(), "speech-dispatcher did not start");
    // The accessibility bus, which Orca starts through the session bus, in this session alone.
    QVERIFY2(session_.SetBusServiceEnvironment({"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                                "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY",
                                                "XAUTHORITY", "LC_ALL"}),
             qPrintable("the session bus took no environment: " + session_.Why()));

    session_.Environment().insert("SPEECHD_CMD", DORVAK_SPEECH_BACK);
    orca_ = &session_.Add("Orca");
    orca_->start("/usr/bin/python3",
                 {DORVAK_ORCA_LAUNCHER, "--debug-file=" + session_.Path("orca-debug.log")});
    QVERIFY(orca_->waitForStarted());
    session_.AddLog("Orca's debug log", session_.Path("orca-debug.log"));
    QString failure = session_.WaitFor(
        [&] { return orcaLog_.Open(session_.Path("orca-debug.log")) && orcaLog_.Count() > 0; },
        60000);
    QVERIFY2(failure.isEmpty(), qPrintable("Orca wrote no log: " + failure));
    failure =
        session_.WaitFor([&] { return orcaLog_.Said(0).contains("Screen reader on."); }, 60000);
    QVERIFY2(failure.isEmpty(),
             qPrintable("Orca did not start: " + failure + "; it said:" + orcaLog_.Listed(0)));
    heard_ = orcaLog_.Count();

    // Started as a desktop starts it: Qt turns its accessibility on because a screen reader runs.
    QVERIFY(QDir(session_.Path(".")).mkpath(ProgramFolder));
    QVERIFY2(StartProgram(session_, session_.Path(ProgramFolder)), "the program did not start");
    const std::optional<QString> window = session_.Run(
        "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Dorvak Backup Generator$"},
        60000);
    QVERIFY2(window && !window->isEmpty(),
             qPrintable("the main window did not appear: " + session_.Why()));
    failed.dismiss();
}

// speech-dispatcher started here, before Orca, and with no sound server to talk to: its sound
// goes through ALSA into a file. Left to start it, Orca would wait for it for ever.
bool TestOrca::StartSpeech()
{
    if (QProcess::execute("cp", {"-r", "/etc/speech-dispatcher", session_.Path("speech")}) != 0)
        return false;
    QFile configuration(session_.Path("speech/speechd.conf"));
    QFile sound(session_.Path(".asoundrc"));
    if (!configuration.open(QIODevice::Append) || !sound.open(QIODevice::WriteOnly))
        return false;
    configuration.write("\nAudioOutputMethod \"alsa\"\n");
    sound.write(
        QString("pcm.!default { type file slave.pcm \"null\" file \"%1\" format \"raw\" }\n")
            .arg(session_.Path("speech.raw"))
            .toUtf8());
    configuration.close();
    sound.close();

    RunSpeech();
    session_.AddLog("speech-dispatcher's log", session_.Path("speech/speech-dispatcher.log"));
    const QString socket = session_.Path("run/speech-dispatcher/speechd.sock");
    const QString failure = session_.WaitFor(
        [&] { return QFileInfo::exists(socket) || speech_->state() == QProcess::NotRunning; },
        30000);
    if (!failure.isEmpty() || !QFileInfo::exists(socket)) {
        qWarning("speech-dispatcher: %s", qPrintable(failure + speech_->Ending()));
        return false;
    }
    // speech-dispatcher 0.11 now and then dies of a segmentation fault in output_queue_event(),
    // when a module tells of its speech just after Orca has stopped it. What Orca says is in its
    // log all the same: speech-dispatcher is started again, and Orca, whose own start of it
    // waits for that (speech-dispatcher-back), speaks on.
    connect(&speechWatch_, &QTimer::timeout, this, [this] {
        if (speech_->state() != QProcess::NotRunning)
            return;
        qInfo("%s; started again", qPrintable(speech_->Ending()));
        session_.Remove(*speech_); // and what is left of its group
        RunSpeech();
    });
    speechWatch_.start(100);
    return true;
}

void TestOrca::RunSpeech()
{
    speech_ = &session_.Add("speech-dispatcher", false, false);
    speech_->start("speech-dispatcher",
                   {"--run-single", "--timeout", "0", "--config-dir", session_.Path("speech"),
                    "--log-dir", session_.Path("speech")});
}

bool TestOrca::Quiet()
{
    if (const qint64 played = QFileInfo(session_.Path("speech.raw")).size(); played != played_) {
        played_ = played;
        sinceGrown_.start();
    }
    return orcaLog_.Idle(QuietMs) && sinceGrown_.elapsed() >= QuietMs;
}

void TestOrca::cleanup()
{
    if (QTest::currentTestFailed() && !failed_) {
        session_.ShowLogs();
        ShowWindows(session_);
    }
    failed_ = failed_ || QTest::currentTestFailed();
}

void TestOrca::cleanupTestCase()
{
    speechWatch_.stop();
    // Orca goes first, while the program it reads is still there.
    if (orca_ != nullptr)
        session_.Remove(*orca_);
    qInfo("Orca spoke:%s", qPrintable(orcaLog_.Listed(0)));
    if (failed_ || QTest::currentTestFailed())
        session_.KeepFolder();
    VerifyNothingLeft(session_);
}

void TestOrca::blindUserWalk_data()
{
    // The key as xdotool names it, pressed in the window that has the focus, and every
    // utterance that it makes Orca say, the echoes of keys left out. Each step starts where the
    // last one left the focus. Holding: DATA.BIN is held by another program meanwhile.
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("holding");
    QTest::addColumn<QStringList>("heard");

    // The counter field's value once, with the field: not before its name as well.
    QTest::newRow("on arrival, the coins field with its whole value")
        << "" << false
        << QStringList{"Dorvak Backup Generator frame.", "Amno and coins panel.", "Coins text.",
                       "999 selected."};
    QTest::newRow("a digit typed over it") << "5" << false << QStringList{"Selection deleted."};
    QTest::newRow("Tab: the button") << "Tab" << false << QStringList{"Generate push button."};
    QTest::newRow("back: a value of one digit, whole, once")
        << "shift+Tab" << false
        << QStringList{"Amno and coins panel.", "Coins text.", "5 selected."};
    QTest::newRow("Tab: the button again")
        << "Tab" << false << QStringList{"Text unselected.", "Generate push button."};
    QTest::newRow("space: the outcome")
        << "space" << false
        << QStringList{"alert dorvak-backup-generator.", "File successfully generated.",
                       "OK push button."};
    QTest::newRow("OK, back at the button")
        << "Return" << false
        << QStringList{"Dorvak Backup Generator frame.", "Generate push button."};
    // The box's text is the outcome's words: the path without the marks where it wraps.
    QTest::newRow("space, with DATA.BIN held: the failure and its path")
        << "space" << true
        << QStringList{"alert dorvak-backup-generator.",
                       "Error generating : Impossible de créer le fichier \"" +
                           session_.Path(ProgramFolder) +
                           "/DATA.BIN\". The process cannot access the file because it is being "
                           "used by another process.",
                       "OK push button."};
    QTest::newRow("OK, back at the button after the failure")
        << "Return" << false
        << QStringList{"Dorvak Backup Generator frame.", "Generate push button."};

    QTest::newRow("F10: an item of the menu bar")
        << "F10" << false << QStringList{"How to.", "menu item 1 of 2 in the menu bar."};
    QTest::newRow("Right: the next item")
        << "Right" << false << QStringList{"About.", "menu item 2 of 2 in the menu bar."};
    QTest::newRow("Left: back") << "Left" << false
                                << QStringList{"How to.", "menu item 1 of 2 in the menu bar."};
    // The window's name and role, then at once its text from the top, the steps included.
    QTest::newRow("Return: How to opens and is read")
        << "Return" << false
        << QStringList{"How to backup and write dialog How to proceed Hold down the keyboard keys "
                       ": The keys Esc and Q, pressed together and perform the following actions "
                       "under MSX-DOS : . Make your own backup (not necessary) : BLOAD "
                       "\"VORNEX.BIN\",R . Write a new backup file : TOLVIX DATA.BIN Thanks to "
                       "their author for these tools."};
    // Each line by itself, as a line: not as a field that cannot be edited.
    QTest::newRow("Tab: its first item")
        << "Tab" << false << QStringList{"How to proceed panel.", "Hold down the keyboard keys :"};
    QTest::newRow("Tab: the picture")
        << "Tab" << false << QStringList{"The keys Esc and Q, pressed together image."};
    QTest::newRow("Tab: the next line")
        << "Tab" << false << QStringList{"and perform the following actions under MSX-DOS :"};
    QTest::newRow("Escape closes How to")
        << "Escape" << false
        << QStringList{"Dorvak Backup Generator frame.", "Generate push button."};
    // F10 rather than Alt: Alt alone takes the menu bar only when no focus or activation change
    // comes between its press and release, and the window that Escape closed may still send one.
    QTest::newRow("F10 again") << "F10" << false
                               << QStringList{"How to.", "menu item 1 of 2 in the menu bar."};
    QTest::newRow("Right again") << "Right" << false
                                 << QStringList{"About.", "menu item 2 of 2 in the menu bar."};
    QTest::newRow("Return: About opens and is read")
        << "Return" << false
        << QStringList{"About dialog Emblem: a dragon's skull Coded by its authors with the help "
                       "of testers and translators Thanks to the author for this fantastic game "
                       "Community logo: a town sign Version " DORVAK_VERSION "."};
    QTest::newRow("Tab: its picture")
        << "Tab" << false << QStringList{"Emblem: a dragon's skull image."};
    QTest::newRow("Tab: its first line") << "Tab" << false << QStringList{"Coded by its authors."};
    QTest::newRow("Escape closes About")
        << "Escape" << false
        << QStringList{"Dorvak Backup Generator frame.", "Generate push button."};

    QTest::newRow("Tab: the first ammunition field, its value once")
        << "Tab" << false << QStringList{"First ammunition, arrows text.", "999 selected."};
    QTest::newRow("Tab: the second one")
        << "Tab" << false
        << QStringList{"Text unselected.", "Second ammunition, lightning bolts text.",
                       "999 selected."};
    QTest::newRow("Tab: a box of a pair says that it is one")
        << "Tab" << false
        << QStringList{"Text unselected.", "Warrior panel.", "Quivra check box not checked.",
                       "one of Dorvak or Quivra."};
    QTest::newRow("space: Quivra checked") << "space" << false << QStringList{"checked"};
    QTest::newRow("Tab: Dorvak unchecked with it")
        << "Tab" << false
        << QStringList{"Dorvak check box not checked.", "one of Dorvak or Quivra."};
}

void TestOrca::blindUserWalk()
{
    QFETCH(QString, key);
    QFETCH(bool, holding);
    QFETCH(QStringList, heard);
    if (failed_)
        QSKIP("the walk stopped at the step that failed");

    if (holding) {
        held_.emplace(session_.Path(ProgramFolder + "/DATA.BIN"));
        QVERIFY(held_->open(QIODevice::ReadWrite));
        QCOMPARE(flock(held_->handle(), LOCK_EX | LOCK_NB), 0);
    } else {
        held_.reset();
    }
    // The key goes down, and up once Orca has caught up with what its press did: Orca takes a
    // key, its release as its press, for a sign of where the focus is, and a release that it
    // hears between one window's going and the next one's coming keeps it from naming the next.
    // A program acts on the press of some keys and on the release of others.
    if (!key.isEmpty()) {
        QVERIFY2(session_.Run("xdotool", {"keydown", key}, 60000), qPrintable(session_.Why()));
        auto releaseAnyway = qScopeGuard([&] { session_.Run("xdotool", {"keyup", key}); });
        const QString failure = session_.WaitFor([&] { return Quiet(); }, 30000);
        QVERIFY2(failure.isEmpty(), qPrintable("Orca did not settle: " + failure));
        releaseAnyway.dismiss();
        QVERIFY2(session_.Run("xdotool", {"keyup", key}, 60000), qPrintable(session_.Why()));
    }
    // Fails as soon as Orca says one thing that it should not.
    const auto saidSoFar = [&] { return orcaLog_.Said(heard_); };
    QString failure = session_.WaitFor(
        [&] {
            const QStringList said = saidSoFar();
            return said.size() >= heard.size() || said != heard.mid(0, said.size());
        },
        30000);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "; Orca said:" + orcaLog_.Listed(heard_)));
    QVERIFY2(saidSoFar().mid(0, heard.size()) == heard,
             qPrintable("Orca said instead:" + orcaLog_.Listed(heard_)));

    // Then nothing more: not before the mark's echo, nor once Orca has caught up with all that
    // came before it. A key that Orca hears while it is behind reaches it after the focus has
    // moved, and then it says nothing of the move.
    const qsizetype marked = orcaLog_.Count();
    QVERIFY2(session_.Run("xdotool", {"key", MarkKey}, 60000), qPrintable(session_.Why()));
    failure = session_.WaitFor([&] { return orcaLog_.Echoed(marked, MarkEcho) && Quiet(); }, 30000);
    QVERIFY2(failure.isEmpty(), qPrintable("Orca did not hear the mark and settle: " + failure +
                                           "; Orca said:" + orcaLog_.Listed(heard_)));
    QVERIFY2(orcaLog_.Said(heard_) == heard,
             qPrintable("Orca said more:" + orcaLog_.Listed(heard_)));
    heard_ = orcaLog_.Count();
}

void TestOrca::speechReachedTheSoundCard()
{
    QVERIFY2(QFileInfo(session_.Path("speech.raw")).size() > 0, "speech-dispatcher played nothing");
}

QTEST_GUILESS_MAIN(TestOrca)
#include "tst_orca.moc"
