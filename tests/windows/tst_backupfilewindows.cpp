// The Windows file layer on real files, with a second process in the way, and with every Win32
// call that it makes failed in turn through WindowsCalls.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "WindowsCalls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <cwchar>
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

// The images that the helper's generations alternate between.
QByteArray HelperImage(int coins)
{
    TBackupSettings settings;
    settings.CoinCount = coins;
    return Bytes(BuildBackupImage(settings));
}

// Another program: holds a file, or generates.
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
        // Wine now and then loses a process that it has just started, on a busy machine most of
        // all: one that ends before saying a word is started again, and said so.
        for (int attempt = 1;; ++attempt) {
            process_.start();
            const QString line = process_.waitForStarted(30000) ? ReadLine() : QString();
            if (line == ready)
                return true;
            const bool silentEnd = line.isNull() && process_.state() == QProcess::NotRunning;
            qWarning("the helper (%s) said \"%s\" instead of \"%s\"; %s, exit code %d, "
                     "standard error \"%s\"",
                     qPrintable(arguments.join(u' ')), qPrintable(line), ready.constData(),
                     qPrintable(process_.errorString()), process_.exitCode(),
                     process_.readAllStandardError().constData());
            if (!silentEnd || attempt == 3)
                return false;
        }
    }
    // Lets a helper started with "generate COUNT" go, and one "until-told" go or stop.
    void Go() { process_.write("\n"); }
    bool Finished()
    {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(0);
    }
    // What the generations of "generate COUNT" said, each text with how often.
    QMap<QString, int> Texts()
    {
        QMap<QString, int> texts;
        for (QString line = ReadLine(); line != "done"; line = ReadLine()) {
            if (line.isNull())
                return {{"(the helper stopped without saying done)", 1}};
            texts[line.section(u' ', 1)] += line.section(u' ', 0, 0).toInt();
        }
        return texts;
    }
    void Kill()
    {
        process_.kill();
        process_.waitForFinished(30000);
    }
    void Release()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000))
            Kill();
    }
    ~Helper()
    {
        if (process_.state() != QProcess::NotRunning)
            Kill();
    }

private:
    QString ReadLine()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(60000))
                return {};
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
};

// What a reader that lets everyone else in finds under a name at one moment.
enum class TFound
{
    Missing,
    InUse,
    Contents,
};

TFound ReadShared(const QString& path, QByteArray& contents)
{
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? TFound::Missing : TFound::InUse;
    contents.resize(BackupImageSize + 1);
    DWORD got = 0;
    const BOOL read = ::ReadFile(file, contents.data(), DWORD(contents.size()), &got, nullptr);
    CloseHandle(file);
    contents.resize(read ? qsizetype(got) : 0);
    return TFound::Contents;
}

// ---- Fault injection through WindowsCalls ----

// Which call fails, at which of its occurrences, and how.
enum class TFaultKind
{
    Error,            // returns its failure with the error code, doing nothing
    DoneButFails,     // a rename: does it, then reports the failure
    OpenedByOther,    // a rename: another program opens DATA.BIN just before, and keeps it
    OpenedForAMoment, // a rename: another program has DATA.BIN open just then, and lets go
};

struct TFault
{
    const char* call = nullptr;
    int occurrence = 0;
    DWORD error = 0;
    TFaultKind kind = TFaultKind::Error;
    int times = 1; // occurrences in a row, from that one on
};

struct TInjection
{
    TFault fault;
    int seen = 0;
    bool hit = false;
    int openHandles = 0; // opened through the table and not yet closed through it
    std::map<std::string, int> calls;
    std::vector<DWORD> writeSizes;
    // Every rename with POSIX semantics fails with this error without being tried, where set, as
    // on a system without them.
    DWORD posixRenameError = 0;
    std::vector<QString> posixRenames;   // "flags name-length name" of each
    int renamed = 0;                     // renames that succeeded
    HANDLE other = INVALID_HANDLE_VALUE; // another program's DATA.BIN

    bool FailsNow(const char* call)
    {
        ++calls[call];
        if (fault.call == nullptr || std::string_view(call) != fault.call)
            return false;
        ++seen;
        if (seen < fault.occurrence || seen >= fault.occurrence + fault.times)
            return false;
        hit = true;
        return true;
    }
} Injection;

