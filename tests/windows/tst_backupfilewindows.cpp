// The Windows file layer on real files, with a second process in the way, and with every Win32
// call that it makes failed in turn through WindowsCalls.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "WindowsCalls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

bool WriteFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// Empties the working folder, which itself cannot go while it is the working folder.
bool EmptyFolder(const QString& folder)
{
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot)) {
        SetFileAttributesW(entry.absoluteFilePath().toStdWString().c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.isDir() ? !QDir(entry.absoluteFilePath()).removeRecursively()
                          : !QFile::remove(entry.absoluteFilePath()))
            return false;
    }
    return true;
}

// The folder's entries in one line, so that a failure shows them.
QString Listing(const QString& folder) { return Entries(folder).join(" | "); }

std::wstring Wide(const QString& text) { return text.toStdWString(); }

// The system's own text for an error, as the user is to read it.
QString SystemText(DWORD code)
{
    wchar_t buffer[512];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, DWORD(std::size(buffer)), nullptr);
    QString text = QString::fromWCharArray(buffer, int(length));
    while (!text.isEmpty() && QStringView(u" \r\n.").contains(text.back()))
        text.chop(1);
    return text;
}

// The creation failure's text up to the system's words.
QString CreationTextHead(const QString& folder)
{
    return QString::fromUtf8(GenerationErrorPrefix) +
           QString::fromUtf8("Impossible de créer le fichier \"%1\". ")
               .arg(QDir::toNativeSeparators(folder + "/DATA.BIN"));
}

QString CreationText(const QString& folder, DWORD code)
{
    return CreationTextHead(folder) + SystemText(code);
}

QString Generate(const TBackupSettings& settings)
{
    return QString::fromStdString(GenerateBackup(settings));
}

// Another program: holds a file without sharing, or generates without end.
class Helper
{
public:
    bool Start(const QStringList& arguments, const QByteArray& ready)
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + "/backup_helper.exe");
        // Generating happens in the working folder; holding a file needs no folder of its own,
        // and one that a process is in cannot be removed.
        if (arguments.first() == "hold")
            process_.setWorkingDirectory(QCoreApplication::applicationDirPath());
        process_.setArguments(arguments);
        process_.start();
        if (!process_.waitForStarted(10000))
            return false;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000))
                return false;
        return process_.readLine().trimmed() == ready;
    }
    void Kill()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }
    void Release()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            Kill();
    }
    ~Helper()
    {
        if (process_.state() != QProcess::NotRunning)
            Kill();
    }

private:
    QProcess process_;
};

// ---- Fault injection through WindowsCalls ----

// Which call fails, at which of its occurrences, and how.
enum class TFaultKind
{
    Error,            // returns its failure with the error code, doing nothing
    ReplaceHalfway,   // ReplaceFileW: the earlier file moved to the backup name, then 1177
    ReplaceDoneFails, // ReplaceFileW: does the whole replacement, then reports a failure
};

struct TFault
{
    const char* call = nullptr;
    int occurrence = 0;
    DWORD error = 0;
    TFaultKind kind = TFaultKind::Error;
};

struct TInjection
{
    TFault fault;
    int seen = 0;
    bool hit = false;
    int openHandles = 0; // opened through the table and not yet closed through it
    std::map<std::string, int> calls;
    std::vector<DWORD> writeSizes;

    bool FailsNow(const char* call)
    {
        ++calls[call];
        if (fault.call == nullptr || std::string_view(call) != fault.call)
            return false;
        if (++seen != fault.occurrence)
            return false;
        hit = true;
        return true;
    }
} Injection;

template <typename Signature> struct TRow;

