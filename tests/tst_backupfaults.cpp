// Every system call of the POSIX file layer, failed in turn: whatever fails, DATA.BIN holds either
// its earlier bytes or the whole new image, success is said only with the new image, no stray file
// stays and no descriptor is left open.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "PosixCalls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fault to inject in the current run: the given occurrence of one call fails with an error,
// or, for a transfer, moves half the bytes asked for.
struct TFault
{
    std::string call;
    int occurrence = 0;
    int error = 0; // 0: a short transfer
};

// What a scenario changes for the whole run, beneath the injected fault.
struct TConditions
{
    int newFileError = 0;        // the folder takes no new file, failing with this error
    bool noUnnamedFiles = false; // a file system without unnamed temporary files
    bool noLinking = false;      // no /proc, no privilege: an unnamed file can't be named
};

TFault Fault;
TConditions Conditions;
std::map<std::string, int> CallCounts;

int ConditionedOpenAt(int folder, const char* path, int flags, mode_t mode)
{
#ifdef O_TMPFILE
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
#else
    const bool unnamed = false;
#endif
    if (Conditions.newFileError != 0 && (unnamed || (flags & O_CREAT) != 0)) {
        errno = Conditions.newFileError;
        return -1;
    }
    if (Conditions.noUnnamedFiles && unnamed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return DefaultPosixCalls.openat(folder, path, flags, mode);
}

int ConditionedLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (Conditions.noLinking) {
        errno = ENOENT;
        return -1;
    }
    return DefaultPosixCalls.linkat(fromFolder, from, toFolder, to, flags);
}

// The calls as the scenario has them, before any injected fault.
TPosixCalls ConditionedCalls()
{
    TPosixCalls calls = DefaultPosixCalls;
    calls.openat = ConditionedOpenAt;
    calls.linkat = ConditionedLinkAt;
    return calls;
}

TPosixCalls Conditioned = DefaultPosixCalls;

template <auto Member> struct TFaulty;

template <typename Result, typename... Args, Result (*TPosixCalls::*Member)(Args...)>
struct TFaulty<Member>
{
    static inline const char* name = nullptr;
    static inline bool releasesAnyway = false; // a failed close still closes

    static Result Call(Args... args)
    {
        const int occurrence = ++CallCounts[name];
        if (Fault.call == name && Fault.occurrence == occurrence) {
            if (Fault.error != 0) {
                if (releasesAnyway)
                    (Conditioned.*Member)(args...);
                errno = Fault.error;
                if constexpr (std::is_pointer_v<Result>)
                    return nullptr;
                else
                    return Result(-1);
            }
            if constexpr (sizeof...(Args) >= 3) {
                std::tuple<Args...> arguments(args...);
                if constexpr (std::is_same_v<std::tuple_element_t<2, std::tuple<Args...>>,
                                             std::size_t>) {
                    std::get<2>(arguments) /= 2;
                    return std::apply(Conditioned.*Member, arguments);
                }
            }
        }
        return (Conditioned.*Member)(args...);
    }
};

template <auto Member> void Install(const char* name)
{
    TFaulty<Member>::name = name;
    TFaulty<Member>::releasesAnyway =
        std::strcmp(name, "close") == 0 || std::strcmp(name, "closedir") == 0;
    PosixCalls.*Member = &TFaulty<Member>::Call;
}

#define DORVAK_INSTALL(call) Install<&TPosixCalls::call>(#call)

void InstallFaultyCalls()
{
    Conditioned = ConditionedCalls();
    DORVAK_INSTALL(openat);
    DORVAK_INSTALL(close);
    DORVAK_INSTALL(pread);
    DORVAK_INSTALL(write);
    DORVAK_INSTALL(pwrite);
    DORVAK_INSTALL(fsync);
    DORVAK_INSTALL(syncfs);
    DORVAK_INSTALL(ftruncate);
    DORVAK_INSTALL(fallocate);
    DORVAK_INSTALL(fstat);
    DORVAK_INSTALL(fstatat);
    DORVAK_INSTALL(fileAttributes);
    DORVAK_INSTALL(fchmod);
    DORVAK_INSTALL(fchown);
    DORVAK_INSTALL(flistxattr);
    DORVAK_INSTALL(fgetxattr);
    DORVAK_INSTALL(fsetxattr);
    DORVAK_INSTALL(fremovexattr);
    DORVAK_INSTALL(getInodeFlags);
    DORVAK_INSTALL(setInodeFlags);
    DORVAK_INSTALL(flock);
    DORVAK_INSTALL(fcntlLock);
    DORVAK_INSTALL(pipeSize);
    DORVAK_INSTALL(queuedBytes);
    DORVAK_INSTALL(linkat);
    DORVAK_INSTALL(renameat);
    DORVAK_INSTALL(unlinkat);
    DORVAK_INSTALL(readlinkat);
    DORVAK_INSTALL(getcwd);
    DORVAK_INSTALL(getrlimit);
    DORVAK_INSTALL(getentropy);
    DORVAK_INSTALL(fdopendir);
    DORVAK_INSTALL(readdir);
    DORVAK_INSTALL(closedir);
    DORVAK_INSTALL(signalMask);
    DORVAK_INSTALL(sigtimedwait);
}

