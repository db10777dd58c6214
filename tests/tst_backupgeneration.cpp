/*
 * Runs GenerateBackup against real files in a temporary working folder and checks the message it
 * returns, the bytes of DATA.BIN and the names left behind. init makes a fresh folder and enters
 * it, so the cases use relative names; cleanup leaves it and removes it. Where another user, a
 * size limit or a signal is involved, the generation runs in a forked child that sends its text
 * back through a pipe. The table PosixCalls is shared, writable state: a case replaces an entry to
 * imitate another file system or to act at a chosen moment, and restores DefaultPosixCalls if it
 * did so in the test process. Setups that the machine or the user's rights don't allow end in a
 * skip.
 */
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "PosixCalls.h"
#include "PosixFileFixtures.h"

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
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An existing file is cut and rewritten rather than replaced, so it keeps its owner and mode. A
// failed check in here returns from this helper and not from the calling case, which runs on with
// the test already marked as failed.
void WriteFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

// Both values go into one arg call, so a "%1" or "%2" inside the folder's name is not replaced a
// second time. The data rows pass "<folder>" as the folder, because QtTest fills the rows before
// init has made the real one.
QString CreationText(const QString& folder, const char* reason)
{
    return QString::fromUtf8(GenerationErrorPrefix) +
           QString::fromUtf8("Impossible de créer le fichier \"%1/DATA.BIN\". %2")
               .arg(folder, QString::fromUtf8(reason));
}

// How a generation in a child process is run. Root's children may be other users.
struct TChild
{
    // Without a value the child stays the user that runs the test.
    std::optional<TUser> user = std::nullopt;
    // RLIM_INFINITY means that setrlimit isn't called at all, so the child keeps the limit it
    // inherited.
    rlim_t fileSizeLimit = RLIM_INFINITY; // SIGXFSZ keeps its default action: death
    void (*prepare)() = nullptr;          // run in the child before the generation
    std::string (*report)() = nullptr;    // run after it; what it says follows the text
};

// Runs one generation in a child process, so that a file-size limit, another user or a signal
// does not touch the test itself. Returns nothing when the child could not become the user.
std::optional<QString> GenerateInChild(const TBackupSettings& settings, const TChild& how = {})
{
    // The child's text comes back through this pipe, while its exit status tells how far it got: 0
    // text sent, 3 limit refused, 4 not able to become the user, 5 text not written whole.
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("pipe failed");
    const pid_t child = ::fork();
    // The child has to leave through _exit on each path. Returning from here would run the rest of
    // the test a second time, and a plain exit would flush buffers copied from the parent.
    if (child == 0) {
        ::close(channel[0]);
        if (how.fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{how.fileSizeLimit, how.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        }
        // The user changes before prepare runs, so that what prepare opens is opened with that
        // user's rights, as TryTheShellsWay needs.
        if (how.user && !Become(*how.user))
            ::_exit(4);
        if (how.prepare)
            how.prepare();
        // Entries of PosixCalls that prepare replaced count for this call and go when the child
        // exits; after the fork the parent has a table of its own.
        std::string text = GenerateBackup(settings);
        if (how.report)
            text += how.report();
        const bool sent =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 5);
    }
    ::close(channel[1]);
    QByteArray text;
    char buffer[512];
    ssize_t got;
    // The parent has closed its write end, so read gives 0 once the child has exited or died.
    // Reading comes before waitpid, as a child with more text than the pipe holds would otherwise
    // wait in write while the parent waits for it.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Kept apart from the other failures so that a case can skip, not fail, where the test has no
    // right to change users.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
        return std::nullopt;
    // A death by SIGXFSZ or SIGPIPE becomes a text of its own and so shows up as a mismatch with
    // the expected message.
    if (WIFSIGNALED(status))
        return QStringLiteral("child killed by signal %1").arg(WTERMSIG(status));
    // The status is printed as waitpid gave it, with the exit code in the second byte: exit code 3
    // reads as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("child failed with status %1").arg(status);
    return QString::fromUtf8(text);
}

