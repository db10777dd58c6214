// Other processes for the POSIX file tests: a generation run in a child, so that a file-size
// limit, another user or a signal does not touch the test itself, and another program that holds
// DATA.BIN.
#pragma once

#include "BackupOutcome.h"
#include "PosixCalls.h"
#include "PosixFileRecord.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What the user's shell meets when it appends to DATA.BIN (`echo x >> DATA.BIN`, which writes
// nothing as long as nothing is echoed), for a child to try before its generation and to tell
// after it.
inline int ShellError = 0;
inline void TryTheShellsWay()
{
    const int fd = ::open("DATA.BIN", O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    ShellError = fd < 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
}
inline std::string TheShellsWay()
{
    return std::string("the shell: ") + (ShellError != 0 ? std::strerror(ShellError) : "opened");
}

// How a generation in a child process is run. Root's children may be other users.
struct TChild
{
    std::optional<TUser> user = std::nullopt;
    rlim_t fileSizeLimit = RLIM_INFINITY; // SIGXFSZ keeps its default action: death
    void (*prepare)() = nullptr;          // run in the child before the generation
    std::string (*report)() = nullptr;    // run after it; what it says comes back as the report
};

struct TChildResult
{
    TOutcome outcome; // a child that died says so in place of the system's words
    QString report;
};

inline QByteArray ReadAvailable(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// Runs one generation's file work in a child process. Returns nothing when the child could not
// become the user.
inline std::optional<TChildResult> WriteInChild(const TBackupSettings& settings,
                                                const TChild& how = {})
{
    int channel[2];
    if (::pipe(channel) != 0)
        return TChildResult{CannotCreate("pipe failed"), {}};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (how.fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{how.fileSizeLimit, how.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        }
        if (how.user && !Become(*how.user))
            ::_exit(4);
        if (how.prepare)
            how.prepare();
        const TOutcome outcome = Write(settings);
        const QByteArray sent =
            QByteArray::number(outcome.failure ? int(*outcome.failure) : -1) + '\n' +
            outcome.path.toUtf8() + '\n' + outcome.systemText.toUtf8() + '\n' +
            (how.report ? QByteArray::fromStdString(how.report()) : QByteArray());
        const bool whole =
            ::write(channel[1], sent.data(), std::size_t(sent.size())) == sent.size();
        ::_exit(whole ? 0 : 5);
    }
    ::close(channel[1]);
    const QByteArray said = ReadAvailable(channel[0]);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
        return std::nullopt;
    if (WIFSIGNALED(status))
        return TChildResult{
            CannotCreate(QStringLiteral("child killed by signal %1").arg(WTERMSIG(status))), {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return TChildResult{CannotCreate(QStringLiteral("child failed with status %1").arg(status)),
                            {}};
    const QList<QByteArray> lines = said.split('\n');
    TChildResult result;
    if (const int kind = lines.value(0).toInt(); kind >= 0)
        result.outcome.failure = TBackupFailure(kind);
    result.outcome.path = QString::fromUtf8(lines.value(1));
    result.outcome.systemText = QString::fromUtf8(lines.value(2));
    result.report = QString::fromUtf8(lines.mid(3).join('\n'));
    return result;
}

// A file system without unnamed temporary files, so that the named ones are seen at work.
inline int OpenWithoutUnnamedFiles(int folder, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return DefaultPosixCalls.openat(folder, path, flags, mode);
}

// A way that other programs hold a file: opened for reading or for writing too, then locked or
// leased.
struct THold
{
    bool reads;
    bool (*take)(int fd);
};

// Another program holding a file in one of the ways programs do, until this goes.
class TOtherProgram
{
public:
    explicit TOtherProgram(const THold& hold, const char* file = "DATA.BIN")
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            std::signal(SIGIO, SIG_IGN); // told of a lease being broken, it just keeps it
            const int fd = ::open(file, hold.reads ? O_RDONLY : O_RDWR);
            const bool held = fd >= 0 && hold.take(fd);
            if (::write(ready[1], held ? "y" : "n", 1) != 1)
                ::_exit(1);
            char byte;
            while (::read(release_[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char answer = 'n';
        held_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    TOtherProgram(const TOtherProgram&) = delete;
    TOtherProgram& operator=(const TOtherProgram&) = delete;
    ~TOtherProgram() { release(); }

    bool holds() const { return held_; }
    void release()
    {
        if (release_[1] >= 0)
            ::close(std::exchange(release_[1], -1));
        if (pid_ > 0)
            ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// The whole file locked for writing by a record lock of the given command (F_SETLK: POSIX and
// lockf, F_OFD_SETLK: open file description), or for reading.
inline bool RecordLock(int fd, short type, int command)
{
    struct flock region = {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &region) == 0;
}

inline const THold ExclusiveFlock = {false, [](int fd) { return ::flock(fd, LOCK_EX) == 0; }};
