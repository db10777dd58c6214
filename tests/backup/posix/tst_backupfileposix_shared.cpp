// Sticky folders that users share, such as /tmp: files and FIFOs that another user planted there,
// and the temporary names that another user holds in one that can't be listed.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QTest>

#include <optional>

namespace {

constexpr uid_t Planter = OtherOwner;

// What a generation that is killed as it renames leaves.
int KilledRenameAt(int, const char*, int, const char*)
{
    ::raise(SIGKILL);
    return -1;
}
void KillAtTheRename() { PosixCalls.renameat = KilledRenameAt; }
void KillAtTheRenameWithoutUnnamedFiles()
{
    PosixCalls.openat = OpenWithoutUnnamedFiles;
    KillAtTheRename();
}

} // namespace

class TestBackupFilePosixShared : public TWorkFolderTest
{
    Q_OBJECT

private slots:
    void plantedFilesAreRefusedAsByTheShell_data();
    void plantedFilesAreRefusedAsByTheShell();
    void killedRunsLeaveOnlyWhatTheCleanUpFinds_data();
    void killedRunsLeaveOnlyWhatTheCleanUpFinds();
};

void TestBackupFilePosixShared::plantedFilesAreRefusedAsByTheShell_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<uint>("owner");        // of the planted DATA.BIN; the folder is root's
    QTest::addColumn<int>("folderMode");    // the folder's group is the shared one
    QTest::addColumn<int>("protection");    // fs.protected_regular, fs.protected_fifos
    QTest::addColumn<bool>("throughLink");  // generated in the user's own folder, through a link
    QTest::addColumn<TOutcome>("expected"); // as the user nobody, a member of the group

    const TOutcome refused = CannotCreate("Permission denied");
    const uint own = 65534, root = 0;
    QTest::newRow("file planted by another user")
        << false << uint(Planter) << 01777 << 1 << false << refused;
    QTest::newRow("FIFO planted by another user")
        << true << uint(Planter) << 01777 << 1 << false << refused;
    QTest::newRow("file planted by another user, protection off")
        << false << uint(Planter) << 01777 << 0 << false << Written();
    QTest::newRow("FIFO planted by another user, protection off")
        << true << uint(Planter) << 01777 << 0 << false << Written();
    QTest::newRow("file of the folder's owner")
        << false << root << 01777 << 1 << false << Written();
    QTest::newRow("the user's own file") << false << own << 01777 << 1 << false << Written();
    QTest::newRow("file planted in a sticky folder of the group, protection 1")
        << false << uint(Planter) << 01770 << 1 << false << Written();
    QTest::newRow("file planted in a sticky folder of the group, protection 2")
        << false << uint(Planter) << 01770 << 2 << false << refused;
    QTest::newRow("FIFO planted in a sticky folder of the group, protection 2")
        << true << uint(Planter) << 01770 << 2 << false << refused;
    QTest::newRow("file planted by another user, reached through a link of the user's own")
        << false << uint(Planter) << 01777 << 1 << true << refused;
    QTest::newRow("file of the user's own, reached through a link of the user's own")
        << false << own << 01777 << 1 << true << Written();
}

