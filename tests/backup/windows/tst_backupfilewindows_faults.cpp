// Every Win32 call of the Windows file layer failed in turn through WindowsCalls, the renames in
// the ways that they fail, and the calls of the normal path counted.
#include "BackupFixtures.h"
#include "BackupHelper.h"
#include "BackupOutcome.h"
#include "WindowsCalls.h"
#include "WindowsFaults.h"
#include "WindowsFileFixtures.h"
#include "WorkFolder.h"

#include <QList>
#include <QTest>

#include <utility>
#include <vector>

class TestBackupFileWindowsFaults : public TWorkFolderTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void renameWithoutPosixSemanticsGoesByName_data();
    void renameWithoutPosixSemanticsGoesByName();
    void everyGenerationRenamesWithoutPosixSemantics_data();
    void everyGenerationRenamesWithoutPosixSemantics();
    void renameMeetsDataBinOpenedByAnother_data();
    void renameMeetsDataBinOpenedByAnother();
    void renameRefusedWithoutDataBinSaysSo_data();
    void renameRefusedWithoutDataBinSaysSo();
    void everyFailedCallKeepsTheRule_data();
    void everyFailedCallKeepsTheRule();
    void normalPathWritesFlushesAndRenamesOnce_data();
    void normalPathWritesFlushesAndRenamesOnce();
    void leaksNoHandle();
};

void TestBackupFileWindowsFaults::cleanup()
{
    RestoreCalls();
    TWorkFolderTest::cleanup();
}

void TestBackupFileWindowsFaults::renameWithoutPosixSemanticsGoesByName_data()
{
    // What a system without POSIX semantics for a rename says: older Windows 10, FAT volumes,
    // network shares, wine.
    QTest::addColumn<DWORD>("error");
    QTest::addColumn<bool>("hasEarlierFile");
    for (const bool earlier : {false, true}) {
        const char* which = earlier ? "earlier file" : "no earlier file";
        QTest::addRow("invalid parameter, %s", which) << DWORD(ERROR_INVALID_PARAMETER) << earlier;
        QTest::addRow("not supported, %s", which) << DWORD(ERROR_NOT_SUPPORTED) << earlier;
        QTest::addRow("invalid function, %s", which) << DWORD(ERROR_INVALID_FUNCTION) << earlier;
        // Any other failure is one of the rename itself: said, and not tried another way.
        QTest::addRow("disk full, %s", which) << DWORD(ERROR_DISK_FULL) << earlier;
    }
}

void TestBackupFileWindowsFaults::renameWithoutPosixSemanticsGoesByName()
{
    QFETCH(DWORD, error);
    QFETCH(bool, hasEarlierFile);
    if (hasEarlierFile)
        QVERIFY(MakeFile("DATA.BIN", Earlier));
    Inject({});
    Injection.posixRenameError = error;
    const TOutcome outcome = Write(EveryChoiceChanged());
    const TInjection seen = Injection;
    RestoreCalls();

    // The rename asked for first: by the new file's handle over the full path, replacing, with
    // POSIX semantics.
    const QString target = QDir::toNativeSeparators("\\\\?\\" + Path("DATA.BIN"));
    QCOMPARE(seen.posixRenames.front(), QString("3 %1 %2").arg(target.size() * 2).arg(target));
    if (error == ERROR_DISK_FULL) {
        QCOMPARE(outcome, CannotCreate(SystemText(ERROR_DISK_FULL)).in(folder_));
        QCOMPARE(seen.calls.count("MoveFileExW"), 0u);
        QCOMPARE(ReadWholeFile("DATA.BIN"), hasEarlierFile ? Earlier : QByteArray());
        QCOMPARE(Listing(folder_), hasEarlierFile ? "DATA.BIN" : "");
    } else {
        QCOMPARE(outcome, Written());
        QCOMPARE(seen.calls.at("MoveFileExW"), 1);
        QCOMPARE(seen.renamed, 1);
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(EveryChoiceChangedImage()));
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }
}