constexpr auto PosixRename = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// DATA.BIN opened as another program would, sharing nothing.
HANDLE OpenAsOther()
{
    return CreateFileW(L"DATA.BIN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

template <typename Signature> struct TRow;

// One wrapper per call: counts handles and renames, and fails the chosen occurrence the way that
// call fails.
template <typename R, typename... A> struct TRow<R (*)(A...)>
{
    using Function = R (*)(A...);

    template <Function TWindowsCalls::*Member, const char* Name> static R Call(A... arguments)
    {
        const auto real = DefaultWindowsCalls.*Member;
        constexpr std::string_view name = Name;
        constexpr bool renames = name == "MoveFileExW" || name == "SetFileInformationByHandle";
        [[maybe_unused]] bool isRename = name == "MoveFileExW";
        if constexpr (name == "WriteFile")
            Injection.writeSizes.push_back(std::get<2>(std::tuple{arguments...}));
        if constexpr (name == "SetFileInformationByHandle") {
            const auto& [file, kind, buffer, size] = std::tuple{arguments...};
            if (kind == PosixRename) {
                isRename = true;
                const auto* info = static_cast<const FILE_RENAME_INFO*>(buffer);
                DWORD flags = 0;
                std::memcpy(&flags, info, sizeof flags);
                Injection.posixRenames.push_back(QString("%1 %2 %3")
                                                     .arg(flags)
                                                     .arg(info->FileNameLength)
                                                     .arg(QString::fromWCharArray(info->FileName)));
                if (Injection.posixRenameError != 0) {
                    SetLastError(Injection.posixRenameError);
                    return FALSE;
                }
            }
            (void)file;
            (void)size;
        }
        if (Injection.FailsNow(Name)) {
            if constexpr (name == "CloseHandle" || name == "FindClose") {
                real(arguments...); // a close that reports a failure still closes
                --Injection.openHandles;
                SetLastError(Injection.fault.error);
                return FALSE;
            } else if constexpr (renames) {
                if (Injection.fault.kind != TFaultKind::Error)
                    return FailRename(real, isRename, arguments...);
            }
            SetLastError(Injection.fault.error);
            if constexpr (name == "GetSecurityInfo" || name == "SetSecurityInfo")
                return Injection.fault.error;
            else if constexpr (std::is_same_v<R, HANDLE>)
                return INVALID_HANDLE_VALUE;
            else
                return R{};
        }
        const R result = real(arguments...);
        if constexpr (name == "CreateFileW" || name == "FindFirstFileW") {
            if (result != INVALID_HANDLE_VALUE)
                ++Injection.openHandles;
        } else if constexpr (name == "CloseHandle" || name == "FindClose") {
            if (result != FALSE)
                --Injection.openHandles;
        } else if constexpr (renames) {
            Injection.renamed += isRename && result != FALSE;
        }
        return result;
    }

    static R FailRename(Function real, bool isRename, A... arguments)
    {
        switch (Injection.fault.kind) {
        case TFaultKind::DoneButFails:
            if (real(arguments...) != FALSE && isRename)
                ++Injection.renamed;
            SetLastError(Injection.fault.error);
            return FALSE;
        case TFaultKind::OpenedByOther:
        case TFaultKind::OpenedForAMoment: {
            Injection.other = OpenAsOther();
            const R result = real(arguments...);
            const DWORD error = GetLastError();
            if (Injection.fault.kind == TFaultKind::OpenedForAMoment)
                CloseHandle(std::exchange(Injection.other, INVALID_HANDLE_VALUE));
            Injection.renamed += isRename && result != FALSE;
            SetLastError(error);
            return result;
        }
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
    DORVAK_CALL(GetFullPathNameW),
    DORVAK_CALL(CreateFileW),
    DORVAK_CALL(WriteFile),
    DORVAK_CALL(FlushFileBuffers),
    DORVAK_CALL(CloseHandle),
    DORVAK_CALL(GetFileInformationByHandleEx),
    DORVAK_CALL(SetFileInformationByHandle),
    DORVAK_CALL(GetSecurityInfo),
    DORVAK_CALL(SetSecurityInfo),
    DORVAK_CALL(MoveFileExW),
    DORVAK_CALL(DeleteFileW),
    DORVAK_CALL(FindFirstFileW),
    DORVAK_CALL(FindNextFileW),
    DORVAK_CALL(FindClose),
    DORVAK_CALL(FormatMessageW),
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

void RestoreCalls()
{
    WindowsCalls = DefaultWindowsCalls;
    if (Injection.other != INVALID_HANDLE_VALUE)
        CloseHandle(std::exchange(Injection.other, INVALID_HANDLE_VALUE));
}

} // namespace

static_assert(sizeof CallRows / sizeof CallRows[0] + 1 ==
                  sizeof(TWindowsCalls) / sizeof(void (*)()),
              "a call of the table has no row");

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
    void systemTextEndsWithoutItsFullStop_data();
    void systemTextEndsWithoutItsFullStop();
    void anyFolderNameWorks_data();
    void anyFolderNameWorks();
    void attributesAreKept_data();
    void attributesAreKept();
    void staleTemporariesAreRemoved();
    void readerNeverFindsDataBinMissingOrTorn();
    void killedGenerationsNeverLeaveDataBinMissing();
    void twoCopiesAtOnceSayOnlySuccessOrInUse_data();
    void twoCopiesAtOnceSayOnlySuccessOrInUse();
    void renameWithoutPosixSemanticsGoesByName_data();
    void renameWithoutPosixSemanticsGoesByName();
    void renameMeetsDataBinOpenedByAnother_data();
    void renameMeetsDataBinOpenedByAnother();
    void everyFailedCallKeepsTheRule_data();
    void everyFailedCallKeepsTheRule();
    void normalPathWritesFlushesAndRenamesOnce_data();
    void normalPathWritesFlushesAndRenamesOnce();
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
    QTRY_VERIFY_WITH_TIMEOUT(EmptyFolder(folder_) && QDir(folder_).removeRecursively(), 30000);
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

void TestBackupFileWindows::systemTextEndsWithoutItsFullStop_data()
{
    QTest::addColumn<QString>("systemText"); // as FormatMessageW gives it
    QTest::addColumn<QString>("shown");
    QTest::newRow("English") << "Access is denied.\r\n"
                             << "Access is denied";
    QTest::newRow("French, accents")
        << QString::fromUtf8("Accès refusé.\r\n") << QString::fromUtf8("Accès refusé");
    QTest::newRow("Japanese, ideographic full stop")
        << QString::fromUtf8("アクセスが拒否されました。\r\n")
        << QString::fromUtf8("アクセスが拒否されました");
    QTest::newRow("stops of both kinds and spaces")
        << QString::fromUtf8("拒否されました。 . \r\n") << QString::fromUtf8("拒否されました");
    QTest::newRow("a full stop inside stays")
        << QString::fromUtf8("1.2。拒否\r\n") << QString::fromUtf8("1.2。拒否");
}

void TestBackupFileWindows::systemTextEndsWithoutItsFullStop()
{
    QFETCH(QString, systemText);
    QFETCH(QString, shown);
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    QVERIFY(SetFileAttributesW(Wide(Path("DATA.BIN")).c_str(), FILE_ATTRIBUTE_READONLY));
    static std::wstring given;
    given = systemText.toStdWString();
    WindowsCalls.FormatMessageW = [](DWORD, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD size,
                                     va_list*) -> DWORD {
        const DWORD length = std::min(DWORD(given.size()), size - 1);
        std::wmemcpy(buffer, given.c_str(), length);
        buffer[length] = L'\0';
        return length;
    };
    const QString text = Generate(WindowDefaults());
    RestoreCalls();
    QCOMPARE(text, CreationTextHead(folder_) + shown);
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
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    QVERIFY(SetFileAttributesW(path.c_str(), attributes));
    QCOMPARE(GetFileAttributesW(path.c_str()) & kept, attributes);

    for (const TBackupSettings& settings : {WindowDefaults(), EveryChoiceChanged()}) {
        QCOMPARE(Generate(settings), GenerationSuccessText);
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(settings)));
        QCOMPARE(GetFileAttributesW(path.c_str()) & kept, attributes);
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }

    // Read-only among them still refuses.
    QVERIFY(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY));
    QCOMPARE(Generate(WindowDefaults()), CreationText(folder_, ERROR_ACCESS_DENIED));
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    QCOMPARE(GetFileAttributesW(path.c_str()) & (kept | FILE_ATTRIBUTE_READONLY),
             attributes | FILE_ATTRIBUTE_READONLY);
}

void TestBackupFileWindows::staleTemporariesAreRemoved()
{
    const QString stale = "DATA.BIN.0123456789abcdef.new";
    const QStringList notOurs = {"DATA.BIN.0123456789abcdeg.new", "DATA.BIN.0123456789abcdef.tmp",
                                 "DATA.BIN.bak", "DATA.BIN.0123456789abcde.new",
                                 "DATA.BIN.fedcba9876543210.old"};
    for (const QString& name : notOurs + QStringList{stale})
        QVERIFY(WriteFile(name, "left over"));
    QVERIFY(QDir().mkdir("DATA.BIN.00000000000000aa.new"));
    // One that a generation in another copy of the program is writing, held as it holds it.
    const QString live = "DATA.BIN.1111111111111111.new";
    Helper writer;
    QVERIFY(writer.Start({"hold", QDir::toNativeSeparators(Path(live)), "shared"}, "held"));

    QVERIFY(WriteFile("DATA.BIN", Earlier));
    QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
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
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    const QList<QByteArray> whole = {Earlier, HelperImage(1), HelperImage(2)};
    Helper generator;
    QVERIFY(generator.Start({"generate", "until-told"}, "ready"));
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
            torn += !whole.contains(contents);
            replacements += !last.isEmpty() && contents != last;
            last = contents;
            break;
        }
    }
    generator.Go();
    QVERIFY(!deadline.hasExpired());
    const QMap<QString, int> texts = generator.Texts();
    const QString inUseText = CreationText(folder_, ERROR_SHARING_VIOLATION);
    qInfo("%d reads while generations ran: %d found no DATA.BIN, %d part of an image, %d found "
          "it in use; %d replacements seen. The generations: %d succeeded, %d found it in use",
          reads + missing + inUse, missing, torn, inUse, replacements,
          texts.value(GenerationSuccessText), texts.value(inUseText));
    QCOMPARE(missing, 0);
    QCOMPARE(torn, 0);
    for (auto text = texts.cbegin(); text != texts.cend(); ++text)
        QVERIFY2(text.key() == GenerationSuccessText || text.key() == inUseText,
                 qPrintable(text.key()));
    QCOMPARE(Listing(folder_), "DATA.BIN");
}