// The calls that transfer bytes, which also fail by moving fewer than asked.
bool IsTransfer(const std::string& call)
{
    return call == "write" || call == "pwrite" || call == "pread";
}

constexpr char StaleName[] = ".DATA.BIN-0123456789abcdef.tmp";

struct TScenario
{
    const char* name;
    qsizetype earlierSize; // -1: no earlier DATA.BIN
    TConditions conditions;
    bool staleTemporary = false;
};

const TScenario Scenarios[] = {
    {"new file", -1, {}},
    {"replace", 100, {}},
    {"replace, no unnamed files", 100, {.noUnnamedFiles = true}},
    {"replace, unnamed file can't be named", 100, {.noLinking = true}},
    {"replace, stale temporary left", 100, {}, true},
    {"in place, shorter earlier file", 100, {.newFileError = EACCES}},
    {"in place, longer earlier file", 10000, {.newFileError = EACCES}},
};

constexpr mode_t EarlierMode = 0640;

QByteArray EarlierBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

int OpenDescriptorCount()
{
    namespace fs = std::filesystem;
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

} // namespace

class TestBackupFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void everyFailingCallKeepsTheRule_data();
    void everyFailingCallKeepsTheRule();
    void interruptedCallsAreRepeated_data();
    void interruptedCallsAreRepeated();
    void usualRoadWritesOnceAndFlushesOnce_data();
    void usualRoadWritesOnceAndFlushesOnce();
    void onlyARefusingFolderIsWrittenInPlace_data();
    void onlyARefusingFolderIsWrittenInPlace();
    void fileReplacedWhileLockingIsNotOverwritten();
    void rootFolderIsNamedOnce();

private:
    // Sets up the scenario in a fresh folder and runs one generation.
    QString Generate(const TScenario& scenario, const TFault& fault);

    std::optional<QTemporaryDir> workDir_;
    QString previousDir_;
};

void TestBackupFaults::initTestCase() { InstallFaultyCalls(); }

void TestBackupFaults::cleanupTestCase() { PosixCalls = DefaultPosixCalls; }

void TestBackupFaults::init()
{
    previousDir_ = QDir::currentPath();
    Fault = {};
    Conditions = {};
}

void TestBackupFaults::cleanup()
{
    Fault = {};
    Conditions = {};
    QDir::setCurrent(previousDir_);
    workDir_.reset();
}

QString TestBackupFaults::Generate(const TScenario& scenario, const TFault& fault)
{
    QDir::setCurrent(previousDir_);
    workDir_.emplace();
    if (!workDir_->isValid() || !QDir::setCurrent(workDir_->path()))
        return "no working folder";
    Conditions = {};
    Fault = {};
    if (scenario.earlierSize >= 0) {
        QFile file("DATA.BIN");
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(EarlierBytes(scenario.earlierSize)) != scenario.earlierSize)
            return "no earlier file";
        file.close();
        ::chmod("DATA.BIN", EarlierMode);
    }
    if (scenario.staleTemporary) {
        QFile stale(StaleName);
        if (!stale.open(QIODevice::WriteOnly) || stale.write("half an image") < 0)
            return "no stale file";
    }
    CallCounts.clear();
    Conditions = scenario.conditions;
    Fault = fault;
    const std::string text = GenerateBackup(EveryChoiceChanged());
    Fault = {};
    return QString::fromStdString(text);
}