namespace {

// The ways in which a volume without POSIX semantics takes the rename by handle.
const std::pair<const char*, TPosixRenames> PosixRenamesRows[] = {
    {"unknown", TPosixRenames::Unknown},
    {"refused as access denied", TPosixRenames::RefusedAccessDenied},
    {"done without POSIX semantics", TPosixRenames::DoneWithoutSemantics},
};

} // namespace

void TestBackupFileWindowsFaults::everyGenerationRenamesWithoutPosixSemantics_data()
{
    QTest::addColumn<TPosixRenames>("renames");
    QTest::addColumn<QList<int>>("renamesByName"); // MoveFileExW, in each generation
    QTest::newRow("unknown") << TPosixRenames::Unknown << QList<int>{1, 1, 1};
    QTest::newRow("refused as access denied")
        << TPosixRenames::RefusedAccessDenied << QList<int>{1, 1, 1};
    // The rename by handle makes the first DATA.BIN itself, and cannot replace it while the
    // generation holds it.
    QTest::newRow("done without POSIX semantics")
        << TPosixRenames::DoneWithoutSemantics << QList<int>{0, 1, 1};
}

// Generations one after another with nobody else at DATA.BIN, the first making it: a refusal of
// the rename by handle that no other program explains ends in the rename by name, once the
// generation has let go of DATA.BIN, and each one writes.
void TestBackupFileWindowsFaults::everyGenerationRenamesWithoutPosixSemantics()
{
    QFETCH(TPosixRenames, renames);
    QFETCH(QList<int>, renamesByName);
    const TBackupSettings generations[] = {WindowDefaults(), EveryChoiceChanged(),
                                           WindowDefaults()};
    const TBackupImage images[] = {WindowDefaultsImage(), EveryChoiceChangedImage(),
                                   WindowDefaultsImage()};
    for (int generation = 0; generation < 3; ++generation) {
        Inject({});
        SetPosixRenames(renames);
        const TOutcome outcome = Write(generations[generation]);
        TInjection seen = Injection;
        RestoreCalls();

        QCOMPARE(outcome, Written());
        QCOMPARE(seen.renamed, 1);
        QCOMPARE(seen.calls["MoveFileExW"], renamesByName[generation]);
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(images[generation]));
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }
}

void TestBackupFileWindowsFaults::renameMeetsDataBinOpenedByAnother_data()
{
    // Without POSIX semantics the hold on DATA.BIN ends just before the rename by name; another
    // program may open it in that moment.
    QTest::addColumn<TPosixRenames>("renames");
    QTest::addColumn<TFault>("fault");
    QTest::addColumn<TOutcome>("expected"); // in the working folder
    for (const auto& [how, renames] : PosixRenamesRows) {
        QTest::addRow("%s, it keeps DATA.BIN open: in use", how)
            << renames << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedByOther}
            << InUse(SystemText(ERROR_SHARING_VIOLATION));
        // Held again at once, which it lets happen, yet the rename by name cannot replace it.
        QTest::addRow("%s, it keeps DATA.BIN open sharing everything: in use", how)
            << renames << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedSharingAll}
            << InUse(SystemText(ERROR_SHARING_VIOLATION));
        QTest::addRow("%s, it has let go: renamed after all", how)
            << renames << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedForAMoment} << Written();
        QTest::addRow("%s, twice: renamed at the third time", how)
            << renames << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedForAMoment, 2} << Written();
        // Held again each time, so the user may replace it: open each time.
        QTest::addRow("%s, refused three times: in use", how)
            << renames << TFault{"MoveFileExW", 1, ERROR_ACCESS_DENIED, TFaultKind::Error, 3}
            << InUse(SystemText(ERROR_SHARING_VIOLATION));
    }
}

