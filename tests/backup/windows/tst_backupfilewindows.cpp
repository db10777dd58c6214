// The Windows file layer on real files, with other programs at work: what it keeps of DATA.BIN,
// the system's words it passes on, and DATA.BIN never missing or torn whatever happens meanwhile.
#include "BackupFixtures.h"
#include "BackupHelper.h"
#include "BackupOutcome.h"
#include "WindowsCalls.h"
#include "WindowsFaults.h"
#include "WindowsFileFixtures.h"
#include "WorkFolder.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cwchar>

// Runs real backup writes in a work folder and judges them by the outcome returned, the bytes of
// DATA.BIN, its attributes and the folder's listing. Some tests write in this process, where the
// WindowsCalls table can be altered to make a system call fail or answer differently. The others
// start helper processes that hold a file, generate in a loop or get killed, and compare what they
// report and leave behind. The table is shared by the whole process, so cleanup puts it back after
// each test.
class TestBackupFileWindows : public TWorkFolderTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void failureWithoutTheSystemsWordsGivesItsCode();
    void systemTextReachesTheUserWhole_data();
    void systemTextReachesTheUserWhole();
    void attributesAreKept_data();
    void attributesAreKept();
    void staleTemporariesAreRemoved();
    void readerNeverFindsDataBinMissingOrTorn();
    void killedGenerationsNeverLeaveDataBinMissing();
    void twoCopiesAtOnceSayOnlySuccessOrInUse_data();
    void twoCopiesAtOnceSayOnlySuccessOrInUse();

private:
    // What the helpers' generations may meet besides success.
    QString InUseOutcome() const { return "in use " + QDir::toNativeSeparators(Path("DATA.BIN")); }
};

// A failed QCOMPARE or QVERIFY returns from the test at once, so a RestoreCalls further down may
// be skipped; this one still runs.
void TestBackupFileWindows::cleanup()
{
    RestoreCalls();
    TWorkFolderTest::cleanup();
}

void TestBackupFileWindows::failureWithoutTheSystemsWordsGivesItsCode()
{
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    QVERIFY(SetFileAttributesW(Wide(Path("DATA.BIN")).c_str(), FILE_ATTRIBUTE_READONLY));
    // The failing wrapper returns a length of 0 and sets the last error to 8 (not enough memory).
    // The message must still name 5, access denied from the read-only file, so the code has to be
    // kept from before the formatting call.
    Inject({.call = "FormatMessageW", .occurrence = 1, .error = ERROR_NOT_ENOUGH_MEMORY});
    QCOMPARE(Write(WindowDefaults()), CannotCreate("System error 5").in(folder_));
    RestoreCalls();
    QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
}

void TestBackupFileWindows::systemTextReachesTheUserWhole_data()
{
    QTest::addColumn<QString>("systemText"); // as FormatMessageW gives it
    QTest::newRow("English") << "Access is denied.\r\n";
    QTest::newRow("French, accents") << QString::fromUtf8("Accès refusé.\r\n");
    QTest::newRow("Japanese, ideographic full stop")
        << QString::fromUtf8("アクセスが拒否されました。\r\n");
    QTest::newRow("stops of both kinds and spaces") << QString::fromUtf8("拒否されました。 . \r\n");
    QTest::newRow("a full stop inside") << QString::fromUtf8("1.2。拒否\r\n");
}

// The system's words reach the failure as they are, in UTF-8; GenerateBackup words them.
void TestBackupFileWindows::systemTextReachesTheUserWhole()
{
    QFETCH(QString, systemText);
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    QVERIFY(SetFileAttributesW(Wide(Path("DATA.BIN")).c_str(), FILE_ATTRIBUTE_READONLY));
    // A lambda stored as a plain function pointer cannot capture, so the text goes through a
    // static. It is assigned separately because a static's initializer runs only once, which would
    // give every later row the first row's text.
    static std::wstring given;
    given = systemText.toStdWString();
    WindowsCalls.FormatMessageW = [](DWORD, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD size,
                                     va_list*) -> DWORD {
        // One place is kept for the terminator, and the returned length leaves it out, as the real
        // call does. "Access is denied.\r\n" has 19 characters: with a size of 512 all 19 are
        // copied, with a size of 10 only 9. The size must be at least 1, since 0 - 1 wraps around
        // in a DWORD.
        const DWORD length = std::min(DWORD(given.size()), size - 1);
        std::wmemcpy(buffer, given.c_str(), length);
        buffer[length] = L'\0';
        return length;
    };
    const TOutcome outcome = Write(WindowDefaults());
    RestoreCalls();
    QCOMPARE(outcome, CannotCreate(systemText).in(folder_));
}

