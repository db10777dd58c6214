// Another program or another copy acting in the very moment that the layer is between two calls,
// made to happen there through the table of calls.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QTest>

#include <cstring>
#include <optional>

namespace {

// Stands in for another program that swaps in a DATA.BIN of its own, locked, just as this one
// locks the earlier file.
pid_t Swapper = -1;

int SwappingFlock(int fd, int operation)
{
    if (Swapper == -1) {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        Swapper = ::fork();
        if (Swapper == 0) {
            constexpr char contents[] = "another program's file";
            const int held = ::open("swapped", O_RDWR | O_CREAT | O_EXCL, 0644);
            if (held < 0 || ::write(held, contents, sizeof contents - 1) < 0 ||
                ::flock(held, LOCK_EX) != 0 || ::rename("swapped", "DATA.BIN") != 0 ||
                ::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        char byte;
        if (::read(ready[0], &byte, 1) != 1)
            return -1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    return DefaultPosixCalls.flock(fd, operation);
}

// Another copy of the program generates in the same folder just as this one has made its named
// temporary file and is about to lock it; with FolderLockFails, this one could not lock the
// folder beforehand.
int JustCreated = -1;
int TemporariesMade = 0;
bool FolderLockFails = false;
std::optional<TChildResult> OtherCopys;

int CreatingOpenAt(int folder, const char* path, int flags, mode_t mode)
{
    const int fd = OpenWithoutUnnamedFiles(folder, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && std::strncmp(path, ".DATA.BIN-", 10) == 0 &&
        ++TemporariesMade == 1)
        JustCreated = fd;
    return fd;
}

void RestoreTheCalls() { PosixCalls = DefaultPosixCalls; }

int FlockWhileAnotherCopyCleansUp(int fd, int operation)
{
    struct stat status = {};
    if (FolderLockFails && (operation & LOCK_SH) != 0 && ::fstat(fd, &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    if (fd == JustCreated) {
        JustCreated = -1;
        OtherCopys = WriteInChild(WindowDefaults(), {.prepare = RestoreTheCalls});
    }
    return DefaultPosixCalls.flock(fd, operation);
}

// Another program changes the earlier DATA.BIN while the new file is flushed, with the next of the
// given commands, at the first flush or at every one; what DATA.BIN then is, is what the
// generation must keep.
QStringList Changes;
int ChangesMade = 0;
bool ChangesAtEveryFlush = false;
TFileRecord Changed;

int ChangingFsync(int fd)
{
    struct stat file = {}, named = {};
    if ((ChangesMade == 0 || ChangesAtEveryFlush) && ::fstat(fd, &file) == 0 &&
        S_ISREG(file.st_mode) && ::stat("DATA.BIN", &named) == 0 &&
        (file.st_dev != named.st_dev || file.st_ino != named.st_ino)) {
        if (!RunCommand(Changes.value(ChangesMade++ % Changes.size())).isEmpty())
            return -1;
        Changed = Record("DATA.BIN");
    }
    return DefaultPosixCalls.fsync(fd);
}

// Another copy writes a longer image in place just before this one takes the earlier file's lock;
// then this one's own write in place fails.
const QByteArray LongerImage(10000, 'o');
bool WroteBeforeTheLock = false;
bool FailedTheWrite = false;

int FlockAfterAnotherCopyWrote(int fd, int operation)
{
    struct stat status = {};
    if (!WroteBeforeTheLock && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        WroteBeforeTheLock = true;
        const int other = ::open("DATA.BIN", O_WRONLY | O_CLOEXEC);
        if (other < 0 || ::pwrite(other, LongerImage.data(), std::size_t(LongerImage.size()), 0) !=
                             LongerImage.size())
            return -1;
        ::close(other);
    }
    return DefaultPosixCalls.flock(fd, operation);
}

ssize_t FirstPwriteFails(int fd, const void* buffer, std::size_t size, off_t offset)
{
    if (!FailedTheWrite) {
        FailedTheWrite = true;
        errno = EIO;
        return -1;
    }
    return DefaultPosixCalls.pwrite(fd, buffer, size, offset);
}

char* RootFolder(char* buffer, std::size_t size)
{
    std::strncpy(buffer, "/", size);
    return buffer;
}

} // namespace

class TestBackupFilePosixInterleaved : public TWorkFolderTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileReplacedWhileLockingIsNotOverwritten();
    void cleanUpNeverTakesATemporaryBeingMade_data();
    void cleanUpNeverTakesATemporaryBeingMade();
    void rootFolderIsNamedOnce();
    void earlierBytesGoBackAsTheyWereOnceLocked();
    void changesMadeWhileFlushingAreKept_data();
    void changesMadeWhileFlushingAreKept();
};

void TestBackupFilePosixInterleaved::init()
{
    TWorkFolderTest::init();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(MakeFile("DATA.BIN", "an earlier backup"));
}

void TestBackupFilePosixInterleaved::cleanup()
{
    RestoreTheCalls();
    TWorkFolderTest::cleanup();
}

void TestBackupFilePosixInterleaved::fileReplacedWhileLockingIsNotOverwritten()
{
    PosixCalls.flock = SwappingFlock;
    Swapper = -1;
    const TOutcome outcome = Write(WindowDefaults());
    RestoreTheCalls();
    ::kill(Swapper, SIGKILL);
    ::waitpid(Swapper, nullptr, 0);

    QCOMPARE(outcome, InUse().in(folder_));
    QCOMPARE(ReadWholeFile("DATA.BIN"), QByteArray("another program's file"));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixInterleaved::cleanUpNeverTakesATemporaryBeingMade_data()
{
    QTest::addColumn<bool>("folderLockFails");
    QTest::addColumn<int>("made"); // temporary files made
    QTest::newRow("the folder locked meanwhile") << false << 1;
    QTest::newRow("the folder could not be locked") << true << 2;
}

// Named temporary files exist before they are locked. Another copy's clean-up keeps away from a
// folder whose lock a generation holds meanwhile; where that lock can't be had, the file that
// the clean-up takes all the same is left to it, and another one made.
void TestBackupFilePosixInterleaved::cleanUpNeverTakesATemporaryBeingMade()
{
    QFETCH(bool, folderLockFails);
    QFETCH(int, made);
    JustCreated = -1;
    TemporariesMade = 0;
    FolderLockFails = folderLockFails;
    OtherCopys.reset();
    PosixCalls.openat = CreatingOpenAt;
    PosixCalls.flock = FlockWhileAnotherCopyCleansUp;
    const TOutcome outcome = Write(WindowDefaults());
    RestoreTheCalls();

    QVERIFY(OtherCopys); // the other copy did run in the moment that matters
    QCOMPARE(OtherCopys->outcome, InUse().in(folder_));
    QCOMPARE(outcome, Written());
    QCOMPARE(TemporariesMade, made);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixInterleaved::rootFolderIsNamedOnce()
{
    QVERIFY(QFile::remove("DATA.BIN"));
    QVERIFY(QDir().mkdir("DATA.BIN")); // so that nothing is written where the failure names
    PosixCalls.getcwd = RootFolder;
    const TOutcome outcome = Write(WindowDefaults());
    RestoreTheCalls();
    QCOMPARE(outcome, (TOutcome{TBackupFailure::CannotCreate, "/DATA.BIN", "Is a directory"}));
}

// What goes back after a failed write in place is the earlier file as it was once locked, its
// length too, not as it was a moment before.
void TestBackupFilePosixInterleaved::earlierBytesGoBackAsTheyWereOnceLocked()
{
    QVERIFY(::link("DATA.BIN", "second-name") == 0); // which only writing in place keeps
    WroteBeforeTheLock = FailedTheWrite = false;
    PosixCalls.flock = FlockAfterAnotherCopyWrote;
    PosixCalls.pwrite = FirstPwriteFails;
    const TOutcome outcome = Write(WindowDefaults());
    RestoreTheCalls();

    QVERIFY(WroteBeforeTheLock && FailedTheWrite);
    QCOMPARE(outcome, WriteFailed().in(folder_));
    QCOMPARE(ReadWholeFile("DATA.BIN"), LongerImage);
    QCOMPARE(Entries(), QStringList({"DATA.BIN", "second-name"}));
}

void TestBackupFilePosixInterleaved::changesMadeWhileFlushingAreKept_data()
{
    QTest::addColumn<QStringList>("changes"); // commands run on DATA.BIN, one at each flush
    QTest::addColumn<bool>("everyFlush");
    QTest::addColumn<TOutcome>("expected");
    QTest::addColumn<bool>("inPlace"); // the earlier file is written, never replaced
    QTest::newRow("mode") << QStringList{"chmod 600 DATA.BIN"} << false << Written() << false;
    QTest::newRow("ACL entry denying a user")
        << QStringList{"setfacl -m u:65532:--- DATA.BIN"} << false << Written() << false;
    QTest::newRow("owner and group")
        << QStringList{"chown 65533:4242 DATA.BIN"} << false << Written() << false;
    QTest::newRow("user attribute")
        << QStringList{"setfattr -n user.note -v changed DATA.BIN"} << false << Written() << false;
    QTest::newRow("no-dump flag") << QStringList{"chattr +d DATA.BIN"} << false << Written()
                                  << false;
    QTest::newRow("second name") << QStringList{"ln DATA.BIN keep"} << false << Written() << true;
    QTest::newRow("mode, changed again at every flush")
        << QStringList{"chmod 600 DATA.BIN", "chmod 640 DATA.BIN"} << true << Written() << true;
    QTest::newRow("replaced by another program's file")
        << QStringList{"mv another DATA.BIN"} << false << InUse() << false;
}

// Another program changes the earlier DATA.BIN while the new image is being flushed, long after
// the generation read what it carries: the change stays, whether carried again or kept by
// writing in place; a file that took the name stays as it is.
void TestBackupFilePosixInterleaved::changesMadeWhileFlushingAreKept()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, everyFlush);
    QFETCH(TOutcome, expected);
    QFETCH(bool, inPlace);
    if (::geteuid() != 0)
        QSKIP("needs root, to give a file to another user");
    QVERIFY(MakeFile("another", "another program's file"));
    struct stat before = {};
    QVERIFY(::stat("DATA.BIN", &before) == 0);
    Changes = changes;
    ChangesMade = 0;
    ChangesAtEveryFlush = everyFlush;
    Changed = {};
    PosixCalls.fsync = ChangingFsync;
    const TOutcome outcome = Write(WindowDefaults());
    RestoreTheCalls();

    QVERIFY(ChangesMade > 0);
    QCOMPARE(outcome, expected.in(folder_));
    if (outcome == Written())
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    const TFileRecord after = Record("DATA.BIN");
    QVERIFY2(after == Changed, "changed: " + Changed.describe() + "\nafter:   " + after.describe());
    struct stat now = {};
    QVERIFY(::stat("DATA.BIN", &now) == 0);
    QCOMPARE(now.st_ino == before.st_ino, inPlace);
    QStringList entries = Entries();
    entries.removeAll("another");
    if (after.names > 1) {
        QCOMPARE(ReadWholeFile("keep"), ReadWholeFile("DATA.BIN"));
        entries.removeAll("keep");
    }
    QCOMPARE(entries, QStringList{"DATA.BIN"});
}

QTEST_APPLESS_MAIN(TestBackupFilePosixInterleaved)
#include "tst_backupfileposix_interleaved.moc"
