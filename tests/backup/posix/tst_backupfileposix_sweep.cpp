// Every system call of the POSIX file layer, failed in turn, and then every call that recovering
// from that failure makes, failed too: whatever fails, DATA.BIN stays its owner's and holds either
// its earlier bytes or the whole new image (but where putting the earlier bytes back fails as
// well), success is said only with the new image on the disk, no stray file stays and no
// descriptor is left open.
#include "PosixSweep.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <vector>

class TestBackupFilePosixSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void everyFailingCallKeepsTheRule_data();
    void everyFailingCallKeepsTheRule();
    void everyFailingRecoveryKeepsTheRule_data();
    void everyFailingRecoveryKeepsTheRule();
    void interruptedCallsAreRepeated_data();
    void interruptedCallsAreRepeated();
    void everyRoadFlushesWhatItWrote_data();
    void everyRoadFlushesWhatItWrote();
    void onlyARefusingFolderOrAFullDiskIsWrittenInPlace_data();
    void onlyARefusingFolderOrAFullDiskIsWrittenInPlace();
    void roomThatCannotBeReservedIsWrittenAllTheSame_data();
    void roomThatCannotBeReservedIsWrittenAllTheSame();

private:
    void AddScenarioCalls();

    TSweep sweep_;
};

void TestBackupFilePosixSweep::initTestCase()
{
    QTemporaryDir probe;
    const QString file = probe.filePath("probe");
    QFile(file).open(QIODevice::WriteOnly);
    if (RunTool("setfacl", {"-m", "u:65532:r", file}).isEmpty())
        TSweep::AclOfAReader = Record(file).attributes.value("system.posix_acl_access");
    if (TSweep::AclOfAReader.isEmpty())
        qInfo("no ACLs here: the scenarios of owned files are left out");
    InstallFaultyCalls();
    // Every row of the table, a call that a new one adds too, is swept.
    using TRow = void (*)();
    static_assert(sizeof(TPosixCalls) % sizeof(TRow) == 0);
    for (std::size_t at = 0; at < sizeof(TPosixCalls); at += sizeof(TRow)) {
        TRow installed = nullptr, real = nullptr;
        std::memcpy(&installed, reinterpret_cast<const char*>(&PosixCalls) + at, sizeof installed);
        std::memcpy(&real, reinterpret_cast<const char*>(&DefaultPosixCalls) + at, sizeof real);
        QVERIFY2(
            installed != real,
            qPrintable(QStringLiteral("row %1 of the table is not swept").arg(at / sizeof(TRow))));
    }
}

void TestBackupFilePosixSweep::cleanup() { sweep_.Clear(); }

void TestBackupFilePosixSweep::cleanupTestCase() { PosixCalls = DefaultPosixCalls; }

// Rows of the scenarios' calls, each with how often a clean run makes it.
void TestBackupFilePosixSweep::AddScenarioCalls()
{
    QTest::addColumn<const TScenario*>("scenario");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("calls");
    for (const TScenario* scenario : Scenarios) {
        if (!TSweep::CanRun(*scenario))
            continue;
        const TOutcome outcome = sweep_.Generate(*scenario, {});
        QVERIFY2(outcome == TSweep::Expected(*scenario),
                 scenario->name + QByteArray(": ") + Described(outcome));
        for (const auto& [call, count] : CallCounts)
            QTest::addRow("%s: %s", scenario->name, call.c_str())
                << scenario << QString::fromStdString(call) << count;
    }
    sweep_.Clear();
}

void TestBackupFilePosixSweep::everyFailingCallKeepsTheRule_data() { AddScenarioCalls(); }

void TestBackupFilePosixSweep::everyFailingCallKeepsTheRule()
{
    QFETCH(const TScenario*, scenario);
    QFETCH(QString, call);
    QFETCH(int, calls);
    std::vector<int> errors = {EIO, ENOSPC, EACCES, EPERM, EINTR};
    if (IsTransfer(call.toStdString()))
        errors.push_back(0);
    for (int occurrence = 1; occurrence <= std::min(calls, 4); ++occurrence) {
        for (const int error : errors) {
            const TFault fault = {call.toStdString(), occurrence, error};
            const TOutcome outcome = sweep_.Generate(*scenario, fault);
            sweep_.CheckTheRule(*scenario, fault, {}, outcome);
            if (QTest::currentTestFailed())
                return;
        }
    }
}

void TestBackupFilePosixSweep::everyFailingRecoveryKeepsTheRule_data() { AddScenarioCalls(); }

