// A real X server for the end-to-end tests, with its clients: the server on a free display, a
// window manager, the X tools that drive and inspect the windows, and the session's processes,
// the program under test among them.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include <csignal>
#include <sys/prctl.h>

// Runs an X client on a display; returns its output, or nothing when it failed or hung.
inline std::optional<QString> RunTool(const QString& tool, const QStringList& arguments,
                                      const QString& display, int timeoutMs = 10000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

// Starts an X server with one screen of the given size; returns its display, or nothing.
inline std::optional<QString> StartXvfb(QProcess& server, const QString& screenSize)
{
    // -displayfd 1: the server picks a free display and tells its number on standard output.
    server.start("Xvfb",
                 {"-displayfd", "1", "-screen", "0", screenSize + "x24", "-nolisten", "tcp"});
    if (!server.waitForStarted())
        return std::nullopt;
    QDeadlineTimer deadline(60000); // a minute, as the scripts allow on a busy machine
    while (!server.canReadLine() && !deadline.hasExpired())
        server.waitForReadyRead(int(deadline.remainingTime()));
    if (!server.canReadLine())
        return std::nullopt;
    return ":" + QString::fromLatin1(server.readLine()).trimmed();
}

// Starts openbox on the environment's display; true once it has taken the screen, which it
// tells by naming itself on the root window.
inline bool StartWindowManager(QProcess& windowManager, const QProcessEnvironment& environment)
{
    windowManager.setProcessEnvironment(environment);
    windowManager.setStandardOutputFile(QProcess::nullDevice());
    windowManager.setStandardErrorFile(QProcess::nullDevice());
    windowManager.start("openbox", QStringList{});
    if (!windowManager.waitForStarted())
        return false;
    const QString display = environment.value("DISPLAY");
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (RunTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, display)
                .value_or("")
                .contains('#'))
            return true;
        if (windowManager.waitForFinished(100))
            return false; // it stopped
    }
    return false;
}

// A process of the session, stopped when this goes, and by the system should the test itself
// end without stopping it.
class TSessionProcess : public QProcess
{
public:
    TSessionProcess()
    {
        setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~TSessionProcess() override
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(10000)) {
            kill();
            waitForFinished();
        }
    }
};

// Starts the program under test (DORVAK_PROGRAM may name another build, an installed one for
// example) in the given folder, so that DATA.BIN goes there, with the given environment.
inline bool StartProgram(QProcess& program, const QProcessEnvironment& environment,
                         const QString& folder)
{
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder);
    program.start(qEnvironmentVariable("DORVAK_PROGRAM", DORVAK_PROGRAM), QStringList{});
    return program.waitForStarted();
}