// One wrapper per call: counts handles, and fails the chosen occurrence the way that call fails.
template <typename R, typename... A> struct TRow<R (*)(A...)>
{
    using Function = R (*)(A...);

    template <Function TWindowsCalls::*Member, const char* Name> static R Call(A... arguments)
    {
        const auto real = DefaultWindowsCalls.*Member;
        constexpr std::string_view name = Name;
        if constexpr (name == "WriteFile")
            Injection.writeSizes.push_back(std::get<2>(std::tuple{arguments...}));
        if (Injection.FailsNow(Name)) {
            if constexpr (name == "CloseHandle" || name == "FindClose") {
                real(arguments...); // a close that reports a failure still closes
                --Injection.openHandles;
                SetLastError(Injection.fault.error);
                return FALSE;
            } else if constexpr (name == "ReplaceFileW") {
                return FailReplacement(arguments...);
            } else {
                SetLastError(Injection.fault.error);
                if constexpr (name == "GetSecurityInfo")
                    return Injection.fault.error;
                else if constexpr (std::is_same_v<R, HANDLE>)
                    return INVALID_HANDLE_VALUE;
                else if constexpr (name == "GetFileAttributesW")
                    return INVALID_FILE_ATTRIBUTES;
                else
                    return R{};
            }
        }
        const R result = real(arguments...);
        if constexpr (name == "CreateFileW" || name == "FindFirstFileW") {
            if (result != INVALID_HANDLE_VALUE)
                ++Injection.openHandles;
        } else if constexpr (name == "CloseHandle" || name == "FindClose") {
            if (result != FALSE)
                --Injection.openHandles;
        }
        return result;
    }

    template <typename... B>
    static BOOL FailReplacement(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, B... rest)
    {
        switch (Injection.fault.kind) {
        case TFaultKind::ReplaceHalfway:
            DefaultWindowsCalls.MoveFileExW(replaced, backup, 0);
            SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
            return FALSE;
        case TFaultKind::ReplaceDoneFails:
            DefaultWindowsCalls.ReplaceFileW(replaced, replacement, backup, rest...);
            SetLastError(Injection.fault.error);
            return FALSE;
        case TFaultKind::Error:
            break;
        }
        SetLastError(Injection.fault.error);
        return FALSE;
    }
};

// FormatMessageW's va_list* carries an attribute that a template argument drops; harmless here.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define DORVAK_CALL(name)                                                                          \
    {                                                                                              \
#name, [] {                                                             \
    static constexpr char callName[] = #name;                                                     \
    WindowsCalls.name = &TRow<decltype(TWindowsCalls::name)>::Call<&TWindowsCalls::name, callName>; \
}                          \
    }

struct TCallRow
{
    const char* name;
    void (*install)();
};

// Every call of the table but LocalFree, whose failure nobody could act on.
const TCallRow CallRows[] = {
    DORVAK_CALL(GetFullPathNameW),    DORVAK_CALL(CreateFileW),        DORVAK_CALL(ReadFile),
    DORVAK_CALL(WriteFile),           DORVAK_CALL(FlushFileBuffers),   DORVAK_CALL(CloseHandle),
    DORVAK_CALL(GetSecurityInfo),     DORVAK_CALL(ReplaceFileW),       DORVAK_CALL(MoveFileExW),
    DORVAK_CALL(DeleteFileW),         DORVAK_CALL(GetFileAttributesW), DORVAK_CALL(FindFirstFileW),
    DORVAK_CALL(FindNextFileW),       DORVAK_CALL(FindClose),          DORVAK_CALL(FormatMessageW),
    DORVAK_CALL(WideCharToMultiByte),
};
#undef DORVAK_CALL

// Installs the counting wrappers on every row, with one fault or none.
void Inject(const TFault& fault)
{
    Injection = {};
    Injection.fault = fault;
    for (const TCallRow& row : CallRows)
        row.install();
}

void RestoreCalls() { WindowsCalls = DefaultWindowsCalls; }

} // namespace

Q_DECLARE_METATYPE(TFault)

class TestBackupFileWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondGenerationReplacesTheFirst();
    void cutsALongerFile();
    void fileHeldByAnotherProgramStaysAsItWas();
    void readOnlyFileStaysAsItWas();
    void folderNamedDataBinStaysAsItWas();
    void anyFolderNameWorks_data();
    void anyFolderNameWorks();
    void staleTemporariesAreRemoved();
    void earlierFileLeftUnderItsBackupNameComesBack();
    void killedGenerationsLeaveNothingBehind();
    void everyFailedCallKeepsTheRule_data();
    void everyFailedCallKeepsTheRule();
    void normalPathWritesAndFlushesOnce_data();
    void normalPathWritesAndFlushesOnce();
    void leaksNoHandle();

private:
    QString Path(const QString& name) const { return folder_ + "/" + name; }

    std::optional<QTemporaryDir> workDir_;
    QString folder_;
    QString previousDir_;
};

const QByteArray Earlier = "an earlier backup the user cares about";

void TestBackupFileWindows::init()
{
    RestoreCalls();
    previousDir_ = QDir::currentPath();
    workDir_.emplace();
    QVERIFY(workDir_->isValid());
    folder_ = workDir_->path();
    QVERIFY(QDir::setCurrent(folder_));
}

void TestBackupFileWindows::cleanup()
{
    RestoreCalls();
    QDir::setCurrent(previousDir_);
    // A killed helper lets go of its working folder a moment after it is reported gone.
    QTRY_VERIFY(EmptyFolder(folder_) && QDir(folder_).removeRecursively());
    workDir_.reset();
}

