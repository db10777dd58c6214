// Start-up to the main window exposed, for the program and for the toolkit's floor, each a
// fresh process; and the peak memory of both.
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

struct TProbeRun
{
    long peakKilobytes = -1; // -1: the probe failed
    double exposedMs = 0;    // from starting the process to its main window exposed
};

// Runs the probe once. It tells when its window was exposed on the system's steady clock, which
// all processes share, so that its exit, which is not start-up, is not counted.
TProbeRun RunProbe(const QString& mode)
{
    QProcess probe;
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    probe.start(STARTUP_PROBE, {mode});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return {};
    const QList<QByteArray> told = probe.readAllStandardOutput().simplified().split(' ');
    if (told.size() != 2)
        return {};
    const std::chrono::nanoseconds exposed(told[1].toLongLong());
    return {told[0].toLong(), std::chrono::duration<double, std::milli>(exposed - started).count()};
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

// Each whole run, its exit included, as QBENCHMARK times it; startupRatio times the start-up alone.
void BenchStartup::floorStartup()
{
    QBENCHMARK { QVERIFY(RunProbe("floor").peakKilobytes > 0); }
}

void BenchStartup::programStartup()
{
    QBENCHMARK { QVERIFY(RunProbe("program").peakKilobytes > 0); }
}

void BenchStartup::peakMemory()
{
    const long floor = RunProbe("floor").peakKilobytes;
    const long program = RunProbe("program").peakKilobytes;
    QVERIFY(floor > 0 && program > 0);
    qInfo("peak memory: program %ld kB, floor %ld kB, ratio %.3f", program, floor,
          double(program) / double(floor));
}

// The two start-ups in turn, each pair back to back so that a busy machine slows both alike, and
// the median of the pairs' ratios: a change in the machine's load between pairs cancels out.
// STARTUP_RUNS sets how many pairs (21 by default); the first pair, which warms the system's file
// cache, is not counted.
void BenchStartup::startupRatio()
{
    const int runs = qEnvironmentVariableIsSet("STARTUP_RUNS")
                         ? qEnvironmentVariableIntValue("STARTUP_RUNS")
                         : 21;
    QVERIFY(runs > 0);
    const auto timed = [](const char* mode) {
        const TProbeRun run = RunProbe(QString::fromLatin1(mode));
        return run.peakKilobytes > 0 ? run.exposedMs : -1.0;
    };
    QVERIFY(timed("floor") > 0 && timed("program") > 0);
    std::vector<double> floor, program, ratios;
    for (int run = 0; run < runs; ++run) {
        // Each goes first in every other pair.
        const bool floorFirst = run % 2 == 0;
        const double first = timed(floorFirst ? "floor" : "program");
        const double second = timed(floorFirst ? "program" : "floor");
        QVERIFY(first > 0 && second > 0);
        floor.push_back(floorFirst ? first : second);
        program.push_back(floorFirst ? second : first);
        ratios.push_back(program.back() / floor.back());
    }
    qInfo("start-up, median of %d pairs: program %.1f ms, floor %.1f ms, ratio %.3f", runs,
          Median(program), Median(floor), Median(ratios));
}

QTEST_GUILESS_MAIN(BenchStartup)
#include "bench_startup.moc"
