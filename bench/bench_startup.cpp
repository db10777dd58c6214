// Start-up to the main window exposed, for the program and for the toolkit's floor, each a
// fresh process; and the peak memory of both.
#include <QProcess>
#include <QTest>

namespace {

// Runs the probe once; returns its peak memory in kilobytes, or -1.
long RunProbe(const QString& mode)
{
    QProcess probe;
    probe.start(STARTUP_PROBE, {mode});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    return probe.readAllStandardOutput().trimmed().toLong();
}

} // namespace

class BenchStartup : public QObject
{
    Q_OBJECT

private slots:
    void floorStartup();
    void programStartup();
    void peakMemory();
};

void BenchStartup::floorStartup()
{
    QBENCHMARK { QVERIFY(RunProbe("floor") > 0); }
}

void BenchStartup::programStartup()
{
    QBENCHMARK { QVERIFY(RunProbe("program") > 0); }
}

void BenchStartup::peakMemory()
{
    const long floor = RunProbe("floor");
    const long program = RunProbe("program");
    QVERIFY(floor > 0 && program > 0);
    qInfo("peak memory: program %ld kB, floor %ld kB, ratio %.3f", program, floor,
          double(program) / double(floor));
}

QTEST_GUILESS_MAIN(BenchStartup)
#include "bench_startup.moc"