void TestBackupFileWindows::secondGenerationReplacesTheFirst()
{
    QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Generate(EveryChoiceChanged()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindows::cutsALongerFile()
{
    QVERIFY(WriteFile("DATA.BIN", QByteArray(10000, 'x')));
    QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindows::fileHeldByAnotherProgramStaysAsItWas()
{
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    Helper holder;
    QVERIFY(holder.Start({"hold", QDir::toNativeSeparators(Path("DATA.BIN"))}, "held"));

    const QString text = Generate(WindowDefaults());
    QCOMPARE(text, CreationText(folder_, ERROR_SHARING_VIOLATION));
    // The shape the user reads, whatever the system's words: a full Windows path in quotes, then
    // the reason without its final dot.
    QVERIFY(text.contains(u'"' + QDir::toNativeSeparators(Path("DATA.BIN")) + "\". "));
    QVERIFY(!SystemText(ERROR_SHARING_VIOLATION).isEmpty());
    QVERIFY(!text.endsWith(u'.') && !text.endsWith(u'\n'));

    holder.Release();
    QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    QCOMPARE(Listing(folder_), "DATA.BIN");
    // Once the other program lets go, generating works again.
    QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
}

void TestBackupFileWindows::readOnlyFileStaysAsItWas()
{
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    QVERIFY(SetFileAttributesW(Wide(Path("DATA.BIN")).c_str(), FILE_ATTRIBUTE_READONLY));
    QCOMPARE(Generate(WindowDefaults()), CreationText(folder_, ERROR_ACCESS_DENIED));
    QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    QCOMPARE(GetFileAttributesW(Wide(Path("DATA.BIN")).c_str()) & FILE_ATTRIBUTE_READONLY,
             DWORD(FILE_ATTRIBUTE_READONLY));
    QCOMPARE(Listing(folder_), "DATA.BIN");

    // Without the system's words, the code says what happened.
    Inject({.call = "FormatMessageW", .occurrence = 1, .error = ERROR_NOT_ENOUGH_MEMORY});
    QCOMPARE(Generate(WindowDefaults()), CreationTextHead(folder_) + "System error 5");
    RestoreCalls();
}

void TestBackupFileWindows::folderNamedDataBinStaysAsItWas()
{
    QVERIFY(QDir().mkdir("DATA.BIN"));
    QVERIFY(WriteFile("DATA.BIN/inside", Earlier));
    const QString text = Generate(WindowDefaults());
    QVERIFY2(text.startsWith(CreationTextHead(folder_)), qPrintable(text));
    QVERIFY(QFileInfo("DATA.BIN").isDir());
    QCOMPARE(ReadWholeFile("DATA.BIN/inside"), Earlier);
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindows::anyFolderNameWorks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("accents, CJK and an emoji")
        << QString::fromUtf8("Sauvegardes é 日本 \U0001F409");
    // Near the 260 characters of classic Windows paths, so that the temporary names go past it.
    QTest::newRow("near 260 characters") << QString(240, u'd');
}

void TestBackupFileWindows::anyFolderNameWorks()
{
    QFETCH(QString, folder);
    if (folder.size() == 240)
        folder.truncate(240 - QDir::toNativeSeparators(folder_).size() - 1);
    QVERIFY(QDir().mkpath(folder));
    const QString full = Path(folder);
    QVERIFY(QDir::setCurrent(full));

    QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile(full + "/DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    QCOMPARE(Generate(EveryChoiceChanged()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile(full + "/DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    QCOMPARE(Listing(full), "DATA.BIN");

    // The path in a failure's text, in UTF-8, exactly as the folder is named.
    QVERIFY(SetFileAttributesW(Wide(full + "/DATA.BIN").c_str(), FILE_ATTRIBUTE_READONLY));
    QCOMPARE(Generate(WindowDefaults()), CreationText(full, ERROR_ACCESS_DENIED));
    QVERIFY(SetFileAttributesW(Wide(full + "/DATA.BIN").c_str(), FILE_ATTRIBUTE_NORMAL));
    QVERIFY(QDir::setCurrent(folder_));
}

void TestBackupFileWindows::staleTemporariesAreRemoved()
{
    const QStringList stale = {"DATA.BIN.0123456789abcdef.new", "DATA.BIN.fedcba9876543210.old"};
    const QStringList notOurs = {"DATA.BIN.0123456789abcdeg.new", "DATA.BIN.0123456789abcdef.tmp",
                                 "DATA.BIN.bak", "DATA.BIN.0123456789abcde.new"};
    for (const QString& name : stale + notOurs)
        QVERIFY(WriteFile(name, "left over"));
    QVERIFY(QDir().mkdir("DATA.BIN.00000000000000aa.new"));
    // One that a live generation in another program is writing.
    const QString live = "DATA.BIN.1111111111111111.new";
    Helper writer;
    QVERIFY(writer.Start({"hold", QDir::toNativeSeparators(Path(live))}, "held"));

    QVERIFY(WriteFile("DATA.BIN", Earlier));
    QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
    QStringList expected = notOurs + QStringList{"DATA.BIN", "DATA.BIN.00000000000000aa.new", live};
    expected.sort(Qt::CaseInsensitive);
    QCOMPARE(Listing(folder_), expected.join(" | "));
    writer.Release();
}

void TestBackupFileWindows::earlierFileLeftUnderItsBackupNameComesBack()
{
    // A generation killed inside the replacement: DATA.BIN gone, the earlier file under the
    // backup name, the new image under the temporary one.
    QVERIFY(WriteFile("DATA.BIN.00000000000000bb.old", Earlier));
    QVERIFY(WriteFile("DATA.BIN.00000000000000cc.new", Bytes(BuildBackupImage(WindowDefaults()))));
    // This generation fails to write; what DATA.BIN was must be back all the same.
    Inject({.call = "WriteFile", .occurrence = 1, .error = ERROR_DISK_FULL});
    QCOMPARE(Generate(EveryChoiceChanged()),
             QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText);
    RestoreCalls();
    QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindows::killedGenerationsLeaveNothingBehind()
{
    const QByteArray images[] = {Bytes(BuildBackupImage(WindowDefaults())),
                                 Bytes(BuildBackupImage([] {
                                     TBackupSettings s;
                                     s.CoinCount = 1;
                                     return s;
                                 }())),
                                 Bytes(BuildBackupImage([] {
                                     TBackupSettings s;
                                     s.CoinCount = 2;
                                     return s;
                                 }()))};
    for (int round = 0; round < 20; ++round) {
        Helper generator;
        QVERIFY(generator.Start({"generate"}, "generating"));
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 120)));
        generator.Kill();
        // Killed inside ReplaceFileW, which takes more than one step, DATA.BIN may be missing for
        // a moment; then the earlier file is under the backup name, for the next generation to
        // put back.
        QString kept = "DATA.BIN";
        if (!QFile::exists(kept)) {
            const QStringList backups = QDir().entryList({"DATA.BIN.*.old"});
            if (!backups.isEmpty())
                kept = backups.first();
        }
        const QByteArray contents = ReadWholeFile(kept);
        QVERIFY2((round == 0 && !QFile::exists(kept)) || contents == images[0] ||
                     contents == images[1] || contents == images[2],
                 qPrintable(QString("round %1: %2 bytes, folder: %3")
                                .arg(round)
                                .arg(contents.size())
                                .arg(Listing(folder_))));
        QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }
}

void TestBackupFileWindows::everyFailedCallKeepsTheRule_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("hasEarlierFile");
    for (const bool earlier : {false, true})
        for (const TCallRow& row : CallRows)
            QTest::addRow("%s%s", row.name, earlier ? ", earlier file" : ", no earlier file")
                << QString::fromLatin1(row.name) << earlier;
}

// Fails the call at each of its first occurrences, with each error and, for ReplaceFileW, in each
// of the states that its failures leave, then checks: DATA.BIN holds the earlier bytes or the new
// image, success is said only with the new image, no file of ours is left (but where deleting it
// failed, and then none after the next generation), and every handle was closed.
void TestBackupFileWindows::everyFailedCallKeepsTheRule()
{
    QFETCH(QString, call);
    QFETCH(bool, hasEarlierFile);
    const QByteArray name = call.toLatin1();
    std::vector<TFault> faults;
    for (int occurrence = 1; occurrence <= 4; ++occurrence) {
        for (const DWORD error :
             {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_DISK_FULL), DWORD(ERROR_SHARING_VIOLATION),
              DWORD(ERROR_UNABLE_TO_REMOVE_REPLACED), DWORD(ERROR_UNABLE_TO_MOVE_REPLACEMENT)})
            faults.push_back({name.constData(), occurrence, error});
        if (call == "ReplaceFileW")
            for (const TFaultKind kind : {TFaultKind::ReplaceHalfway, TFaultKind::ReplaceDoneFails})
                faults.push_back({name.constData(), occurrence, ERROR_ACCESS_DENIED, kind});
    }

    const QByteArray image = Bytes(BuildBackupImage(EveryChoiceChanged()));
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
            QVERIFY(WriteFile(Path("DATA.BIN"), Earlier));
        QVERIFY(WriteFile(Path(other), "not ours"));

        Inject(fault);
        const QString text = Generate(EveryChoiceChanged());
        const TInjection seen = Injection;
        RestoreCalls();
        if (!seen.hit)
            continue; // not that many occurrences on this path
        ++hits;

        QVERIFY2(seen.openHandles == 0, qPrintable(where));
        const bool exists = QFile::exists(Path("DATA.BIN"));
        const QByteArray contents = ReadWholeFile(Path("DATA.BIN"));
        if (text == GenerationSuccessText)
            QVERIFY2(contents == image, qPrintable(where));
        else
            QVERIFY2(text.startsWith(GenerationErrorPrefix), qPrintable(where + ": " + text));
        if (contents != image) {
            QVERIFY2(exists == hasEarlierFile, qPrintable(where));
            QVERIFY2(contents == (hasEarlierFile ? Earlier : QByteArray()), qPrintable(where));
        }
        const QString expected = exists ? "DATA.BIN | " + other : other;
        if (call != "DeleteFileW")
            QVERIFY2(Listing(folder_) == expected, qPrintable(where + ": " + Listing(folder_)));
        QVERIFY2(Generate(WindowDefaults()) == GenerationSuccessText, qPrintable(where));
        QVERIFY2(ReadWholeFile(Path("DATA.BIN")) == Bytes(BuildBackupImage(WindowDefaults())),
                 qPrintable(where));
        QVERIFY2(Listing(folder_) == "DATA.BIN | " + other,
                 qPrintable(where + ", next generation: " + Listing(folder_)));
    }
    // Every call of the path without a fault was failed at least once.
    QVERIFY(EmptyFolder(folder_));
    if (hasEarlierFile)
        QVERIFY(WriteFile(Path("DATA.BIN"), Earlier));
    QVERIFY(WriteFile(Path(other), "not ours"));
    Inject({});
    QCOMPARE(Generate(EveryChoiceChanged()), GenerationSuccessText);
    const int normalCalls = Injection.calls[name.constData()];
    RestoreCalls();
    QVERIFY2(normalCalls == 0 || hits > 0, "a call of the normal path was never failed");
}

