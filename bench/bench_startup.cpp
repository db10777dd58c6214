// Start-up to the main window exposed, for the program and for the toolkit's floor, each a
// fresh process; and the peak memory of both.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <vector>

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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

class BenchStartup : public QObject
{
    Q_OBJECT

private slots:
    void floorStartup();
    void programStartup();
    void peakMemory();
    void startupRatio();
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

// The two start-ups in turn, so that a busy machine slows both alike, and the ratio of their
// medians. STARTUP_RUNS sets how many of each (9 by default).
void BenchStartup::startupRatio()
{
    const int runs = qEnvironmentVariableIsSet("STARTUP_RUNS")
                         ? qEnvironmentVariableIntValue("STARTUP_RUNS")
                         : 9;
    std::vector<double> floor;
    std::vector<double> program;
    for (int run = 0; run < runs; ++run) {
        for (const bool isFloor : {run % 2 == 0, run % 2 != 0}) {
            QElapsedTimer timer;
            timer.start();
            QVERIFY(RunProbe(isFloor ? "floor" : "program") > 0);
            (isFloor ? floor : program).push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    qInfo("start-up, median of %d: program %.1f ms, floor %.1f ms, ratio %.3f", runs,
          Median(program), Median(floor), Median(program) / Median(floor));
}

QTEST_GUILESS_MAIN(BenchStartup)
#include "bench_startup.moc"