void TestBackupFileWindows::killedGenerationsNeverLeaveDataBinMissing()
{
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    const QList<QByteArray> whole = {Earlier, HelperImage(1), HelperImage(2),
                                     Bytes(BuildBackupImage(WindowDefaults()))};
    constexpr int Kills = 40;
    int missing = 0;
    for (int kill = 1; kill <= Kills; ++kill) {
        Helper generator;
        QVERIFY(generator.Start({"generate"}, "generating"));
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
        QCOMPARE(Generate(WindowDefaults()), GenerationSuccessText);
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
        QVERIFY(WriteFile("DATA.BIN", Earlier));
    Helper copies[2];
    for (Helper& copy : copies)
        QVERIFY(copy.Start({"generate", "300"}, "ready"));
    for (Helper& copy : copies)
        copy.Go();
    const QString inUse = CreationText(folder_, ERROR_SHARING_VIOLATION);
    int successes = 0;
    for (Helper& copy : copies) {
        const QMap<QString, int> texts = copy.Texts();
        qInfo("a copy: %d succeeded, %d found DATA.BIN in use", texts.value(GenerationSuccessText),
              texts.value(inUse));
        for (auto text = texts.cbegin(); text != texts.cend(); ++text)
            QVERIFY2(text.key() == GenerationSuccessText || text.key() == inUse,
                     qPrintable(text.key()));
        successes += texts.value(GenerationSuccessText);
    }
    QVERIFY(successes > 0);
    QCOMPARE(Listing(folder_), "DATA.BIN");
    const QByteArray contents = ReadWholeFile("DATA.BIN");
    QVERIFY(contents == HelperImage(1) || contents == HelperImage(2));
}

void TestBackupFileWindows::renameWithoutPosixSemanticsGoesByName_data()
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

void TestBackupFileWindows::renameWithoutPosixSemanticsGoesByName()
{
    QFETCH(DWORD, error);
    QFETCH(bool, hasEarlierFile);
    if (hasEarlierFile)
        QVERIFY(WriteFile("DATA.BIN", Earlier));
    Inject({});
    Injection.posixRenameError = error;
    const QString text = Generate(EveryChoiceChanged());
    const TInjection seen = Injection;
    RestoreCalls();

    // The rename asked for first: by the new file's handle over the full path, replacing, with
    // POSIX semantics.
    const QString target = QDir::toNativeSeparators("\\\\?\\" + Path("DATA.BIN"));
    QCOMPARE(seen.posixRenames.front(), QString("3 %1 %2").arg(target.size() * 2).arg(target));
    if (error == ERROR_DISK_FULL) {
        QCOMPARE(text, CreationText(folder_, ERROR_DISK_FULL));
        QCOMPARE(seen.calls.count("MoveFileExW"), 0u);
        QCOMPARE(ReadWholeFile("DATA.BIN"), hasEarlierFile ? Earlier : QByteArray());
        QCOMPARE(Listing(folder_), hasEarlierFile ? "DATA.BIN" : "");
    } else {
        QCOMPARE(text, GenerationSuccessText);
        QCOMPARE(seen.calls.at("MoveFileExW"), 1);
        QCOMPARE(seen.renamed, 1);
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
        QCOMPARE(Listing(folder_), "DATA.BIN");
    }
}

void TestBackupFileWindows::renameMeetsDataBinOpenedByAnother_data()
{
    // Without POSIX semantics the hold on DATA.BIN ends just before the rename by name; another
    // program may open it in that moment.
    QTest::addColumn<TFault>("fault");
    QTest::addColumn<DWORD>("error"); // what the user is told; none: generated
    QTest::newRow("it keeps DATA.BIN open: in use")
        << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedByOther} << DWORD(ERROR_SHARING_VIOLATION);
    QTest::newRow("it has let go: renamed after all")
        << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedForAMoment} << DWORD(0);
    QTest::newRow("twice: renamed at the third time")
        << TFault{"MoveFileExW", 1, 0, TFaultKind::OpenedForAMoment, 2} << DWORD(0);
    // Held again each time, so the user may replace it: open each time.
    QTest::newRow("refused three times: in use")
        << TFault{"MoveFileExW", 1, ERROR_ACCESS_DENIED, TFaultKind::Error, 3}
        << DWORD(ERROR_SHARING_VIOLATION);
}

