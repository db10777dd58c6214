// DATA.BIN stays its owner's, whoever generates: owner, group, mode, ACL, attributes, flags and
// names; a new one gets what any new file gets; and no other user reads an image meanwhile.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "MountedVolume.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/xattr.h>

namespace {

// Who generates, given the file's owner and group.
using TGenerator = std::optional<TChildResult> (*)(uid_t owner, gid_t group);

std::optional<TChildResult> AsRoot(uid_t, gid_t)
{
    return TChildResult{Write(EveryChoiceChanged()), {}};
}
std::optional<TChildResult> AsItsOwner(uid_t owner, gid_t group)
{
    return WriteInChild(EveryChoiceChanged(), {.user = TUser{owner, owner, {group}}});
}
std::optional<TChildResult> AsAMemberOfItsGroup(uid_t, gid_t group)
{
    return WriteInChild(EveryChoiceChanged(), {.user = TUser{65534, 65534, {group}}});
}
std::optional<TChildResult> AsTheUserItsAclNames(uid_t, gid_t)
{
    return WriteInChild(EveryChoiceChanged(), {.user = Nobody});
}

// Runs the tools of a setup, "%1" standing for the file; the first error, or nothing.
QString RunSetup(const QStringList& commands, const QString& file)
{
    for (const QString& command : commands)
        if (const QString error = RunCommand(command, file); !error.isEmpty())
            return error;
    return {};
}

// Another program, root's, that changes DATA.BIN the moment that it sees it opened (inotify's
// IN_OPEN), once each time that it is armed: the change, and whether DATA.BIN with the given
// image still has it.
struct TChange
{
    bool (*make)() = nullptr;
    bool (*kept)(const TFileRecord& after, const QByteArray& image) = nullptr;
};
QByteArray DenyingAcl; // an ACL with an entry that denies a user everything, as setfacl makes it

constexpr TChange ModeChange{
    [] { return ::chmod("DATA.BIN", 0600) == 0; },
    [](const TFileRecord& after, const QByteArray&) { return (after.mode & 07777) == 0600; }};
constexpr TChange AclEntry{
    [] {
        return ::setxattr("DATA.BIN", "system.posix_acl_access", DenyingAcl.constData(),
                          std::size_t(DenyingAcl.size()), 0) == 0;
    },
    [](const TFileRecord& after, const QByteArray&) {
        return after.attributes.value("system.posix_acl_access") == DenyingAcl;
    }};
constexpr TChange AnotherName{[] { return ::link("DATA.BIN", "keep") == 0; },
                              [](const TFileRecord& after, const QByteArray& image) {
                                  return after.names == 2 && ReadWholeFile("keep") == image;
                              }};

class TWatcher
{
public:
    explicit TWatcher(TChange change)
    {
        int arm[2], reply[2];
        if (::pipe(arm) != 0 || ::pipe(reply) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(arm[1]);
            ::close(reply[0]);
            Watch(change, arm[0], reply[1]);
        }
        ::close(arm[0]);
        ::close(reply[1]);
        arm_ = arm[1];
        reply_ = reply[0];
        char byte = 0;
        watching_ = ::read(reply_, &byte, 1) == 1 && byte == 'w';
    }
    TWatcher(const TWatcher&) = delete;
    TWatcher& operator=(const TWatcher&) = delete;
    ~TWatcher()
    {
        ::close(arm_);
        ::close(reply_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    bool watching() const { return watching_; }
    // Until the next opening of DATA.BIN; what came before is forgotten.
    bool arm()
    {
        char byte = 0;
        answered_ = false;
        return ::write(arm_, "a", 1) == 1 && ::read(reply_, &byte, 1) == 1 && byte == 'r';
    }
    // Whether it made its change since it was armed, waiting for it a while.
    bool changed()
    {
        if (!answered_) {
            pollfd wait = {reply_, POLLIN, 0};
            char byte = 0;
            changed_ = ::poll(&wait, 1, 10000) == 1 && ::read(reply_, &byte, 1) == 1 && byte == 'c';
            answered_ = true;
        }
        return changed_;
    }

private:
    [[noreturn]] static void Watch(TChange change, int arm, int reply)
    {
        const int events = ::inotify_init1(IN_NONBLOCK);
        if (events < 0 || ::inotify_add_watch(events, ".", IN_OPEN) < 0 ||
            ::write(reply, "w", 1) != 1)
            ::_exit(1);
        alignas(inotify_event) char buffer[4096];
        char byte;
        while (::read(arm, &byte, 1) == 1) {
            while (::read(events, buffer, sizeof buffer) > 0) {
            }
            if (::write(reply, "r", 1) != 1)
                ::_exit(1);
            for (bool seen = false; !seen;) {
                // A test that failed before the open closes the arming pipe: then it ends.
                pollfd waits[2] = {{events, POLLIN, 0}, {arm, POLLIN, 0}};
                ::poll(waits, 2, -1);
                if ((waits[1].revents & (POLLIN | POLLHUP)) != 0)
                    ::_exit(0);
                const ssize_t got = ::read(events, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got && !seen;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                    seen = event->len > 0 && std::strcmp(event->name, "DATA.BIN") == 0;
                }
            }
            if (!change.make() || ::write(reply, "c", 1) != 1)
                ::_exit(1);
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int arm_ = -1, reply_ = -1;
    bool watching_ = false;
    bool answered_ = false, changed_ = false;
};

// The watcher runs as another program does, when the system gets to it: on a loaded machine its
// change can come after the generation's last look and before the rename, which no program can
// see. The generation's flushes wait for it, so that it comes while the file is being made.
TWatcher* AwaitedWatcher = nullptr;
int FsyncAfterTheChange(int fd)
{
    if (AwaitedWatcher)
        (void)AwaitedWatcher->changed();
    return DefaultPosixCalls.fsync(fd);
}

// Whether the system answers the call that reads a file's project ID.
bool ProjectIdCallAnswered(const char* name)
{
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct fsxattr attributes = {};
    const bool answered = fd >= 0 && ::ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0;
    if (fd >= 0)
        ::close(fd);
    return answered;
}

// A project ID that the user may not give, as within a user namespace: the earlier file reports
// one, and none can be set.
int ProjectOfTheEarlierFile(int fd, struct fsxattr* attributes)
{
    struct stat file = {}, named = {};
    const int result = DefaultPosixCalls.getFsxattr(fd, attributes);
    if (result == 0 && ::fstat(fd, &file) == 0 && ::stat("DATA.BIN", &named) == 0 &&
        file.st_ino == named.st_ino)
        attributes->fsx_projid = 42;
    return result;
}
int RefusedProject(int, const struct fsxattr*)
{
    errno = EINVAL;
    return -1;
}
void ProjectsThatCannotBeGiven()
{
    PosixCalls.getFsxattr = ProjectOfTheEarlierFile;
    PosixCalls.setFsxattr = RefusedProject;
}

} // namespace

Q_DECLARE_METATYPE(TGenerator)
Q_DECLARE_METATYPE(TChange)

class TestBackupFilePosixOwners : public TWorkFolderTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void keepsWhatMakesTheFileItsOwners_data();
    void keepsWhatMakesTheFileItsOwners();
    void newFileGetsWhatAnyNewFileGets_data();
    void newFileGetsWhatAnyNewFileGets();
    void othersCannotReadTheNewImage_data();
    void othersCannotReadTheNewImage();
    void newContentKeepsNoPrivilege_data();
    void newContentKeepsNoPrivilege();
    void keepsTheProjectId_data();
    void keepsTheProjectId();
    void changesMadeAsItIsOpenedAreKept_data();
    void changesMadeAsItIsOpenedAreKept();
};

void TestBackupFilePosixOwners::cleanup()
{
    PosixCalls = DefaultPosixCalls;
    TWorkFolderTest::cleanup();
}

void TestBackupFilePosixOwners::keepsWhatMakesTheFileItsOwners_data()
{
    QTest::addColumn<QStringList>("setup"); // tools run on DATA.BIN once it has owner and mode
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<TGenerator>("generator");

    const QStringList reader = {"setfacl -m u:65532:r %1"};
    QTest::newRow("ACL naming a reader, root") << reader << 0u << 0u << 0600 << &AsRoot;
    QTest::newRow("ACL naming a reader, its owner")
        << reader << 65534u << 65534u << 0600 << &AsItsOwner;
    QTest::newRow("group-writable, a member of the group")
        << QStringList() << uint(OtherOwner) << uint(SharedGroup) << 0660 << &AsAMemberOfItsGroup;
    QTest::newRow("writable through its ACL, the user it names")
        << QStringList{"setfacl -m u:65534:rw %1"} << uint(OtherOwner) << uint(OtherOwner) << 0600
        << &AsTheUserItsAclNames;
    QTest::newRow("another user's, root")
        << QStringList() << uint(OtherOwner) << uint(SharedGroup) << 0640 << &AsRoot;
    QTest::newRow("set-group-ID, its owner")
        << QStringList() << 65534u << uint(SharedGroup) << 02660 << &AsItsOwner;
    QTest::newRow("user attributes, its owner")
        << QStringList{"setfattr -n user.origin -v emulator %1", "setfattr -n user.note -v kept %1"}
        << 65534u << 65534u << 0644 << &AsItsOwner;
    QTest::newRow("trusted attribute, root")
        << QStringList{"setfattr -n trusted.note -v kept %1"} << 0u << 0u << 0644 << &AsRoot;
    QTest::newRow("no-dump and no-atime flags, its owner")
        << QStringList{"chattr +dA %1"} << 65534u << 65534u << 0644 << &AsItsOwner;
    QTest::newRow("data-journalling flag that only root may set, its owner")
        << QStringList{"chattr +j %1"} << 65534u << 65534u << 0644 << &AsItsOwner;
    const QStringList inheriting = {"setfacl -d -m u:65532:rw ."};
    QTest::newRow("no ACL, in a folder with a default ACL, root")
        << inheriting << 0u << 0u << 0644 << &AsRoot;
    QTest::newRow("no ACL, in a folder with a default ACL, its owner")
        << inheriting << 65534u << 65534u << 0644 << &AsItsOwner;
    QTest::newRow("two names, root")
        << QStringList{"ln %1 second-name"} << 0u << 0u << 0644 << &AsRoot;
    QTest::newRow("two names, its owner")
        << QStringList{"ln %1 second-name"} << 65534u << 65534u << 0644 << &AsItsOwner;
    QTest::newRow("all of them at once, root")
        << QStringList{"setfacl -m u:65532:r,g:4242:rw %1", "setfattr -n user.note -v kept %1",
                       "chattr +d %1"}
        << uint(OtherOwner) << uint(SharedGroup) << 0640 << &AsRoot;
}

// Whoever generates, DATA.BIN keeps its owner, group, mode, ACL, attributes, flags and names:
// replaced by a file that carries them all, or else written in place.
void TestBackupFilePosixOwners::keepsWhatMakesTheFileItsOwners()
{
    QFETCH(QStringList, setup);
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(int, mode);
    QFETCH(TGenerator, generator);
    if (::geteuid() != 0)
        QSKIP("needs root, to give files to other users");

    QVERIFY(MakeFile("DATA.BIN", "an earlier backup"));
    QVERIFY(::chown("DATA.BIN", owner, group) == 0);
    QVERIFY(::chmod("DATA.BIN", mode_t(mode)) == 0);
    if (const QString error = RunSetup(setup, "DATA.BIN"); !error.isEmpty())
        QSKIP(qPrintable("this file system or machine can't set that up: " + error));
    QVERIFY(::chmod(".", 0777) == 0); // so that any of them may make new files here
    const TFileRecord before = Record("DATA.BIN");

    const std::optional<TChildResult> result = generator(owner, group);
    QVERIFY(result);
    QCOMPARE(result->outcome, Written());
    const QByteArray image = Bytes(EveryChoiceChangedImage());
    QCOMPARE(ReadWholeFile("DATA.BIN"), image);
    const TFileRecord after = Record("DATA.BIN");
    QVERIFY2(after == before, "before: " + before.describe() + "\nafter:  " + after.describe());
    QStringList expected = {"DATA.BIN"};
    if (before.names > 1) {
        QCOMPARE(ReadWholeFile("second-name"), image);
        expected << "second-name";
    }
    QCOMPARE(Entries(folder_), expected);
}

void TestBackupFilePosixOwners::newFileGetsWhatAnyNewFileGets_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<QString>("defaultAcl"); // setfacl -d -m of the folder
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("named");
    for (const bool named : {false, true}) {
        const char* kind = named ? "named temporary files" : "unnamed temporary files";
        QTest::addRow("umask 022, %s", kind) << 022 << QString() << 0644 << named;
        QTest::addRow("umask 027, %s", kind) << 027 << QString() << 0640 << named;
        QTest::addRow("default ACL for the owner alone, %s", kind)
            << 022 << "u::rw,g::-,o::-" << 0600 << named;
        QTest::addRow("default ACL naming a reader, %s", kind)
            << 022 << "u::rw,u:65532:r,g::-,o::-" << 0640 << named;
    }
}

// A new DATA.BIN has the mode and ACL that the umask and the folder's default ACL give any new
// file there, as a file made by touch has.
void TestBackupFilePosixOwners::newFileGetsWhatAnyNewFileGets()
{
    QFETCH(int, umask);
    QFETCH(QString, defaultAcl);
    QFETCH(int, mode);
    QFETCH(bool, named);
    if (!defaultAcl.isEmpty()) {
        if (const QString error = RunTool("setfacl", {"-d", "-m", defaultAcl, "."});
            !error.isEmpty())
            QSKIP(qPrintable("no default ACL here: " + error));
    }

    const mode_t previous = ::umask(mode_t(umask));
    if (named)
        PosixCalls.openat = OpenWithoutUnnamedFiles;
    const TOutcome outcome = Write(WindowDefaults());
    PosixCalls = DefaultPosixCalls;
    const int touched = ::open("touched", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ::umask(previous);
    QVERIFY(touched >= 0);
    ::close(touched);

    QCOMPARE(outcome, Written());
    const TFileRecord made = Record("DATA.BIN"), usual = Record("touched");
    QCOMPARE(made.mode & 07777, mode_t(mode));
    QVERIFY2(made.attributes == usual.attributes && made.mode == usual.mode,
             "DATA.BIN: " + made.describe() + "\ntouched:  " + usual.describe());
    QCOMPARE(made.attributes.contains("system.posix_acl_access"), defaultAcl.contains(":65532:"));
}

void TestBackupFilePosixOwners::othersCannotReadTheNewImage_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporary files") << false;
    QTest::newRow("named temporary files") << true;
}

// Another user watches the folder and opens every file that appears in it: a private DATA.BIN
// stays private, its temporary files included.
void TestBackupFilePosixOwners::othersCannotReadTheNewImage()
{
    QFETCH(bool, named);
    if (::geteuid() != 0)
        QSKIP("needs root, to be another user");
    QVERIFY(MakeFile("DATA.BIN", "private"));
    QVERIFY(::chmod("DATA.BIN", 0600) == 0);

    int ready[2], stop[2], report[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(stop) == 0 && ::pipe(report) == 0);
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        const int events = ::inotify_init1(IN_NONBLOCK);
        if (!Become(Nobody) || events < 0 ||
            ::inotify_add_watch(events, ".", IN_CREATE | IN_MOVED_TO) < 0 ||
            ::write(ready[1], "y", 1) != 1)
            ::_exit(1);
        int seen[2] = {0, 0}; // files seen appearing, files read
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd waits[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
            ::poll(waits, 2, -1);
            const ssize_t got = ::read(events, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                ++seen[0];
                char byte;
                const int fd = ::open(event->name, O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && ::read(fd, &byte, 1) == 1)
                    ++seen[1];
                if (fd >= 0)
                    ::close(fd);
            }
            if (got <= 0 && (waits[1].revents & (POLLIN | POLLHUP)) != 0)
                break;
        }
        ::_exit(::write(report[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(report[1]);
    char byte = 0;
    const bool watching = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    QVERIFY(watching);

    if (named)
        PosixCalls.openat = OpenWithoutUnnamedFiles;
    for (int i = 0; i < 300; ++i) {
        if (Write(i % 2 ? WindowDefaults() : EveryChoiceChanged()) != Written())
            QFAIL("a generation failed");
    }
    PosixCalls = DefaultPosixCalls;
    ::close(stop[1]);
    int seen[2] = {0, 0};
    const bool reported = ::read(report[0], seen, sizeof seen) == sizeof seen;
    ::close(report[0]);
    ::waitpid(watcher, nullptr, 0);
    QVERIFY(reported);
    QVERIFY(seen[0] >= 300); // it saw the files come
    QCOMPARE(seen[1], 0);    // and read none
    struct stat status = {};
    QVERIFY(::stat("DATA.BIN", &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
}

void TestBackupFilePosixOwners::newContentKeepsNoPrivilege_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("capability"); // security.capability, as setcap sets it
    QTest::addColumn<bool>("secondName"); // which only writing in place keeps
    QTest::addColumn<uint>("owner");
    QTest::addColumn<TGenerator>("generator");
    QTest::addColumn<int>("expected"); // mode

    for (const bool secondName : {false, true}) {
        const char* road = secondName ? ", second name" : "";
        QTest::addRow("set-user-ID and set-group-ID program%s, its owner", road)
            << 06755 << false << secondName << 65534u << &AsItsOwner << 0755;
        QTest::addRow("set-user-ID and set-group-ID program%s, root", road)
            << 06755 << false << secondName << 65534u << &AsRoot << 0755;
        QTest::addRow("set-group-ID with group-execute%s, its owner", road)
            << 02775 << false << secondName << 65534u << &AsItsOwner << 0775;
        QTest::addRow("file capability%s, root", road)
            << 0755 << true << secondName << 0u << &AsRoot << 0755;
    }
    // Without group-execute the bit gives no privilege; it asks for mandatory locks.
    QTest::newRow("set-group-ID without group-execute, its owner")
        << 02664 << false << false << 65534u << &AsItsOwner << 02664;
}

// A program's privileges never pass to new content: the set-user-ID bit, the set-group-ID bit with
// group-execute and file capabilities go, on either road, whoever generates, as they go when
// anyone but root writes over a file; all else stays.
void TestBackupFilePosixOwners::newContentKeepsNoPrivilege()
{
    QFETCH(int, mode);
    QFETCH(bool, capability);
    QFETCH(bool, secondName);
    QFETCH(uint, owner);
    QFETCH(TGenerator, generator);
    QFETCH(int, expected);
    if (::geteuid() != 0)
        QSKIP("needs root, to give files to other users");

    QVERIFY(MakeFile("DATA.BIN", "an earlier program"));
    QVERIFY(::chown("DATA.BIN", owner, owner) == 0 && ::chmod("DATA.BIN", mode_t(mode)) == 0);
    if (capability) {
        if (const QString error = RunTool("setcap", {"cap_net_raw+ep", "DATA.BIN"});
            !error.isEmpty())
            QSKIP(qPrintable("no file capabilities here: " + error));
    }
    if (secondName)
        QVERIFY(::link("DATA.BIN", "second-name") == 0);
    QVERIFY(::chmod(".", 0777) == 0);
    TFileRecord before = Record("DATA.BIN");
    QCOMPARE(before.attributes.contains("security.capability"), capability);

    const std::optional<TChildResult> result = generator(owner, owner);
    QVERIFY(result);
    QCOMPARE(result->outcome, Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(EveryChoiceChangedImage()));
    const TFileRecord after = Record("DATA.BIN");
    QCOMPARE(after.mode & 07777, mode_t(expected));
    before.mode = after.mode;
    before.attributes.remove("security.capability");
    QVERIFY2(after == before, "before: " + before.describe() + "\nafter:  " + after.describe());
}

void TestBackupFilePosixOwners::keepsTheProjectId_data()
{
    QTest::addColumn<QString>("volume"); // a file system mounted for the row, or the work folder's
    QTest::addColumn<uint>("folderProject"); // that new files in the folder inherit, or 0
    QTest::addColumn<uint>("project");       // DATA.BIN's
    QTest::addColumn<bool>("refused");       // the project ID can't be given, as in a namespace
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("XFS, a project of its own") << "xfs" << 0u << 42u << false << false;
    // XFS takes no file of another project into a folder that gives its own to new files.
    QTest::newRow("XFS, another project than its folder's") << "xfs" << 7u << 42u << false << true;
    QTest::newRow("XFS, its folder's project") << "xfs" << 7u << 7u << false << false;
    QTest::newRow("ext4 with the project feature") << "ext4" << 0u << 42u << false << false;
    QTest::newRow("tmpfs, which has no projects") << "tmpfs" << 0u << 0u << false << false;
    QTest::newRow("a project that the user may not give") << "" << 0u << 0u << true << true;
}

// DATA.BIN keeps its project ID, which counts its blocks towards a project's quota: the new file
// gets it where the user may give it, or else the image is written in place.
void TestBackupFilePosixOwners::keepsTheProjectId()
{
    QFETCH(QString, volume);
    QFETCH(uint, folderProject);
    QFETCH(uint, project);
    QFETCH(bool, refused);
    QFETCH(bool, inPlace);
    if (::geteuid() != 0)
        QSKIP("needs root, to mount file systems and to be another user");
    std::optional<TMountedVolume> mounted;
    QString work = folder_;
    if (!volume.isEmpty()) {
        mounted.emplace(Path("volume"), volume);
        if (!mounted->error().isEmpty())
            QSKIP(qPrintable("no " + volume +
                             " volume here (ext4's project IDs need a kernel with "
                             "quotas): " +
                             mounted->error()));
        work = Path("volume/work");
        QVERIFY(QDir().mkdir(work));
    }
    QVERIFY(QDir::setCurrent(work));
    const auto back = qScopeGuard([&] { QDir::setCurrent(folder_); });
    QVERIFY(::chmod(".", 0777) == 0);
    if (folderProject != 0)
        QCOMPARE(RunTool("chattr", {"+P", "-p", QString::number(folderProject), "."}), QString());
    QVERIFY(MakeFile("DATA.BIN", "an earlier backup"));
    QVERIFY(::chown("DATA.BIN", 65534, 65534) == 0);
    if (project != folderProject)
        QCOMPARE(RunTool("chattr", {"-p", QString::number(project), "DATA.BIN"}), QString());
    // qemu-user passes no FS_IOC_FSGETXATTR to the kernel: there neither the test nor the program
    // sees a project ID, where the file system has them.
    if (volume != "tmpfs" && qEnvironmentVariableIsSet("DORVAK_TEST_EMULATOR") &&
        !ProjectIdCallAnswered("DATA.BIN"))
        QSKIP(qPrintable(qEnvironmentVariable("DORVAK_TEST_EMULATOR") +
                         " does not pass the project ID's call (FS_IOC_FSGETXATTR) to the kernel"));
    const TFileRecord before = Record("DATA.BIN");
    QCOMPARE(before.project, project);
    struct stat earlier = {};
    QVERIFY(::stat("DATA.BIN", &earlier) == 0);

    const std::optional<TChildResult> result =
        WriteInChild(EveryChoiceChanged(),
                     {.user = Nobody, .prepare = refused ? ProjectsThatCannotBeGiven : nullptr});
    QVERIFY(result);
    QCOMPARE(result->outcome, Written());
    QCOMPARE(ReadWholeFile("DATA.BIN"), Bytes(EveryChoiceChangedImage()));
    const TFileRecord after = Record("DATA.BIN");
    QVERIFY2(after == before, "before: " + before.describe() + "\nafter:  " + after.describe());
    struct stat now = {};
    QVERIFY(::stat("DATA.BIN", &now) == 0);
    QCOMPARE(now.st_ino == earlier.st_ino, inPlace);
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixOwners::changesMadeAsItIsOpenedAreKept_data()
{
    QTest::addColumn<TChange>("change");
    QTest::newRow("chmod 600") << ModeChange;
    QTest::newRow("an ACL entry denying a user") << AclEntry;
    QTest::newRow("ln DATA.BIN keep") << AnotherName;
}

// Another program changes DATA.BIN the moment that the generation opens it, before or while the
// generation reads what it carries to the new file, or at the latest while it flushes: each
// generation keeps the change.
void TestBackupFilePosixOwners::changesMadeAsItIsOpenedAreKept()
{
    QFETCH(TChange, change);
    if (::geteuid() != 0)
        QSKIP("needs root, to watch as another program may");
    QVERIFY(MakeFile("probe", "probe"));
    if (const QString error = RunTool("setfacl", {"-m", "u:65532:---", "probe"}); !error.isEmpty())
        QSKIP(qPrintable("no ACLs here: " + error));
    DenyingAcl = Record("probe").attributes.value("system.posix_acl_access");
    QVERIFY(QFile::remove("probe"));
    QVERIFY(MakeFile("DATA.BIN", "an earlier backup"));
    TWatcher watcher(change);
    QVERIFY(watcher.watching());
    AwaitedWatcher = &watcher;
    const auto noLongerAwaited = qScopeGuard([] { AwaitedWatcher = nullptr; });
    PosixCalls.fsync = FsyncAfterTheChange;

    constexpr int generations = 20;
    int lost = 0;
    for (int i = 0; i < generations; ++i) {
        // Back to a plain file, with no open that the watcher would take for the generation's.
        QVERIFY(::chmod("DATA.BIN", 0644) == 0);
        QVERIFY(::removexattr("DATA.BIN", "system.posix_acl_access") == 0 || errno == ENODATA);
        QVERIFY(::unlink("keep") == 0 || errno == ENOENT);
        QVERIFY(watcher.arm());
        const TBackupSettings settings = i % 2 ? WindowDefaults() : EveryChoiceChanged();
        QCOMPARE(Write(settings), Written());
        QVERIFY(watcher.changed());
        const QByteArray image = Bytes(i % 2 ? WindowDefaultsImage() : EveryChoiceChangedImage());
        QCOMPARE(ReadWholeFile("DATA.BIN"), image);
        lost += !change.kept(Record("DATA.BIN"), image);
    }
    QVERIFY2(lost == 0, qPrintable(QStringLiteral("the change was lost in %1 of %2 generations")
                                       .arg(lost)
                                       .arg(generations)));
}

QTEST_APPLESS_MAIN(TestBackupFilePosixOwners)
#include "tst_backupfileposix_owners.moc"
