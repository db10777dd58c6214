// Writing the image over the earlier bytes, where a new file renamed over DATA.BIN could not be
// all that the earlier one was.
#include "PosixFile.h"

#include <algorithm>

namespace PosixLayer {

// The image over the earlier bytes, in the room that the file system reserves first where it can;
// if writing fails all the same, the earlier bytes and length go back.
void WriteInPlace(const TTarget& target, const TEarlier& earlier, const TBackupImage& image)
{
    const int fd = earlier.file.get();
    const off_t earlierLength = earlier.status.st_size;
    TBackupImage saved;
    std::size_t savedLength = 0;
    const auto wanted = static_cast<std::size_t>(
        std::min<off_t>(earlierLength, static_cast<off_t>(BackupImageSize)));
    while (savedLength < wanted) {
        const ssize_t got = Retried(PosixCalls.pread, fd, saved.data() + savedLength,
                                    wanted - savedLength, static_cast<off_t>(savedLength));
        if (got <= 0)
            FailWrite(target);
        savedLength += static_cast<std::size_t>(got);
    }
    const auto restore = [&] {
        (void)Retried(PosixCalls.pwrite, fd, saved.data(), savedLength, off_t(0));
        (void)Retried(PosixCalls.ftruncate, fd, earlierLength);
        (void)Retried(PosixCalls.fsync, fd);
    };

    // Room on the disk first, without changing the file; a file system that can't reserve
    // room says so and is written all the same.
    if (Retried(PosixCalls.fallocate, fd, static_cast<off_t>(BackupImageSize)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        FailWrite(target);
    if (Retried(PosixCalls.pwrite, fd, image.data(), image.size(), off_t(0)) !=
            static_cast<ssize_t>(image.size()) ||
        Retried(PosixCalls.fsync, fd) != 0) {
        restore();
        FailWrite(target);
    }
    // Cutting a longer file loses its tail for good, so it comes last.
    if (earlierLength > static_cast<off_t>(BackupImageSize)) {
        if (Retried(PosixCalls.ftruncate, fd, static_cast<off_t>(BackupImageSize)) != 0) {
            restore();
            FailWrite(target);
        }
        if (Retried(PosixCalls.fsync, fd) != 0)
            FailWrite(target);
    }
    // The kernel takes set-ID bits away where anyone but root writes; the new content keeps none
    // either way.
    struct stat status = {};
    if (WithoutSetIdBits(earlier.status.st_mode) != (earlier.status.st_mode & 07777) &&
        (PosixCalls.fstat(fd, &status) != 0 ||
         ((status.st_mode & 07777) != WithoutSetIdBits(status.st_mode) &&
          PosixCalls.fchmod(fd, WithoutSetIdBits(status.st_mode)) != 0)))
        FailWrite(target);
}

} // namespace PosixLayer
