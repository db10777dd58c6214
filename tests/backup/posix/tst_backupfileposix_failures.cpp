// Generations that fail: the earlier DATA.BIN stays as it was, any lock of another program is
// respected at once, and no descriptor is left open on any path.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QElapsedTimer>
#include <QTest>

#include <optional>

namespace {

// A way for a generation to fail, set up in the working folder, and the generation's outcome;
// none when this process can't set it up. The earlier DATA.BIN, if there is one, is read-only.
using TFailure = std::optional<TOutcome> (*)(rlim_t fileSizeLimit);

// The outcome of a generation in a child; none when the child could not become its user.
std::optional<TOutcome> InChild(const TChild& how)
{
    const std::optional<TChildResult> result = WriteInChild(WindowDefaults(), how);
    return result ? std::optional(result->outcome) : std::nullopt;
}

std::optional<TOutcome> FolderNotWritable(rlim_t)
{
    if (::chmod(".", 0555) != 0)
        return CannotCreate("chmod failed");
    return InChild({.user = Nobody});
}

std::optional<TOutcome> LockedByAnotherOpening(rlim_t)
{
    ::chmod("DATA.BIN", 0644);
    const int locker = ::open("DATA.BIN", O_RDONLY | O_CLOEXEC);
    if (locker < 0 || ::flock(locker, LOCK_EX | LOCK_NB) != 0)
        return CannotCreate("no lock");
    const TOutcome outcome = Write(WindowDefaults());
    ::close(locker);
    return outcome;
}

std::optional<TOutcome> FileSizeLimit(rlim_t limit)
{
    ::chmod("DATA.BIN", 0644);
    return InChild({.fileSizeLimit = limit});
}

// Written in place, since the folder takes no new file.
std::optional<TOutcome> FileSizeLimitInPlace(rlim_t limit)
{
    if (::chmod("DATA.BIN", 0666) != 0 || ::chmod(".", 0555) != 0)
        return CannotCreate("chmod failed");
    return InChild({.user = Nobody, .fileSizeLimit = limit});
}

} // namespace

Q_DECLARE_METATYPE(TFailure)
Q_DECLARE_METATYPE(THold)

class TestBackupFilePosixFailures : public TWorkFolderTest
{
    Q_OBJECT

private slots:

    void failureLeavesTheEarlierFileAlone_data();
    void failureLeavesTheEarlierFileAlone();
    void fileSizeLimitOfTheImageSizeIsEnough_data();
    void fileSizeLimitOfTheImageSizeIsEnough();
    void lockHeldByAnotherProgram_data();
    void lockHeldByAnotherProgram();
    void leaksNoDescriptor();
};

void TestBackupFilePosixFailures::failureLeavesTheEarlierFileAlone_data()
{
    QTest::addColumn<TFailure>("failure");
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::addColumn<int>("fileSizeLimit");
    QTest::addColumn<TOutcome>("expected");

    const TOutcome denied = CannotCreate("Permission denied");
    QTest::newRow("folder not writable, no DATA.BIN") << &FolderNotWritable << false << 0 << denied;
    QTest::newRow("folder and DATA.BIN not writable") << &FolderNotWritable << true << 0 << denied;
    QTest::newRow("DATA.BIN locked by another program")
        << &LockedByAnotherOpening << true << 0 << InUse();
    // A write that starts at the limit raises SIGXFSZ, whose default action ends the program;
    // one that starts below it is cut short.
    for (const int limit : {4096, 0}) {
        QTest::addRow("file-size limit %d", limit)
            << &FileSizeLimit << true << limit << WriteFailed();
        QTest::addRow("file-size limit %d, no DATA.BIN", limit)
            << &FileSizeLimit << false << limit << WriteFailed();
        QTest::addRow("written in place, file-size limit %d", limit)
            << &FileSizeLimitInPlace << true << limit << WriteFailed();
    }
}

void TestBackupFilePosixFailures::failureLeavesTheEarlierFileAlone()
{
    QFETCH(TFailure, failure);
    QFETCH(bool, hasEarlierFile);
    QFETCH(int, fileSizeLimit);
    QFETCH(TOutcome, expected);

    if (hasEarlierFile) {
        QVERIFY(MakeFile("DATA.BIN", Earlier));
        QVERIFY(::chmod("DATA.BIN", 0444) == 0);
    }
    const std::optional<TOutcome> outcome = failure(rlim_t(fileSizeLimit));
    if (!outcome)
        QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    QCOMPARE(*outcome, expected.in(folder_));
    if (hasEarlierFile) {
        QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    } else {
        QCOMPARE(Entries(folder_), QStringList{});
    }
}