// Where another user planted a file or a FIFO that anyone may write, the kernel refuses the user's
// shell to write it (fs.protected_regular, fs.protected_fifos): the program is refused alike, and
// the planted file gets nothing; where the kernel lets the shell write it, the program writes it.
void TestBackupFilePosixShared::plantedFilesAreRefusedAsByTheShell()
{
    QFETCH(bool, fifo);
    QFETCH(uint, owner);
    QFETCH(int, folderMode);
    QFETCH(int, protection);
    QFETCH(bool, throughLink);
    QFETCH(TOutcome, expected);
    const TKernelSettings protections({{"fs.protected_regular", QByteArray::number(protection)},
                                       {"fs.protected_fifos", QByteArray::number(protection)}});
    if (!protections.error().isEmpty())
        QSKIP(qPrintable(protections.error()));

    QVERIFY(QDir().mkdir("shared"));
    QVERIFY(::chown("shared", 0, SharedGroup) == 0 && ::chmod("shared", mode_t(folderMode)) == 0);
    QVERIFY(QDir::setCurrent(Path("shared")));
    const QByteArray planted = "the planter's own bytes";
    int reader = -1;
    if (fifo) {
        QVERIFY(::mkfifo("DATA.BIN", 0666) == 0);
        reader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else {
        QVERIFY(MakeFile("DATA.BIN", planted));
    }
    QVERIFY(::chown("DATA.BIN", owner, SharedGroup) == 0 && ::chmod("DATA.BIN", 0666) == 0);
    const QString working = throughLink ? Path("own") : Path("shared");
    if (throughLink) {
        QVERIFY(QDir().mkdir(working) && ::chown(qPrintable(working), 65534, 65534) == 0);
        QVERIFY(QDir::setCurrent(working));
        QVERIFY(::symlink("../shared/DATA.BIN", "DATA.BIN") == 0);
        QVERIFY(::lchown("DATA.BIN", 65534, 65534) == 0);
    }

    const std::optional<TChildResult> result =
        WriteInChild(EveryChoiceChanged(), {.user = TUser{65534, 65534, {SharedGroup}},
                                            .prepare = TryTheShellsWay,
                                            .report = TheShellsWay});
    QDir::setCurrent(folder_);
    QVERIFY(result);
    QCOMPARE(result->outcome, expected.in(working));
    QCOMPARE(result->report,
             expected == Written() ? "the shell: opened" : "the shell: Permission denied");
    const QByteArray image = Bytes(EveryChoiceChangedImage());
    if (fifo) {
        QCOMPARE(ReadAvailable(reader).toHex(), expected == Written() ? image.toHex() : "");
        ::close(reader);
    } else {
        QCOMPARE(ReadWholeFile(Path("shared/DATA.BIN")), expected == Written() ? image : planted);
    }
    QCOMPARE(Entries(Path("shared")), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixShared::killedRunsLeaveOnlyWhatTheCleanUpFinds_data()
{
    QTest::addColumn<int>("held");     // of the fixed names that a folder that can't be listed has
    QTest::addColumn<bool>("named");   // named temporary files, where there are no unnamed ones
    QTest::addColumn<bool>("renamed"); // else written in place, never renamed, never killed
    for (const bool named : {false, true}) {
        const char* kind = named ? "named temporary files" : "unnamed temporary files";
        QTest::addRow("none of the names held, %s", kind) << 0 << named << true;
        QTest::addRow("all but one of the names held, %s", kind) << 15 << named << true;
        // No name is left that the clean-up would find.
        QTest::addRow("every name held, %s", kind) << 16 << named << false;
    }
}

// In a sticky folder that anyone may write but not list (mode 1733), another user holds some of
// the few names that temporary files take there. A generation killed as it renames leaves its
// temporary file under one of the others, which the next generation finds and removes.
void TestBackupFilePosixShared::killedRunsLeaveOnlyWhatTheCleanUpFinds()
{
    QFETCH(int, held);
    QFETCH(bool, named);
    QFETCH(bool, renamed);
    if (::geteuid() != 0)
        QSKIP("needs root, to be other users");
    QVERIFY(QDir().mkdir("shared"));
    QVERIFY(QDir::setCurrent(Path("shared")));
    QStringList expected = {"DATA.BIN"};
    for (int number = 0; number < held; ++number) {
        const QString name = QString::asprintf(".DATA.BIN-%016x.tmp", number);
        QVERIFY(MakeFile(name, "another user's"));
        QVERIFY(::chown(QFile::encodeName(name).constData(), Planter, Planter) == 0);
        expected << name;
    }
    QVERIFY(MakeFile("DATA.BIN", "an earlier backup"));
    QVERIFY(::chown("DATA.BIN", 65534, 65534) == 0);
    QVERIFY(::chmod(".", 01733) == 0);

    const std::optional<TChildResult> first = WriteInChild(
        WindowDefaults(),
        {.user = Nobody, .prepare = named ? KillAtTheRenameWithoutUnnamedFiles : KillAtTheRename});
    const std::optional<TChildResult> second = WriteInChild(EveryChoiceChanged(), {.user = Nobody});
    QVERIFY(::chmod(".", 0755) == 0);
    QDir::setCurrent(folder_);
    QVERIFY(first && second);
    QCOMPARE(first->outcome, renamed ? CannotCreate("child killed by signal 9") : Written());
    QCOMPARE(second->outcome, Written());
    QCOMPARE(ReadWholeFile(Path("shared/DATA.BIN")), Bytes(EveryChoiceChangedImage()));
    QStringList entries = Entries(Path("shared"));
    entries.sort();
    expected.sort();
    QCOMPARE(entries, expected);
}

QTEST_APPLESS_MAIN(TestBackupFilePosixShared)
#include "tst_backupfileposix_shared.moc"
