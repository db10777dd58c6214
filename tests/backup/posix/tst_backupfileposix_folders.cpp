// Working folders out of the ordinary: append-only, write-only, closed to new files, removed, full.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "MountedVolume.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QScopeGuard>
#include <QTest>

#include <optional>

namespace {

int SyncFsCalls = 0;
int CountedSyncFs(int fd)
{
    ++SyncFsCalls;
    return DefaultPosixCalls.syncfs(fd);
}

void CountFileSystemFlushes() { PosixCalls.syncfs = CountedSyncFs; }
std::string FileSystemFlushes() { return std::to_string(SyncFsCalls) + " flushed"; }

} // namespace

class TestBackupFilePosixFolders : public TWorkFolderTest
{
    Q_OBJECT

private slots:

    void appendOnlyFolderKeepsNoTemporaryName();
    void writeOnlyFolderIsCleanedAndFlushed();
    void writesInPlaceWhenTheFolderTakesNoNewFile();
    void removedWorkingFolderIsNamed();
    void fullFileSystem_data();
    void fullFileSystem();
};

// A folder that keeps every name it is given (chattr +a): no generation leaves a temporary one.
void TestBackupFilePosixFolders::appendOnlyFolderKeepsNoTemporaryName()
{
    if (::geteuid() != 0)
        QSKIP("chattr +a needs root");
    if (const QString error = RunTool("chattr", {"+a", "."}); !error.isEmpty())
        QSKIP(qPrintable("no append-only folders here: " + error));
    const auto undo = qScopeGuard([] { RunTool("chattr", {"-a", "."}); });

    for (const auto& [settings, image] : DefaultsThenEveryChoice()) {
        QCOMPARE(Write(settings), Written());
        QCOMPARE(ReadWholeFile("DATA.BIN"), image);
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    }
}

// A folder that may be written but not listed (mode 0300): what a killed run left there is found
// all the same, and the rename reaches the disk before success is said.
void TestBackupFilePosixFolders::writeOnlyFolderIsCleanedAndFlushed()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to be another user");
    const QString left = ".DATA.BIN-0000000000000000.tmp"; // the first name a run tries here
    QVERIFY(MakeFile(left, "half an image"));
    QVERIFY(::chown(".", 65534, 65534) == 0 && ::chown(qPrintable(left), 65534, 65534) == 0);
    QVERIFY(::chmod(".", 0300) == 0);

    for (const auto& [settings, image] : DefaultsThenEveryChoice()) {
        const std::optional<TChildResult> result = WriteInChild(
            settings,
            {.user = Nobody, .prepare = CountFileSystemFlushes, .report = FileSystemFlushes});
        QVERIFY(result);
        QCOMPARE(result->outcome, Written());
        QCOMPARE(result->report, "1 flushed");
        QCOMPARE(ReadWholeFile("DATA.BIN"), image);
        QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    }
}

void TestBackupFilePosixFolders::writesInPlaceWhenTheFolderTakesNoNewFile()
{
    QVERIFY(MakeFile("DATA.BIN", QByteArray(9000, 'x')));
    QVERIFY(::chmod("DATA.BIN", 0666) == 0);
    QVERIFY(::chmod(".", 0555) == 0);
    const std::optional<TChildResult> result = WriteInChild(WindowDefaults(), {.user = Nobody});
    if (!result)
        QSKIP("cannot drop to an unprivileged uid, and root ignores folder permissions");
    QCOMPARE(result->outcome, Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
}

void TestBackupFilePosixFolders::removedWorkingFolderIsNamed()
{
    QVERIFY(QDir().mkdir("gone"));
    QVERIFY(QDir::setCurrent(Path("gone")));
    QVERIFY(::rmdir((Path("gone")).toLocal8Bit().constData()) == 0);
    QCOMPARE(Write(WindowDefaults()), CannotCreate("No such file or directory").in(Path("gone")));
    QVERIFY(QDir::setCurrent(folder_));
    QCOMPARE(Entries(folder_), QStringList{});
}

void TestBackupFilePosixFolders::fullFileSystem_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("earlierSize"); // 0: no DATA.BIN
    QTest::addColumn<TOutcome>("expected");
    // tmpfs counts its root folder as an inode.
    const TOutcome noInode = CannotCreate("No space left on device");
    QTest::newRow("no inode left") << "nr_inodes=2" << 17 << noInode;
    QTest::newRow("no inode left, earlier file one byte short of the image")
        << "nr_inodes=2" << 8191 << noInode;
    QTest::newRow("no room left") << "size=16k" << 17 << WriteFailed();
    QTest::newRow("no room left, no DATA.BIN") << "size=16k" << 0 << WriteFailed();
    // The image takes the earlier file's own room, written in place.
    QTest::newRow("no inode left, earlier file as long as the image")
        << "nr_inodes=2" << 8192 << Written();
    QTest::newRow("no room left, earlier file as long as the image")
        << "size=16k" << 8192 << Written();
    QTest::newRow("no room left, earlier file longer than the image")
        << "size=16k" << 10000 << Written();
}

// A full file system takes no new file: where the earlier DATA.BIN is as long as the image, the
// image goes into its room; else nothing changes.
void TestBackupFilePosixFolders::fullFileSystem()
{
    QFETCH(QString, options);
    QFETCH(int, earlierSize);
    QFETCH(TOutcome, expected);
    const QString small = Path("small");
    const TMountedVolume volume(small, "tmpfs", options);
    if (!volume.error().isEmpty())
        QSKIP(qPrintable("no small tmpfs here: " + volume.error()));
    QVERIFY(QDir::setCurrent(small));
    const auto back = qScopeGuard([&] { QDir::setCurrent(folder_); });

    const QByteArray earlier(earlierSize, 'e');
    if (earlierSize != 0)
        QVERIFY(MakeFile("DATA.BIN", earlier));
    if (options.startsWith("size")) {
        // Fill what room is left.
        QFile filler("filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    const QStringList before = Entries(small);

    QCOMPARE(Write(WindowDefaults()), expected.in(small));
    QCOMPARE(Entries(small), before);
    if (earlierSize != 0)
        QCOMPARE(ReadWholeFile("DATA.BIN"),
                 expected == Written() ? Bytes(WindowDefaultsImage()) : earlier);
}

QTEST_APPLESS_MAIN(TestBackupFilePosixFolders)
#include "tst_backupfileposix_folders.moc"
