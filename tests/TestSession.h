// A desktop session of a test's own for the programs that it runs: a folder that is their home,
// runtime folder and log folder, and a session bus. Each program runs in a process group of its
// own, is stopped with the session, and is killed by the system should the test end first. A
// step that waits fails as soon as a program of the session has ended; a failure shows their
// logs; and once the session ends, nothing that they started is left running.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// A program of the session. Its process group goes with it, so that what it starts (the modules
// of speech-dispatcher, the services of a bus) stops with it too.
class TSessionProcess : public QProcess
{
public:
    TSessionProcess(QString name, bool lasting) : name_(std::move(name)), lasting_(lasting)
    {
        setChildProcessModifier([] {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        connect(this, &QProcess::started, this, [this] { group_ = pid_t(processId()); });
    }
    ~TSessionProcess() override { Stop(); }

    const QString& Name() const { return name_; }
    // The file that its output goes to.
    const QString& LogFile() const { return log_; }
    void SetLogFile(const QString& log) { log_ = log; }
    // Whether the session needs it running until it ends, rather than for a task.
    bool Lasting() const { return lasting_; }
    // Whether it was started, or failed to start.
    bool Began() const
    {
        return group_ > 0 || error() == QProcess::FailedToStart || state() != QProcess::NotRunning;
    }
    // Its process group, which it leads, once started.
    pid_t Group() const { return group_; }

    // Asks the program and its group to stop, kills them after five seconds, and kills whatever
    // of the group the program leaves behind.
    void Stop()
    {
        if (group_ <= 0 && state() != QProcess::NotRunning)
            group_ = pid_t(processId()); // started, though not yet told so
        if (group_ <= 0 || stopped_)
            return;
        stopped_ = true;
        if (state() != QProcess::NotRunning) {
            ::kill(-group_, SIGTERM);
            if (!waitForFinished(5000)) {
                ::kill(-group_, SIGKILL);
                waitForFinished(-1);
            }
        }
        ::kill(-group_, SIGKILL);
    }

    // Why it ended, when it did.
    QString Ending() const
    {
        if (error() == QProcess::FailedToStart)
            return name_ + " did not start: " + errorString();
        if (exitStatus() == QProcess::CrashExit)
            return QString("%1 died of signal %2").arg(name_).arg(exitCode());
        return QString("%1 ended with exit code %2").arg(name_).arg(exitCode());
    }

private:
    QString name_;
    QString log_;
    bool lasting_;
    pid_t group_ = 0;
    bool stopped_ = false;
};

class TSession
{
public:
    // The variable that marks the session's programs, and all that they start, as the session's.
    static constexpr const char* Mark = "DORVAK_TEST_SESSION";

    TSession()
    {
        // What the session's programs leave behind, when they end, becomes this process's child
        // rather than init's, and goes with the session.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        environment_ = QProcessEnvironment::systemEnvironment();
        for (const char* other :
             {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
              "QT_STYLE_OVERRIDE", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
              "SESSION_MANAGER", "LANGUAGE", "LC_MESSAGES"})
            environment_.remove(other);
        environment_.insert(Mark, folder_.path());
        // A home and a runtime folder of its own, private as it must be.
        const QDir folder(folder_.path());
        valid_ = folder_.isValid() && folder.mkpath("run") &&
                 QFile::setPermissions(Path("run"),
                                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment_.insert("HOME", folder_.path());
        environment_.insert("XDG_RUNTIME_DIR", Path("run"));
        environment_.insert("XDG_CONFIG_HOME", Path("config"));
        environment_.insert("XDG_DATA_HOME", Path("data"));
        environment_.insert("XDG_CACHE_HOME", Path("cache"));
        environment_.insert("LC_ALL", "C.UTF-8");
    }
    ~TSession() { Stop(); }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    bool IsValid() const { return valid_; }
    QString Path(const QString& name) const { return QDir(folder_.path()).filePath(name); }
    // The environment that the session's programs get.
    QProcessEnvironment& Environment() { return environment_; }

    // A program of the session, not started yet: with the session's environment, its output
    // into a log of the session, or only its errors there when the test reads its output.
    // Lasting: the session is broken when it ends.
    TSessionProcess& Add(const QString& name, bool readsOutput = false, bool lasting = true)
    {
        auto& process = *processes_.emplace_back(std::make_unique<TSessionProcess>(name, lasting));
        process.setProcessEnvironment(environment_);
        const QString log = Path(QString("%1-%2.log").arg(logs_.size() + 1).arg(name));
        if (readsOutput) {
            process.setStandardErrorFile(log);
        } else {
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.setStandardOutputFile(log);
        }
        process.SetLogFile(log);
        logs_.append({name, log});
        return process;
    }

    // Stops a program of the session and forgets it; its log stays.
    void Remove(TSessionProcess& process)
    {
        process.Stop();
        groups_ << process.Group();
        processes_.remove_if([&](const auto& owned) { return owned.get() == &process; });
    }

    // A file that a program of the session writes, shown with the logs.
    void AddLog(const QString& name, const QString& path) { logs_.append({name, path}); }
    // How many logs there are so far: ShowLogs(from) shows those that came after.
    qsizetype LogCount() const { return logs_.size(); }

    // Why the session cannot go on: the first lasting program that has ended, or nothing.
    QString Broken()
    {
        for (const auto& process : processes_) {
            if (!process->Lasting() || !process->Began())
                continue;
            if (process->state() != QProcess::NotRunning)
                process->waitForFinished(0); // takes in an end that came meanwhile
            if (process->state() == QProcess::NotRunning)
                return process->Ending();
        }
        return {};
    }

    // Waits until done() holds; returns why it did not: the time ran out, or a program of the
    // session ended first, which is not waited out.
    QString WaitFor(const std::function<bool()>& done, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // A program that ended may have taken with it what was awaited to go.
            if (const QString broken = Broken(); !broken.isEmpty())
                return broken;
            if (done())
                return {};
            if (deadline.hasExpired())
                return QString("not within %1 s").arg(timeoutMs / 1000.0);
            QTest::qWait(50);
        }
    }

    // Runs a tool in the session and returns its output, or nothing when it failed, hung or the
    // session broke meanwhile; Why() then tells which.
    std::optional<QString> Run(const QString& tool, const QStringList& arguments,
                               int timeoutMs = 10000)
    {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(tool, arguments);
        const QDeadlineTimer deadline(timeoutMs);
        const QString command = tool + " " + arguments.join(u' ');
        while (!process.waitForFinished(100) && process.state() != QProcess::NotRunning) {
            QString broken = Broken();
            if (broken.isEmpty() && deadline.hasExpired())
                broken =
                    QString("%1 did not finish within %2 s").arg(command).arg(timeoutMs / 1000);
            if (!broken.isEmpty()) {
                process.kill();
                process.waitForFinished(-1);
                why_ = broken;
                return std::nullopt;
            }
        }
        if (process.error() == QProcess::FailedToStart ||
            process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            why_ = command + " failed: " + QString::fromLocal8Bit(process.readAllStandardError());
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    const QString& Why() const { return why_; }

    // Starts the session's bus, under which its services start, in the session alone.
    bool StartBus()
    {
        TSessionProcess& bus = Add("dbus-daemon", true);
        bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!bus.waitForStarted())
            return false;
        const QString broken = WaitFor([&] { return bus.canReadLine(); }, 60000);
        if (!broken.isEmpty())
            return false;
        environment_.insert("DBUS_SESSION_BUS_ADDRESS",
                            QString::fromUtf8(bus.readLine()).trimmed());
        return true;
    }

    // Gives the services that the session bus starts from now on the session's values of these
    // variables, XDG_RUNTIME_DIR above all: the accessibility bus puts its socket in that folder.
    bool SetBusServiceEnvironment(const QStringList& names)
    {
        QStringList pairs;
        for (const QString& name : names + QStringList{Mark})
            pairs << name << environment_.value(name);
        return Run("dbus-send",
                   {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                    "dict:string:string:" + pairs.join(u',')},
                   30000)
            .has_value();
    }

    // Shows the end of each log from the from-th on: what the programs said before a failure;
    // and where those still running are, which may be stuck.
    void ShowLogs(qsizetype from = 0) const
    {
        for (const auto& process : processes_) {
            if (process->state() != QProcess::Running)
                continue;
            const QString proc = QString("/proc/%1/").arg(process->processId());
            QFile status(proc + "status"), waiting(proc + "wchan");
            QByteArray state = "?", in = "?";
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("State:"))
                        state = line.mid(6).trimmed();
            if (waiting.open(QIODevice::ReadOnly))
                in = waiting.readAll();
            qInfo("%s runs, pid %lld, %s, in %s", qPrintable(process->Name()), process->processId(),
                  state.constData(), in.constData());
        }
        for (qsizetype i = from; i < logs_.size(); ++i) {
            QFile log(logs_[i].second);
            if (!log.open(QIODevice::ReadOnly))
                continue;
            constexpr qint64 Tail = 6000;
            const bool cut = log.size() > Tail;
            if (cut)
                log.seek(log.size() - Tail);
            const QByteArray said = log.readAll().trimmed();
            qInfo("%s said%s:\n%s", qPrintable(logs_[i].first), cut ? " last" : "",
                  said.isEmpty() ? "(nothing)" : said.constData());
        }
    }

    void KeepFolder()
    {
        if (folder_.autoRemove())
            qInfo("The session's logs are kept in %s", qPrintable(folder_.path()));
        folder_.setAutoRemove(false);
    }

    // Stops the session's programs, the last started first, then ends whatever they left
    // running; returns what was found so, which should be nothing.
    QStringList Stop()
    {
        for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
            (*process)->Stop();
            groups_ << (*process)->Group();
        }
        processes_.clear();
        return EndLeftovers();
    }

    // What a test shows when it failed: the logs from the from-th on, with the session's folder
    // kept for a closer look.
    void ShowFailure(qsizetype from = 0)
    {
        ShowLogs(from);
        KeepFolder();
    }

private:
    // The processes that carry the session's mark: a zombie's variables read as empty, so it is
    // not among them.
    QList<pid_t> Marked() const
    {
        const QByteArray mark = QByteArray(Mark) + '=' + folder_.path().toLocal8Bit();
        QList<pid_t> marked;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            QFile variables("/proc/" + entry + "/environ");
            if (number && variables.open(QIODevice::ReadOnly) &&
                variables.readAll().split('\0').contains(mark))
                marked << pid;
        }
        return marked;
    }

