#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "PosixCalls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void WriteFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

QString CreationText(const QString& folder, const char* reason)
{
    return QString::fromUtf8(GenerationErrorPrefix) +
           QString::fromUtf8("Impossible de créer le fichier \"%1/DATA.BIN\". %2")
               .arg(folder, QString::fromUtf8(reason));
}

int OpenDescriptorCount()
{
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Drops to the unprivileged "nobody"; false when this process may not.
bool BecomeNobody()
{
    const uid_t nobody = 65534;
    return ::geteuid() == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 &&
           ::setuid(nobody) == 0;
}

struct ChildLimits
{
    bool unprivileged = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Runs one generation in a child process, so that a file-size limit or a dropped uid does not
// touch the test itself. Returns nothing when the child could not drop its privileges.
std::optional<QString> GenerateInChild(const TBackupSettings& settings, ChildLimits limits)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (limits.fileSizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN); // a short write, not a killed process
            const rlimit limit{limits.fileSizeLimit, limits.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        }
        if (limits.unprivileged && !BecomeNobody())
            ::_exit(4);
        const std::string text = GenerateBackup(settings);
        const bool sent =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 5);
    }
    ::close(channel[1]);
    QByteArray text;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("child failed with status %1").arg(status);
    return QString::fromUtf8(text);
}

// A file system without unnamed temporary files, so that the named ones are seen at work.
int OpenWithoutUnnamedFiles(int folder, const char* path, int flags, mode_t mode)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return DefaultPosixCalls.openat(folder, path, flags, mode);
}

// Another program holding DATA.BIN in one of the ways programs do, until this goes.
class TOtherProgram
{
public:
    explicit TOtherProgram(const QString& hold, const char* file = "DATA.BIN")
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            std::signal(SIGIO, SIG_IGN); // told of a lease being broken, it just keeps it
            const bool held = Hold(hold, file);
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
    ~TOtherProgram()
    {
        ::close(release_[1]);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    bool holds() const { return held_; }

private:
    static bool Hold(const QString& hold, const char* file)
    {
        const bool reads = hold.contains("read") || hold.contains("shared");
        const int fd = ::open(file, reads ? O_RDONLY : O_RDWR);
        struct flock region = {};
        region.l_type = reads ? F_RDLCK : F_WRLCK;
        region.l_whence = SEEK_SET;
        if (fd < 0)
            return false;
        if (hold == "flock")
            return ::flock(fd, LOCK_EX) == 0;
        if (hold == "shared flock")
            return ::flock(fd, LOCK_SH) == 0;
        if (hold == "record lock" || hold == "read record lock")
            return ::fcntl(fd, F_SETLK, &region) == 0;
        if (hold == "lockf")
            return ::lockf(fd, F_TLOCK, 0) == 0;
        if (hold == "description lock" || hold == "read description lock")
            return ::fcntl(fd, F_OFD_SETLK, &region) == 0;
        if (hold == "read lease")
            return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        return false;
    }

    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

} // namespace

class TestBackupGeneration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondGenerationReplacesTheFirst();
    void cutsALongerFileAndKeepsItsMode();
    void newFileGetsTheUsualMode();
    void replacesTheTargetOfASymbolicLink();
    void writesDevicesAndFifosAsTheyAre();
    void writesInPlaceWhenTheFolderTakesNoNewFile();
    void failureLeavesTheEarlierFileAlone_data();
    void failureLeavesTheEarlierFileAlone();
    void leaksNoDescriptor();
    void lockHeldByAnotherProgram_data();
    void lockHeldByAnotherProgram();
    void fifosNeverBlock_data();
    void fifosNeverBlock();
    void temporaryNameFitsBesideALongName();
    void removedWorkingFolderIsNamed();
    void removesWhatKilledRunsLeft();
    void fullFileSystem_data();
    void fullFileSystem();
    void killedGenerationsLeaveNoLitter_data();
    void killedGenerationsLeaveNoLitter();
    void othersCannotReadTheNewImage_data();
    void othersCannotReadTheNewImage();

private:
    std::optional<QTemporaryDir> workDir_;
    QString folder_;
    QString previousDir_;
};

void TestBackupGeneration::init()
{
    previousDir_ = QDir::currentPath();
    workDir_.emplace();
    QVERIFY(workDir_->isValid());
    folder_ = workDir_->path();
    // Traversable by the unprivileged child of the permission cases.
    QVERIFY(::chmod(QFile::encodeName(folder_).constData(), 0755) == 0);
    QVERIFY(QDir::setCurrent(folder_));
}