// Each fault as above, and then each call that the layer makes after it, to recover or to report,
// failed as well.
void TestBackupFilePosixSweep::everyFailingRecoveryKeepsTheRule()
{
    QFETCH(const TScenario*, scenario);
    QFETCH(QString, call);
    QFETCH(int, calls);
    const int error = IsTransfer(call.toStdString()) ? 0 : EIO;
    int checked = 0;
    for (int occurrence = 1; occurrence <= std::min(calls, 2); ++occurrence) {
        const TFault fault = {call.toStdString(), occurrence, error};
        (void)sweep_.Generate(*scenario, fault); // to learn what the layer calls after the fault
        const std::map<std::string, int> recovery = CallsAfterFault;
        for (const auto& [then, count] : recovery) {
            for (int again = 1; again <= std::min(count, 2); ++again) {
                const TFault second = {then, again, IsTransfer(then) ? 0 : EIO};
                const TOutcome outcome = sweep_.Generate(*scenario, fault, second);
                sweep_.CheckTheRule(*scenario, fault, second, outcome);
                if (QTest::currentTestFailed())
                    return;
                ++checked;
            }
        }
    }
    if (checked == 0)
        QSKIP("the layer calls nothing after this call fails: no recovery to fail");
}

void TestBackupFilePosixSweep::interruptedCallsAreRepeated_data()
{
    QTest::addColumn<const TScenario*>("scenario");
    QTest::addColumn<QString>("call");
    for (const char* call : {"openat", "write", "fsync", "fsetxattr", "fchown", "flock"})
        QTest::addRow("replace: %s", call) << &ReplaceOwned << call;
    for (const char* call : {"pread", "pwrite", "fallocate", "ftruncate", "fsync"})
        QTest::addRow("in place: %s", call) << &InPlaceLonger << call;
    QTest::newRow("folder can't be listed: syncfs") << &ReplaceUnlistedWithStale << "syncfs";
    QTest::newRow("FIFO: write") << &FifoWithReader << "write";
}

void TestBackupFilePosixSweep::interruptedCallsAreRepeated()
{
    QFETCH(const TScenario*, scenario);
    QFETCH(QString, call);
    if (!TSweep::CanRun(*scenario))
        QSKIP("no ACLs here");
    const QByteArray image = Bytes(EveryChoiceChangedImage());
    for (int occurrence = 1; occurrence <= 2; ++occurrence) {
        QCOMPARE(sweep_.Generate(*scenario, {call.toStdString(), occurrence, EINTR}), Written());
        if (scenario->earlier == TEarlierFile::Fifo)
            QCOMPARE(TSweep::ReceivedByTheReader(), image);
        else
            QCOMPARE(ReadWholeFile("DATA.BIN"), image);
    }
}

void TestBackupFilePosixSweep::everyRoadFlushesWhatItWrote_data()
{
    QTest::addColumn<const TScenario*>("scenario");
    QTest::addColumn<int>("writes");     // write and pwrite
    QTest::addColumn<int>("flushes");    // fsync and syncfs
    QTest::addColumn<QString>("folder"); // how the folder is flushed, if it is
    QTest::newRow("new file") << &NewFile << 1 << 2 << "fsync";
    QTest::newRow("replace") << &Replace << 1 << 2 << "fsync";
    QTest::newRow("folder can't be listed") << &ReplaceUnlistedWithStale << 1 << 2 << "syncfs";
    QTest::newRow("in place, shorter earlier file") << &InPlaceShorter << 1 << 1 << "";
    QTest::newRow("in place, longer earlier file, flushed again once cut")
        << &InPlaceLonger << 1 << 2 << "";
    QTest::newRow("FIFO") << &FifoWithReader << 1 << 0 << "";
}

// One write of the whole image and one flush of the file, then, after a rename, one of the folder:
// its own, or its file system's where the folder can't be opened for that. A longer file written
// in place is flushed once more when it has been cut.
void TestBackupFilePosixSweep::everyRoadFlushesWhatItWrote()
{
    QFETCH(const TScenario*, scenario);
    QFETCH(int, writes);
    QFETCH(int, flushes);
    QFETCH(QString, folder);
    QCOMPARE(sweep_.Generate(*scenario, {}), Written());
    QCOMPARE(CallCounts["write"] + CallCounts["pwrite"], writes);
    QCOMPARE(CallCounts["fsync"] + CallCounts["syncfs"], flushes);
    if (folder == "syncfs")
        QCOMPARE(CallCounts["syncfs"], 1);
    if (folder == "fsync")
        QCOMPARE(CallCounts["fsync"], 2);
}