// A file system without unnamed temporary files, so that the named ones are seen at work.
int OpenWithoutUnnamedFiles(int folder, const char* path, int flags, mode_t mode)
{
#ifdef O_TMPFILE
    // O_TMPFILE is more than one bit and includes O_DIRECTORY, so the whole mask is compared.
    // Testing for a non-zero result would also refuse the plain opening of a folder.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        // The error that openat gives on a file system which can't make unnamed files, so the
        // caller sees what it would see there.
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
    // Forks a process that opens the file, takes the hold and answers "y" or "n" through ready.
    // The constructor returns after that answer, so the hold is in place before the case goes on.
    // It must be another process because a record lock belongs to its process: one taken by the
    // test itself would not conflict with a generation running there.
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
            // Blocks until the parent closes its end of release_ or dies, when read gives 0. That
            // works because the child closed its own copy of the write end above; with the copy
            // open, the end of file would not come.
            while (::read(release_[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        // A child that dies before it answers leaves this at 'n', and the read gives 0, so the
        // hold counts as not taken.
        char answer = 'n';
        held_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    TOtherProgram(const TOtherProgram&) = delete;
    TOtherProgram& operator=(const TOtherProgram&) = delete;
    // Closing the write end comes first, since it is what ends the child's loop; waiting before it
    // would block for good. The child's exit drops the lock, and after waitpid no process of this
    // object has the file open.
    ~TOtherProgram()
    {
        ::close(release_[1]);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    // False if a pipe, the fork, the opening or the lock failed; the cases check it before they
    // generate, as without the hold they would test nothing.
    bool holds() const { return held_; }

private:
    // Chooses the system call by the words of the data row. On success the descriptor stays open,
    // because closing it would release the lock; it goes with the process.
    static bool Hold(const QString& hold, const char* file)
    {
        // A read lock needs a descriptor that can read, and the kernel grants a read lease only on
        // one opened read-only. "read lease" and "shared flock" therefore open with O_RDONLY,
        // "lockf" and "record lock" with O_RDWR.
        const bool reads = hold.contains("read") || hold.contains("shared");
        const int fd = ::open(file, reads ? O_RDONLY : O_RDWR);
        // Zeroed, so that l_start and l_len of 0 cover the file from its beginning to its end,
        // however far it grows. The description locks also demand that l_pid is 0.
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
        // A word that matches no branch counts as not held, so a misspelt row fails at holds()
        // instead of passing unlocked.
        return false;
    }

    // Stays negative when a pipe or the fork fails, and the destructor then has no child to wait
    // for.
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

} // namespace

class TestBackupGeneration : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around each data row and not once per function, so rows don't
    // see each other's files. A function whose name ends in _data fills the rows of the case it is
    // named after.
    void init();
    void cleanup();

    void secondGenerationReplacesTheFirst();
    void cutsALongerFileAndKeepsItsMode();
    void keepsWhatMakesTheFileItsOwners_data();
    void keepsWhatMakesTheFileItsOwners();
    void newFileGetsWhatAnyNewFileGets_data();
    void newFileGetsWhatAnyNewFileGets();
    void followsLinksAsTheKernelDoes_data();
    void followsLinksAsTheKernelDoes();
    void linkPlantedInASharedFolder_data();
    void linkPlantedInASharedFolder();
    void specialFilesGetAllOrNothing_data();
    void specialFilesGetAllOrNothing();
    void oneFileVolumeIsWrittenInPlace();
    void brokenPipeIsAMessage_data();
    void brokenPipeIsAMessage();
    void appendOnlyFolderKeepsNoTemporaryName();
    void writeOnlyFolderIsCleanedAndFlushed();
    void copiesAtOnceNeverTakeEachOthersFiles_data();
    void copiesAtOnceNeverTakeEachOthersFiles();
    void writesInPlaceWhenTheFolderTakesNoNewFile();
    void failureLeavesTheEarlierFileAlone_data();
    void failureLeavesTheEarlierFileAlone();
    void leaksNoDescriptor();
    void lockHeldByAnotherProgram_data();
    void lockHeldByAnotherProgram();
    void removedWorkingFolderIsNamed();
    void removesWhatKilledRunsLeft();
    void fullFileSystem_data();
    void fullFileSystem();
    void killedGenerationsLeaveNoLitter_data();
    void killedGenerationsLeaveNoLitter();
    void othersCannotReadTheNewImage_data();
    void othersCannotReadTheNewImage();

private:
    // An optional because init makes a new folder for each row, and resetting it is what removes
    // the old one.
    std::optional<QTemporaryDir> workDir_;
    // Absolute path of that folder. A case that moves the working folder elsewhere builds its way
    // back from this.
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
    // This changes the folder of the whole process, so plain system calls given "DATA.BIN" end up
    // here, and forked children inherit it.
    QVERIFY(QDir::setCurrent(folder_));
}

void TestBackupGeneration::cleanup()
{
    // The process leaves the folder before it is removed, also when a case broke off inside a
    // subfolder.
    QDir::setCurrent(previousDir_);
    ::chmod(QFile::encodeName(folder_).constData(), 0755); // so that it can be removed
    workDir_.reset();
}

// The first generation finds an empty folder, the second a DATA.BIN to replace. The second
// comparison tells a replaced file from an untouched one as long as the two settings give
// different images.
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
    // The whole file is compared with the image below, so any 'x' left over behind it fails the
    // case.
    WriteFile("DATA.BIN", QByteArray(10000, 'x'));
    // Under the usual umask of 022 a new file would get 0644, so a replacement that didn't take
    // over the mode would show.
    QVERIFY(::chmod("DATA.BIN", 0640) == 0);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    struct stat status
    {
    };
    QVERIFY(::stat("DATA.BIN", &status) == 0);
    // The mask keeps the permission, set-ID and sticky bits and drops the file type that st_mode
    // holds as well.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

namespace {

// The users of the shared-file cases; only their numbers matter.
constexpr uid_t OtherOwner = 65533;
// The setfacl commands of the rows spell 65532 and 4242 out as digits, so a change to these
// constants has to be made there too.
constexpr uid_t NamedReader = 65532;
constexpr gid_t SharedGroup = 4242;

// Runs the tools of a setup, "%1" standing for the file; the first error, or nothing.
QString RunSetup(const QStringList& commands, const QString& file)
{
    for (const QString& command : commands) {
        // The command is split before "%1" is replaced, so a file name with a space stays one
        // argument. The command itself has no way to quote a space.
        QStringList words = command.split(' ');
        for (QString& word : words)
            word.replace("%1", file);
        const QString program = words.takeFirst();
        // Stops at the first tool that fails; what earlier commands did stays done, which is
        // harmless as the case then skips and its folder is removed.
        if (const QString error = RunTool(program, words); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace

void TestBackupGeneration::keepsWhatMakesTheFileItsOwners_data()
{
    QTest::addColumn<QStringList>("setup"); // tools run on DATA.BIN once it has owner and mode
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("generator");

    // The case compares these words to choose the generating user. The last one matches no branch
    // there, which leaves the default user 65534, the one the ACL of its row names.
    const QString root = "root", owner = "its owner", member = "a member of its group",
                  named = "a user its ACL names";
    const QStringList reader = {"setfacl -m u:65532:r %1"};
    QTest::newRow("ACL naming a reader, root") << reader << 0u << 0u << 0600 << root;
    QTest::newRow("ACL naming a reader, its owner") << reader << 65534u << 65534u << 0600 << owner;
    // A member of the group may write the file but can't give a new one to its owner, since that
    // takes privilege. Keeping the owner here means writing in place.
    QTest::newRow("group-writable, a member of the group")
        << QStringList() << uint(OtherOwner) << uint(SharedGroup) << 0660 << member;
    // The generator has its right to write from the ACL entry alone: it is neither the owner nor
    // given a group, and the mode 0600 offers others nothing.
    QTest::newRow("writable through its ACL, the user it names")
        << QStringList{"setfacl -m u:65534:rw %1"} << uint(OtherOwner) << uint(OtherOwner) << 0600
        << named;
    QTest::newRow("another user's, root")
        << QStringList() << uint(OtherOwner) << uint(SharedGroup) << 0640 << root;
    QTest::newRow("set-group-ID, its owner")
        << QStringList() << 65534u << uint(SharedGroup) << 02660 << owner;
    QTest::newRow("user attributes, its owner")
        << QStringList{"setfattr -n user.origin -v emulator %1", "setfattr -n user.note -v kept %1"}
        << 65534u << 65534u << 0644 << owner;
    // Attributes in the trusted namespace can be read and set only by a process with
    // CAP_SYS_ADMIN, hence root as the generator.
    QTest::newRow("trusted attribute, root")
        << QStringList{"setfattr -n trusted.note -v kept %1"} << 0u << 0u << 0644 << root;
    QTest::newRow("no-dump and no-atime flags, its owner")
        << QStringList{"chattr +dA %1"} << 65534u << 65534u << 0644 << owner;
    // Setting this flag takes CAP_SYS_RESOURCE, so the owner can't put it on a replacement file.
    QTest::newRow("data-journalling flag that only root may set, its owner")
        << QStringList{"chattr +j %1"} << 65534u << 65534u << 0644 << owner;
    // DATA.BIN is made before this default ACL is set and so has no ACL itself, whereas a
    // replacement made in the folder afterwards inherits one. The row fails if that inherited ACL
    // stays on the file.
    const QStringList inheriting = {"setfacl -d -m u:65532:rw ."};
    QTest::newRow("no ACL, in a folder with a default ACL, root")
        << inheriting << 0u << 0u << 0644 << root;
    QTest::newRow("no ACL, in a folder with a default ACL, its owner")
        << inheriting << 65534u << 65534u << 0644 << owner;
    // Renaming a new file over DATA.BIN would leave second-name with the earlier contents and
    // break the tie between the two names.
    QTest::newRow("two names, root")
        << QStringList{"ln %1 second-name"} << 0u << 0u << 0644 << root;
    QTest::newRow("two names, its owner")
        << QStringList{"ln %1 second-name"} << 65534u << 65534u << 0644 << owner;
    // The setup runs after chmod, and the rw entry for group 4242 widens the ACL's mask, which the
    // mode shows as its group bits: 0640 turns into 0660 before the case records the file.
    QTest::newRow("all of them at once, root")
        << QStringList{"setfacl -m u:65532:r,g:4242:rw %1", "setfattr -n user.note -v kept %1",
                       "chattr +d %1"}
        << uint(OtherOwner) << uint(SharedGroup) << 0640 << root;
}

// Whoever generates, DATA.BIN keeps its owner, group, mode, ACL, attributes, flags and names:
// replaced by a file that carries them all, or else written in place.
void TestBackupGeneration::keepsWhatMakesTheFileItsOwners()
{
    QFETCH(QStringList, setup);
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(int, mode);
    QFETCH(QString, generator);
    if (::geteuid() != 0)
        QSKIP("needs root, to give files to other users");

    WriteFile("DATA.BIN", "an earlier backup");
    // The owner changes before the mode is set, because chown may clear the set-ID bits, such as
    // the one in 02660.
    QVERIFY(::chown("DATA.BIN", owner, group) == 0);
    QVERIFY(::chmod("DATA.BIN", mode_t(mode)) == 0);
    if (const QString error = RunSetup(setup, "DATA.BIN"); !error.isEmpty())
        QSKIP(qPrintable("this file system or machine can't set that up: " + error));
    QVERIFY(::chmod(".", 0777) == 0); // so that any of them may make new files here
    // Taken after the setup, so that this is what the generation finds, with changes that the
    // tools themselves made to the mode already in it.
    const TFileRecord before = Record("DATA.BIN");

    std::optional<QString> text;
    // Root generates in the test process. The other users need a child, because giving up root
    // can't be undone and later cases need it again.
    if (generator == "root") {
        text = QString::fromStdString(GenerateBackup(EveryChoiceChanged()));
    } else {
        TUser user = {65534, 65534};
        // For the set-group-ID row this gives user 65534 with group 65534 and, in addition, group
        // 4242 of the file; without that membership the kernel would not let the owner hand a new
        // file to the group.
        if (generator == "its owner")
            user = {owner, owner, {group}};
        else if (generator == "a member of its group")
            user.groups = {group};
        text = GenerateInChild(EveryChoiceChanged(), {.user = user});
    }
    // No text means that the child could not become the user, which counts as a failure here since
    // the test has already proved to be root.
    QVERIFY(text);
    QCOMPARE(*text, "File successfully generated");
    const QByteArray image = Bytes(BuildBackupImage(EveryChoiceChanged()));
    QCOMPARE(ReadWholeFile("DATA.BIN"), image);
    const TFileRecord after = Record("DATA.BIN");
    QVERIFY2(after == before, "before: " + before.describe() + "\nafter:  " + after.describe());
    QStringList expected = {"DATA.BIN"};
    // More than one name means that ln ran in the setup. Both names must then show the new image.
    if (before.names > 1) {
        QCOMPARE(ReadWholeFile("second-name"), image);
        expected << "second-name";
    }
    QCOMPARE(Entries(folder_), expected);
}

void TestBackupGeneration::newFileGetsWhatAnyNewFileGets_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<QString>("defaultAcl"); // setfacl -d -m of the folder
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("named");
    for (const bool named : {false, true}) {
        const char* kind = named ? "named temporary files" : "unnamed temporary files";
        // The system call asks for 0666 and the umask takes its bits away: 022 leaves 0644, and
        // 027 in the next row leaves 0640.
        QTest::addRow("umask 022, %s", kind) << 022 << QString() << 0644 << named;
        QTest::addRow("umask 027, %s", kind) << 027 << QString() << 0640 << named;
        // Where a folder has a default ACL the umask isn't applied. The entries alone limit 0666,
        // so nothing is left for group and others and the mode is 0600, not 0644.
        QTest::addRow("default ACL for the owner alone, %s", kind)
            << 022 << "u::rw,g::-,o::-" << 0600 << named;
        // With a named entry in the ACL the group bits of the mode show its mask. setfacl computes
        // that as r from the reader's entry, so the mode reads 0640 although the owning group
        // itself gets nothing.
        QTest::addRow("default ACL naming a reader, %s", kind)
            << 022 << "u::rw,u:65532:r,g::-,o::-" << 0640 << named;
    }
}

// A new DATA.BIN has the mode and ACL that the umask and the folder's default ACL give any new
// file there, as a file made by touch has.
void TestBackupGeneration::newFileGetsWhatAnyNewFileGets()
{
    QFETCH(int, umask);
    QFETCH(QString, defaultAcl);
    QFETCH(int, mode);
    QFETCH(bool, named);
    if (!defaultAcl.isEmpty()) {
        if (const QString error = RunTool("setfacl", {"-d", "-m", defaultAcl, "."});
            !error.isEmpty())
            QSKIP(qPrintable("no default ACL here: " + error));
    }

    // The umask belongs to the whole process, so the earlier value is kept to be put back.
    const mode_t previous = ::umask(mode_t(umask));
    if (named)
        PosixCalls.openat = OpenWithoutUnnamedFiles;
    const std::string text = GenerateBackup(WindowDefaults());
    // The table, and the umask just below, are put back before the first check: a failed check
    // returns at once and would leave both changed for the cases that follow.
    PosixCalls = DefaultPosixCalls;
    // Made under the same umask and in the same folder, straight through the system, so it shows
    // what the kernel gives an ordinary new file here.
    const int touched = ::open("touched", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ::umask(previous);
    QVERIFY(touched >= 0);
    ::close(touched);

    QCOMPARE(QString::fromStdString(text), "File successfully generated");
    const TFileRecord made = Record("DATA.BIN"), usual = Record("touched");
    QCOMPARE(made.mode & 07777, mode_t(mode));
    QVERIFY2(made.attributes == usual.attributes && made.mode == usual.mode,
             "DATA.BIN: " + made.describe() + "\ntouched:  " + usual.describe());
    // An ACL without named entries fits into the mode bits, and the kernel then stores no access
    // ACL. Of the four settings, the one that names 65532 is thus the one that leaves this
    // attribute.
    QCOMPARE(made.attributes.contains("system.posix_acl_access"), defaultAcl.contains(":65532:"));
}

void TestBackupGeneration::followsLinksAsTheKernelDoes_data()
{
    QTest::addColumn<QString>("target"); // where DATA.BIN leads
    QTest::addColumn<QString>("file");   // the file the link finally names, made beforehand
    QTest::addColumn<QString>("reason"); // the creation failure's reason; none: success
    // Linux file systems usually allow 255 bytes in a name: 251 times 'n' and the 4 of ".bin" use
    // them up, so a temporary name made by adding to this one would be refused.
    const QString longest(255 - 4, QChar('n'));
    QTest::newRow("to a file beside it") << "game.bin"
                                         << "game.bin" << QString();
    QTest::newRow("to a file in another folder") << "saves/game.bin"
                                                 << "saves/game.bin" << QString();
    // link.bin is itself a link to saves/game.bin, made by the case, so two links have to be
    // followed.
    QTest::newRow("to a link to a file") << "link.bin"
                                         << "saves/game.bin" << QString();
    QTest::newRow("to a file of the longest name")
        << longest + ".bin" << longest + ".bin" << QString();
    // The empty file column means that nothing is made beforehand: the link dangles, and writing
    // through it has to create the file in the other folder.
    QTest::newRow("to a file that does not exist yet") << "saves/new.bin"
                                                       << "" << QString();
    QTest::newRow("to a folder") << "saves"
                                 << ""
                                 << "Is a directory";
    QTest::newRow("to itself") << "DATA.BIN"
                               << ""
                               << "Too many levels of symbolic links";
    QTest::newRow("to a missing folder") << "gone/new.bin"
                                         << ""
                                         << "No such file or directory";
}

// DATA.BIN as a symbolic link: the kernel follows it, the file it leads to is written in place
// and keeps all that it had, and the link stays a link. What the kernel refuses is said.
void TestBackupGeneration::followsLinksAsTheKernelDoes()
{
    QFETCH(QString, target);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkdir("saves"));
    QVERIFY(::symlink("saves/game.bin", "link.bin") == 0);
    QVERIFY(::symlink(QFile::encodeName(target).constData(), "DATA.BIN") == 0);
    const QByteArray earlier = "an earlier backup";
    if (!file.isEmpty()) {
        WriteFile(file, earlier);
        // The group may do less than others here, a mode that a newly made file would hardly have,
        // so a target that was replaced instead of written in place shows.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0604) == 0);
    }
    const TFileRecord before = Record(file);
    const QStringList entries = Entries(folder_), saved = Entries("saves");

    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    // Qt reports where a link leads as an absolute path, so the row's relative target is made
    // absolute before the two are compared. The check comes ahead of the message because it holds
    // for the refused rows too.
    QCOMPARE(QFileInfo("DATA.BIN").symLinkTarget(), QFileInfo(target).absoluteFilePath());
    if (!reason.isEmpty()) {
        QCOMPARE(text, CreationText(folder_, qPrintable(reason)));
    } else {
        QCOMPARE(text, "File successfully generated");
        // Reading goes through the link, so this also covers the row whose target didn't exist
        // before.
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    }
    if (!file.isEmpty()) {
        const TFileRecord after = Record(file);
        QVERIFY2(after == before, "before: " + before.describe() + "\nafter:  " + after.describe());
    }
    QCOMPARE(Entries(folder_), entries);
    // That row is the one that adds a name to the folder; in the others the folder must list the
    // same names as before.
    if (target != "saves/new.bin")
        QCOMPARE(Entries("saves"), saved);
}

namespace {

// What the user's shell meets when it writes DATA.BIN (`echo x > DATA.BIN`, short of truncating).
int ShellError = 0;
// Runs as the victim, before the generation. Without O_CREAT or O_TRUNC the attempt changes
// nothing, and the error is stored because later calls overwrite errno.
void TryTheShellsWay()
{
    const int fd = ::open("DATA.BIN", O_WRONLY | O_CLOEXEC);
    ShellError = fd < 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
}
// Runs in the same child as TryTheShellsWay, which is where ShellError was set; the parent's copy
// keeps its 0.
std::string TheShellsWay()
{
    return std::string("; the shell: ") + (ShellError != 0 ? std::strerror(ShellError) : "opened");
}

} // namespace

void TestBackupGeneration::linkPlantedInASharedFolder_data()
{
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<bool>("followed");
    // The kernel lets through links that belong to the one who follows them or to the owner of the
    // sticky folder. OtherOwner is neither: the follower is the victim, and root owns the folder.
    QTest::newRow("planted by another user") << uint(OtherOwner) << false;
    QTest::newRow("the user's own") << 65534u << true;
}

// In a sticky folder that everyone may write, such as /tmp, the kernel follows another user's
// link for no one (fs.protected_symlinks): a victim who generates there is refused as their shell
// would be, and their file stays as it was.
void TestBackupGeneration::linkPlantedInASharedFolder()
{
    QFETCH(uint, linkOwner);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("needs root, to be other users and to turn on fs.protected_symlinks");
    const QString setting = "/proc/sys/fs/protected_symlinks";
    // Read before the change so that it can be written back. Nothing read means that there is no
    // such setting here.
    const QByteArray previous = ReadWholeFile(setting);
    QFile control(setting);
    if (previous.isEmpty() || !control.open(QIODevice::WriteOnly) || control.write("1\n") != 2)
        QSKIP("cannot turn on fs.protected_symlinks here");
    control.close();
    // The setting holds for the whole machine, so it is put back on whichever path the case
    // returns. The guard starts after the change, so the skips above write nothing back.
    const auto restore = qScopeGuard([&] {
        QFile back(setting);
        if (back.open(QIODevice::WriteOnly))
            back.write(previous);
    });

    QVERIFY(QDir().mkdir("victim") && QDir().mkdir("shared"));
    WriteFile("victim/notes.txt", "the victim's notes");
    QVERIFY(::chown("victim", 65534, 65534) == 0 && ::chown("victim/notes.txt", 65534, 65534) == 0);
    // The kernel's rule applies where a folder has both the sticky bit and write permission for
    // everyone, which 01777 gives. The 0700 on the other folder shuts out users other than the
    // victim.
    QVERIFY(::chmod("victim", 0700) == 0 && ::chmod("shared", 01777) == 0);
    const QByteArray notes = QFile::encodeName(folder_ + "/victim/notes.txt");
    QVERIFY(::symlink(notes.constData(), "shared/DATA.BIN") == 0);
    // lchown changes the link itself; chown would follow it and give the victim's notes away
    // instead.
    QVERIFY(::lchown("shared/DATA.BIN", linkOwner, linkOwner) == 0);
    // The child inherits the working folder at the fork, so this has to come before it.
    QVERIFY(QDir::setCurrent(folder_ + "/shared"));

    const std::optional<QString> text = GenerateInChild(
        WindowDefaults(), {.user = Nobody, .prepare = TryTheShellsWay, .report = TheShellsWay});
    QVERIFY(text);
    // The relative names in the checks below start from the test's own folder again.
    QDir::setCurrent(folder_);
    if (followed) {
        QCOMPARE(*text, "File successfully generated; the shell: opened");
        QCOMPARE(ReadWholeFile("victim/notes.txt"), Bytes(BuildBackupImage(WindowDefaults())));
    } else {
        QCOMPARE(*text, CreationText(folder_ + "/shared", "Permission denied") +
                            "; the shell: Permission denied");
        QCOMPARE(ReadWholeFile("victim/notes.txt"), QByteArray("the victim's notes"));
    }
    QCOMPARE(Entries("shared"), QStringList{"DATA.BIN"});
}

namespace {

// Makes a FIFO named DATA.BIN the way another program may have left it; returns its reader, or
// -1 when it has none, and what the pipe holds already.
int MakeFifo(const QString& kind, QByteArray& queued)
{
    if (::mkfifo("DATA.BIN", kind.contains("may not be written") ? 0444 : 0666) != 0)
        return -1;
    if (kind.contains("without a reader") || kind.contains("may not be written"))
        return -1;
    // O_NONBLOCK lets the opening return at once although no writer is there yet, and lets
    // ReadAvailable stop at an empty pipe instead of waiting.
    const int reader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Shrinks the pipe to 4096 bytes; the row for this kind expects that an image doesn't fit into
    // that.
    if (kind.contains("one page"))
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
    if (kind.contains("full") || kind.contains("packets")) {
        // Another writer: in packet mode each write takes a buffer of its own, however small.
        const bool packets = kind.contains("packets");
        // The reader is already open at this point, otherwise a non-blocking opening for writing
        // would fail with ENXIO.
        const int writer = ::open("DATA.BIN", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (packets && ::fcntl(writer, F_SETFL, O_NONBLOCK | O_DIRECT) != 0)
            return -1;
        const QByteArray filler(packets ? 1 : 4096, 'f');
        const int buffers = ::fcntl(reader, F_GETPIPE_SZ) / 4096;
        // A pipe of the usual 65536 bytes has 16 buffers of 4096. The full kind writes 15 of them
        // and leaves one page free. The packet kind writes single bytes until the kernel refuses,
        // by which time one byte sits in each buffer.
        for (int i = 0; !packets || i < buffers - 1; ++i) {
            const ssize_t written = ::write(writer, filler.data(), std::size_t(filler.size()));
            if (written <= 0)
                break;
            // The case compares the reader's bytes with these afterwards, so what counts is what
            // the pipe took, not what was offered.
            queued += filler.left(written);
        }
        ::close(writer);
    }
    // The bytes outlive the writer's descriptor, since a pipe keeps them as long as its reader has
    // it open.
    return reader;
}

// Reads until read gives nothing more. On a non-blocking FIFO that is when it is empty; on an
// ordinary pipe, as in copiesAtOnceNeverTakeEachOthersFiles, it is when the writers have closed
// it.
QByteArray ReadAvailable(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

} // namespace

void TestBackupGeneration::specialFilesGetAllOrNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // "<folder>" stands for the working folder
    const QString success = GenerationSuccessText;
    const QString writeError = QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
    const QString noRoom = CreationText("<folder>", "Resource temporarily unavailable");
    QTest::newRow("FIFO with a reader") << "FIFO with a reader" << success;
    // ENXIO is what a non-blocking opening for writing gives when no reader is there; a blocking
    // one would wait for a reader.
    QTest::newRow("FIFO without a reader")
        << "FIFO without a reader" << CreationText("<folder>", "No such device or address");
    QTest::newRow("FIFO whose pipe is full") << "FIFO full" << noRoom;
    QTest::newRow("FIFO of one page") << "FIFO of one page" << noRoom;
    QTest::newRow("FIFO holding packets of another writer") << "FIFO holding packets" << noRoom;
    QTest::newRow("FIFO that the user may not write")
        << "FIFO that may not be written" << CreationText("<folder>", "Permission denied");
    QTest::newRow("link to a device") << "link to /dev/null" << success;
    QTest::newRow("device") << "device" << success;
    // /dev/full can be opened but refuses each write with ENOSPC, so the write error is expected
    // here and not the creation error.
    QTest::newRow("link to a full device") << "link to /dev/full" << writeError;
    // Opening a socket's file with open gives ENXIO, whether or not a program listens behind it.
    QTest::newRow("socket") << "socket" << CreationText("<folder>", "No such device or address");
}

// A FIFO's reader gets the whole image or nothing of it, and what was in the pipe stays; a device
// takes the image as it is; neither becomes a regular file, and no generation waits.
void TestBackupGeneration::specialFilesGetAllOrNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    int reader = -1;
    QByteArray before;
    if (kind.startsWith("FIFO")) {
        reader = MakeFifo(kind, before);
    } else if (kind.startsWith("link to ")) {
        // Cuts the 8 characters of "link to " off, so "link to /dev/null" gives "/dev/null".
        QVERIFY(::symlink(qPrintable(kind.mid(8)), "DATA.BIN") == 0);
    } else if (kind == "device") {
        // Opening the new device at once shows whether it can be used: on a file system mounted
        // with nodev mknod may succeed while open is refused.
        const int device = ::mknod("DATA.BIN", S_IFCHR | 0666, makedev(1, 3)) == 0
                               ? ::open("DATA.BIN", O_WRONLY | O_CLOEXEC)
                               : -1;
        if (device < 0)
            QSKIP("cannot make a device here (needs root, and devices allowed)");
        ::close(device);
    } else if (kind == "socket") {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "DATA.BIN");
        // bind creates the file, and it stays when the descriptor is closed, so the generation
        // meets a socket that nobody listens on.
        QVERIFY(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        ::close(socket);
    }
    struct stat status = {};
    // lstat looks at the link itself and not at the device behind it, so the type compared at the
    // end also proves that a link stayed a link.
    QVERIFY(::lstat("DATA.BIN", &status) == 0);

    QElapsedTimer timer;
    timer.start();
    std::optional<QString> text;
    if (kind.contains("may not be written")) {
        text = GenerateInChild(EveryChoiceChanged(), {.user = Nobody});
        if (!text)
            QSKIP("cannot drop to an unprivileged uid, and root may write any FIFO");
    } else {
        text = QString::fromStdString(GenerateBackup(EveryChoiceChanged()));
    }
    // The bound catches a generation that came back but kept retrying for a while before it gave
    // up.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QCOMPARE(*text, expected.replace("<folder>", folder_));
    if (reader >= 0) {
        // On success the reader must find the earlier bytes and then the whole image, on failure
        // the earlier bytes alone. Hexadecimal keeps a mismatch of binary data readable.
        QByteArray wanted = before;
        if (*text == GenerationSuccessText)
            wanted += Bytes(BuildBackupImage(EveryChoiceChanged()));
        QCOMPARE(ReadAvailable(reader).toHex(), wanted.toHex());
        ::close(reader);
    }
    struct stat after = {};
    QVERIFY(::lstat("DATA.BIN", &after) == 0);
    QCOMPARE(after.st_mode & S_IFMT, status.st_mode & S_IFMT);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

// A DATA.BIN that is a mount point of its own, as a one-file volume is: renaming over it can't
// work, writing into it does.
void TestBackupGeneration::oneFileVolumeIsWrittenInPlace()
{
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    QVERIFY(QDir().mkdir("volume"));
    WriteFile("volume/backup.bin", QByteArray(10000, 'x'));
    // These contents vanish under the mount, so the generation finds the 10000 bytes of the
    // volume's file.
    WriteFile("DATA.BIN", "covered");
    if (::mount(QFile::encodeName(folder_ + "/volume/backup.bin").constData(), "DATA.BIN", nullptr,
                MS_BIND, nullptr) != 0)
        QSKIP(qPrintable("cannot bind-mount here: " + QString::fromUtf8(std::strerror(errno))));
    // Runs when the case ends and so before cleanup, which could not remove a name that is still a
    // mount point. MNT_DETACH works even if something has the file open.
    const auto unmount = qScopeGuard([] { ::umount2("DATA.BIN", MNT_DETACH); });

    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    // Read through its other path, which shows that the image reached the mounted file and not
    // something laid over it.
    QCOMPARE(ReadWholeFile("volume/backup.bin"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Entries(folder_), QStringList({"DATA.BIN", "volume"}));
}

namespace {

// Set by OpenTheLeavingReader and closed by QueuedBytesAsTheReaderLeaves, both in the child; the
// test process keeps the -1.
int LeavingReader = -1;

// The reader goes away between the opening of the FIFO and the write.
int QueuedBytesAsTheReaderLeaves(int fd, int* queued)
{
    ::close(LeavingReader);
    // The real answer is still passed on, so the generation goes on to its write, and there a pipe
    // without a reader raises SIGPIPE and gives EPIPE.
    return DefaultPosixCalls.queuedBytes(fd, queued);
}

void OpenTheLeavingReader()
{
    // The reader has to exist while the FIFO is opened for writing, otherwise the opening itself
    // would fail and the write would not be reached.
    LeavingReader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    PosixCalls.queuedBytes = QueuedBytesAsTheReaderLeaves;
}

// Stands for a program that blocks SIGPIPE itself. Blocked, a raised signal stays pending, where
// SignalsAfterwards can find it.
void BlockBrokenPipeAndOpenTheLeavingReader()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    OpenTheLeavingReader();
}

std::string SignalsAfterwards()
{
    // Both sets are only read: with a null new set pthread_sigmask reports the mask and changes
    // nothing.
    sigset_t pending, blocked;
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    std::string text;
    if (sigismember(&pending, SIGPIPE))
        text += ", SIGPIPE pending";
    if (sigismember(&blocked, SIGPIPE))
        text += ", SIGPIPE blocked";
    return text;
}

} // namespace

void TestBackupGeneration::brokenPipeIsAMessage_data()
{
    QTest::addColumn<bool>("blockedByTheProgram");
    QTest::addColumn<QString>("afterwards");
    // Nothing is expected after the message. If the signal got through, the text would be the one
    // about a child killed by a signal instead.
    QTest::newRow("SIGPIPE at its default action, death") << false << QString();
    // A program that blocked SIGPIPE finds it pending after a broken pipe, so a generation that
    // swallowed the signal or lifted the block would fail this row.
    QTest::newRow("SIGPIPE blocked by the program") << true << ", SIGPIPE pending, SIGPIPE blocked";
}

// A FIFO whose reader goes away as the image is written: the write's failure is the message, the
// program lives on, and its own handling of SIGPIPE is as it was.
void TestBackupGeneration::brokenPipeIsAMessage()
{
    QFETCH(bool, blockedByTheProgram);
    QFETCH(QString, afterwards);
    QVERIFY(::mkfifo("DATA.BIN", 0600) == 0);
    const std::optional<QString> text = GenerateInChild(
        WindowDefaults(), {.prepare = blockedByTheProgram ? BlockBrokenPipeAndOpenTheLeavingReader
                                                          : OpenTheLeavingReader,
                           .report = SignalsAfterwards});
    QVERIFY(text);
    QCOMPARE(*text, QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText + afterwards);
}

// A folder that keeps every name it is given (chattr +a): no generation leaves a temporary one.
void TestBackupGeneration::appendOnlyFolderKeepsNoTemporaryName()
{
    if (::geteuid() != 0)
        QSKIP("chattr +a needs root");
    if (const QString error = RunTool("chattr", {"+a", "."}); !error.isEmpty())
        QSKIP(qPrintable("no append-only folders here: " + error));
    // The flag goes before cleanup runs, as the files of an append-only folder can't be removed.
    const auto undo = qScopeGuard([] { RunTool("chattr", {"-a", "."}); });

    // The first round creates DATA.BIN; the second finds it there and can neither rename over it
    // nor remove it, which leaves writing in place.
    for (const TBackupSettings& settings : {WindowDefaults(), EveryChoiceChanged()}) {
        QCOMPARE(QString::fromStdString(GenerateBackup(settings)), "File successfully generated");
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(settings)));
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    }
}

namespace {

// Counts in the child, where prepare put CountedSyncFs into the table. Each child starts from the
// 0 of the test process.
int SyncFsCalls = 0;
int CountedSyncFs(int fd)
{
    ++SyncFsCalls;
    return DefaultPosixCalls.syncfs(fd);
}

void CountFileSystemFlushes() { PosixCalls.syncfs = CountedSyncFs; }
std::string FileSystemFlushes() { return ", " + std::to_string(SyncFsCalls) + " flushed"; }

} // namespace

// A folder that may be written but not listed (mode 0300): what a killed run left there is found
// all the same, and the rename reaches the disk before success is said.
void TestBackupGeneration::writeOnlyFolderIsCleanedAndFlushed()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to be another user");
    const QString left = ".DATA.BIN-0000000000000000.tmp"; // the first name a run tries here
    WriteFile(left, "half an image");
    QVERIFY(::chown(".", 65534, 65534) == 0 && ::chown(qPrintable(left), 65534, 65534) == 0);
    // Write and search permission without read: names can be made, removed and opened when they
    // are known, but the folder can't be listed.
    QVERIFY(::chmod(".", 0300) == 0);

    // The first round has the planted file to clear away and no DATA.BIN; the second replaces the
    // DATA.BIN that the first one made.
    for (const TBackupSettings& settings : {WindowDefaults(), EveryChoiceChanged()}) {
        const std::optional<QString> text = GenerateInChild(
            settings,
            {.user = Nobody, .prepare = CountFileSystemFlushes, .report = FileSystemFlushes});
        QVERIFY(text);
        // Without read permission the folder can't be opened for an fsync of its own. A flush of
        // the whole file system is expected in its place, once per generation.
        QCOMPARE(*text, "File successfully generated, 1 flushed");
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(settings)));
        // The test process is root and can list the folder in spite of its mode.
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    }
}

namespace {

// A FAT file system through FUSE in the given folder, as root may mount one; unmounted when this
// goes. Empty error() when it is there.
class TFatVolume
{
public:
    // Each step runs only if those before it left error_ empty, so error_ holds the first failure.
    // The image lies beside the folder and not in it, so it doesn't turn up among the volume's
    // entries.
    explicit TFatVolume(const QString& folder) : folder_(folder)
    {
        if (::geteuid() != 0) {
            error_ = "mounting needs root";
            return;
        }
        const QString image = folder + ".img";
        QFile file(image);
        // resize gives the image its 16 MiB without writing them, so on file systems with sparse
        // files it takes little room.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 << 20)) {
            error_ = "no room for a FAT image";
            return;
        }
        file.close();
        if (!QDir().mkpath(folder))
            error_ = "no folder to mount on";
        if (error_.isEmpty())
            error_ = RunTool("mkfs.vfat", {image});
        if (error_.isEmpty())
            error_ = RunTool("fusefat", {"-o", "rw+", image, folder});
        // Tells the destructor whether there is anything to unmount.
        mounted_ = error_.isEmpty();
    }
    TFatVolume(const TFatVolume&) = delete;
    TFatVolume& operator=(const TFatVolume&) = delete;
    ~TFatVolume()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }

    const QString& error() const { return error_; }

private:
    QString folder_;
    QString error_;
    bool mounted_ = false;
};

} // namespace

