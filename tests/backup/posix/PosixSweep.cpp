/*
 * Runs one generation against a freshly built folder with up to two calls made to fail, then
 * judges what was left behind. Generate clears the previous run, builds the scenario's folder,
 * arms the faults and calls Write, keeping the descriptor count, the file's record and any escaped
 * exception in members. CheckTheRule reads those members and the current folder, so it must follow
 * Generate with the same scenario and faults. It ends with a second generation without faults,
 * which shows whether the first left something that hinders the next.
 */
#include "PosixSweep.h"
#include "PosixChildren.h"

#include <exception>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

namespace {

// Differs from the 0644 that a new file gets under the common umask 022, so a replacement that
// lost the earlier mode shows in the record.
constexpr mode_t EarlierMode = 0640;

// The file that holds the earlier bytes and whose record must stay.
QString EarlierFileName(const TScenario& scenario)
{
    // Record does not follow links, so for a link the target must be named here, or the link
    // itself would be recorded.
    return scenario.earlier == TEarlierFile::LinkToFile ? "saved.bin" : "DATA.BIN";
}

// What the folder may hold besides stray files.
QStringList Kept(const TScenario& scenario)
{
    QStringList names = {"DATA.BIN"};
    if (scenario.earlier == TEarlierFile::FileWithSecondName)
        names << "second-name";
    if (scenario.earlier == TEarlierFile::LinkToFile)
        names << "saved.bin";
    // Sorted because it is compared as a whole list with SortedEntries, where order counts.
    names.sort();
    return names;
}

QStringList SortedEntries()
{
    QStringList entries = Entries();
    entries.sort();
    return entries;
}

// Gives the file an ACL naming a reader, a user attribute and an inode flag.
bool Own(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    const int flags = FS_NODUMP_FL;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    const QByteArray& acl = TSweep::AclOfAReader;
    // Stops at the first step that is refused, so the file system must take all three; otherwise
    // SetUp fails. The length 4 leaves out the terminating zero of "kept".
    const bool owned = ::setxattr(name.constData(), "system.posix_acl_access", acl.data(),
                                  std::size_t(acl.size()), 0) == 0 &&
                       ::setxattr(name.constData(), "user.note", "kept", 4, 0) == 0 &&
                       ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return owned;
}

} // namespace

void TSweep::Clear()
{
    Fault = SecondFault = {};
    Conditions = {};
    // The reader may already be gone: ConditionedQueuedBytes closes it and sets -1 when the
    // scenario has readerLeaves.
    if (FifoReader >= 0)
        ::close(FifoReader);
    FifoReader = -1;
    work_.reset();
}

// Builds the folder with direct system calls, which neither count as occurrences nor meet faults.
// False as soon as a step fails.
bool TSweep::SetUp(const TScenario& scenario)
{
    if (!work_.emplace().isValid())
        return false;
    const QString file = EarlierFileName(scenario);
    switch (scenario.earlier) {
    case TEarlierFile::None:
        break;
    case TEarlierFile::Fifo:
        if (::mkfifo("DATA.BIN", 0600) != 0)
            return false;
        // Without O_NONBLOCK this open would wait for a writer, and a later read of an empty pipe
        // could wait too, where ReadAvailable has to stop.
        FifoReader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    case TEarlierFile::File:
    case TEarlierFile::FileWithSecondName:
    case TEarlierFile::LinkToFile:
        // The mode is set by chmod, since one given at creation would be cut by the umask.
        if (!MakeFile(file, EarlierBytes(scenario.earlierSize)) ||
            ::chmod(QFile::encodeName(file).constData(), EarlierMode) != 0 ||
            (scenario.owned && !Own(file)))
            return false;
        if (scenario.earlier == TEarlierFile::FileWithSecondName &&
            ::link("DATA.BIN", "second-name") != 0)
            return false;
        if (scenario.earlier == TEarlierFile::LinkToFile && ::symlink("saved.bin", "DATA.BIN") != 0)
            return false;
        break;
    }
    if (scenario.staleName != nullptr && !MakeFile(scenario.staleName, "half an image"))
        return false;
    // Taken last, so that the record includes the second name: the link count is then 2, and a
    // generation that put a new file in place of DATA.BIN would show 1.
    earlierRecord_ = Record(file);
    return true;
}

