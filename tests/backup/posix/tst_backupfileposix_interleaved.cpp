// Another program or another copy acting in the very moment that the layer is between two calls,
// made to happen there through the table of calls.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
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

QTEST_APPLESS_MAIN(TestBackupFilePosixInterleaved)
#include "tst_backupfileposix_interleaved.moc"
