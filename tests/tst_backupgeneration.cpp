#include "BackupFixtures.h"
#include "BackupGeneration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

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

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

int OpenDescriptorCount()
{
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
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
        if (limits.unprivileged && ::geteuid() == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(4);
        }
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
    QCOMPARE(ReadFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(QString::fromStdString(GenerateBackup(EveryChoiceChanged())),
             "File successfully generated");
    QCOMPARE(ReadFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupGeneration::cutsALongerFileAndKeepsItsMode()
{
    WriteFile("DATA.BIN", QByteArray(10000, 'x'));
    QVERIFY(::chmod("DATA.BIN", 0640) == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QCOMPARE(ReadFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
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
    QCOMPARE(ReadFile("saves/game.bin"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Entries(folder_ + "/saves"), QStringList{"game.bin"});

    // A link whose target does not exist yet: the target is made, the link stays.
    QVERIFY(QFile::remove("DATA.BIN"));
    QVERIFY(::symlink("saves/new.bin", "DATA.BIN") == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(EveryChoiceChanged())),
             "File successfully generated");
    QVERIFY(QFileInfo("DATA.BIN").isSymLink());
    QCOMPARE(ReadFile("saves/new.bin"), Bytes(BuildBackupImage(EveryChoiceChanged())));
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
    QCOMPARE(ReadFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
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
        QCOMPARE(ReadFile("DATA.BIN"), earlier);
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

QTEST_APPLESS_MAIN(TestBackupGeneration)
#include "tst_backupgeneration.moc"