    // Reaps what the session's programs left and has ended: it came to this process, and a zombie
    // keeps its process group, though not its mark. The programs themselves, which lead their
    // groups, are their QProcess's to reap, this session's and any other's still running.
    void ReapEnded() const
    {
        const QByteArray parent = QByteArray::number(getpid());
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray status = stat.readAll();
            const qsizetype end = status.lastIndexOf(')');
            if (end < 0)
                continue;
            // "pid (command) state parent group ..."
            const QList<QByteArray> fields = status.mid(end + 2).split(' ');
            const pid_t pid = pid_t(entry.toInt());
            const pid_t group = fields.size() > 2 ? pid_t(fields[2].toInt()) : 0;
            if (fields.size() > 2 && fields[0] == "Z" && fields[1] == parent && group != pid &&
                groups_.contains(group))
                waitpid(pid, nullptr, WNOHANG);
        }
    }

    QStringList EndLeftovers()
    {
        // Services end by themselves once their bus has gone; they are given a moment.
        const QDeadlineTimer deadline(3000);
        ReapEnded();
        QList<pid_t> left = Marked();
        while (!left.isEmpty() && !deadline.hasExpired()) {
            QTest::qSleep(100);
            ReapEnded();
            left = Marked();
        }
        QStringList found;
        for (const pid_t pid : left) {
            QFile command(QString("/proc/%1/cmdline").arg(pid));
            const QByteArray line =
                command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ') : "";
            found << QString("%1 %2").arg(pid).arg(QString::fromLocal8Bit(line).trimmed());
            ::kill(pid, SIGKILL);
        }
        if (!found.isEmpty()) {
            QTest::qSleep(100);
            ReapEnded();
        }
        return found;
    }

    QTemporaryDir folder_;
    bool valid_ = false;
    QProcessEnvironment environment_;
    std::list<std::unique_ptr<TSessionProcess>> processes_;
    QList<pid_t> groups_; // of the programs stopped, whose leftovers may still end
    QList<std::pair<QString, QString>> logs_;
    QString why_;
};

// Ends the session; the test fails, naming them, where its programs left anything running.
inline void VerifyNothingLeft(TSession& session)
{
    const QStringList left = session.Stop();
    QVERIFY2(left.isEmpty(), qPrintable("left running: " + left.join(", ")));
}

// Starts the program under test as a program of the session (DORVAK_PROGRAM may name another build,
// an installed one for example) in the given folder, so that DATA.BIN goes there, with the
// session's environment and what extra adds to it.
inline TSessionProcess* StartProgram(TSession& session, const QString& folder,
                                     const QProcessEnvironment& extra = {})
{
    TSessionProcess& program = session.Add("program");
    QProcessEnvironment environment = session.Environment();
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder);
    program.start(qEnvironmentVariable("DORVAK_PROGRAM", DORVAK_PROGRAM), QStringList{});
    return program.waitForStarted() ? &program : nullptr;
}