void TestBackupFilePosixFailures::fileSizeLimitOfTheImageSizeIsEnough_data()
{
    QTest::addColumn<TFailure>("road");
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::addColumn<int>("fileSizeLimit");
    QTest::addColumn<TOutcome>("expected");

    for (const int limit : {8192, 8191}) {
        const TOutcome expected = limit == 8192 ? Written() : WriteFailed();
        QTest::addRow("file-size limit %d, no DATA.BIN", limit)
            << &FileSizeLimit << false << limit << expected;
        QTest::addRow("file-size limit %d, DATA.BIN replaced", limit)
            << &FileSizeLimit << true << limit << expected;
        QTest::addRow("file-size limit %d, written in place", limit)
            << &FileSizeLimitInPlace << true << limit << expected;
    }
}

// The limit is the largest size that a file may reach, so one of exactly 8192 bytes takes the
// whole image; one byte less is refused before anything is written.
void TestBackupFilePosixFailures::fileSizeLimitOfTheImageSizeIsEnough()
{
    QFETCH(TFailure, road);
    QFETCH(bool, hasEarlierFile);
    QFETCH(int, fileSizeLimit);
    QFETCH(TOutcome, expected);

    if (hasEarlierFile)
        QVERIFY(MakeFile("DATA.BIN", Earlier));
    const std::optional<TOutcome> outcome = road(rlim_t(fileSizeLimit));
    if (!outcome)
        QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    QCOMPARE(*outcome, expected.in(folder_));
    if (expected == Written())
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    else if (hasEarlierFile)
        QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    QCOMPARE(Entries(folder_),
             hasEarlierFile || expected == Written() ? QStringList{"DATA.BIN"} : QStringList{});
}

void TestBackupFilePosixFailures::lockHeldByAnotherProgram_data()
{
    QTest::addColumn<THold>("hold");
    const auto record = [](int fd) { return RecordLock(fd, F_WRLCK, F_SETLK); };
    const auto readRecord = [](int fd) { return RecordLock(fd, F_RDLCK, F_SETLK); };
    const auto description = [](int fd) { return RecordLock(fd, F_WRLCK, F_OFD_SETLK); };
    const auto readDescription = [](int fd) { return RecordLock(fd, F_RDLCK, F_OFD_SETLK); };
    QTest::newRow("flock") << ExclusiveFlock;
    QTest::newRow("shared flock") << THold{true, [](int fd) { return ::flock(fd, LOCK_SH) == 0; }};
    QTest::newRow("record lock") << THold{false, record};
    QTest::newRow("read record lock") << THold{true, readRecord};
    QTest::newRow("lockf") << THold{false, [](int fd) { return ::lockf(fd, F_TLOCK, 0) == 0; }};
    QTest::newRow("description lock") << THold{false, description};
    QTest::newRow("read description lock") << THold{true, readDescription};
    QTest::newRow("read lease") << THold{
        true, [](int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0; }};
}

// Whatever kind of lock another program holds, the file is in use: said at once, file untouched.
void TestBackupFilePosixFailures::lockHeldByAnotherProgram()
{
    QFETCH(THold, hold);
    const QByteArray earlier = "another program's backup";
    QVERIFY(MakeFile("DATA.BIN", earlier));
    const TOtherProgram other(hold);
    QVERIFY(other.holds());

    QElapsedTimer timer;
    timer.start();
    const TOutcome outcome = Write(WindowDefaults());
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QCOMPARE(outcome, InUse().in(folder_));
    QCOMPARE(ReadWholeFile("DATA.BIN"), earlier);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixFailures::leaksNoDescriptor()
{
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        if (Write(i % 2 ? WindowDefaults() : EveryChoiceChanged()) != Written())
            QFAIL("a generation failed");
    }
    QCOMPARE(OpenDescriptorCount(), before);

    // The failure paths close what they opened too.
    const int locker = ::open("DATA.BIN", O_RDONLY | O_CLOEXEC);
    QVERIFY(locker >= 0 && ::flock(locker, LOCK_EX) == 0);
    const int whileLocked = OpenDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        if (Write(WindowDefaults()) != InUse().in(folder_))
            QFAIL("a generation did not find DATA.BIN in use");
    }
    QCOMPARE(OpenDescriptorCount(), whileLocked);
    ::close(locker);
}

QTEST_APPLESS_MAIN(TestBackupFilePosixFailures)
#include "tst_backupfileposix_failures.moc"