void TestBackupGeneration::cleanup()
{
    QDir::setCurrent(previousDir_);
    ::chmod(QFile::encodeName(folder_).constData(), 0755); // so that it can be removed
    workDir_.reset();
}

void TestBackupGeneration::secondGenerationReplacesTheFirst()
{
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(QString::fromStdString(GenerateBackup(EveryChoiceChanged())),
             "File successfully generated");
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupGeneration::cutsALongerFileAndKeepsItsMode()
{
    WriteFile("DATA.BIN", QByteArray(10000, 'x'));
    QVERIFY(::chmod("DATA.BIN", 0640) == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    struct stat status
    {
    };
    QVERIFY(::stat("DATA.BIN", &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupGeneration::newFileGetsTheUsualMode()
{
    const mode_t previous = ::umask(027);
    const std::string text = GenerateBackup(WindowDefaults());
    ::umask(previous);
    QCOMPARE(QString::fromStdString(text), "File successfully generated");
    struct stat status
    {
    };
    QVERIFY(::stat("DATA.BIN", &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
}

void TestBackupGeneration::replacesTheTargetOfASymbolicLink()
{
    QVERIFY(QDir().mkdir("saves"));
    WriteFile("saves/game.bin", "earlier");
    QVERIFY(::symlink("saves/game.bin", "DATA.BIN") == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QVERIFY(QFileInfo("DATA.BIN").isSymLink());
    QCOMPARE(ReadWholeFile("saves/game.bin"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Entries(folder_ + "/saves"), QStringList{"game.bin"});

    // A link whose target does not exist yet: the target is made, the link stays.
    QVERIFY(QFile::remove("DATA.BIN"));
    QVERIFY(::symlink("saves/new.bin", "DATA.BIN") == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(EveryChoiceChanged())),
             "File successfully generated");
    QVERIFY(QFileInfo("DATA.BIN").isSymLink());
    QCOMPARE(ReadWholeFile("saves/new.bin"), Bytes(BuildBackupImage(EveryChoiceChanged())));
}

void TestBackupGeneration::writesDevicesAndFifosAsTheyAre()
{
    QVERIFY(::symlink("/dev/null", "DATA.BIN") == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    struct stat status
    {
    };
    QVERIFY(::stat("/dev/null", &status) == 0);
    QVERIFY(S_ISCHR(status.st_mode));
    QVERIFY(QFileInfo("DATA.BIN").isSymLink());
    QVERIFY(QFile::remove("DATA.BIN"));

    QVERIFY(::mkfifo("DATA.BIN", 0600) == 0);
    const int reader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(EveryChoiceChanged())),
             "File successfully generated");
    QByteArray received(BackupImageSize, '\0');
    QCOMPARE(::read(reader, received.data(), BackupImageSize), ssize_t(BackupImageSize));
    ::close(reader);
    QCOMPARE(received, Bytes(BuildBackupImage(EveryChoiceChanged())));
    QVERIFY(::lstat("DATA.BIN", &status) == 0);
    QVERIFY(S_ISFIFO(status.st_mode));
}

void TestBackupGeneration::writesInPlaceWhenTheFolderTakesNoNewFile()
{
    WriteFile("DATA.BIN", QByteArray(9000, 'x'));
    QVERIFY(::chmod("DATA.BIN", 0666) == 0);
    QVERIFY(::chmod(".", 0555) == 0);
    const std::optional<QString> text = GenerateInChild(WindowDefaults(), {.unprivileged = true});
    if (!text)
        QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    QCOMPARE(*text, "File successfully generated");
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
}

void TestBackupGeneration::failureLeavesTheEarlierFileAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::addColumn<QString>("expected"); // "<folder>" stands for the working folder

    QTest::newRow("folder not writable, no DATA.BIN")
        << "folder" << false << CreationText("<folder>", "Permission denied");
    QTest::newRow("folder and DATA.BIN not writable")
        << "folder" << true << CreationText("<folder>", "Permission denied");
    QTest::newRow("DATA.BIN locked by another program")
        << "locked" << true << CreationText("<folder>", FileInUseText);
    QTest::newRow("short write") << "short" << true
                                 << QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
    QTest::newRow("short write, no DATA.BIN")
        << "short" << false << QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
    QTest::newRow("DATA.BIN is a folder")
        << "directory" << false << CreationText("<folder>", "Is a directory");
    QTest::newRow("written in place, file-size limit too low")
        << "in place, short" << true << QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
}

void TestBackupGeneration::failureLeavesTheEarlierFileAlone()
{
    QFETCH(QString, fault);
    QFETCH(bool, hasEarlierFile);
    QFETCH(QString, expected);

    const QByteArray earlier = "an earlier backup the user cares about";
    if (hasEarlierFile) {
        WriteFile("DATA.BIN", earlier);
        QVERIFY(::chmod("DATA.BIN", 0444) == 0);
    }

    std::optional<QString> text;
    int locker = -1;
    if (fault == "folder") {
        QVERIFY(::chmod(".", 0555) == 0);
        text = GenerateInChild(WindowDefaults(), {.unprivileged = true});
        if (!text)
            QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    } else if (fault == "locked") {
        QVERIFY(::chmod("DATA.BIN", 0644) == 0);
        locker = ::open("DATA.BIN", O_RDONLY | O_CLOEXEC);
        QVERIFY(locker >= 0);
        QVERIFY(::flock(locker, LOCK_EX | LOCK_NB) == 0);
        text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    } else if (fault == "short") {
        if (hasEarlierFile)
            QVERIFY(::chmod("DATA.BIN", 0644) == 0);
        text = GenerateInChild(WindowDefaults(), {.fileSizeLimit = 4096});
    } else if (fault == "in place, short") {
        QVERIFY(::chmod("DATA.BIN", 0666) == 0);
        QVERIFY(::chmod(".", 0555) == 0);
        text = GenerateInChild(WindowDefaults(), {.unprivileged = true, .fileSizeLimit = 4096});
        if (!text)
            QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    } else if (fault == "directory") {
        QVERIFY(QDir().mkdir("DATA.BIN"));
        text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    }
    if (locker >= 0)
        ::close(locker);

    QVERIFY(text);
    QCOMPARE(*text, expected.replace("<folder>", folder_));
    QVERIFY(!text->contains(".DATA.BIN."));
    if (fault == "directory") {
        QVERIFY(QFileInfo("DATA.BIN").isDir());
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    } else if (hasEarlierFile) {
        QCOMPARE(ReadWholeFile("DATA.BIN"), earlier);
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    } else {
        QCOMPARE(Entries(folder_), QStringList{});
    }
}

void TestBackupGeneration::leaksNoDescriptor()
{
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        if (GenerateBackup(i % 2 ? WindowDefaults() : EveryChoiceChanged()) !=
            GenerationSuccessText)
            QFAIL("a generation failed");
    }
    QCOMPARE(OpenDescriptorCount(), before);

    // The failure paths close what they opened too.
    const int locker = ::open("DATA.BIN", O_RDONLY | O_CLOEXEC);
    QVERIFY(locker >= 0 && ::flock(locker, LOCK_EX) == 0);
    const int whileLocked = OpenDescriptorCount();
    for (int i = 0; i < 1000; ++i)
        GenerateBackup(WindowDefaults());
    QCOMPARE(OpenDescriptorCount(), whileLocked);
    ::close(locker);
}

void TestBackupGeneration::lockHeldByAnotherProgram_data()
{
    QTest::addColumn<QString>("hold");
    for (const char* hold : {"flock", "shared flock", "record lock", "read record lock", "lockf",
                             "description lock", "read description lock", "read lease"})
        QTest::newRow(hold) << hold;
}

// Whatever kind of lock another program holds, the file is in use: said at once, file untouched.
void TestBackupGeneration::lockHeldByAnotherProgram()
{
    QFETCH(QString, hold);
    const QByteArray earlier = "another program's backup";
    WriteFile("DATA.BIN", earlier);
    const TOtherProgram other(hold);
    QVERIFY(other.holds());

    QElapsedTimer timer;
    timer.start();
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QCOMPARE(text, CreationText(folder_, FileInUseText));
    QCOMPARE(ReadWholeFile("DATA.BIN"), earlier);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupGeneration::fifosNeverBlock_data()
{
    QTest::addColumn<bool>("reader");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no reader") << false << CreationText("<folder>", "No such device or address");
    QTest::newRow("pipe full") << true
                               << CreationText("<folder>", "Resource temporarily unavailable");
}

// The image can't be taken back from a FIFO: without a reader, or without room for all of it at
// once, nothing is written.
void TestBackupGeneration::fifosNeverBlock()
{
    QFETCH(bool, reader);
    QFETCH(QString, expected);
    QVERIFY(::mkfifo("DATA.BIN", 0600) == 0);
    int readEnd = -1, writeEnd = -1;
    if (reader) {
        readEnd = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK);
        writeEnd = ::open("DATA.BIN", O_WRONLY | O_NONBLOCK);
        QVERIFY(readEnd >= 0 && writeEnd >= 0);
        const QByteArray filler(4096, 'f');
        while (::write(writeEnd, filler.data(), 4096) > 0) {
        }
    }

    QElapsedTimer timer;
    timer.start();
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(text, expected.replace("<folder>", folder_));
    if (reader) {
        // All that the reader finds is what was there before.
        int queued = 0;
        QVERIFY(::ioctl(readEnd, FIONREAD, &queued) == 0);
        QCOMPARE(queued, ::fcntl(readEnd, F_GETPIPE_SZ));
        ::close(readEnd);
        ::close(writeEnd);
    }
    struct stat status = {};
    QVERIFY(::lstat("DATA.BIN", &status) == 0 && S_ISFIFO(status.st_mode));
}

void TestBackupGeneration::temporaryNameFitsBesideALongName()
{
    const QString longest(255 - 4, QChar('n'));
    QVERIFY(::symlink(QFile::encodeName(longest + ".bin").constData(), "DATA.BIN") == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QCOMPARE(ReadWholeFile(longest + ".bin"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Entries(folder_), QStringList({"DATA.BIN", longest + ".bin"}));
}

void TestBackupGeneration::removedWorkingFolderIsNamed()
{
    QVERIFY(QDir().mkdir("gone"));
    QVERIFY(QDir::setCurrent(folder_ + "/gone"));
    QVERIFY(::rmdir((folder_ + "/gone").toLocal8Bit().constData()) == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             CreationText(folder_ + "/gone", "No such file or directory"));
    QVERIFY(QDir::setCurrent(folder_));
    QCOMPARE(Entries(folder_), QStringList{});
}

// Killed generations may leave their temporary file; the next generation removes those, and
// only those: its own naming, a regular file, not held by a live generation.
void TestBackupGeneration::removesWhatKilledRunsLeft()
{
    const QString stale = ".DATA.BIN-0123456789abcdef.tmp";
    const QString live = ".DATA.BIN-fedcba9876543210.tmp";
    const QString folderLike = ".DATA.BIN-00000000000000ff.tmp";
    const QString othersName = ".DATA.BIN-not-ours.tmp";
    for (const QString& name : {stale, live, othersName})
        WriteFile(name, "half an image");
    QVERIFY(QDir().mkdir(folderLike));
    const TOtherProgram generation("flock", QFile::encodeName(live).constData());
    QVERIFY(generation.holds()); // a generation at work in another process

    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QStringList entries = Entries(folder_);
    entries.sort();
    QStringList expected = {othersName, folderLike, live, "DATA.BIN"};
    expected.sort();
    QCOMPARE(entries, expected);
}

void TestBackupGeneration::fullFileSystem_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::addColumn<QString>("expected");
    // tmpfs counts its root folder as an inode.
    QTest::newRow("no inode left")
        << "nr_inodes=2" << true << CreationText("<folder>", "No space left on device");
    QTest::newRow("no room left") << "size=16k" << true
                                  << QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
    QTest::newRow("no room left, no DATA.BIN")
        << "size=16k" << false << QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
}

void TestBackupGeneration::fullFileSystem()
{
    QFETCH(QString, options);
    QFETCH(bool, hasEarlierFile);
    QFETCH(QString, expected);
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    QVERIFY(QDir().mkdir("small"));
    const QString small = folder_ + "/small";
    if (::mount("dorvak-test", QFile::encodeName(small).constData(), "tmpfs", 0,
                options.toLatin1().constData()) != 0)
        QSKIP(qPrintable("cannot mount a tmpfs here: " + QString::fromUtf8(std::strerror(errno))));
    QVERIFY(QDir::setCurrent(small));
    const auto unmount = qScopeGuard([&] {
        QDir::setCurrent(folder_);
        ::umount(QFile::encodeName(small).constData());
    });

    const QByteArray earlier = "an earlier backup";
    if (hasEarlierFile)
        WriteFile("DATA.BIN", earlier);
    if (options.startsWith("size")) {
        // Fill what room is left.
        QFile filler("filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    const QStringList before = Entries(small);

    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             expected.replace("<folder>", small));
    QCOMPARE(Entries(small), before);
    if (hasEarlierFile)
        QCOMPARE(ReadWholeFile("DATA.BIN"), earlier);
}

namespace {

// Both kinds of temporary file: unnamed until complete, and named from the start where the file
// system has no unnamed ones.
void AddTemporaryFileKinds()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporary files") << false;
    QTest::newRow("named temporary files") << true;
}

} // namespace

void TestBackupGeneration::killedGenerationsLeaveNoLitter_data() { AddTemporaryFileKinds(); }

// Generations killed at random moments: DATA.BIN is always one whole image or the other, and
// whatever they left, the next generation clears away.
void TestBackupGeneration::killedGenerationsLeaveNoLitter()
{
    QFETCH(bool, named);
    const QByteArray first = Bytes(BuildBackupImage(WindowDefaults()));
    const QByteArray second = Bytes(BuildBackupImage(EveryChoiceChanged()));
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");

    int littered = 0;
    for (int kill = 0; kill < 200; ++kill) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (named)
                PosixCalls.openat = OpenWithoutUnnamedFiles;
            for (int i = 0;; ++i)
                GenerateBackup(i % 2 ? WindowDefaults() : EveryChoiceChanged());
        }
        ::usleep(QRandomGenerator::global()->bounded(200u, 3000u));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray contents = ReadWholeFile("DATA.BIN");
        QVERIFY2(contents == first || contents == second, qPrintable(QString::number(kill)));
        littered += Entries(folder_).size() > 1;
    }
    if (named)
        QVERIFY(littered > 0); // else the kills missed the moments that matter

    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    QCOMPARE(ReadWholeFile("DATA.BIN"), first);
}

void TestBackupGeneration::othersCannotReadTheNewImage_data() { AddTemporaryFileKinds(); }

// Another user watches the folder and opens every file that appears in it: a private DATA.BIN
// stays private, its temporary files included.
void TestBackupGeneration::othersCannotReadTheNewImage()
{
    QFETCH(bool, named);
    if (::geteuid() != 0)
        QSKIP("needs root, to be another user");
    WriteFile("DATA.BIN", "private");
    QVERIFY(::chmod("DATA.BIN", 0600) == 0);

    int ready[2], stop[2], report[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(stop) == 0 && ::pipe(report) == 0);
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        const int events = ::inotify_init1(IN_NONBLOCK);
        if (!BecomeNobody() || events < 0 ||
            ::inotify_add_watch(events, ".", IN_CREATE | IN_MOVED_TO) < 0 ||
            ::write(ready[1], "y", 1) != 1)
            ::_exit(1);
        int seen[2] = {0, 0}; // files seen appearing, files read
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd waits[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
            ::poll(waits, 2, -1);
            const ssize_t got = ::read(events, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                ++seen[0];
                char byte;
                const int fd = ::open(event->name, O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && ::read(fd, &byte, 1) == 1)
                    ++seen[1];
                if (fd >= 0)
                    ::close(fd);
            }
            if (got <= 0 && (waits[1].revents & (POLLIN | POLLHUP)) != 0)
                break;
        }
        ::_exit(::write(report[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    ::close(stop[0]);
    ::close(report[1]);
    char byte = 0;
    QVERIFY(::read(ready[0], &byte, 1) == 1);

    if (named)
        PosixCalls.openat = OpenWithoutUnnamedFiles;
    for (int i = 0; i < 300; ++i) {
        if (GenerateBackup(i % 2 ? WindowDefaults() : EveryChoiceChanged()) !=
            GenerationSuccessText)
            QFAIL("a generation failed");
    }
    PosixCalls = DefaultPosixCalls;
    ::close(stop[1]);
    int seen[2] = {0, 0};
    QVERIFY(::read(report[0], seen, sizeof seen) == sizeof seen);
    ::waitpid(watcher, nullptr, 0);
    QVERIFY(seen[0] >= 300); // it saw the files come
    QCOMPARE(seen[1], 0);    // and read none
    struct stat status = {};
    QVERIFY(::stat("DATA.BIN", &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
}

QTEST_APPLESS_MAIN(TestBackupGeneration)
#include "tst_backupgeneration.moc"