void TestBackupFileWindows::normalPathWritesAndFlushesOnce_data()
{
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::addColumn<QString>("renaming");
    QTest::newRow("new file") << false << "MoveFileExW";
    QTest::newRow("earlier file") << true << "ReplaceFileW";
}

void TestBackupFileWindows::normalPathWritesAndFlushesOnce()
{
    QFETCH(bool, hasEarlierFile);
    QFETCH(QString, renaming);
    if (hasEarlierFile)
        QVERIFY(WriteFile("DATA.BIN", Earlier));
    Inject({});
    QCOMPARE(Generate(EveryChoiceChanged()), GenerationSuccessText);
    std::map<std::string, int> calls = Injection.calls;
    const std::vector<DWORD> writeSizes = Injection.writeSizes;
    RestoreCalls();
    QCOMPARE(writeSizes, std::vector<DWORD>{DWORD(BackupImageSize)});
    QCOMPARE(calls["WriteFile"], 1);
    QCOMPARE(calls["FlushFileBuffers"], 1);
    QCOMPARE(calls[renaming.toStdString()], 1);
    QCOMPARE(calls["ReplaceFileW"] + calls["MoveFileExW"], 1);
    QCOMPARE(calls["FormatMessageW"], 0);
}

void TestBackupFileWindows::leaksNoHandle()
{
    // Every handle that the layer opens through its table, it closes through it.
    Inject({});
    for (int i = 0; i < 200; ++i)
        if (Generate(i % 2 ? WindowDefaults() : EveryChoiceChanged()) != GenerationSuccessText)
            QFAIL("a generation failed");
    QCOMPARE(Injection.openHandles, 0);

    // The failure paths too.
    Helper holder;
    QVERIFY(holder.Start({"hold", QDir::toNativeSeparators(Path("DATA.BIN"))}, "held"));
    for (int i = 0; i < 200; ++i)
        QVERIFY(Generate(WindowDefaults()) != GenerationSuccessText);
    QCOMPARE(Injection.openHandles, 0);
    RestoreCalls();
    holder.Release();
}

QTEST_GUILESS_MAIN(TestBackupFileWindows)
#include "tst_backupfilewindows.moc"
