// DATA.BIN that is no regular file of its folder: a FIFO, a device, a socket, a mount point.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
#include "WorkFolder.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <optional>

#include <pthread.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace {

// DATA.BIN as another program may have left it: a FIFO's reader, if it has one, and what its pipe
// holds already; or why it can't be made here.
struct TSpecialFile
{
    int reader = -1;
    QByteArray queued;
    QString unavailable;
};
using TMakeSpecialFile = TSpecialFile (*)();

TSpecialFile Unavailable(const QString& why)
{
    TSpecialFile none;
    none.unavailable = why;
    return none;
}

enum class TQueued
{
    Nothing,
    FullPages, // another writer filled the pipe
    Packets,   // in packet mode each write takes a buffer of its own, however small
};

TSpecialFile Fifo(mode_t mode, bool withReader, int pipeSize, TQueued queued)
{
    TSpecialFile made;
    if (::mkfifo("DATA.BIN", mode) != 0 || !withReader)
        return made;
    made.reader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipeSize != 0)
        ::fcntl(made.reader, F_SETPIPE_SZ, pipeSize);
    if (queued == TQueued::Nothing)
        return made;
    const bool packets = queued == TQueued::Packets;
    const int writer = ::open("DATA.BIN", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (packets && ::fcntl(writer, F_SETFL, O_NONBLOCK | O_DIRECT) != 0)
        return made;
    const QByteArray filler(packets ? 1 : 4096, 'f');
    const int buffers = ::fcntl(made.reader, F_GETPIPE_SZ) / 4096;
    for (int i = 0; !packets || i < buffers - 1; ++i) {
        const ssize_t written = ::write(writer, filler.data(), std::size_t(filler.size()));
        if (written <= 0)
            break;
        made.queued += filler.left(written);
    }
    ::close(writer);
    return made;
}

TSpecialFile FifoWithAReader() { return Fifo(0666, true, 0, TQueued::Nothing); }
TSpecialFile FifoWithoutAReader() { return Fifo(0666, false, 0, TQueued::Nothing); }
TSpecialFile FifoWhosePipeIsFull() { return Fifo(0666, true, 0, TQueued::FullPages); }
TSpecialFile FifoOfOnePage() { return Fifo(0666, true, 4096, TQueued::Nothing); }
TSpecialFile FifoHoldingPackets() { return Fifo(0666, true, 0, TQueued::Packets); }
TSpecialFile FifoThatMayNotBeWritten() { return Fifo(0444, false, 0, TQueued::Nothing); }

TSpecialFile LinkTo(const char* device)
{
    return Unavailable(::symlink(device, "DATA.BIN") == 0 ? QString() : "no link");
}
TSpecialFile LinkToDevNull() { return LinkTo("/dev/null"); }
TSpecialFile LinkToDevFull() { return LinkTo("/dev/full"); }

TSpecialFile Device()
{
    const int device = ::mknod("DATA.BIN", S_IFCHR | 0666, makedev(1, 3)) == 0
                           ? ::open("DATA.BIN", O_WRONLY | O_CLOEXEC)
                           : -1;
    if (device < 0)
        return Unavailable("cannot make a device here (needs root, and devices allowed)");
    ::close(device);
    return {};
}

TSpecialFile Socket()
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "DATA.BIN");
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return Unavailable(bound ? QString() : "no socket");
}

int LeavingReader = -1;

// The reader goes away between the opening of the FIFO and the write.
int QueuedBytesAsTheReaderLeaves(int fd, int* queued)
{
    ::close(LeavingReader);
    return DefaultPosixCalls.queuedBytes(fd, queued);
}

void OpenTheLeavingReader()
{
    LeavingReader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    PosixCalls.queuedBytes = QueuedBytesAsTheReaderLeaves;
}

void BlockBrokenPipeAndOpenTheLeavingReader()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    OpenTheLeavingReader();
}

std::string SignalsAfterwards()
{
    sigset_t pending, blocked;
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    std::string text;
    if (sigismember(&pending, SIGPIPE))
        text += "SIGPIPE pending, ";
    if (sigismember(&blocked, SIGPIPE))
        text += "SIGPIPE blocked, ";
    return text + "alive";
}

} // namespace

Q_DECLARE_METATYPE(TMakeSpecialFile)

class TestBackupFilePosixSpecial : public TWorkFolderTest
{
    Q_OBJECT

private slots:

    void specialFilesGetAllOrNothing_data();
    void specialFilesGetAllOrNothing();
    void brokenPipeIsAFailureToWrite_data();
    void brokenPipeIsAFailureToWrite();
    void oneFileVolumeIsWrittenInPlace();
};

