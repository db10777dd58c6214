// Generations killed at random moments, what they leave and what clears it, and several copies
// of the program generating in one folder at once.
#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "MountedVolume.h"
#include "PosixCalls.h"
#include "PosixChildren.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// The road that the killed generations take.
struct TRoad
{
    bool named = false;    // named temporary files, where the file system has no unnamed ones
    bool unlisted = false; // in a folder that can't be listed, as another user
    bool inPlace =
        false; // over a longer file with a second name, which only writing in place keeps
};

} // namespace

Q_DECLARE_METATYPE(TRoad)

class TestBackupFilePosixKilled : public TWorkFolderTest
{
    Q_OBJECT

private slots:

    void removesWhatKilledRunsLeft();
    void killedGenerationsLeaveNoLitter_data();
    void killedGenerationsLeaveNoLitter();
    void copiesAtOnceNeverTakeEachOthersFiles_data();
    void copiesAtOnceNeverTakeEachOthersFiles();
};

// Killed generations may leave their temporary file; the next generation removes those, and
// only those: its own naming, a regular file, not held by a live generation.
void TestBackupFilePosixKilled::removesWhatKilledRunsLeft()
{
    const QString stale = ".DATA.BIN-0123456789abcdef.tmp";
    const QString live = ".DATA.BIN-fedcba9876543210.tmp";
    const QString folderLike = ".DATA.BIN-00000000000000ff.tmp";
    // Near ours, but not: a letter beyond f, a digit short, capitals, no dot, another suffix.
    const QStringList othersNames = {
        ".DATA.BIN-not-ours.tmp",        ".DATA.BIN-0123456789abcdeg.tmp",
        ".DATA.BIN-0123456789abcde.tmp", ".DATA.BIN-0123456789ABCDEF.tmp",
        "DATA.BIN-0123456789abcdef.tmp", ".DATA.BIN-0123456789abcdef.new"};
    for (const QString& name : othersNames + QStringList{stale, live})
        QVERIFY(MakeFile(name, "half an image"));
    QVERIFY(QDir().mkdir(folderLike));
    const TOtherProgram generation(ExclusiveFlock, QFile::encodeName(live).constData());
    QVERIFY(generation.holds()); // a generation at work in another process

    QCOMPARE(Write(WindowDefaults()), Written());
    QStringList entries = Entries(folder_);
    entries.sort();
    QStringList expected = othersNames + QStringList{folderLike, live, "DATA.BIN"};
    expected.sort();
    QCOMPARE(entries, expected);
}

void TestBackupFilePosixKilled::killedGenerationsLeaveNoLitter_data()
{
    QTest::addColumn<TRoad>("road");
    QTest::newRow("unnamed temporary files") << TRoad{};
    QTest::newRow("named temporary files") << TRoad{.named = true};
    QTest::newRow("named temporary files in a folder that can't be listed")
        << TRoad{.named = true, .unlisted = true};
    QTest::newRow("written in place over a longer file") << TRoad{.inPlace = true};
}