void TestBackupFilePosixSweep::onlyARefusingFolderOrAFullDiskIsWrittenInPlace_data()
{
    QTest::addColumn<QString>("call"); // that fails first as the new file is made, written, flushed
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("earlierSize");
    QTest::addColumn<TOutcome>("expected"); // in the working folder
    QTest::newRow("permission denied") << "openat" << EACCES << 100 << Written();
    QTest::newRow("operation not permitted") << "openat" << EPERM << 100 << Written();
    QTest::newRow("too many open files")
        << "openat" << EMFILE << 100 << CannotCreate("Too many open files");
    QTest::newRow("disk error") << "openat" << EIO << 100 << CannotCreate("Input/output error");
    QTest::newRow("name too long")
        << "openat" << ENAMETOOLONG << 100 << CannotCreate("File name too long");
    const QByteArray noRoom = "No space left on device";
    const QByteArray noQuota = "Disk quota exceeded";
    for (const int size : {100, 8191, 8192, 10000}) {
        // The earlier file's own room takes the image where it is as long.
        const bool fits = size >= 8192;
        QTest::addRow("no room, earlier file of %d bytes", size)
            << "openat" << ENOSPC << size << (fits ? Written() : CannotCreate(noRoom));
        QTest::addRow("no quota, earlier file of %d bytes", size)
            << "openat" << EDQUOT << size << (fits ? Written() : CannotCreate(noQuota));
        QTest::addRow("no room to write, earlier file of %d bytes", size)
            << "write" << ENOSPC << size << (fits ? Written() : WriteFailed());
        QTest::addRow("no quota to flush, earlier file of %d bytes", size)
            << "fsync" << EDQUOT << size << (fits ? Written() : WriteFailed());
    }
}

// Of the failures to make the new file, only a folder that refuses new files while DATA.BIN itself
// is writable, or a disk without room or quota for it while DATA.BIN is as long as the image, has
// the image written in place; any other leaves DATA.BIN alone.
void TestBackupFilePosixSweep::onlyARefusingFolderOrAFullDiskIsWrittenInPlace()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(int, earlierSize);
    QFETCH(TOutcome, expected);
    TScenario scenario = Replace;
    scenario.earlierSize = earlierSize;
    TFault fault;
    if (call == "openat")
        scenario.conditions.newFileError = error;
    else
        fault = {call.toStdString(), 1, error}; // the new file's, the first of the generation
    const TOutcome outcome = sweep_.Generate(scenario, fault);
    QCOMPARE(outcome, expected.in(QDir::currentPath()));
    QCOMPARE(ReadWholeFile("DATA.BIN"), outcome == Written() ? Bytes(EveryChoiceChangedImage())
                                                             : EarlierBytes(scenario.earlierSize));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixSweep::roomThatCannotBeReservedIsWrittenAllTheSame_data()
{
    QTest::addColumn<const TScenario*>("scenario");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("written");
    for (const TScenario* scenario : {&InPlaceShorter, &InPlaceLonger}) {
        // What file systems without fallocate (FAT, NFS before 4.2, ...) and kernels without it
        // answer.
        QTest::addRow("%s: not supported", scenario->name) << scenario << EOPNOTSUPP << true;
        QTest::addRow("%s: no such call", scenario->name) << scenario << ENOSYS << true;
        QTest::addRow("%s: invalid", scenario->name) << scenario << EINVAL << true;
        QTest::addRow("%s: no room", scenario->name) << scenario << ENOSPC << false;
        QTest::addRow("%s: over quota", scenario->name) << scenario << EDQUOT << false;
        QTest::addRow("%s: disk error", scenario->name) << scenario << EIO << false;
        QTest::addRow("%s: file too large", scenario->name) << scenario << EFBIG << false;
    }
}

// Reserving room before writing in place is a safeguard: a file system that has no way to reserve
// room is written all the same, while one that has no room leaves the earlier bytes alone.
void TestBackupFilePosixSweep::roomThatCannotBeReservedIsWrittenAllTheSame()
{
    QFETCH(const TScenario*, scenario);
    QFETCH(int, error);
    QFETCH(bool, written);
    const TOutcome outcome = sweep_.Generate(*scenario, {"fallocate", 1, error});
    QCOMPARE(CallCounts["fallocate"], 1);
    QCOMPARE(outcome, (written ? Written() : WriteFailed()).in(QDir::currentPath()));
    QCOMPARE(ReadWholeFile("DATA.BIN"),
             written ? Bytes(EveryChoiceChangedImage()) : EarlierBytes(scenario->earlierSize));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

QTEST_APPLESS_MAIN(TestBackupFilePosixSweep)
#include "tst_backupfileposix_sweep.moc"
