// What the file layers of both platforms do alike, on real files, built for Linux and for Windows;
// BackupFilePlatform.h says what each platform brings.
#include "BackupFilePlatform.h"
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "WorkFolder.h"

#include <QDir>
#include <QTest>

#include <optional>

// Generation writes into the current directory, while the listings and expected failures name
// folder_, so these tests count on both being the same folder, except while anyFolderNameWorks has
// moved elsewhere.
class TestBackupFile : public TWorkFolderTest
{
    Q_OBJECT

private slots:

    void secondGenerationReplacesTheFirst();
    void cutsALongerFileAndKeepsItsMark();
    void fileHeldByAnotherProgramStaysAsItWas();
    void readOnlyFileStaysAsItWas();
    void folderNamedDataBinStaysAsItWas();
    void anyFolderNameWorks_data();
    void anyFolderNameWorks();
};

// The two images differ, so the second read passes only if the second generation took the first
// one's place; the listing then shows that no temporary file stayed beside DATA.BIN.
void TestBackupFile::secondGenerationReplacesTheFirst()
{
    QCOMPARE(Write(WindowDefaults()), Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    QCOMPARE(Write(EveryChoiceChanged()), Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(EveryChoiceChangedImage()));
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupFile::cutsALongerFileAndKeepsItsMark()
{
    // An image is 8192 bytes, so this file is 1808 bytes longer. If any of that tail stays, the
    // comparison of the whole file below fails.
    QVERIFY(MakeFile("DATA.BIN", QByteArray(10000, 'x')));
    QVERIFY(MarkTheFile("DATA.BIN"));
    // The mark is read back rather than assumed, because MarkOf may report more than MarkTheFile
    // sets: on Windows it includes the system and archive attributes besides the hidden one.
    const QString mark = MarkOf("DATA.BIN");
    QCOMPARE(Write(WindowDefaults()), Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    QCOMPARE(MarkOf("DATA.BIN"), mark);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupFile::fileHeldByAnotherProgramStaysAsItWas()
{
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    const std::unique_ptr<THolder> holder = HoldAsAnotherProgram(Path("DATA.BIN"));
    // Without a real hold the write below would prove nothing; on Windows this is false when the
    // helper process did not report the file as held.
    QVERIFY(holder->holds());

    QCOMPARE(Write(WindowDefaults()), InUse(InUseText()).in(folder_));
    // Let go before the file is read, since a hold may shut out readers too, this test included.
    holder->release();
    QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
    // Once the other program lets go, generating works again.
    QCOMPARE(Write(WindowDefaults()), Written());
}

void TestBackupFile::readOnlyFileStaysAsItWas()
{
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    QVERIFY(MakeReadOnly("DATA.BIN"));
    const std::optional<TOutcome> outcome = WriteUnprivileged(WindowDefaults());
    if (!outcome)
        QSKIP("cannot be a user without privileges here");
    QCOMPARE(*outcome, CannotCreate(ReadOnlyText()).in(folder_));
    QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    // Matching bytes are not enough: the layer must not have lifted the protection along the way
    // either.
    QVERIFY(IsReadOnly("DATA.BIN"));
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupFile::folderNamedDataBinStaysAsItWas()
{
    QVERIFY(QDir().mkdir("DATA.BIN"));
    // With a file inside, the check of its contents can tell whether the folder was removed or
    // replaced.
    QVERIFY(MakeFile("DATA.BIN/inside", Earlier));
    QCOMPARE(Write(WindowDefaults()), CannotCreate(FolderInTheWayText()).in(folder_));
    QVERIFY(QFileInfo("DATA.BIN").isDir());
    QCOMPARE(ReadWholeFile("DATA.BIN/inside"), Earlier);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupFile::anyFolderNameWorks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("accents, CJK and an emoji")
        << QString::fromUtf8("Sauvegardes é 日本 \U0001F409");
    // Near the 260 characters of classic Windows paths, so that the temporary names go past it.
    QTest::newRow("near 260 characters") << QString(240, u'd');
}

void TestBackupFile::anyFolderNameWorks()
{
    QFETCH(QString, folder);
    // Only the long row has 240 characters. It is cut so that the whole path has 240, separator
    // included: with a folder_ of 30 characters, 209 are kept, and DATA.BIN then ends at character
    // 249.
    if (folder.size() == 240)
        folder.truncate(240 - QDir::toNativeSeparators(folder_).size() - 1);
    QVERIFY(QDir().mkpath(folder));
    const QString full = Path(folder);
    QVERIFY(QDir::setCurrent(full));

    QCOMPARE(Write(WindowDefaults()), Written());
    QCOMPARE(ReadWholeFile(full + "/DATA.BIN"), Bytes(WindowDefaultsImage()));
    QCOMPARE(Write(EveryChoiceChanged()), Written());
    QCOMPARE(ReadWholeFile(full + "/DATA.BIN"), Bytes(EveryChoiceChangedImage()));
    QCOMPARE(Entries(full), QStringList{"DATA.BIN"});

    // The path in a failure, in UTF-8, exactly as the folder is named.
    QVERIFY(MakeReadOnly(full + "/DATA.BIN"));
    const std::optional<TOutcome> outcome = WriteUnprivileged(WindowDefaults());
    // Done before the skip as well as before the last check, because on Windows a folder that is a
    // process's current one cannot be removed.
    QVERIFY(QDir::setCurrent(folder_));
    if (!outcome)
        QSKIP("cannot be a user without privileges here");
    QCOMPARE(*outcome, CannotCreate(ReadOnlyText()).in(full));
}

QTEST_GUILESS_MAIN(TestBackupFile)
#include "tst_backupfile.moc"
