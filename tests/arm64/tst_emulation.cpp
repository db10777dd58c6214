// What the other suites need of the emulation that runs them: where this fails, their failures
// and skips say more about the emulator than about the program.
#include <QProcess>
#include <QTest>

class TestEmulation : public QObject
{
    Q_OBJECT

private slots:
    void startsProcesses();
};

// The POSIX file tests set up their cases with the system's tools (setfacl, chattr, mkfs.vfat,
// fusefat), and take a tool that does not start for one that is not installed.
void TestEmulation::startsProcesses()
{
    QProcess process;
    process.start("/bin/sh", {"-c", "echo started; exit 3"});
    QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("started\n"));
}

QTEST_GUILESS_MAIN(TestEmulation)
#include "tst_emulation.moc"