void TestBackupFileWindowsFaults::renameMeetsDataBinOpenedByAnother()
{
    QFETCH(TPosixRenames, renames);
    QFETCH(TFault, fault);
    QFETCH(TOutcome, expected);
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    Inject(fault);
    SetPosixRenames(renames);
    const TOutcome outcome = Write(EveryChoiceChanged());
    const TInjection seen = Injection;
    RestoreCalls(); // the other program lets go

    QVERIFY(seen.hit);
    QCOMPARE(outcome, expected.in(folder_));
    QCOMPARE(ReadWholeFile("DATA.BIN"),
             outcome == Written() ? Bytes(EveryChoiceChangedImage()) : Earlier);
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindowsFaults::renameRefusedWithoutDataBinSaysSo_data()
{
    // Done without POSIX semantics, the rename by handle makes a new DATA.BIN itself.
    QTest::addColumn<TPosixRenames>("renames");
    QTest::newRow("unknown") << TPosixRenames::Unknown;
    QTest::newRow("refused as access denied") << TPosixRenames::RefusedAccessDenied;
}

// With no DATA.BIN, no program holds it: a rename by name that is refused says why, at once.
void TestBackupFileWindowsFaults::renameRefusedWithoutDataBinSaysSo()
{
    QFETCH(TPosixRenames, renames);
    Inject({"MoveFileExW", 1, ERROR_ACCESS_DENIED, TFaultKind::Error, 3});
    SetPosixRenames(renames);
    const TOutcome outcome = Write(EveryChoiceChanged());
    TInjection seen = Injection;
    RestoreCalls();

    QCOMPARE(outcome, CannotCreate(SystemText(ERROR_ACCESS_DENIED)).in(folder_));
    QCOMPARE(seen.calls["MoveFileExW"], 1);
    QCOMPARE(Listing(folder_), "");
}

void TestBackupFileWindowsFaults::everyFailedCallKeepsTheRule_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("hasEarlierFile");
    for (const bool earlier : {false, true})
        for (const TCallRow& row : CallRows)
            QTest::addRow("%s%s", row.name, earlier ? ", earlier file" : ", no earlier file")
                << QString::fromLatin1(row.name) << earlier;
}

