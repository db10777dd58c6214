// The real program in a Wayland session with no X server at all: a headless Weston, the program
// started as a desktop would start it, and its menu and "Generate" driven through the
// accessibility bus, since a headless compositor has no keyboard or mouse. All of it runs in a
// session of the test's own, whose bus starts the accessibility bus.
#include "BackupFixtures.h"
#include "ExpectedImages.h"
#include "TestSession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

#include <sys/file.h>

namespace {

// Every text in what the driver tells of an accessible object and those in it.
QStringList TextsOf(const QJsonObject& accessible)
{
    QStringList texts;
    for (const char* key : {"name", "description", "text"})
        texts << accessible.value(key).toString();
    for (const QJsonValue child : accessible.value("children").toArray())
        texts << TextsOf(child.toObject());
    return texts;
}

// The label in what the driver tells that has a text to read, or nothing: the box's text, not
// the place of its icon.
QJsonObject TextLabel(const QJsonObject& accessible)
{
    if (accessible.value("role").toString() == "label" && accessible.contains("text"))
        return accessible;
    for (const QJsonValue child : accessible.value("children").toArray())
        if (const QJsonObject found = TextLabel(child.toObject()); !found.isEmpty())
            return found;
    return {};
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void generatesNativelyWithoutWarnings_data();
    void generatesNativelyWithoutWarnings();
    void messageBoxTellsItsWordsOverTheBus();

private:
    // Starts a headless Weston at that output scale, and the program on it in the folder.
    TSessionProcess* StartProgramOnWeston(int outputScale, const QString& folder);
    // Runs the driver with those arguments; returns what it printed, or nothing when it failed.
    std::optional<QString> Drive(const QStringList& arguments);

    TSession session_;
    TSessionProcess* compositor_ = nullptr; // the test's, and its program
    TSessionProcess* program_ = nullptr;
    qsizetype logs_ = 0; // the session's logs before the test
};

void TestWayland::initTestCase()
{
    for (const char* tool : {"weston", "/usr/bin/python3", "dbus-daemon", "dbus-send"})
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool))
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    QVERIFY(session_.IsValid());
    QVERIFY2(session_.StartBus(), "the session bus did not start");
    QVERIFY2(session_.SetBusServiceEnvironment({"HOME", "XDG_RUNTIME_DIR"}),
             qPrintable("the session bus took no environment: " + session_.Why()));
    session_.Environment().insert("XDG_SESSION_TYPE", "wayland");
}

void TestWayland::init() { logs_ = session_.LogCount(); }

void TestWayland::cleanup()
{
    if (QTest::currentTestFailed()) {
        session_.ShowFailure(logs_);
    }
    for (TSessionProcess** process : {&program_, &compositor_}) {
        if (*process != nullptr)
            session_.Remove(**process);
        *process = nullptr;
    }
}

void TestWayland::cleanupTestCase() { VerifyNothingLeft(session_); }

TSessionProcess* TestWayland::StartProgramOnWeston(int outputScale, const QString& folder)
{
    const QString socket = QString("wayland-%1").arg(logs_);
    compositor_ = &session_.Add("weston");
    compositor_->start("weston",
                       {"--backend=headless-backend.so", "--socket=" + socket, "--width=1920",
                        "--height=1200", QString("--scale=%1").arg(outputScale), "--idle-time=0",
                        "--no-config"});
    const QString failure =
        session_.WaitFor([&] { return QFile::exists(session_.Path("run/" + socket)); }, 10000);
    if (!failure.isEmpty()) {
        qWarning("weston did not start: %s", qPrintable(failure));
        return nullptr;
    }
    // Started as a desktop starts it: no platform named, so Qt picks Wayland by itself. The
    // accessibility bridge is asked for, as a screen reader's presence would.
    QProcessEnvironment wayland;
    wayland.insert("WAYLAND_DISPLAY", socket);
    wayland.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    program_ = StartProgram(session_, folder, wayland);
    return program_;
}