void TestBackupFaults::everyFailingCallKeepsTheRule_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("calls"); // how often the call is made when nothing fails

    // Only the calls that each scenario really makes; a clean run counts them.
    for (int index = 0; index < int(std::size(Scenarios)); ++index) {
        const QString text = Generate(Scenarios[index], {});
        QCOMPARE(text, QString::fromUtf8(GenerationSuccessText));
        for (const auto& [call, count] : CallCounts) {
            QTest::addRow("%s: %s", Scenarios[index].name, call.c_str())
                << index << QString::fromStdString(call) << count;
        }
    }
    cleanup();
}

void TestBackupFaults::everyFailingCallKeepsTheRule()
{
    QFETCH(int, scenario);
    QFETCH(QString, call);
    QFETCH(int, calls);
    const TScenario& setup = Scenarios[scenario];
    const QByteArray image = Bytes(BuildBackupImage(EveryChoiceChanged()));
    const QByteArray earlier = EarlierBytes(std::max<qsizetype>(setup.earlierSize, 0));

    std::vector<int> errors = {EIO, ENOSPC, EACCES, EPERM, EINTR};
    if (IsTransfer(call.toStdString()))
        errors.push_back(0);
    for (int occurrence = 1; occurrence <= std::min(calls, 4); ++occurrence) {
        for (const int error : errors) {
            const QByteArray where = QStringLiteral("%1 #%2 failing with %3")
                                         .arg(call)
                                         .arg(occurrence)
                                         .arg(error ? QString::fromUtf8(std::strerror(error))
                                                    : QStringLiteral("a short transfer"))
                                         .toUtf8();
            const int descriptorsBefore = OpenDescriptorCount();
            const QString text = Generate(setup, {call.toStdString(), occurrence, error});
            QVERIFY2(text == GenerationSuccessText || text.startsWith(GenerationErrorPrefix),
                     where + ": " + text.toUtf8());
            QVERIFY2(OpenDescriptorCount() == descriptorsBefore, where + ": descriptor left open");

            const bool exists = QFile::exists("DATA.BIN");
            const QByteArray contents = ReadWholeFile("DATA.BIN");
            if (text == GenerationSuccessText)
                QVERIFY2(contents == image, where + ": success without the new image");
            if (setup.earlierSize >= 0) {
                QVERIFY2(contents == earlier || contents == image,
                         where + ": DATA.BIN is neither the earlier file nor the new image");
                struct stat status = {};
                QVERIFY2(::stat("DATA.BIN", &status) == 0 &&
                             (status.st_mode & 07777 & ~EarlierMode) == 0,
                         where + ": DATA.BIN is open to more people than before");
            } else {
                QVERIFY2(!exists || contents == image, where + ": a fragment of the image");
            }
            QStringList allowed = {"DATA.BIN"};
            if (setup.staleTemporary)
                allowed << StaleName; // removing it may be what failed
            for (const QString& entry : Entries())
                QVERIFY2(allowed.contains(entry), where + ": stray file " + entry.toUtf8());

            // The next generation, with nothing failing, succeeds and leaves DATA.BIN alone.
            CallCounts.clear();
            QCOMPARE(QString::fromStdString(GenerateBackup(EveryChoiceChanged())),
                     QString::fromUtf8(GenerationSuccessText));
            QCOMPARE(ReadWholeFile("DATA.BIN"), image);
            QCOMPARE(Entries(), QStringList{"DATA.BIN"});
        }
    }
}

void TestBackupFaults::interruptedCallsAreRepeated_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("call");

    for (const char* call : {"openat", "write", "fsync"})
        QTest::addRow("replace: %s", call) << 1 << call;
    for (const char* call : {"pread", "pwrite", "fallocate", "ftruncate", "fsync"})
        QTest::addRow("in place: %s", call) << 6 << call;
}

void TestBackupFaults::interruptedCallsAreRepeated()
{
    QFETCH(int, scenario);
    QFETCH(QString, call);
    for (int occurrence = 1; occurrence <= 2; ++occurrence) {
        const QString text = Generate(Scenarios[scenario], {call.toStdString(), occurrence, EINTR});
        QCOMPARE(text, QString::fromUtf8(GenerationSuccessText));
        QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    }
}

void TestBackupFaults::usualRoadWritesOnceAndFlushesOnce_data()
{
    QTest::addColumn<int>("scenario");
    QTest::newRow("new file") << 0;
    QTest::newRow("replace") << 1;
}

