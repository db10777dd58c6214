// A FIFO or a device under the name DATA.BIN: it takes the image as it is, and never becomes a
// regular file.
#include "PosixFile.h"

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace PosixLayer {

namespace {

// A pipe holds its bytes in page-sized buffers, and each buffer queued takes a whole one however
// little it holds (another writer may have filled it byte by byte in packet mode): so only the
// buffers left when every queued byte has one of its own are sure to be free.
bool PipeSurelyTakesTheImage(const TTarget& target, int fd)
{
    const int capacity = PosixCalls.pipeSize(fd);
    int queued = 0;
    if (capacity < 0 || PosixCalls.queuedBytes(fd, &queued) != 0)
        FailCreation(target, errno);
    const long page = std::max(PosixCalls.sysconf(_SC_PAGESIZE), 1L);
    const long buffers = capacity / page;
    const long emptyBuffers = buffers - std::min<long>(std::max(queued, 0), buffers);
    return emptyBuffers * page >= static_cast<long>(BackupImageSize);
}

// Writing to a FIFO whose reader has gone raises SIGPIPE, which would end the program: the signal
// is held back during the write, and one that the write raised is taken away again. The caller's
// own handling of SIGPIPE stays as it was.
void WriteWithoutBrokenPipeSignal(const TTarget& target, const TOwned<TDescriptor>& file,
                                  const TBackupImage& image)
{
    sigset_t brokenPipe, previous;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    if (PosixCalls.signalMask(SIG_BLOCK, &brokenPipe, &previous) != 0)
        FailWrite(target); // nothing written: the signal could not be held back
    // A reader is better off with all of the image than with part of it: a write that stopped
    // short, as one can when another program writes to the pipe too, is carried on.
    std::size_t written = 0;
    ssize_t result = 0;
    while (written < image.size() &&
           (result = Retried(PosixCalls.write, file.get(), image.data() + written,
                             image.size() - written)) > 0)
        written += static_cast<std::size_t>(result);
    bool release = true;
    if (result < 0 && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now = {0, 0};
        // Left held back, rather than let it end the program, if it can't be taken away.
        release = Retried(PosixCalls.sigtimedwait, &brokenPipe, nullptr, &now) == SIGPIPE ||
                  errno == EAGAIN;
    }
    if (release)
        (void)PosixCalls.signalMask(SIG_SETMASK, &previous, nullptr);
    if (written != image.size())
        FailWrite(target);
}

} // namespace

// A FIFO or a device takes the image as it is and must never become a regular file. A FIFO must
// have a reader (opening it failed otherwise) and room for the whole image at once: its reader
// gets all of it or nothing.
void WriteToSpecialFile(const TTarget& target, const TEarlier& earlier, const TBackupImage& image)
{
    if (S_ISFIFO(earlier.status.st_mode) && !PipeSurelyTakesTheImage(target, earlier.file.get()))
        FailCreation(target, EAGAIN);
    WriteWithoutBrokenPipeSignal(target, earlier.file, image);
}

} // namespace PosixLayer