std::optional<QString> TestWayland::Drive(const QStringList& arguments)
{
    TSessionProcess& driver = session_.Add("atspi-drive", true, false);
    driver.start("/usr/bin/python3", QStringList{DORVAK_ATSPI_DRIVER} + arguments);
    const auto forget = qScopeGuard([&] { session_.Remove(driver); });
    const QString failure =
        session_.WaitFor([&] { return driver.state() == QProcess::NotRunning; }, 60000);
    if (!failure.isEmpty()) {
        qWarning("the driver did not finish: %s", qPrintable(failure));
        return std::nullopt;
    }
    if (driver.exitStatus() != QProcess::NormalExit || driver.exitCode() != 0) {
        qWarning("%s", qPrintable(driver.Ending()));
        return std::nullopt;
    }
    return QString::fromUtf8(driver.readAllStandardOutput()).trimmed();
}

void TestWayland::generatesNativelyWithoutWarnings_data()
{
    QTest::addColumn<int>("outputScale");
    QTest::newRow("output scale 1") << 1;
    QTest::newRow("output scale 2") << 2;
}

void TestWayland::generatesNativelyWithoutWarnings()
{
    QFETCH(int, outputScale);

    QTemporaryDir folder; // where the program is started, so where DATA.BIN goes
    QVERIFY(folder.isValid());
    TSessionProcess* program = StartProgramOnWeston(outputScale, folder.path());
    QVERIFY2(program, "the program did not start");

    QCOMPARE(Drive({}), "File successfully generated");

    QFile file(QDir(folder.path()).filePath("DATA.BIN"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), Bytes(WindowDefaultsImage()));

    QCOMPARE(program->state(), QProcess::Running); // ready for the next generation
    const QString log = program->LogFile();
    session_.Remove(*program);
    program_ = nullptr;
    // Nothing to say: no missing platform plugin, nothing Wayland cannot do.
    QFile said(log);
    QVERIFY(said.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(said.readAll()), QString());
}

// With DATA.BIN held by another program in a folder deep enough for its path to wrap in the box,
// the box tells the accessibility bus the outcome's words to the character: no object in it has
// a mark where the path may break, in its name, its description or its text.
void TestWayland::messageBoxTellsItsWordsOverTheBus()
{
    QTemporaryDir top;
    QVERIFY(top.isValid());
    const QString folder = top.path() + "/Users/Somebody/Documents/Retro/MSX/Dorvak/Backups/"
                                        "Saved-Games-From-The-Second-Run/Latest";
    QVERIFY(QDir().mkpath(folder));
    QFile held(folder + "/DATA.BIN");
    QVERIFY(held.open(QIODevice::ReadWrite));
    QCOMPARE(flock(held.handle(), LOCK_EX | LOCK_NB), 0);
    QVERIFY2(StartProgramOnWeston(1, folder), "the program did not start");

    const std::optional<QString> output = Drive({"--outcome"});
    QVERIFY(output);
    const QJsonObject box = QJsonDocument::fromJson(output->toUtf8()).object();
    const QString words = "Error generating : Impossible de créer le fichier \"" + folder +
                          "/DATA.BIN\". The process cannot access the file because it is being "
                          "used by another process";
    QCOMPARE(box.value("role").toString(), "alert");
    QCOMPARE(box.value("name").toString(), "dorvak-backup-generator");
    const QJsonObject message = TextLabel(box);
    QCOMPARE(message.value("name").toString(), words);
    QCOMPARE(message.value("text").toString(), words);
    QCOMPARE(message.value("characterCount").toInt(), int(words.size()));
    // No invisible mark anywhere in what the box tells, of whatever kind.
    for (const QString& told : TextsOf(box))
        QVERIFY2(std::none_of(told.begin(), told.end(),
                              [](QChar c) { return c.category() == QChar::Other_Format; }),
                 qPrintable(told));
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