// Generations killed at random moments. On the usual road DATA.BIN is always one whole image or
// the other. Written in place, it may be left part one, part the other, page by page, and a
// longer earlier file may keep its tail; the next generation sets it right. Whatever killed runs
// left, the next generation clears away.
void TestBackupFilePosixKilled::killedGenerationsLeaveNoLitter()
{
    QFETCH(TRoad, road);
    const QByteArray first = Bytes(WindowDefaultsImage());
    const QByteArray second = Bytes(EveryChoiceChangedImage());
    const QByteArray earlier(10000, 'x');
    const TChild generator = {.user = road.unlisted ? std::optional(Nobody) : std::nullopt};
    QStringList names = {"DATA.BIN"};
    if (road.unlisted) {
        if (::geteuid() != 0)
            QSKIP("needs root, to be another user");
        QVERIFY(::chown(".", 65534, 65534) == 0 && ::chmod(".", 0300) == 0);
    }
    if (road.inPlace) {
        QVERIFY(MakeFile("DATA.BIN", earlier));
        QVERIFY(::link("DATA.BIN", "second-name") == 0);
        names << "second-name";
    } else {
        const std::optional<TChildResult> result = WriteInChild(WindowDefaults(), generator);
        QVERIFY(result);
        QCOMPARE(result->outcome, Written());
    }
    // Each page of what a killed run left is a page of a whole image, or in place of the
    // earlier file, and the length is one of theirs.
    const auto pieced = [&](const QByteArray& contents) {
        const qsizetype page = 4096;
        if (contents.size() != qsizetype(BackupImageSize) &&
            !(road.inPlace && contents.size() == earlier.size() &&
              contents.mid(BackupImageSize) == earlier.mid(BackupImageSize)))
            return false;
        for (qsizetype at = 0; at < qsizetype(BackupImageSize); at += page) {
            const QByteArray piece = contents.mid(at, page);
            if (piece != first.mid(at, page) && piece != second.mid(at, page) &&
                !(contents.size() == earlier.size() && piece == earlier.mid(at, page)))
                return false;
        }
        return true;
    };

    // Where every process is slower, as under emulation, the kills come that many times later.
    const unsigned slower =
        unsigned(std::max(1, qEnvironmentVariableIntValue("DORVAK_TEST_SLOWDOWN")));
    int littered = 0, pieces = 0;
    for (int kill = 0; kill < 200; ++kill) {
        if (road.inPlace) {
            const int fd = ::open("DATA.BIN", O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0 && ::pwrite(fd, earlier.data(), std::size_t(earlier.size()), 0) ==
                                   ssize_t(earlier.size()));
            ::close(fd);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            if (road.unlisted && !Become(Nobody))
                ::_exit(1);
            if (road.named)
                PosixCalls.openat = OpenWithoutUnnamedFiles;
            for (int i = 0;; ++i)
                (void)Write(i % 2 ? WindowDefaults() : EveryChoiceChanged());
        }
        ::usleep(QRandomGenerator::global()->bounded(200u * slower, 3000u * slower));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray contents = ReadWholeFile("DATA.BIN");
        if (road.inPlace) {
            QVERIFY2(pieced(contents), qPrintable(QString::number(kill)));
            pieces += contents != first && contents != second;
        } else {
            QVERIFY2(contents == first || contents == second, qPrintable(QString::number(kill)));
        }
        littered += Entries(folder_).size() > names.size();
    }
    if (road.named)
        QVERIFY(littered > 0); // else the kills missed the moments that matter
    if (road.inPlace)
        qInfo("%d of 200 kills left DATA.BIN in pieces", pieces);

    const std::optional<TChildResult> result = WriteInChild(WindowDefaults(), generator);
    QVERIFY(result);
    QCOMPARE(result->outcome, Written());
    QStringList entries = Entries(folder_);
    entries.sort();
    QCOMPARE(entries, names);
    QCOMPARE(ReadWholeFile("DATA.BIN"), first);
}

void TestBackupFilePosixKilled::copiesAtOnceNeverTakeEachOthersFiles_data()
{
    QTest::addColumn<bool>("fat");
    QTest::newRow("named temporary files") << false;
    QTest::newRow("FAT through FUSE") << true;
}

// Several copies of the program generating in one folder at once, where temporary files have
// names from the start: none takes another's file for litter, so none fails but for DATA.BIN
// being in use by another copy at that moment.
void TestBackupFilePosixKilled::copiesAtOnceNeverTakeEachOthersFiles()
{
    QFETCH(bool, fat);
    std::optional<TMountedVolume> volume;
    if (fat) {
        volume.emplace(Path("fat"), "fat");
        if (!volume->error().isEmpty())
            QSKIP(qPrintable("no FAT through FUSE here: " + volume->error()));
        QVERIFY(QDir::setCurrent(Path("fat")));
    }
    const auto back = qScopeGuard([&] { QDir::setCurrent(folder_); });

    constexpr int copies = 4;
    const int generations = fat ? 100 : 250;
    // What the copies may meet besides success, as Described words it.
    const QByteArray inUse = Described(InUse().in(QDir::currentPath()));
    std::vector<std::pair<pid_t, int>> children;
    for (int copy = 0; copy < copies; ++copy) {
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            if (!fat) // FAT has no unnamed files of its own
                PosixCalls.openat = OpenWithoutUnnamedFiles;
            QByteArray failures;
            for (int i = 0; i < generations; ++i) {
                const TOutcome outcome = Write(i % 2 ? WindowDefaults() : EveryChoiceChanged());
                if (outcome != Written())
                    failures += Described(outcome) + "\n";
            }
            const bool sent = ::write(channel[1], failures.data(), std::size_t(failures.size())) ==
                              failures.size();
            ::_exit(sent ? 0 : 1);
        }
        ::close(channel[1]);
        children.emplace_back(child, channel[0]);
    }
    QByteArray failures;
    for (const auto& [child, channel] : children) {
        failures += ReadAvailable(channel);
        ::close(channel);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QByteArrayList others = failures.split('\n');
    others.removeAll(inUse);
    others.removeAll(QByteArray());
    QVERIFY2(others.isEmpty(), others.join('\n').constData());
    QVERIFY(failures.count('\n') < copies * generations); // some succeeded
    const QByteArray contents = ReadWholeFile("DATA.BIN");
    QVERIFY(contents == Bytes(WindowDefaultsImage()) ||
            contents == Bytes(EveryChoiceChangedImage()));
    QCOMPARE(Entries(), QStringList{"DATA.BIN"});
}

QTEST_APPLESS_MAIN(TestBackupFilePosixKilled)
#include "tst_backupfileposix_killed.moc"