void TestBackupFileWindows::attributesAreKept_data()
{
    // Wine marks every file for backup (archive), whatever it is told.
    QTest::addColumn<DWORD>("attributes");
    QTest::newRow("none but archive") << DWORD(FILE_ATTRIBUTE_ARCHIVE);
    QTest::newRow("hidden") << DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    QTest::newRow("system") << DWORD(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    QTest::newRow("hidden and system")
        << DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
}

void TestBackupFileWindows::attributesAreKept()
{
    QFETCH(DWORD, attributes);
    const std::wstring path = Wide(Path("DATA.BIN"));
    // Only these three bits are compared, so other attributes the file system may set do not
    // disturb the equality.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    QVERIFY(SetFileAttributesW(path.c_str(), attributes));
    QCOMPARE(GetFileAttributesW(path.c_str()) & kept, attributes);

    // From the second round on, the file being replaced is one that the previous write put there,
    // so the attributes must survive repeated replacement, not just the first.
    for (const auto& [settings, image] : DefaultsThenEveryChoice()) {
        QCOMPARE(Write(settings), Written());
        QCOMPARE(ReadWholeFile("DATA.BIN"), image);
        QCOMPARE(GetFileAttributesW(path.c_str()) & kept, attributes);
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }

    // Read-only among them still refuses.
    QVERIFY(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY));
    QCOMPARE(Write(WindowDefaults()), CannotCreate(SystemText(ERROR_ACCESS_DENIED)).in(folder_));
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(EveryChoiceChangedImage()));
    // The mask now includes read-only: the refused write must not have cleared that bit either.
    QCOMPARE(GetFileAttributesW(path.c_str()) & (kept | FILE_ATTRIBUTE_READONLY),
             attributes | FILE_ATTRIBUTE_READONLY);
}

void TestBackupFileWindows::staleTemporariesAreRemoved()
{
    const QString stale = "DATA.BIN.0123456789abcdef.new";
    // Each name misses the stale pattern, 16 hex digits and then ".new", in one way: "g" is no hex
    // digit, ".tmp", ".bak" and ".old" are other endings, and one has only 15 digits.
    const QStringList notOurs = {"DATA.BIN.0123456789abcdeg.new", "DATA.BIN.0123456789abcdef.tmp",
                                 "DATA.BIN.bak", "DATA.BIN.0123456789abcde.new",
                                 "DATA.BIN.fedcba9876543210.old"};
    for (const QString& name : notOurs + QStringList{stale})
        QVERIFY(MakeFile(name, "left over"));
    // The name fits the pattern, but it is a folder, and it must stay.
    QVERIFY(QDir().mkdir("DATA.BIN.00000000000000aa.new"));
    // One that a generation in another copy of the program is writing, held as it holds it.
    const QString live = "DATA.BIN.1111111111111111.new";
    THelper writer;
    // The helper creates the file if needed and says "held" only once it is open, so the write
    // below is sure to meet it in use.
    QVERIFY(writer.Start({"hold", QDir::toNativeSeparators(Path(live)), "shared"}, "held"));

    QVERIFY(MakeFile("DATA.BIN", Earlier));
    QCOMPARE(Write(WindowDefaults()), Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(WindowDefaultsImage()));
    QStringList expected = notOurs + QStringList{"DATA.BIN", "DATA.BIN.00000000000000aa.new", live};
    expected.sort(Qt::CaseInsensitive);
    QCOMPARE(Listing(folder_), expected.join(" | "));
    // Not even marked for deletion: the other copy still has its file once it lets go.
    writer.Release();
    QCOMPARE(Listing(folder_), expected.join(" | "));
}