TOutcome TSweep::Generate(const TScenario& scenario, const TFault& fault, const TFault& second)
{
    Clear();
    if (!SetUp(scenario))
        return CannotCreate("the scenario could not be set up");
    // Counting starts after the setup, so occurrence 1 is the first such call that Write makes.
    CallCounts.clear();
    CallsAfterFault.clear();
    FaultInjected = false;
    Conditions = scenario.conditions;
    Fault = fault;
    SecondFault = second;
    // The FIFO's reader is left out because it may be closed during the run: 10 open with the
    // reader gives 9, and 9 open after it has left gives 9 again.
    descriptorsBefore_ = OpenDescriptorCount() - (FifoReader >= 0 ? 1 : 0);
    escaped_.clear();
    TOutcome outcome;
    try {
        outcome = Write(EveryChoiceChanged());
    } catch (const std::exception& failure) {
        // Kept for CheckTheRule to report; the outcome then stays as default-constructed.
        escaped_ = QString::fromUtf8(failure.what());
    }
    // Disarmed so that the generation in CheckTheRule meets no fault. The conditions stay, as they
    // belong to the scenario.
    Fault = SecondFault = {};
    return outcome;
}

// Reading empties the pipe, so each call gives only what came since the last one. With no reader
// open the read fails and the result is empty.
QByteArray TSweep::ReceivedByTheReader() { return ReadAvailable(FifoReader); }

// QVERIFY2 returns from here at the first failure, so the later checks, and the next generation,
// run only when the earlier ones hold.
void TSweep::CheckTheRule(const TScenario& scenario, const TFault& fault, const TFault& second,
                          const TOutcome& outcome)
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
    const bool written = outcome == Written();
    const QByteArray image = Bytes(EveryChoiceChangedImage());
    const QByteArray earlier = EarlierBytes(scenario.earlierSize);

    QVERIFY2(escaped_.isEmpty(), where + ": a failure of another type: " + escaped_.toUtf8());
    QVERIFY2(OpenDescriptorCount() - (FifoReader >= 0 ? 1 : 0) == descriptorsBefore_,
             where + ": descriptor left open");
    const bool fifo = scenario.earlier == TEarlierFile::Fifo;
    if (LosesTheImage(fault) || (!second.call.empty() && LosesTheImage(second)))
        QVERIFY2(!written, where + ": success, though the image may not be on the disk");

    // Only putting the earlier bytes back, failed after a failed write in place, may leave them
    // mixed with the image; that is never called success.
    const bool restoreFailed =
        scenario.inPlace && !second.call.empty() &&
        (second.call == "pwrite" || second.call == "ftruncate" || second.call == "fsync");
    if (fifo) {
        // Read once into a copy, since the checks below both need the same bytes.
        const QByteArray received = ReceivedByTheReader();
        // Only a write that stopped short and could not be carried on leaves the reader a part.
        const bool cutShort = fault.call == "write" && second.call == "write";
        QVERIFY2(received.isEmpty() || received == image || (cutShort && !written),
                 where + ": the reader got a fragment");
        // A reader that left by the scenario's own condition cannot show what was sent, so success
        // is accepted without the image.
        QVERIFY2(!written || received == image || scenario.conditions.readerLeaves,
                 where + ": success, but the reader got nothing");
    } else if (scenario.earlier == TEarlierFile::None) {
        QVERIFY2(!QFile::exists("DATA.BIN") || ReadWholeFile("DATA.BIN") == image,
                 where + ": a fragment");
    } else {
        const QByteArray contents = ReadWholeFile("DATA.BIN");
        // Success demands the new image; after a failure either whole version will do, but not a
        // mixture, unless the restore failed too.
        if (written)
            QVERIFY2(contents == image, where + ": success without the new image");
        if (restoreFailed)
            QVERIFY2(!written, where + ": success after a failed restore");
        else
            QVERIFY2(contents == earlier || contents == image,
                     where + ": DATA.BIN is neither the earlier file nor the new image");
        // Compared whether or not the generation succeeded: owner, mode, link count, attributes
        // and flags must outlast a new image as well as a failure.
        const TFileRecord after = Record(EarlierFileName(scenario));
        QVERIFY2(after == earlierRecord_,
                 where + ": DATA.BIN is not its owner's as it was: " + earlierRecord_.describe() +
                     " became " + after.describe());
    }
    QStringList allowed = Kept(scenario);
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
    // Opened again if the reader left, since a FIFO opened for writing without waiting is refused
    // while nobody reads.
    if (fifo && FifoReader < 0)
        FifoReader = ::open("DATA.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ReceivedByTheReader(); // what the faulty generation sent, looked at above
    const TOutcome next = Write(EveryChoiceChanged());
    QVERIFY2(next == Expected(scenario), where + ": the next generation: " + Described(next));
    if (fifo && !scenario.failsAnyway)
        QVERIFY2(ReceivedByTheReader() == image, where + ": the next image did not arrive");
    if (!fifo)
        QVERIFY2(ReadWholeFile("DATA.BIN") == image, where + ": the next generation failed");
    // Stricter than the check above: a stale file or a temporary one tolerated after the fault
    // must be gone by now.
    QVERIFY2(SortedEntries() == Kept(scenario), where + ": the next generation left litter");
}