// Fails the call at each of its first occurrences, with each error and, for the renames, also
// after doing their work, then checks: DATA.BIN holds the earlier bytes or the new image, success
// is said only with the new image, no file of ours is left (but where deleting it failed, and
// then none after the next generation), and every handle was closed.
void TestBackupFileWindowsFaults::everyFailedCallKeepsTheRule()
{
    QFETCH(QString, call);
    QFETCH(bool, hasEarlierFile);
    const QByteArray name = call.toLatin1();
    std::vector<TFault> faults;
    for (int occurrence = 1; occurrence <= 4; ++occurrence) {
        for (const DWORD error :
             {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_DISK_FULL), DWORD(ERROR_SHARING_VIOLATION),
              DWORD(ERROR_INVALID_PARAMETER), DWORD(ERROR_NOT_SUPPORTED)})
            faults.push_back({name.constData(), occurrence, error});
        if (call == "MoveFileExW" || call == "SetFileInformationByHandle")
            faults.push_back(
                {name.constData(), occurrence, ERROR_ACCESS_DENIED, TFaultKind::DoneButFails});
    }

    const QByteArray image = Bytes(EveryChoiceChangedImage());
    // Someone else's file of a similar name, so that the search for stale files finds one.
    const QString other = "DATA.BIN.keep";
    int hits = 0;
    for (const TFault& fault : faults) {
        const QString where = QString("%1 #%2, error %3, kind %4")
                                  .arg(call)
                                  .arg(fault.occurrence)
                                  .arg(fault.error)
                                  .arg(int(fault.kind));
        QVERIFY(EmptyFolder(folder_));
        if (hasEarlierFile)
            QVERIFY(MakeFile(Path("DATA.BIN"), Earlier));
        QVERIFY(MakeFile(Path(other), "not ours"));

        Inject(fault);
        const TOutcome outcome = Write(EveryChoiceChanged());
        const TInjection seen = Injection;
        RestoreCalls();
        if (!seen.hit)
            continue; // not that many occurrences on this path
        ++hits;

        QVERIFY2(seen.openHandles == 0, qPrintable(where));
        const bool exists = QFile::exists(Path("DATA.BIN"));
        const QByteArray contents = ReadWholeFile(Path("DATA.BIN"));
        if (outcome == Written())
            QVERIFY2(contents == image, qPrintable(where));
        if (contents != image) {
            QVERIFY2(exists == hasEarlierFile, qPrintable(where));
            QVERIFY2(contents == (hasEarlierFile ? Earlier : QByteArray()), qPrintable(where));
        }
        const QString expected = exists ? "DATA.BIN | " + other : other;
        if (call != "DeleteFileW")
            QVERIFY2(Listing(folder_) == expected, qPrintable(where + ": " + Listing(folder_)));
        QVERIFY2(Write(WindowDefaults()) == Written(), qPrintable(where));
        QVERIFY2(ReadWholeFile(Path("DATA.BIN")) == Bytes(WindowDefaultsImage()),
                 qPrintable(where));
        QVERIFY2(Listing(folder_) == "DATA.BIN | " + other,
                 qPrintable(where + ", next generation: " + Listing(folder_)));
    }
    // Every call of the path without a fault was failed at least once.
    QVERIFY(EmptyFolder(folder_));
    if (hasEarlierFile)
        QVERIFY(MakeFile(Path("DATA.BIN"), Earlier));
    QVERIFY(MakeFile(Path(other), "not ours"));
    Inject({});
    QCOMPARE(Write(EveryChoiceChanged()), Written());
    const int normalCalls = Injection.calls[name.constData()];
    RestoreCalls();
    QVERIFY2(normalCalls == 0 || hits > 0, "a call of the normal path was never failed");
}

void TestBackupFileWindowsFaults::normalPathWritesFlushesAndRenamesOnce_data()
{
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::newRow("new file") << false;
    QTest::newRow("earlier file") << true;
}

void TestBackupFileWindowsFaults::normalPathWritesFlushesAndRenamesOnce()
{
    QFETCH(bool, hasEarlierFile);
    if (hasEarlierFile)
        QVERIFY(MakeFile("DATA.BIN", Earlier));
    Inject({});
    QCOMPARE(Write(EveryChoiceChanged()), Written());
    const TInjection seen = Injection;
    RestoreCalls();
    QCOMPARE(seen.writeSizes, std::vector<DWORD>{DWORD(BackupImageSize)});
    QCOMPARE(seen.calls.at("WriteFile"), 1);
    QCOMPARE(seen.calls.at("FlushFileBuffers"), 1);
    QCOMPARE(seen.renamed, 1);
    QCOMPARE(seen.calls.count("FormatMessageW"), 0u);
}

void TestBackupFileWindowsFaults::leaksNoHandle()
{
    // Every handle that the layer opens through its table, it closes through it.
    Inject({});
    for (int i = 0; i < 200; ++i)
        if (Write(i % 2 ? WindowDefaults() : EveryChoiceChanged()) != Written())
            QFAIL("a generation failed");
    QCOMPARE(Injection.openHandles, 0);

    // The failure paths too.
    THelper holder;
    QVERIFY(holder.Start({"hold", QDir::toNativeSeparators(Path("DATA.BIN"))}, "held"));
    for (int i = 0; i < 200; ++i)
        QCOMPARE(Write(WindowDefaults()), InUse(SystemText(ERROR_SHARING_VIOLATION)).in(folder_));
    QCOMPARE(Injection.openHandles, 0);
    RestoreCalls();
    holder.Release();
}

QTEST_GUILESS_MAIN(TestBackupFileWindowsFaults)
#include "tst_backupfilewindows_faults.moc"
