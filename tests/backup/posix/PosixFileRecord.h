// What the POSIX file tests share about files and users: a file's record of what makes it its
// owner's, other users, the tools that set ACLs and attributes, the kernel's settings, and the
// count of open descriptors.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

inline int OpenDescriptorCount()
{
    namespace fs = std::filesystem;
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// All that makes a file its owner's, read without following a link.
struct TFileRecord
{
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    nlink_t names = 0;
    QMap<QByteArray, QByteArray> attributes; // extended attributes, the ACL among them
    int flags = 0;                           // inode flags, as chattr shows them
    unsigned project = 0;                    // the project ID, as chattr -p sets it

    bool operator==(const TFileRecord&) const = default;

    QByteArray describe() const
    {
        QByteArray text = QByteArray::number(owner) + ":" + QByteArray::number(group) + " mode " +
                          QByteArray::number(mode, 8) + ", " + QByteArray::number(names) +
                          " names, flags " + QByteArray::number(flags, 16) + ", project " +
                          QByteArray::number(project);
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            text += ", " + it.key() + "=" + it.value().toHex();
        return text;
    }
};

inline TFileRecord Record(const QString& path)
{
    TFileRecord record;
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0)
        return record;
    record.owner = status.st_uid;
    record.group = status.st_gid;
    record.mode = status.st_mode;
    record.names = status.st_nlink;
    QByteArray list(65536, '\0');
    const ssize_t size = ::llistxattr(name.constData(), list.data(), std::size_t(list.size()));
    for (const QByteArray& attribute : list.left(std::max<ssize_t>(size, 0)).split('\0')) {
        if (attribute.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t got = ::lgetxattr(name.constData(), attribute.constData(), value.data(),
                                        std::size_t(value.size()));
        record.attributes.insert(attribute, value.left(std::max<ssize_t>(got, 0)));
    }
    if (S_ISREG(status.st_mode)) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &record.flags) != 0)
            record.flags = 0;
        struct fsxattr attributes = {};
        if (fd >= 0 && ::ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0)
            record.project = attributes.fsx_projid;
        if (fd >= 0)
            ::close(fd);
    }
    return record;
}

// A tool such as setfacl, setfattr or chattr; the error it printed, or nothing when it worked.
inline QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(60000))
        return program + " not installed";
    if (!process.waitForFinished(60000))
        return program + " did not finish";
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + " " + arguments.join(' ') + ": " +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

// A tool's command line, words apart by spaces, "%1" standing for the file; as RunTool.
inline QString RunCommand(const QString& command, const QString& file = {})
{
    QStringList words = command.split(' ');
    for (QString& word : words)
        word.replace("%1", file);
    const QString program = words.takeFirst();
    return RunTool(program, words);
}

// Another user, with the groups that they are a member of.
struct TUser
{
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups = {};
};

inline const TUser Nobody = {65534, 65534};
// Another user, and a group that users share, that no account here has.
inline constexpr uid_t OtherOwner = 65533;
inline constexpr gid_t SharedGroup = 4242;

// Becomes the given user for good; false when this process may not.
inline bool Become(const TUser& user)
{
    return ::geteuid() == 0 && ::setgroups(user.groups.size(), user.groups.data()) == 0 &&
           ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// Settings of the kernel's (files in /proc/sys) given values for as long as this lives, as root
// may. The settings are the whole machine's: every test that changes some holds a lock meanwhile,
// so that two test runs never change one under each other. Empty error() when they are set.
class TKernelSettings
{
public:
    explicit TKernelSettings(std::initializer_list<std::pair<QString, QByteArray>> values)
    {
        const QByteArray lock =
            QFile::encodeName(QDir::tempPath() + "/dorvak-kernel-settings.lock");
        lock_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (::geteuid() != 0 || lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            error_ = "needs root, to change the kernel's settings";
            return;
        }
        for (const auto& [setting, value] : values) {
            const QString file = "/proc/sys/" + QString(setting).replace('.', '/');
            const QByteArray previous = Read(file);
            if (previous.isEmpty() || !Write(file, value + "\n")) {
                error_ = "cannot change " + setting + " here";
                return;
            }
            previous_.append({file, previous});
        }
    }
    TKernelSettings(const TKernelSettings&) = delete;
    TKernelSettings& operator=(const TKernelSettings&) = delete;
    ~TKernelSettings()
    {
        for (const auto& [file, value] : previous_)
            Write(file, value);
        if (lock_ >= 0)
            ::close(lock_);
    }

    const QString& error() const { return error_; }

private:
    static QByteArray Read(const QString& name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool Write(const QString& name, const QByteArray& value)
    {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
    }

    QList<std::pair<QString, QByteArray>> previous_;
    QString error_;
    int lock_ = -1;
};