void TestBackupGeneration::copiesAtOnceNeverTakeEachOthersFiles_data()
{
    QTest::addColumn<bool>("fat");
    QTest::newRow("named temporary files") << false;
    QTest::newRow("FAT through FUSE") << true;
}

// Several copies of the program generating in one folder at once, where temporary files have
// names from the start: none takes another's file for litter, so none fails but for DATA.BIN
// being in use by another copy at that moment.
void TestBackupGeneration::copiesAtOnceNeverTakeEachOthersFiles()
{
    QFETCH(bool, fat);
    std::optional<TFatVolume> volume;
    if (fat) {
        volume.emplace(folder_ + "/fat");
        if (!volume->error().isEmpty())
            QSKIP(qPrintable("no FAT through FUSE here: " + volume->error()));
        QVERIFY(QDir::setCurrent(folder_ + "/fat"));
    }
    // Declared after volume and therefore run before its destructor: the working folder leaves the
    // mount before the mount is taken down.
    const auto back = qScopeGuard([&] { QDir::setCurrent(folder_); });

    constexpr int copies = 4;
    // Four copies make 1000 generations in all, or 400 on FAT.
    const int generations = fat ? 100 : 250;
    std::vector<std::pair<pid_t, int>> children;
    for (int copy = 0; copy < copies; ++copy) {
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            if (!fat) // FAT has no unnamed files of its own
                PosixCalls.openat = OpenWithoutUnnamedFiles;
            std::string failures;
            for (int i = 0; i < generations; ++i) {
                const std::string text =
                    GenerateBackup(i % 2 ? WindowDefaults() : EveryChoiceChanged());
                if (text != GenerationSuccessText)
                    failures += text + "\n";
            }
            const bool sent = ::write(channel[1], failures.data(), failures.size()) ==
                              static_cast<ssize_t>(failures.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(channel[1]);
        // The parent closed this child's write end just before, so no later child inherits it.
        // With a stray copy about, the reading below would not reach the end of file when this
        // child exits.
        children.emplace_back(child, channel[0]);
    }
    QByteArray failures;
    for (const auto& [child, channel] : children) {
        // Reading to the end comes before waitpid, because a child with more failures than its
        // pipe holds waits in write until they are taken. Children further down the list wait for
        // their turn in the same way.
        failures += ReadAvailable(channel);
        ::close(channel);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The one failure that copies at work may meet: DATA.BIN in use by another of them.
    const QByteArray inUse =
        (QString::fromUtf8(GenerationErrorPrefix) +
         CreationErrorText((QDir::currentPath() + "/DATA.BIN").toStdString(), FileInUseText)
             .c_str())
            .toUtf8();
    // Each failure ends in a newline, so the split leaves an empty last piece. It is dropped along
    // with the messages of the allowed kind, and what is left is a real failure.
    QByteArrayList others = failures.split('\n');
    others.removeAll(inUse);
    others.removeAll(QByteArray());
    QVERIFY2(others.isEmpty(), others.join('\n').constData());
    QVERIFY(failures.count('\n') < copies * generations); // some succeeded
    // Which of the two images is there depends on which copy finished last, so either will do, but
    // it must be whole.
    const QByteArray contents = ReadWholeFile("DATA.BIN");
    QVERIFY(contents == Bytes(BuildBackupImage(WindowDefaults())) ||
            contents == Bytes(BuildBackupImage(EveryChoiceChanged())));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

void TestBackupGeneration::writesInPlaceWhenTheFolderTakesNoNewFile()
{
    WriteFile("DATA.BIN", QByteArray(9000, 'x'));
    // Everyone may write the file while the folder, at 0555 in the next line, takes no new name
    // from an unprivileged user. Writing in place is the one way left, and the 9000 bytes check
    // that it also cuts the file.
    QVERIFY(::chmod("DATA.BIN", 0666) == 0);
    QVERIFY(::chmod(".", 0555) == 0);
    const std::optional<QString> text = GenerateInChild(WindowDefaults(), {.user = Nobody});
    if (!text)
        QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    QCOMPARE(*text, "File successfully generated");
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
}

void TestBackupGeneration::failureLeavesTheEarlierFileAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::addColumn<QString>("expected");  // "<folder>" stands for the working folder
    QTest::addColumn<int>("fileSizeLimit"); // of the "short" faults

    const QString writeError = QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText;
    // Without DATA.BIN a new name would be needed, which 0555 on the folder refuses. In the next
    // row the earlier file is there but its mode of 0444 refuses the writing too.
    QTest::newRow("folder not writable, no DATA.BIN")
        << "folder" << false << CreationText("<folder>", "Permission denied") << 0;
    QTest::newRow("folder and DATA.BIN not writable")
        << "folder" << true << CreationText("<folder>", "Permission denied") << 0;
    QTest::newRow("DATA.BIN locked by another program")
        << "locked" << true << CreationText("<folder>", FileInUseText) << 0;
    QTest::newRow("DATA.BIN is a folder")
        << "directory" << false << CreationText("<folder>", "Is a directory") << 0;
    // A write that starts at the limit raises SIGXFSZ, whose default action ends the program;
    // one that starts below it is cut short.
    for (const int limit : {4096, 0}) {
        QTest::addRow("file-size limit %d", limit) << "short" << true << writeError << limit;
        QTest::addRow("file-size limit %d, no DATA.BIN", limit)
            << "short" << false << writeError << limit;
        QTest::addRow("written in place, file-size limit %d", limit)
            << "in place, short" << true << writeError << limit;
    }
}

void TestBackupGeneration::failureLeavesTheEarlierFileAlone()
{
    QFETCH(QString, fault);
    QFETCH(bool, hasEarlierFile);
    QFETCH(QString, expected);
    QFETCH(int, fileSizeLimit);

    const QByteArray earlier = "an earlier backup the user cares about";
    if (hasEarlierFile) {
        WriteFile("DATA.BIN", earlier);
        // Read-only to begin with; the branches that need a file which can be written widen the
        // mode themselves.
        QVERIFY(::chmod("DATA.BIN", 0444) == 0);
    }

    std::optional<QString> text;
    int locker = -1;
    if (fault == "folder") {
        QVERIFY(::chmod(".", 0555) == 0);
        text = GenerateInChild(WindowDefaults(), {.user = Nobody});
        if (!text)
            QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    } else if (fault == "locked") {
        QVERIFY(::chmod("DATA.BIN", 0644) == 0);
        locker = ::open("DATA.BIN", O_RDONLY | O_CLOEXEC);
        QVERIFY(locker >= 0);
        // A flock belongs to the opened file and not to the process. A second opening of DATA.BIN
        // within this same process therefore conflicts as another program's would, and no child is
        // needed.
        QVERIFY(::flock(locker, LOCK_EX | LOCK_NB) == 0);
        text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    } else if (fault == "short") {
        if (hasEarlierFile)
            QVERIFY(::chmod("DATA.BIN", 0644) == 0);
        // The limit applies to regular files, so the child can still send its text through the
        // pipe.
        text = GenerateInChild(WindowDefaults(), {.fileSizeLimit = rlim_t(fileSizeLimit)});
    } else if (fault == "in place, short") {
        // With the file writable and the folder closed to new names, the earlier contents are
        // themselves what gets written to. The checks below still expect them back unchanged after
        // the failure.
        QVERIFY(::chmod("DATA.BIN", 0666) == 0);
        QVERIFY(::chmod(".", 0555) == 0);
        text = GenerateInChild(WindowDefaults(),
                               {.user = Nobody, .fileSizeLimit = rlim_t(fileSizeLimit)});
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
    // The folder has a branch of its own because its row says that there is no earlier file, yet
    // DATA.BIN must still be listed.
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
    // Counted before the first generation, so a descriptor that was opened once and kept would
    // show as well as one lost per run.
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
    // Counted afresh because the locker's own descriptor is open now.
    const int whileLocked = OpenDescriptorCount();
    for (int i = 0; i < 1000; ++i)
        GenerateBackup(WindowDefaults());
    QCOMPARE(OpenDescriptorCount(), whileLocked);
    ::close(locker);
}

void TestBackupGeneration::lockHeldByAnotherProgram_data()
{
    QTest::addColumn<QString>("hold");
    // The same words name the row and choose the call in TOtherProgram::Hold, so they have to
    // match there letter by letter.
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
    // Lives to the end of the case, so the lock is held during the generation and also while the
    // file is read afterwards.
    const TOtherProgram other(hold);
    QVERIFY(other.holds());

    QElapsedTimer timer;
    timer.start();
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    // The lease is where waiting threatens: a blocking opening for writing would wait for the
    // holder, which ignores the notice, until the kernel's lease-break time of 45 seconds by
    // default is over.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QCOMPARE(text, CreationText(folder_, FileInUseText));
    QCOMPARE(ReadWholeFile("DATA.BIN"), earlier);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupGeneration::removedWorkingFolderIsNamed()
{
    QVERIFY(QDir().mkdir("gone"));
    QVERIFY(QDir::setCurrent(folder_ + "/gone"));
    // Linux removes an empty folder even while a process works in it. After that getcwd fails, and
    // still the message has to give the path that the folder had.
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
    // Three of the names have 16 hexadecimal digits in the middle, and of those this one alone
    // must go: live is locked and folderLike is a folder. othersName lacks the digits and must
    // stay although nobody holds it.
    const QString stale = ".DATA.BIN-0123456789abcdef.tmp";
    const QString live = ".DATA.BIN-fedcba9876543210.tmp";
    const QString folderLike = ".DATA.BIN-00000000000000ff.tmp";
    const QString othersName = ".DATA.BIN-not-ours.tmp";
    for (const QString& name : {stale, live, othersName})
        WriteFile(name, "half an image");
    QVERIFY(QDir().mkdir(folderLike));
    // An exclusive flock held by another process is what marks a temporary file as belonging to a
    // generation at work.
    const TOtherProgram generation("flock", QFile::encodeName(live).constData());
    QVERIFY(generation.holds()); // a generation at work in another process

    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())),
             "File successfully generated");
    QStringList entries = Entries(folder_);
    // Both lists are sorted, so the case doesn't depend on the order in which the folder is
    // listed.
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
    // 16k is four pages of 4096 bytes. The earlier file takes one of them, and the case fills the
    // rest.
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
    // The working folder moves out first, as umount refuses with EBUSY while a process still works
    // inside.
    const auto unmount = qScopeGuard([&] {
        QDir::setCurrent(folder_);
        ::umount(QFile::encodeName(small).constData());
    });

    const QByteArray earlier = "an earlier backup";
    // With two inodes, the root folder and this file use up both, so the generation can't make
    // even a temporary file.
    if (hasEarlierFile)
        WriteFile("DATA.BIN", earlier);
    if (options.startsWith("size")) {
        // Fill what room is left.
        QFile filler("filler");
        // Unbuffered, so that a lack of room shows in the write that meets it and not in some
        // later flush.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    // Taken after the filling, so it lists the filler too; a failed generation must leave the same
    // names behind.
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

void TestBackupGeneration::killedGenerationsLeaveNoLitter_data()
{
    QTest::addColumn<QString>("road");
    // The case reads what to do out of these words, so they are more than labels: it looks for
    // their beginnings and for "can't be listed".
    for (const char* road : {"unnamed temporary files", "named temporary files",
                             "named temporary files in a folder that can't be listed",
                             "written in place over a longer file"})
        QTest::newRow(road) << road;
}

// Generations killed at random moments. On the usual road DATA.BIN is always one whole image or
// the other. Written in place, it may be left part one, part the other, page by page, and a
// longer earlier file may keep its tail; the next generation sets it right. Whatever killed runs
// left, the next generation clears away.
void TestBackupGeneration::killedGenerationsLeaveNoLitter()
{
    QFETCH(QString, road);
    // The beginning is compared, because "unnamed temporary files" contains "named" as well.
    const bool named = road.startsWith("named"), inPlace = road.startsWith("written in place");
    const bool unlisted = road.contains("can't be listed");
    const QByteArray first = Bytes(BuildBackupImage(WindowDefaults()));
    const QByteArray second = Bytes(BuildBackupImage(EveryChoiceChanged()));
    const QByteArray earlier(10000, 'x');
    QStringList names = {"DATA.BIN"};
    if (unlisted) {
        if (::geteuid() != 0)
            QSKIP("needs root, to be another user");
        // Folder and generations belong to the same unprivileged user here; root would ignore the
        // missing read permission.
        QVERIFY(::chown(".", 65534, 65534) == 0 && ::chmod(".", 0300) == 0);
    }
    if (inPlace) {
        WriteFile("DATA.BIN", earlier);
        QVERIFY(::link("DATA.BIN", "second-name") == 0); // which only writing in place keeps
        names << "second-name";
    } else {
        // Puts a whole image in place before the first kill, so that even a child killed before it
        // did anything leaves a valid DATA.BIN.
        std::optional<QString> text = GenerateInChild(
            WindowDefaults(), {.user = unlisted ? std::optional(Nobody) : std::nullopt});
        QCOMPARE(text.value_or("no child"), "File successfully generated");
    }
    // Each page of what a killed run left is a page of a whole image, or in place of the
    // earlier file, and the length is one of theirs.
    const auto pieced = [&](const QByteArray& contents) {
        const qsizetype page = 4096;
        // In place, the file may still have its 10000 bytes, but then what lies beyond the image
        // must be the earlier tail, byte for byte.
        if (contents.size() != qsizetype(BackupImageSize) &&
            !(inPlace && contents.size() == earlier.size() &&
              contents.mid(BackupImageSize) == earlier.mid(BackupImageSize)))
            return false;
        for (qsizetype at = 0; at < qsizetype(BackupImageSize); at += page) {
            const QByteArray piece = contents.mid(at, page);
            // A page of the earlier file is accepted only while the file still has its earlier
            // length, that is before it was cut. Once it is cut to the image's size, each page
            // must come from one of the two images.
            if (piece != first.mid(at, page) && piece != second.mid(at, page) &&
                !(contents.size() == earlier.size() && piece == earlier.mid(at, page)))
                return false;
        }
        return true;
    };

    int littered = 0, pieces = 0;
    for (int kill = 0; kill < 200; ++kill) {
        if (inPlace) {
            // Restores the long earlier file before each kill. Opened without O_TRUNC and written
            // from offset 0, it stays the same file, so second-name remains tied to it, and a file
            // cut short grows back to 10000 bytes.
            const int fd = ::open("DATA.BIN", O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0 && ::pwrite(fd, earlier.data(), std::size_t(earlier.size()), 0) ==
                                   ssize_t(earlier.size()));
            ::close(fd);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            if (unlisted && !Become(Nobody))
                ::_exit(1);
            if (named)
                PosixCalls.openat = OpenWithoutUnnamedFiles;
            // Has no end of its own: SIGKILL is what stops the child, so it can't fall through
            // into the parent's checks.
            for (int i = 0;; ++i)
                GenerateBackup(i % 2 ? WindowDefaults() : EveryChoiceChanged());
        }
        ::usleep(QRandomGenerator::global()->bounded(200u, 3000u));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The kill came 200 to 2999 microseconds after the fork. waitpid has returned, so the
        // child writes no more and the file can be judged.
        const QByteArray contents = ReadWholeFile("DATA.BIN");
        if (inPlace) {
            QVERIFY2(pieced(contents), qPrintable(QString::number(kill)));
            // Adds 1 when the file is neither image whole, which includes a child killed before it
            // wrote anything. The number is reported below but not checked, as it depends on
            // timing.
            pieces += contents != first && contents != second;
        } else {
            QVERIFY2(contents == first || contents == second, qPrintable(QString::number(kill)));
        }
        // Counts the rounds that end with more names in the folder than expected, so a leftover
        // that outlives a round counts again.
        littered += Entries(folder_).size() > names.size();
    }
    if (named)
        QVERIFY(littered > 0); // else the kills missed the moments that matter
    if (inPlace)
        qInfo("%d of 200 kills left DATA.BIN in pieces", pieces);

    // Runs as the same user as the killed children, so it has the same rights over what they left,
    // and with the real calls, as the replaced one stayed in the children.
    std::optional<QString> text = GenerateInChild(
        WindowDefaults(), {.user = unlisted ? std::optional(Nobody) : std::nullopt});
    QCOMPARE(text.value_or("no child"), "File successfully generated");
    QStringList entries = Entries(folder_);
    entries.sort();
    QCOMPARE(entries, names);
    // The last generation used the first settings, so either image will no longer do here.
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

    // ready tells the parent that the watch is set, the closing of stop tells the watcher to
    // finish, and report brings its two counts back.
    int ready[2], stop[2], report[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(stop) == 0 && ::pipe(report) == 0);
    const pid_t watcher = ::fork();
    // The watcher closes its own copy of stop's write end first; with that copy open, the parent's
    // close would not be seen at the other end.
    if (watcher == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        // Non-blocking, so that the read below returns at once when it was stop that woke poll.
        // The watch is added after the change of user, which works because init's 0755 gives
        // others the read permission that inotify asks for.
        const int events = ::inotify_init1(IN_NONBLOCK);
        if (!Become(Nobody) || events < 0 ||
            ::inotify_add_watch(events, ".", IN_CREATE | IN_MOVED_TO) < 0 ||
            ::write(ready[1], "y", 1) != 1)
            ::_exit(1);
        int seen[2] = {0, 0}; // files seen appearing, files read
        // The buffer is read through inotify_event pointers below, so it needs that type's
        // alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd waits[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
            ::poll(waits, 2, -1);
            const ssize_t got = ::read(events, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events differ in length: the fixed part is followed by len bytes of name with
                // its padding, so the next one starts after both.
                at += ssize_t(sizeof(inotify_event) + event->len);
                ++seen[0];
                char byte;
                // The name may have been renamed or removed by now. Opening then fails, and the
                // event counts as seen but not as read.
                const int fd = ::open(event->name, O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && ::read(fd, &byte, 1) == 1)
                    ++seen[1];
                if (fd >= 0)
                    ::close(fd);
            }
            // Both conditions together make sure that the queue is drained before the watcher
            // stops, so events from the last generations are still looked at.
            if (got <= 0 && (waits[1].revents & (POLLIN | POLLHUP)) != 0)
                break;
        }
        ::_exit(::write(report[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    ::close(stop[0]);
    ::close(report[1]);
    char byte = 0;
    // Waits until the watch is in place, as files that appear earlier would go unseen.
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
    // A generation brings at least one name into the folder, new or moved into place. With fewer
    // events than the 300 generations, the 0 in the next check would prove little.
    QVERIFY(seen[0] >= 300); // it saw the files come
    QCOMPARE(seen[1], 0);    // and read none
    struct stat status = {};
    QVERIFY(::stat("DATA.BIN", &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
}

// No application object is created, as the cases work with files and processes and need no event
// loop. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_APPLESS_MAIN(TestBackupGeneration)
#include "tst_backupgeneration.moc"
