// DATA.BIN as a symbolic link: followed by the kernel, with the protections that it applies.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QTest>

#include <optional>

class TestBackupFilePosixLinks : public TWorkFolderTest
{
    Q_OBJECT

private slots:

    void followsLinksAsTheKernelDoes_data();
    void followsLinksAsTheKernelDoes();
    void linkPlantedInASharedFolder_data();
    void linkPlantedInASharedFolder();
};

void TestBackupFilePosixLinks::followsLinksAsTheKernelDoes_data()
{
    QTest::addColumn<QString>("target");    // where DATA.BIN leads
    QTest::addColumn<QString>("file");      // the file the link finally names, made beforehand
    QTest::addColumn<TOutcome>("expected"); // in the working folder
    const QString longest(255 - 4, QChar('n'));
    QTest::newRow("to a file beside it") << "game.bin"
                                         << "game.bin" << Written();
    QTest::newRow("to a file in another folder") << "saves/game.bin"
                                                 << "saves/game.bin" << Written();
    QTest::newRow("to a link to a file") << "link.bin"
                                         << "saves/game.bin" << Written();
    QTest::newRow("to a file of the longest name")
        << longest + ".bin" << longest + ".bin" << Written();
    QTest::newRow("to a file that does not exist yet") << "saves/new.bin"
                                                       << "" << Written();
    QTest::newRow("to a folder") << "saves"
                                 << "" << CannotCreate("Is a directory");
    QTest::newRow("to itself") << "DATA.BIN"
                               << "" << CannotCreate("Too many levels of symbolic links");
    QTest::newRow("to a missing folder") << "gone/new.bin"
                                         << "" << CannotCreate("No such file or directory");
}

// DATA.BIN as a symbolic link: the kernel follows it, the file it leads to is written in place
// and keeps all that it had, and the link stays a link. What the kernel refuses is said.
void TestBackupFilePosixLinks::followsLinksAsTheKernelDoes()
{
    QFETCH(QString, target);
    QFETCH(QString, file);
    QFETCH(TOutcome, expected);
    QVERIFY(QDir().mkdir("saves"));
    QVERIFY(::symlink("saves/game.bin", "link.bin") == 0);
    QVERIFY(::symlink(QFile::encodeName(target).constData(), "DATA.BIN") == 0);
    const QByteArray earlier = "an earlier backup";
    if (!file.isEmpty()) {
        QVERIFY(MakeFile(file, earlier));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0604) == 0);
    }
    const TFileRecord before = Record(file);
    const QStringList entries = Entries(folder_), saved = Entries("saves");

    const TOutcome outcome = Write(WindowDefaults());
    QCOMPARE(QFileInfo("DATA.BIN").symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QCOMPARE(outcome, expected.in(folder_));
    if (outcome == Written())
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    if (!file.isEmpty()) {
        const TFileRecord after = Record(file);
        QVERIFY2(after == before, "before: " + before.describe() + "\nafter:  " + after.describe());
    }
    QCOMPARE(Entries(folder_), entries);
    if (target != "saves/new.bin")
        QCOMPARE(Entries("saves"), saved);
}

void TestBackupFilePosixLinks::linkPlantedInASharedFolder_data()
{
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<bool>("followed");
    QTest::newRow("planted by another user") << 65533u << false;
    QTest::newRow("the user's own") << 65534u << true;
}

// In a sticky folder that everyone may write, such as /tmp, the kernel follows another user's
// link for no one (fs.protected_symlinks): a victim who generates there is refused as their shell
// would be, and their file stays as it was.
void TestBackupFilePosixLinks::linkPlantedInASharedFolder()
{
    QFETCH(uint, linkOwner);
    QFETCH(bool, followed);
    const TKernelSettings protection({{"fs.protected_symlinks", "1"}});
    if (!protection.error().isEmpty())
        QSKIP(qPrintable(protection.error()));

    QVERIFY(QDir().mkdir("victim") && QDir().mkdir("shared"));
    QVERIFY(MakeFile("victim/notes.txt", "the victim's notes"));
    QVERIFY(::chown("victim", 65534, 65534) == 0 && ::chown("victim/notes.txt", 65534, 65534) == 0);
    QVERIFY(::chmod("victim", 0700) == 0 && ::chmod("shared", 01777) == 0);
    const QByteArray notes = QFile::encodeName(Path("victim/notes.txt"));
    QVERIFY(::symlink(notes.constData(), "shared/DATA.BIN") == 0);
    QVERIFY(::lchown("shared/DATA.BIN", linkOwner, linkOwner) == 0);
    QVERIFY(QDir::setCurrent(Path("shared")));

    const std::optional<TChildResult> result = WriteInChild(
        WindowDefaults(), {.user = Nobody, .prepare = TryTheShellsWay, .report = TheShellsWay});
    QVERIFY(result);
    QDir::setCurrent(folder_);
    if (followed) {
        QCOMPARE(result->outcome, Written());
        QCOMPARE(result->report, "the shell: opened");
        QCOMPARE(ReadWholeFile("victim/notes.txt"), Bytes(WindowDefaultsImage()));
    } else {
        QCOMPARE(result->outcome, CannotCreate("Permission denied").in(Path("shared")));
        QCOMPARE(result->report, "the shell: Permission denied");
        QCOMPARE(ReadWholeFile("victim/notes.txt"), QByteArray("the victim's notes"));
    }
    QCOMPARE(Entries("shared"), QStringList{"DATA.BIN"});
}

QTEST_APPLESS_MAIN(TestBackupFilePosixLinks)
#include "tst_backupfileposix_links.moc"