void TestBackupFilePosixSpecial::specialFilesGetAllOrNothing_data()
{
    QTest::addColumn<TMakeSpecialFile>("make");
    QTest::addColumn<bool>("unprivileged"); // generated by a user whom the file's mode binds
    QTest::addColumn<TOutcome>("expected");
    const TOutcome noRoom = CannotCreate("Resource temporarily unavailable");
    const TOutcome noReader = CannotCreate("No such device or address");
    QTest::newRow("FIFO with a reader") << &FifoWithAReader << false << Written();
    QTest::newRow("FIFO without a reader") << &FifoWithoutAReader << false << noReader;
    QTest::newRow("FIFO whose pipe is full") << &FifoWhosePipeIsFull << false << noRoom;
    QTest::newRow("FIFO of one page") << &FifoOfOnePage << false << noRoom;
    QTest::newRow("FIFO holding packets of another writer")
        << &FifoHoldingPackets << false << noRoom;
    QTest::newRow("FIFO that the user may not write")
        << &FifoThatMayNotBeWritten << true << CannotCreate("Permission denied");
    QTest::newRow("link to a device") << &LinkToDevNull << false << Written();
    QTest::newRow("device") << &Device << false << Written();
    QTest::newRow("link to a full device") << &LinkToDevFull << false << WriteFailed();
    QTest::newRow("socket") << &Socket << false << noReader;
}

// A FIFO's reader gets the whole image or nothing of it, and what was in the pipe stays; a device
// takes the image as it is; neither becomes a regular file, and no generation waits.
void TestBackupFilePosixSpecial::specialFilesGetAllOrNothing()
{
    QFETCH(TMakeSpecialFile, make);
    QFETCH(bool, unprivileged);
    QFETCH(TOutcome, expected);
    const TSpecialFile made = make();
    if (!made.unavailable.isEmpty())
        QSKIP(qPrintable(made.unavailable));
    struct stat status = {};
    QVERIFY(::lstat("DATA.BIN", &status) == 0);

    QElapsedTimer timer;
    timer.start();
    std::optional<TOutcome> outcome;
    if (unprivileged) {
        const std::optional<TChildResult> result =
            WriteInChild(EveryChoiceChanged(), {.user = Nobody});
        if (!result)
            QSKIP("cannot drop to an unprivileged uid, and root may write any FIFO");
        outcome = result->outcome;
    } else {
        outcome = Write(EveryChoiceChanged());
    }
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QCOMPARE(*outcome, expected.in(folder_));
    if (made.reader >= 0) {
        QByteArray wanted = made.queued;
        if (*outcome == Written())
            wanted += Bytes(EveryChoiceChangedImage());
        QCOMPARE(ReadAvailable(made.reader).toHex(), wanted.toHex());
        ::close(made.reader);
    }
    struct stat after = {};
    QVERIFY(::lstat("DATA.BIN", &after) == 0);
    QCOMPARE(after.st_mode & S_IFMT, status.st_mode & S_IFMT);
    QCOMPARE(Entries(folder_), QStringList{"DATA.BIN"});
}

void TestBackupFilePosixSpecial::brokenPipeIsAFailureToWrite_data()
{
    QTest::addColumn<bool>("blockedByTheProgram");
    QTest::addColumn<QString>("afterwards");
    QTest::newRow("SIGPIPE at its default action, death") << false << "alive";
    QTest::newRow("SIGPIPE blocked by the program")
        << true << "SIGPIPE pending, SIGPIPE blocked, alive";
}

// A FIFO whose reader goes away as the image is written: the write fails, the program lives on,
// and its own handling of SIGPIPE is as it was.
void TestBackupFilePosixSpecial::brokenPipeIsAFailureToWrite()
{
    QFETCH(bool, blockedByTheProgram);
    QFETCH(QString, afterwards);
    QVERIFY(::mkfifo("DATA.BIN", 0600) == 0);
    const std::optional<TChildResult> result = WriteInChild(
        WindowDefaults(), {.prepare = blockedByTheProgram ? BlockBrokenPipeAndOpenTheLeavingReader
                                                          : OpenTheLeavingReader,
                           .report = SignalsAfterwards});
    QVERIFY(result);
    QCOMPARE(result->outcome, WriteFailed().in(folder_));
    QCOMPARE(result->report, afterwards);
}

// A DATA.BIN that is a mount point of its own, as a one-file volume is: renaming over it can't
// work, writing into it does.
void TestBackupFilePosixSpecial::oneFileVolumeIsWrittenInPlace()
{
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    QVERIFY(QDir().mkdir("volume"));
    QVERIFY(MakeFile("volume/backup.bin", QByteArray(10000, 'x')));
    QVERIFY(MakeFile("DATA.BIN", "covered"));
    if (::mount(QFile::encodeName(Path("volume/backup.bin")).constData(), "DATA.BIN", nullptr,
                MS_BIND, nullptr) != 0)
        QSKIP(qPrintable("cannot bind-mount here: " + QString::fromUtf8(std::strerror(errno))));
    const auto unmount = qScopeGuard([] { ::umount2("DATA.BIN", MNT_DETACH); });

    QCOMPARE(Write(WindowDefaults()), Written());
    QCOMPARE(ReadWholeFile("volume/backup.bin"), Bytes(WindowDefaultsImage()));
    QCOMPARE(Entries(folder_), QStringList({"DATA.BIN", "volume"}));
}

QTEST_APPLESS_MAIN(TestBackupFilePosixSpecial)
#include "tst_backupfileposix_special.moc"
