// The real program in a Wayland session with no X server at all: a headless Weston, the program
// started as a desktop would start it, and its menu and "Generate" driven through the
// accessibility bus, since a headless compositor has no keyboard or mouse. Runs inside a session
// bus of its own.
#include "BackupFixtures.h"
#include "BackupImage.h"
#include "SessionBus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void generatesNativelyWithoutWarnings_data();
    void generatesNativelyWithoutWarnings();

private:
    QTemporaryDir busRuntime_; // the accessibility bus's, for the whole run
};

void TestWayland::initTestCase()
{
    for (const char* tool : {"weston", "/usr/bin/python3"})
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool))
            QFAIL(qPrintable(QString("%1 is missing: ./test installs it").arg(tool)));
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "no session bus: run under dbus-run-session");
    QVERIFY(busRuntime_.isValid());
    QProcessEnvironment busServices;
    busServices.insert("XDG_RUNTIME_DIR", busRuntime_.path());
    QVERIFY2(SetBusServiceEnvironment(busServices), "the session bus took no environment");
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

    QTemporaryDir runtime; // the session's XDG_RUNTIME_DIR, private as it must be
    QTemporaryDir folder;  // where the program is started, so where DATA.BIN goes
    QVERIFY(runtime.isValid() && folder.isValid());
    QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
    for (const char* x11 : {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
        session.remove(x11);
    session.insert("XDG_RUNTIME_DIR", runtime.path());
    session.insert("XDG_SESSION_TYPE", "wayland");

    QProcess compositor;
    compositor.setProcessEnvironment(session);
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    compositor.setStandardOutputFile(runtime.filePath("weston.log"));
    compositor.start("weston",
                     {"--backend=headless-backend.so", "--socket=wayland-test", "--width=1920",
                      "--height=1200", QString("--scale=%1").arg(outputScale), "--idle-time=0",
                      "--no-config"});
    QVERIFY(compositor.waitForStarted());
    const auto stopCompositor = qScopeGuard([&] {
        compositor.terminate();
        if (!compositor.waitForFinished(5000))
            compositor.kill();
        if (QTest::currentTestFailed()) {
            QFile log(runtime.filePath("weston.log"));
            if (log.open(QIODevice::ReadOnly))
                qInfo("Weston said:\n%s", log.readAll().constData());
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath("wayland-test")), 10000);
    session.insert("WAYLAND_DISPLAY", "wayland-test");

    // Started as a desktop starts it: no platform named, so Qt picks Wayland by itself. The
    // accessibility bridge is asked for, as a screen reader's presence would.
    QProcess program;
    QProcessEnvironment programEnvironment = session;
    programEnvironment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    program.setProcessEnvironment(programEnvironment);
    program.setWorkingDirectory(folder.path());
    program.start(qEnvironmentVariable("DORVAK_PROGRAM", DORVAK_PROGRAM), QStringList{});
    QVERIFY(program.waitForStarted());
    const auto stopProgram = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
        }
    });

    QProcess driver;
    driver.setProcessEnvironment(session);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start("/usr/bin/python3", {DORVAK_ATSPI_DRIVER});
    QVERIFY(driver.waitForFinished(60000));
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(driver.readAllStandardOutput()).trimmed(),
             "File successfully generated");

    QFile file(QDir(folder.path()).filePath("DATA.BIN"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), Bytes(WindowDefaultsImage()));

    QCOMPARE(program.state(), QProcess::Running); // ready for the next generation
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    // Nothing to say: no missing platform plugin, nothing Wayland cannot do.
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