void TestBackupFileWindows::renameMeetsDataBinOpenedByAnother()
{
    QFETCH(TFault, fault);
    QFETCH(DWORD, error);
    QVERIFY(WriteFile("DATA.BIN", Earlier));
    Inject(fault);
    Injection.posixRenameError = ERROR_INVALID_PARAMETER;
    const QString text = Generate(EveryChoiceChanged());
    const TInjection seen = Injection;
    RestoreCalls(); // the other program lets go

    QVERIFY(seen.hit);
    if (error == 0) {
        QCOMPARE(text, GenerationSuccessText);
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    } else {
        QCOMPARE(text, CreationText(folder_, error));
        QCOMPARE(ReadWholeFile("DATA.BIN"), Earlier);
    }
    QCOMPARE(Listing(folder_), "DATA.BIN");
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

// Fails the call at each of its first occurrences, with each error and, for the renames, also
// after doing their work, then checks: DATA.BIN holds the earlier bytes or the new image, success
// is said only with the new image, no file of ours is left (but where deleting it failed, and
// then none after the next generation), and every handle was closed.
void TestBackupFileWindows::everyFailedCallKeepsTheRule()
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

void TestBackupFileWindows::normalPathWritesFlushesAndRenamesOnce_data()
{
    QTest::addColumn<bool>("hasEarlierFile");
    QTest::newRow("new file") << false;
    QTest::newRow("earlier file") << true;
}

void TestBackupFileWindows::normalPathWritesFlushesAndRenamesOnce()
{
    QFETCH(bool, hasEarlierFile);
    if (hasEarlierFile)
        QVERIFY(WriteFile("DATA.BIN", Earlier));
    Inject({});
    QCOMPARE(Generate(EveryChoiceChanged()), GenerationSuccessText);
    const TInjection seen = Injection;
    RestoreCalls();
    QCOMPARE(seen.writeSizes, std::vector<DWORD>{DWORD(BackupImageSize)});
    QCOMPARE(seen.calls.at("WriteFile"), 1);
    QCOMPARE(seen.calls.at("FlushFileBuffers"), 1);
    QCOMPARE(seen.renamed, 1);
    QCOMPARE(seen.calls.count("FormatMessageW"), 0u);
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
