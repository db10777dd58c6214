// Every system call of the POSIX file layer, failed in turn, and then every call that recovering
// from that failure makes, failed too: whatever fails, DATA.BIN stays its owner's and holds either
// its earlier bytes or the whole new image (but where putting the earlier bytes back fails as
// well), success is said only with the new image on the disk, no stray file stays and no
// descriptor is left open.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "PosixCalls.h"
#include "PosixFileFixtures.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fault to inject: the given occurrence of one call fails with an error, or, for a transfer,
// moves half the bytes asked for.
struct TFault
{
    std::string call;
    int occurrence = 0;
    int error = 0; // 0: a short transfer
};

// What a scenario changes for the whole run, beneath the injected faults.
struct TConditions
{
    int newFileError = 0;        // the folder takes no new file, failing with this error
    bool noUnnamedFiles = false; // a file system without unnamed temporary files
    bool noLinking = false;      // no /proc, no privilege: an unnamed file can't be named
    bool unlisted = false;       // the folder may be written but not listed (mode 0300)
    bool readerLeaves = false;   // a FIFO's reader goes away before the image is written
};

TFault Fault;       // counted from the start of the generation
TFault SecondFault; // counted from the moment that the first fault was injected
bool FaultInjected = false;
TConditions Conditions;
std::map<std::string, int> CallCounts;
std::map<std::string, int> CallsAfterFault;
int FifoReader = -1;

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
    if (Conditions.unlisted && std::strcmp(path, ".") == 0 && !unnamed &&
        (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0) {
        errno = EACCES;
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

int ConditionedQueuedBytes(int fd, int* queued)
{
    if (Conditions.readerLeaves && FifoReader >= 0) {
        ::close(FifoReader);
        FifoReader = -1;
    }
    return DefaultPosixCalls.queuedBytes(fd, queued);
}

// The calls as the scenario has them, before any injected fault.
TPosixCalls ConditionedCalls()
{
    TPosixCalls calls = DefaultPosixCalls;
    calls.openat = ConditionedOpenAt;
    calls.linkat = ConditionedLinkAt;
    calls.queuedBytes = ConditionedQueuedBytes;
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
        const int afterFault = FaultInjected ? ++CallsAfterFault[name] : 0;
        if (Fault.call == name && Fault.occurrence == occurrence) {
            FaultInjected = true;
            return Fail(Fault.error, args...);
        }
        if (FaultInjected && SecondFault.call == name && SecondFault.occurrence == afterFault)
            return Fail(SecondFault.error, args...);
        return (Conditioned.*Member)(args...);
    }

    static Result Fail(int error, Args... args)
    {
        if (error != 0) {
            if (releasesAnyway)
                (Conditioned.*Member)(args...);
            errno = error;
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

// A failed write or flush of the image, after which success would be a lie. A FIFO's write that
// stopped short is carried on.
bool LosesTheImage(const TFault& fault, bool fifo)
{
    if (fifo && fault.error == 0)
        return false;
    return fault.error != EINTR && (fault.call == "write" || fault.call == "pwrite" ||
                                    fault.call == "fsync" || fault.call == "syncfs");
}

// What DATA.BIN is before the generation.
enum class TEarlier
{
    None,
    File,
    FileWithSecondName, // a hard link, "second-name"
    LinkToFile,         // a symbolic link to "saved.bin"
    Fifo,               // with a reader that this test holds
};

struct TScenario
{
    const char* name;
    TEarlier earlier;
    qsizetype earlierSize = 0;
    TConditions conditions = {};
    const char* staleName = nullptr; // a temporary file that a killed run left
    bool owned = false;              // DATA.BIN has an ACL, a user attribute and a flag
    bool failsAnyway = false;        // even when nothing is injected
};

const TScenario Scenarios[] = {
    {"new file", TEarlier::None},
    {"new file, no unnamed files, folder can't be listed",
     TEarlier::None,
     0,
     {.noUnnamedFiles = true, .unlisted = true}},
    {"replace", TEarlier::File, 100},
    {"replace a file with an ACL, an attribute and a flag", TEarlier::File, 100, {}, nullptr, true},
    {"replace, no unnamed files", TEarlier::File, 100, {.noUnnamedFiles = true}},
    {"replace, unnamed file can't be named", TEarlier::File, 100, {.noLinking = true}},
    {"replace, a killed run's temporary left",
     TEarlier::File,
     100,
     {},
     ".DATA.BIN-0123456789abcdef.tmp"},
    {"replace, folder can't be listed, a killed run's temporary left",
     TEarlier::File,
     100,
     {.unlisted = true},
     ".DATA.BIN-0000000000000000.tmp"},
    {"in place, folder refuses new files, shorter earlier file",
     TEarlier::File,
     100,
     {.newFileError = EACCES}},
    {"in place, folder refuses new files, longer earlier file",
     TEarlier::File,
     10000,
     {.newFileError = EACCES}},
    {"in place, a file with a second name", TEarlier::FileWithSecondName, 100},
    {"in place through a symbolic link, longer earlier file, with an ACL",
     TEarlier::LinkToFile,
     10000,
     {},
     nullptr,
     true},
    {"FIFO with a reader", TEarlier::Fifo},
    {"FIFO whose reader leaves", TEarlier::Fifo, 0, {.readerLeaves = true}, nullptr, false, true},
};

const TScenario& ScenarioNamed(const char* name)
{
    for (const TScenario& scenario : Scenarios) {
        if (std::strcmp(scenario.name, name) == 0)
            return scenario;
    }
    qFatal("no scenario %s", name);
}

bool WritesInPlace(const TScenario& scenario)
{
    return QByteArray(scenario.name).startsWith("in place");
}

constexpr mode_t EarlierMode = 0640;

QByteArray EarlierBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// The file that holds the earlier bytes and whose record must stay.
QString EarlierFile(const TScenario& scenario)
{
    return scenario.earlier == TEarlier::LinkToFile ? "saved.bin" : "DATA.BIN";
}

// What the folder may hold besides stray files.
QStringList Expected(const TScenario& scenario)
{
    QStringList names = {"DATA.BIN"};
    if (scenario.earlier == TEarlier::FileWithSecondName)
        names << "second-name";
    if (scenario.earlier == TEarlier::LinkToFile)
        names << "saved.bin";
    names.sort();
    return names;
}

QStringList SortedEntries()
{
    QStringList entries = Entries();
    entries.sort();
    return entries;
}

// An ACL naming a reader, as setfacl makes it, for the scenarios whose DATA.BIN is owned.
QByteArray AclOfAReader;

QByteArray ReceivedByTheReader()
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got;
    while (FifoReader >= 0 && (got = ::read(FifoReader, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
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
    void everyFailingRecoveryKeepsTheRule_data();
    void everyFailingRecoveryKeepsTheRule();
    void interruptedCallsAreRepeated_data();
    void interruptedCallsAreRepeated();
    void everyRoadFlushesWhatItWrote_data();
    void everyRoadFlushesWhatItWrote();
    void onlyARefusingFolderIsWrittenInPlace_data();
    void onlyARefusingFolderIsWrittenInPlace();
    void fileReplacedWhileLockingIsNotOverwritten();
    void cleanUpNeverTakesATemporaryBeingMade_data();
    void cleanUpNeverTakesATemporaryBeingMade();
    void rootFolderIsNamedOnce();

private:
    // Sets up the scenario in a fresh folder and runs one generation with the given faults.
    QString Generate(const TScenario& scenario, const TFault& fault, const TFault& second = {});
    // Checks the rule after a generation with the given faults; a failed check fails the test.
    void CheckTheRule(const TScenario& scenario, const TFault& fault, const TFault& second,
                      const QString& text);
    void AddScenarioCalls();

    std::optional<QTemporaryDir> workDir_;
    QString previousDir_;
    TFileRecord earlierRecord_;
    int descriptorsBefore_ = 0; // the generation's own, the FIFO's reader counted apart
};

void TestBackupFaults::initTestCase()
{
    QTemporaryDir probe;
    const QString file = probe.filePath("probe");
    QFile(file).open(QIODevice::WriteOnly);
    if (RunTool("setfacl", {"-m", "u:65532:r", file}).isEmpty())
        AclOfAReader = Record(file).attributes.value("system.posix_acl_access");
    if (AclOfAReader.isEmpty())
        qInfo("no ACLs here: the scenarios of owned files are left out");
    InstallFaultyCalls();
}

void TestBackupFaults::cleanupTestCase() { PosixCalls = DefaultPosixCalls; }

void TestBackupFaults::init()
{
    previousDir_ = QDir::currentPath();
    Fault = SecondFault = {};
    Conditions = {};
}

void TestBackupFaults::cleanup()
{
    Fault = SecondFault = {};
    Conditions = {};
    if (FifoReader >= 0)
        ::close(FifoReader);
    FifoReader = -1;
    QDir::setCurrent(previousDir_);
    workDir_.reset();
}

QString TestBackupFaults::Generate(const TScenario& scenario, const TFault& fault,
                                   const TFault& second)
{
    QDir::setCurrent(previousDir_);
    Conditions = {};
    Fault = SecondFault = {};
    if (FifoReader >= 0)
        ::close(FifoReader);
    FifoReader = -1;
    workDir_.emplace();
    if (!workDir_->isValid() || !QDir::setCurrent(workDir_->path()))
        return "no working folder";
    const QString file = EarlierFile(scenario);
    if (scenario.earlier == TEarlier::Fifo) {
        if (::mkfifo("DATA.BIN", 0600) != 0)
            return "no FIFO";
        FifoReader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (scenario.earlier != TEarlier::None) {
        QFile earlier(file);
        if (!earlier.open(QIODevice::WriteOnly) ||
            earlier.write(EarlierBytes(scenario.earlierSize)) != scenario.earlierSize)
            return "no earlier file";
        earlier.close();
        ::chmod(QFile::encodeName(file).constData(), EarlierMode);
        if (scenario.owned) {
            const QByteArray name = QFile::encodeName(file);
            const int flags = FS_NODUMP_FL;
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            const bool owned =
                ::setxattr(name.constData(), "system.posix_acl_access", AclOfAReader.data(),
                           std::size_t(AclOfAReader.size()), 0) == 0 &&
                ::setxattr(name.constData(), "user.note", "kept", 4, 0) == 0 &&
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            ::close(fd);
            if (!owned)
                return "no ACL, attribute or flag";
        }
        if (scenario.earlier == TEarlier::FileWithSecondName && ::link("DATA.BIN", "second-name"))
            return "no second name";
        if (scenario.earlier == TEarlier::LinkToFile && ::symlink("saved.bin", "DATA.BIN") != 0)
            return "no symbolic link";
    }
    if (scenario.staleName != nullptr) {
        QFile stale(scenario.staleName);
        if (!stale.open(QIODevice::WriteOnly) || stale.write("half an image") < 0)
            return "no stale file";
    }
    earlierRecord_ = Record(file);
    CallCounts.clear();
    CallsAfterFault.clear();
    FaultInjected = false;
    Conditions = scenario.conditions;
    Fault = fault;
    SecondFault = second;
    descriptorsBefore_ = OpenDescriptorCount() - (FifoReader >= 0 ? 1 : 0);
    const std::string text = GenerateBackup(EveryChoiceChanged());
    Fault = SecondFault = {};
    return QString::fromStdString(text);
}

void TestBackupFaults::CheckTheRule(const TScenario& scenario, const TFault& fault,
                                    const TFault& second, const QString& text)
{
    const auto describe = [](const TFault& which) {
        return QStringLiteral("%1 #%2 failing with %3")
            .arg(QString::fromStdString(which.call))
            .arg(which.occurrence)
            .arg(which.error ? QString::fromUtf8(std::strerror(which.error))
                             : QStringLiteral("a short transfer"));
    };
    QByteArray where = describe(fault).toUtf8();
    if (!second.call.empty())
        where += ", then " + describe(second).toUtf8();
    const QString success = QString::fromUtf8(GenerationSuccessText);
    const QByteArray image = Bytes(BuildBackupImage(EveryChoiceChanged()));
    const QByteArray earlier = EarlierBytes(scenario.earlierSize);

    QVERIFY2(text == success || text.startsWith(GenerationErrorPrefix),
             where + ": " + text.toUtf8());
    QVERIFY2(OpenDescriptorCount() - (FifoReader >= 0 ? 1 : 0) == descriptorsBefore_,
             where + ": descriptor left open");
    const bool fifo = scenario.earlier == TEarlier::Fifo;
    if (LosesTheImage(fault, fifo) || (!second.call.empty() && LosesTheImage(second, fifo)))
        QVERIFY2(text != success, where + ": success, though the image may not be on the disk");

    // Only putting the earlier bytes back, failed after a failed write in place, may leave them
    // mixed with the image; that is never called success.
    const bool restoreFailed =
        WritesInPlace(scenario) && !second.call.empty() &&
        (second.call == "pwrite" || second.call == "ftruncate" || second.call == "fsync");
    if (scenario.earlier == TEarlier::Fifo) {
        const QByteArray received = ReceivedByTheReader();
        // Only a write that stopped short and could not be carried on leaves the reader a part.
        const bool cutShort = fault.call == "write" && second.call == "write";
        QVERIFY2(received.isEmpty() || received == image || (cutShort && text != success),
                 where + ": the reader got a fragment");
        QVERIFY2(text != success || received == image || scenario.conditions.readerLeaves,
                 where + ": success, but the reader got nothing");
    } else if (scenario.earlier == TEarlier::None) {
        QVERIFY2(!QFile::exists("DATA.BIN") || ReadWholeFile("DATA.BIN") == image,
                 where + ": a fragment");
    } else {
        const QByteArray contents = ReadWholeFile("DATA.BIN");
        if (text == success)
            QVERIFY2(contents == image, where + ": success without the new image");
        if (restoreFailed)
            QVERIFY2(text != success, where + ": success after a failed restore");
        else
            QVERIFY2(contents == earlier || contents == image,
                     where + ": DATA.BIN is neither the earlier file nor the new image");
        const TFileRecord after = Record(EarlierFile(scenario));
        QVERIFY2(after == earlierRecord_,
                 where + ": DATA.BIN is not its owner's as it was: " + earlierRecord_.describe() +
                     " became " + after.describe());
    }
    QStringList allowed = Expected(scenario);
    if (scenario.staleName != nullptr)
        allowed << scenario.staleName; // removing it may be what failed
    for (const QString& entry : Entries()) {
        // A failed removal of a temporary file leaves it to the next generation's clean-up.
        const bool removalFailed = (fault.call == "unlinkat" || second.call == "unlinkat") &&
                                   entry.startsWith(".DATA.BIN-") && entry.endsWith(".tmp");
        QVERIFY2(allowed.contains(entry) || removalFailed,
                 where + ": stray file " + entry.toUtf8());
    }

    // The next generation, with nothing failing, does what it always does and leaves nothing
    // behind.
    CallCounts.clear();
    if (scenario.earlier == TEarlier::Fifo && FifoReader < 0)
        FifoReader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ReceivedByTheReader();
    const QString next = QString::fromStdString(GenerateBackup(EveryChoiceChanged()));
    QVERIFY2(next == (scenario.failsAnyway
                          ? QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText
                          : success),
             where + ": the next generation says " + next.toUtf8());
    if (scenario.earlier == TEarlier::Fifo && !scenario.failsAnyway)
        QVERIFY2(ReceivedByTheReader() == image, where + ": the next image did not arrive");
    if (scenario.earlier != TEarlier::Fifo)
        QVERIFY2(ReadWholeFile("DATA.BIN") == image, where + ": the next generation failed");
    QVERIFY2(SortedEntries() == Expected(scenario), where + ": the next generation left litter");
}

// Rows of the scenarios' calls, each with how often a clean run makes it.
void TestBackupFaults::AddScenarioCalls()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("calls");
    for (int index = 0; index < int(std::size(Scenarios)); ++index) {
        const TScenario& scenario = Scenarios[index];
        if (scenario.owned && AclOfAReader.isEmpty())
            continue;
        const QString text = Generate(scenario, {});
        const QString expected = scenario.failsAnyway
                                     ? QString::fromUtf8(GenerationErrorPrefix) + WriteErrorText
                                     : QString::fromUtf8(GenerationSuccessText);
        QVERIFY2(text == expected, scenario.name + QByteArray(": ") + text.toUtf8());
        for (const auto& [call, count] : CallCounts)
            QTest::addRow("%s: %s", scenario.name, call.c_str())
                << index << QString::fromStdString(call) << count;
    }
    cleanup();
}

void TestBackupFaults::everyFailingCallKeepsTheRule_data() { AddScenarioCalls(); }

void TestBackupFaults::everyFailingCallKeepsTheRule()
{
    QFETCH(int, scenario);
    QFETCH(QString, call);
    QFETCH(int, calls);
    const TScenario& setup = Scenarios[scenario];
    std::vector<int> errors = {EIO, ENOSPC, EACCES, EPERM, EINTR};
    if (IsTransfer(call.toStdString()))
        errors.push_back(0);
    for (int occurrence = 1; occurrence <= std::min(calls, 4); ++occurrence) {
        for (const int error : errors) {
            const TFault fault = {call.toStdString(), occurrence, error};
            const QString text = Generate(setup, fault);
            CheckTheRule(setup, fault, {}, text);
            if (QTest::currentTestFailed())
                return;
        }
    }
}

void TestBackupFaults::everyFailingRecoveryKeepsTheRule_data() { AddScenarioCalls(); }

// Each fault as above, and then each call that the layer makes after it, to recover or to report,
// failed as well.
void TestBackupFaults::everyFailingRecoveryKeepsTheRule()
{
    QFETCH(int, scenario);
    QFETCH(QString, call);
    QFETCH(int, calls);
    const TScenario& setup = Scenarios[scenario];
    const int error = IsTransfer(call.toStdString()) ? 0 : EIO;
    for (int occurrence = 1; occurrence <= std::min(calls, 2); ++occurrence) {
        const TFault fault = {call.toStdString(), occurrence, error};
        Generate(setup, fault);
        const std::map<std::string, int> recovery = CallsAfterFault;
        for (const auto& [then, count] : recovery) {
            for (int again = 1; again <= std::min(count, 2); ++again) {
                const TFault second = {then, again, IsTransfer(then) ? 0 : EIO};
                const QString text = Generate(setup, fault, second);
                CheckTheRule(setup, fault, second, text);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
}

void TestBackupFaults::interruptedCallsAreRepeated_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("call");

    for (const char* call : {"openat", "write", "fsync", "fsetxattr", "fchown", "flock"})
        QTest::addRow("replace: %s", call)
            << "replace a file with an ACL, an attribute and a flag" << call;
    for (const char* call : {"pread", "pwrite", "fallocate", "ftruncate", "fsync"})
        QTest::addRow("in place: %s", call)
            << "in place, folder refuses new files, longer earlier file" << call;
    QTest::newRow("folder can't be listed: syncfs")
        << "replace, folder can't be listed, a killed run's temporary left"
        << "syncfs";
    QTest::newRow("FIFO: write") << "FIFO with a reader"
                                 << "write";
}

void TestBackupFaults::interruptedCallsAreRepeated()
{
    QFETCH(QString, scenario);
    QFETCH(QString, call);
    const TScenario& setup = ScenarioNamed(qPrintable(scenario));
    if (setup.owned && AclOfAReader.isEmpty())
        QSKIP("no ACLs here");
    for (int occurrence = 1; occurrence <= 2; ++occurrence) {
        const QString text = Generate(setup, {call.toStdString(), occurrence, EINTR});
        QCOMPARE(text, QString::fromUtf8(GenerationSuccessText));
        if (setup.earlier == TEarlier::Fifo)
            QCOMPARE(ReceivedByTheReader(), Bytes(BuildBackupImage(EveryChoiceChanged())));
        else
            QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(EveryChoiceChanged())));
    }
}

void TestBackupFaults::everyRoadFlushesWhatItWrote_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("writes");     // write and pwrite
    QTest::addColumn<int>("flushes");    // fsync and syncfs
    QTest::addColumn<QString>("folder"); // how the folder is flushed, if it is
    QTest::newRow("new file") << "new file" << 1 << 2 << "fsync";
    QTest::newRow("replace") << "replace" << 1 << 2 << "fsync";
    QTest::newRow("folder can't be listed")
        << "replace, folder can't be listed, a killed run's temporary left" << 1 << 2 << "syncfs";
    QTest::newRow("in place, shorter earlier file")
        << "in place, folder refuses new files, shorter earlier file" << 1 << 1 << "";
    QTest::newRow("in place, longer earlier file, flushed again once cut")
        << "in place, folder refuses new files, longer earlier file" << 1 << 2 << "";
    QTest::newRow("FIFO") << "FIFO with a reader" << 1 << 0 << "";
}

// One write of the whole image and one flush of the file, then, after a rename, one of the folder:
// its own, or its file system's where the folder can't be opened for that. A longer file written
// in place is flushed once more when it has been cut.
void TestBackupFaults::everyRoadFlushesWhatItWrote()
{
    QFETCH(QString, scenario);
    QFETCH(int, writes);
    QFETCH(int, flushes);
    QFETCH(QString, folder);
    QCOMPARE(Generate(ScenarioNamed(qPrintable(scenario)), {}),
             QString::fromUtf8(GenerationSuccessText));
    QCOMPARE(CallCounts["write"] + CallCounts["pwrite"], writes);
    QCOMPARE(CallCounts["fsync"] + CallCounts["syncfs"], flushes);
    if (folder == "syncfs")
        QCOMPARE(CallCounts["syncfs"], 1);
    if (folder == "fsync")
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

// Of the failures to make the new file, only a folder that refuses new files while DATA.BIN itself
// is writable has the image written in place; any other leaves DATA.BIN alone.
void TestBackupFaults::onlyARefusingFolderIsWrittenInPlace()
{
    QFETCH(int, error);
    QFETCH(QString, expected);
    TScenario scenario = ScenarioNamed("replace");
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
    Generate(ScenarioNamed("replace"), {});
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

// Another copy of the program generates in the same folder just as this one has made its named
// temporary file and is about to lock it; with lockedFolderFails, this one could not lock the
// folder beforehand.
int JustCreated = -1;
int TemporariesMade = 0;
bool FolderLockFails = false;
std::string OtherCopysText;

int CreatingOpenAt(int folder, const char* path, int flags, mode_t mode)
{
    const int fd = ConditionedOpenAt(folder, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && std::strncmp(path, ".DATA.BIN-", 10) == 0 &&
        ++TemporariesMade == 1)
        JustCreated = fd;
    return fd;
}

int FlockWhileAnotherCopyCleansUp(int fd, int operation)
{
    struct stat status = {};
    if (FolderLockFails && (operation & LOCK_SH) != 0 && ::fstat(fd, &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    if (fd == JustCreated) {
        JustCreated = -1;
        int channel[2];
        if (::pipe(channel) != 0)
            return -1;
        const pid_t other = ::fork();
        if (other == 0) {
            PosixCalls = DefaultPosixCalls;
            const std::string text = GenerateBackup(WindowDefaults());
            ::_exit(::write(channel[1], text.data(), text.size()) > 0 ? 0 : 1);
        }
        ::close(channel[1]);
        char buffer[512];
        ssize_t got;
        while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
            OtherCopysText.append(buffer, std::size_t(got));
        ::close(channel[0]);
        ::waitpid(other, nullptr, 0);
    }
    return DefaultPosixCalls.flock(fd, operation);
}

} // namespace

void TestBackupFaults::cleanUpNeverTakesATemporaryBeingMade_data()
{
    QTest::addColumn<bool>("folderLockFails");
    QTest::addColumn<int>("made"); // temporary files made
    QTest::newRow("the folder locked meanwhile") << false << 1;
    QTest::newRow("the folder could not be locked") << true << 2;
}

// Named temporary files exist before they are locked. Another copy's clean-up keeps away from a
// folder whose lock a generation holds meanwhile; where that lock can't be had, the file that
// the clean-up takes all the same is left to it, and another one made.
void TestBackupFaults::cleanUpNeverTakesATemporaryBeingMade()
{
    QFETCH(bool, folderLockFails);
    QFETCH(int, made);
    Generate(ScenarioNamed("replace, no unnamed files"), {});
    JustCreated = -1;
    TemporariesMade = 0;
    FolderLockFails = folderLockFails;
    OtherCopysText.clear();
    PosixCalls.openat = CreatingOpenAt;
    PosixCalls.flock = FlockWhileAnotherCopyCleansUp;
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    InstallFaultyCalls();

    QVERIFY(!OtherCopysText.empty()); // the other copy did run in the moment that matters
    QCOMPARE(QString::fromStdString(OtherCopysText),
             QString::fromUtf8(GenerationErrorPrefix) +
                 CreationErrorText(QDir::currentPath().toStdString() + "/DATA.BIN", FileInUseText)
                     .c_str());
    QCOMPARE(text, QString::fromUtf8(GenerationSuccessText));
    QCOMPARE(TemporariesMade, made);
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(BuildBackupImage(WindowDefaults())));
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
    Generate(ScenarioNamed("new file"), {});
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