// Another program reads DATA.BIN over and over, sharing everything, while generations replace
// it: each read finds the earlier file or one whole image, never no file and never part of one.
void TestBackupFileWindows::readerNeverFindsDataBinMissingOrTorn()
{
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    // The helper alternates between images, so any of them, or the file from before its first
    // replacement, counts as whole.
    const QList<QByteArray> whole = QList<QByteArray>{Earlier} + HelperImages();
    THelper generator;
    QVERIFY(generator.Start({"generate", "until-told"}, "ready"));
    // This first line ends the helper's wait; the second Go, after the loop, is the input that
    // stops its generating.
    generator.Go();
    // Reads that found contents, and changes of them seen, however busy the machine is.
    constexpr int Reads = 300, Replacements = 100;
    int reads = 0, replacements = 0, missing = 0, torn = 0, inUse = 0;
    QByteArray last;
    QDeadlineTimer deadline(240000);
    while ((reads < Reads || replacements < Replacements) && !deadline.hasExpired()) {
        QByteArray contents;
        switch (ReadShared(Path("DATA.BIN"), contents)) {
        case TFound::Missing:
            ++missing;
            break;
        case TFound::InUse:
            ++inUse;
            break;
        case TFound::Contents:
            ++reads;
            // A failed read comes back as empty contents and so counts as torn too.
            torn += !whole.contains(contents);
            // This is a lower bound: two replacements between two reads bring back the same image
            // and go unseen.
            replacements += !last.isEmpty() && contents != last;
            last = contents;
            break;
        }
    }
    generator.Go();
    QVERIFY(!deadline.hasExpired());
    const QMap<QString, int> outcomes = generator.Outcomes();
    qInfo("%d reads while generations ran: %d found no DATA.BIN, %d part of an image, %d found "
          "it in use; %d replacements seen. The generations: %d succeeded, %d found it in use",
          reads + missing + inUse, missing, torn, inUse, replacements, outcomes.value("written"),
          outcomes.value(InUseOutcome()));
    QCOMPARE(missing, 0);
    QCOMPARE(torn, 0);
    for (auto outcome = outcomes.cbegin(); outcome != outcomes.cend(); ++outcome)
        QVERIFY2(outcome.key() == "written" || outcome.key() == InUseOutcome(),
                 qPrintable(outcome.key()));
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindows::killedGenerationsNeverLeaveDataBinMissing()
{
    QVERIFY(MakeFile("DATA.BIN", Earlier));
    // The window defaults belong here because each round ends with a write of them, which the next
    // helper may be killed before replacing.
    const QList<QByteArray> whole =
        QList<QByteArray>{Earlier, Bytes(WindowDefaultsImage())} + HelperImages();
    constexpr int Kills = 40;
    int missing = 0;
    for (int kill = 1; kill <= Kills; ++kill) {
        THelper generator;
        QVERIFY(generator.Start({"generate"}, "generating"));
        // The upper bound is exclusive: 5 to 119 milliseconds.
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 120))); // a moment at random
        generator.Kill();
        const bool exists = QFile::exists("DATA.BIN");
        missing += !exists;
        const QByteArray contents = ReadWholeFile("DATA.BIN");
        QVERIFY2(exists && whole.contains(contents),
                 qPrintable(QString("kill %1: %2 bytes, folder: %3")
                                .arg(kill)
                                .arg(contents.size())
                                .arg(Listing(folder_))));
        // The next generation leaves DATA.BIN alone in the folder.
        QCOMPARE(Write(WindowDefaults()), Written());
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }
    qInfo("%d generations killed at random moments: %d left no DATA.BIN", Kills, missing);
}

void TestBackupFileWindows::twoCopiesAtOnceSayOnlySuccessOrInUse_data()
{
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::newRow("no earlier file") << false;
    QTest::newRow("earlier file") << true;
}

void TestBackupFileWindows::twoCopiesAtOnceSayOnlySuccessOrInUse()
{
    QFETCH(bool, hasEarlierFile);
    if (hasEarlierFile)
        QVERIFY(MakeFile("DATA.BIN", Earlier));
    THelper copies[2];
    for (THelper& copy : copies)
        QVERIFY(copy.Start({"generate", "300"}, "ready"));
    // Released only after both have said "ready", so that their runs overlap instead of following
    // each other's start-up.
    for (THelper& copy : copies)
        copy.Go();
    int successes = 0;
    for (THelper& copy : copies) {
        const QMap<QString, int> outcomes = copy.Outcomes();
        qInfo("a copy: %d succeeded, %d found DATA.BIN in use", outcomes.value("written"),
              outcomes.value(InUseOutcome()));
        for (auto outcome = outcomes.cbegin(); outcome != outcomes.cend(); ++outcome)
            QVERIFY2(outcome.key() == "written" || outcome.key() == InUseOutcome(),
                     qPrintable(outcome.key()));
        successes += outcomes.value("written");
    }
    // Refusals alone would satisfy the loop above, so at least one of the 600 attempts must have
    // succeeded.
    QVERIFY(successes > 0);
    QCOMPARE(Listing(folder_), "DATA.BIN");
    const QByteArray contents = ReadWholeFile("DATA.BIN");
    // The earlier contents are not accepted here, since a success must have replaced them.
    QVERIFY(HelperImages().contains(contents));
}

// The tests need no window, so this main creates only a QCoreApplication. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBackupFileWindows)
#include "tst_backupfilewindows.moc"