// One write of the whole image and one flush of the file, then one of the folder for the rename.
void TestBackupFaults::usualRoadWritesOnceAndFlushesOnce()
{
    QFETCH(int, scenario);
    QCOMPARE(Generate(Scenarios[scenario], {}), QString::fromUtf8(GenerationSuccessText));
    QCOMPARE(CallCounts["write"], 1);
    QCOMPARE(CallCounts["pwrite"], 0);
    QCOMPARE(CallCounts["fsync"], 2);
}

void TestBackupFaults::onlyARefusingFolderIsWrittenInPlace_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("expected"); // "<path>" stands for the full path of DATA.BIN

    const QString creation = QString::fromUtf8(GenerationErrorPrefix) +
                             QString::fromUtf8("Impossible de créer le fichier \"<path>\". ");
    QTest::newRow("permission denied") << EACCES << QString::fromUtf8(GenerationSuccessText);
    QTest::newRow("operation not permitted") << EPERM << QString::fromUtf8(GenerationSuccessText);
    QTest::newRow("no room") << ENOSPC << creation + "No space left on device";
    QTest::newRow("too many open files") << EMFILE << creation + "Too many open files";
    QTest::newRow("disk error") << EIO << creation + "Input/output error";
    QTest::newRow("name too long") << ENAMETOOLONG << creation + "File name too long";
}

// Writing over the earlier bytes is the last resort, for a folder that refuses new files while
// DATA.BIN itself is writable; any other failure to make the new file leaves DATA.BIN alone.
void TestBackupFaults::onlyARefusingFolderIsWrittenInPlace()
{
    QFETCH(int, error);
    QFETCH(QString, expected);
    TScenario scenario = Scenarios[1];
    scenario.conditions.newFileError = error;
    const QString text = Generate(scenario, {});
    QCOMPARE(text, expected.replace("<path>", QDir::currentPath() + "/DATA.BIN"));
    QCOMPARE(ReadWholeFile("DATA.BIN"), text == GenerationSuccessText
                                            ? Bytes(BuildBackupImage(EveryChoiceChanged()))
                                            : EarlierBytes(scenario.earlierSize));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

namespace {

// Stands in for another program that swaps in a DATA.BIN of its own, locked, just as this one
// locks the earlier file.
pid_t Swapper = -1;

int SwappingFlock(int fd, int operation)
{
    if (Swapper == -1) {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        Swapper = ::fork();
        if (Swapper == 0) {
            constexpr char contents[] = "another program's file";
            const int held = ::open("swapped", O_RDWR | O_CREAT | O_EXCL, 0644);
            if (held < 0 || ::write(held, contents, sizeof contents - 1) < 0 ||
                ::flock(held, LOCK_EX) != 0 || ::rename("swapped", "DATA.BIN") != 0 ||
                ::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        char byte;
        if (::read(ready[0], &byte, 1) != 1)
            return -1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    return DefaultPosixCalls.flock(fd, operation);
}

} // namespace

void TestBackupFaults::fileReplacedWhileLockingIsNotOverwritten()
{
    Generate(Scenarios[1], {});
    PosixCalls.flock = SwappingFlock;
    Swapper = -1;
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    InstallFaultyCalls();
    ::kill(Swapper, SIGKILL);
    ::waitpid(Swapper, nullptr, 0);

    QCOMPARE(text,
             QString::fromUtf8(GenerationErrorPrefix) +
                 CreationErrorText(QDir::currentPath().toStdString() + "/DATA.BIN", FileInUseText)
                     .c_str());
    QCOMPARE(ReadWholeFile("DATA.BIN"), QByteArray("another program's file"));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

namespace {

char* RootFolder(char* buffer, std::size_t size)
{
    std::strncpy(buffer, "/", size);
    return buffer;
}

} // namespace

void TestBackupFaults::rootFolderIsNamedOnce()
{
    Generate(Scenarios[0], {});
    QVERIFY(QFile::remove("DATA.BIN"));
    QVERIFY(QDir().mkdir("DATA.BIN")); // so that nothing is written where the text says
    PosixCalls.getcwd = RootFolder;
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    InstallFaultyCalls();
    QCOMPARE(text, QString::fromUtf8("Error generating : Impossible de créer le fichier "
                                     "\"/DATA.BIN\". Is a directory"));
}

QTEST_APPLESS_MAIN(TestBackupFaults)
#include "tst_backupfaults.moc"
